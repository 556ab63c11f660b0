#include "markupio/markupio.hpp"

#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "envref/environment_node.hpp"
#include "handler_pieces/changes_below.hpp"
#include "handler_pieces/target_to_make.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/phase_in_pieces.hpp"
#include "sequencer/readied_ahead.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/known_reference_texts.hpp"
#include "trevo/treeutil/built_apart.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin::markupio {

namespace {

namespace tu = trevo::treeutil;

// Where an import goes, as its element says.
struct import_place {
    std::string path;
    std::string ref;
};

void invalid_path(import_place const& at) {
    std::cerr << "Invalid entry path '" << at.path << "' given for XML import.\n";
}

trevo::node acquire_target(trevo::node const& element, import_place const& at) {
    trevo::node target = tu::acquire_entry(element, at.path);
    if (!target) invalid_path(at);
    return target;
}

// A long import under way: the text parsed on the pool into an element
// nobody else reaches until it is placed, and where it goes.
struct import_work {
    trevo::document doc;
    trevo::node element;
    import_place at;
    std::shared_ptr<std::string const> xml;
    std::shared_ptr<schedule::off_loop_outcome<std::shared_ptr<tu::built_apart>>> parsed;
    kerrow::logger_ptr logger; // the phase's, for the parse's failure
    // An import that replaces (no place among the children): its target
    // when the pre began (null: made when the import is placed) and the
    // changes below it since. Another writer's change there stands, as
    // after an import done at once; so does a target another writer made.
    trevo::node target;
    std::optional<changes_below> changes;
};

// The long text's pieces: the parse sent to the pool, then the element
// placed where the import goes now.
bool import_piece(import_work& work, boost::asio::io_context& io, kerrow::piece& p, schedule::item const& waiting) {
    if (!work.parsed) {
        if (!waiting) return true;
        work.parsed = schedule::wait_off_loop<std::shared_ptr<tu::built_apart>>(
            p, waiting.get_sequencer(), "markupio import", [xml = work.xml, doc = work.doc] {
                auto parsed = std::make_shared<tu::built_apart>(doc);
                parsed->build([&] {
                    std::istringstream in(*xml);
                    return trevo::read_xml(doc, in);
                });
                return parsed;
            });
        return false;
    }
    std::shared_ptr<tu::built_apart> const parsed = std::exchange(work.parsed, nullptr)->take();
    trevo::node created = parsed->take();
    std::vector<trevo::node> references = parsed->take_references();
    // The item gone meanwhile (deactivated, taken by a reset): nothing is
    // placed, as nothing would have been after it.
    if (!waiting) {
        references.clear();
        tu::release_in_pieces(std::move(created), work.doc, io);
        return true;
    }
    kerrow::scoped_logger_context const context(work.logger);
    if (parsed->failure()) {
        // The target is made all the same, as before a parse at once.
        acquire_target(work.element, work.at);
        // Anything but bad XML leaves here, as it would from a parse at once.
        tu::report_bad_xml(parsed->failure(), *work.xml);
        return true;
    }
    if (work.changes) {
        work.changes->stop();
        if (work.changes->changed() || tu::get_entry(work.element, work.at.path) != work.target) {
            references.clear();
            tu::release_in_pieces(std::move(created), work.doc, io);
            std::cerr << "XML import to '" << work.at.path << "' not placed: another writer changed it meanwhile.\n";
            return true;
        }
    }
    // Found again now, as an import arriving now would find it.
    trevo::node const target = acquire_target(work.element, work.at);
    trevo::node left;
    if (target && created) {
        trevo::known_reference_texts const known(created, std::move(references));
        left = tu::place_element(target, created, work.at.ref);
    } else {
        left = std::move(created);
    }
    tu::release_in_pieces(std::move(left), work.doc, io);
    return true;
}

class markupio : public schedule::actor_impl {
public:
    markupio(schedule::sequencer const&, trevo::node const& settings) {
        if (settings) settings->set_attribute("config", "dynamic");
    }

