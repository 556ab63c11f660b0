// The plug-in "markupio": one name for both directions between XML text
// and the document.
//
// As an actor, the element's XML text (its child entry `xml` flattened,
// else the whole element flattened) is parsed and placed at `path` (else
// the attribute `entry`), relative to the element and created when
// missing; `ref` chooses the place (treeutil::insert_xml).
//
// As a filter, the element's text (or a varnode reference) names an entry
// whose subtree becomes the result as XML; a missing entry gives the
// `default` of the element, then of the handler entry. Ahead of a flatten
// (a `set` of its text, a control command's flatten) the entry is found
// then, and a large one written out on the engine's thread pool from its
// snapshot of that instant.

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "envref/environment_node.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/readied_ahead.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace tollary;

class markupio : public schedule::actor_impl {
public:
    markupio(schedule::sequencer const&, trevo::node const& settings) {
        if (settings) settings->set_attribute("config", "dynamic");
    }

    void pre(schedule::item i) override {
        trevo::node const element = i.element();
        trevo::node const xml_entry = trevo::treeutil::find_child_element(element, "xml");
        std::string const xml = xml_entry ? i.flatten(xml_entry) : i.flatten_children();

        std::string path = schedule::get_string(i, "path");
        if (path.empty()) path = element->get_attribute("entry");
        std::string const ref = schedule::get_string(i, "ref");

        trevo::node target = trevo::treeutil::acquire_entry(element, path);
        if (!target) {
            std::cerr << "Invalid entry path '" << path << "' given for XML import.\n";
            return;
        }
        trevo::treeutil::insert_xml(target, xml, ref);
        // Not queued again: the import is all there is.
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

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("markupio", plugin::make_actor_handler<markupio>("markupio"))
        .handler("markupio", "markupio")
        .filter("markupio", plugin::make_filter_handler<markupio_filt>("markupio_filt"))
        .handler("markupio", "markupio")
        // Both made at start, so that a construction failure shows then.
        .initialize_actor("markupio", "markupio")
        .initialize_filter("markupio", "markupio");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