    void pre(schedule::item i) override {
        trevo::node const element = i.element();
        trevo::node const xml_entry = trevo::treeutil::find_child_element(element, "xml");
        std::string xml = xml_entry ? i.flatten(xml_entry) : i.flatten_children();

        import_place at{schedule::get_string(i, "path"), schedule::get_string(i, "ref")};
        if (at.path.empty()) at.path = element->get_attribute("entry");
        schedule::sequencer const engine = i.get_sequencer();
        if (!engine || xml.size() <= import_pieces.at_once) {
            // Made before the parse, also when the text is bad.
            if (trevo::node const target = acquire_target(element, at)) tu::insert_xml(target, xml, at.ref);
            return;
        }
        // A missing target is made when the import is placed, so that
        // nobody sees it empty before.
        target_to_make const target = find_target_to_make(element, at.path);
        if (!target.existing) {
            invalid_path(at);
            return;
        }
        // Not queued again: the import is all there is, once it is placed.
        auto work = std::make_shared<import_work>();
        work->doc = element->get_document();
        work->element = element;
        work->at = std::move(at);
        work->xml = std::make_shared<std::string const>(std::move(xml));
        work->logger = kerrow::get_logger_context();
        if (work->at.ref.empty()) {
            work->changes.emplace(work->doc);
            if (target.rest.empty()) {
                work->target = target.existing;
                work->changes->watch_below(target.existing);
            }
        }
        boost::asio::io_context& io = engine.asio();
        schedule::phase_in_pieces(
            i, {.what = "an XML import", .sizes = &import_pieces, .hold = trevo::piece_lock(work->doc)},
            [work, &io](kerrow::piece& p, schedule::item const& waiting) {
                return import_piece(*work, io, p, waiting);
            });
    }
    void run(schedule::item) override {}
    void post(schedule::item) override {}
};

class markupio_filt : public schedule::filter_impl {
public:
    markupio_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        if (auto readied = schedule::take_for_flatten<std::string>(i)) return *std::move(readied);
        entry const e = find_entry(i);
        return text_of(i, e);
    }

    // The entry is found then; a large one is written out on the engine's
    // thread pool from its snapshot of that instant.
    bool ready_ahead(schedule::item i, std::function<void()> done) override {
        entry const e = find_entry(i);
        std::size_t const enough = schedule::off_loop_sizes_of("markupio").at_least;
        bool const apart = e.target && e.target->type() != trevo::node_types::document_node;
        std::size_t const weight = apart ? schedule::subtree_weight(e.target, enough) : 0;
        // A small one (or none) written now, for the flatten.
        if (!apart || weight < enough)
            return schedule::keep_for_flatten_now<std::string>(i, [&] { return text_of(i, e); });
        return schedule::ready_for_flatten<std::string>(
            i, "markupio", weight,
            [snapshot = e.target->create_snapshot()] {
                std::ostringstream out;
                trevo::write_xml(snapshot, out);
                return out.str();
            },
            std::move(done));
    }

private:
    // The entry the element names, and the path it was named by.
    struct entry {
        std::string path;
        trevo::node target;
    };

    static entry find_entry(schedule::item const& i) {
        trevo::node const element = i.element();
        entry e;
        if (plugin::has_varnode_child(element)) {
            e.target = plugin::resolve_environment_node(i, element);
        } else {
            e.path = i.flatten_children();
            e.target = trevo::treeutil::get_entry(element, e.path);
        }
        return e;
    }

    // The entry's XML, else the element's or the handler entry's default.
    std::string text_of(schedule::item const& i, entry const& e) const {
        if (e.target) {
            std::ostringstream out;
            trevo::write_xml(e.target, out);
            return out.str();
        }
        trevo::node const element = i.element();
        std::string fallback = element->get_attribute("default");
        if (fallback.empty() && settings()) fallback = settings()->get_attribute("default");
        if (!fallback.empty()) return fallback;
        std::cerr << "Reference to undefined entry '" << e.path << "'\n";
        return std::string();
    }
};

} // namespace

plugin_definition const& markupio_plugin() {
    static plugin_definition const definition =
        plugin_definition()
            .actor("markupio", make_actor_handler<markupio>("markupio"))
            .handler("markupio", "markupio")
            .filter("markupio", make_filter_handler<markupio_filt>("markupio_filt"))
            .handler("markupio", "markupio")
            // Both made at start, so that a construction failure shows then.
            .initialize_actor("markupio", "markupio")
            .initialize_filter("markupio", "markupio");
    return definition;
}

} // namespace tollary::plugin::markupio
