#include "copy/copy_actor.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "handler_pieces/changes_below.hpp"
#include "handler_pieces/target_to_make.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/phase_in_pieces.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/known_reference_texts.hpp"
#include "trevo/treeutil/built_apart.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/piecewise_release.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

namespace tollary::plugin::copy {

namespace {

namespace tu = trevo::treeutil;

// Replaces `destination` by `duplicate`, which takes its entry name; the
// document node (the empty path) has no parent to be replaced in, and it
// and an unresolvable path leave the tree as it is. What was replaced (or
// the copy left unplaced) is handed back.
trevo::node replace(trevo::node const& destination, trevo::node const& duplicate) {
    trevo::node const parent = destination ? trevo::node(destination->parent()) : trevo::node();
    if (!duplicate || !parent) return duplicate;
    duplicate->set_attribute("name", destination->get_attribute("name"));
    parent->replace_child(destination, duplicate);
    return destination;
}

// A large copy under way: the source as it was when the post phase began,
// the destination's path to be found again when the copy is placed.
struct copy_work {
    trevo::document doc;
    std::string to;
    // The destination when the post phase began, and the changes below it
    // since: another writer's change there stands, as after a copy made
    // at once, and the copy is not placed. A missing one is made when the
    // copy is placed, so that nobody sees it empty; one another writer made
    // meanwhile is that writer's.
    trevo::node destination;
    std::optional<changes_below> changes;
    // A missing destination that lies inside the source: the steps made
    // then from the source down, which a copy made at once holds as empty
    // entries (made before the source was read).
    std::optional<std::string> inside_source;
    trevo::const_node_data_ptr snapshot;
    // Made on the pool, nobody else reaching it until it is placed.
    std::shared_ptr<schedule::off_loop_outcome<std::shared_ptr<tu::built_apart>>> made;
};

} // namespace

void copy_actor::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

void copy_actor::post(schedule::item i) {
    trevo::node const element = i.element();
    trevo::node const from_child = element->child("from");
    trevo::node const to_child = element->child("to");
    if (!from_child || !to_child || !from_child->first_child() || !to_child->first_child()) {
        log(30, "Incorrect definition of 'from' or 'to' in copy. Ignoring.\n");
        return;
    }
    std::string const from = schedule::item(i, from_child).flatten_children();
    std::string const to = schedule::item(i, to_child).flatten_children();

    trevo::document const doc = element->get_document();
    trevo::node const source = tu::get_entry(doc.as_node(), from);
    std::string const done = "Copied from: " + from + " to: " + to + "\n";
    schedule::sequencer const engine = i.get_sequencer();
    if (!engine || !source || source->type() != trevo::node_types::element_node ||
        tu::count_descendants(source.get(), copy_pieces.at_once + 1) <= copy_pieces.at_once) {
        // Small (or nothing to copy, or the document node, which the import
        // refuses): at once. A large entry it replaced goes in pieces. The
        // destination is made before the source is read again: one inside
        // the source is in the copy.
        trevo::node const destination = tu::acquire_entry(doc.as_node(), to);
        trevo::node left = replace(destination, doc->import_node(tu::get_entry(doc.as_node(), from)));
        if (engine) tu::release_in_pieces(std::move(left), doc, engine.asio());
        log(50, done);
        return;
    }
    target_to_make const destination = find_target_to_make(doc.as_node(), to);

    auto work = std::make_shared<copy_work>();
    work->doc = doc;
    work->to = to;
    work->snapshot = source->create_snapshot();
    work->changes.emplace(doc);
    if (destination.rest.empty()) {
        work->destination = destination.existing;
        if (destination.existing) work->changes->watch_below(destination.existing);
    } else if (tu::is_parent_of(source, destination.existing)) {
        std::string const below = tu::subpath(destination.existing, source);
        work->inside_source = below.empty() ? destination.rest : below + "/" + destination.rest;
    }
    boost::asio::io_context& io = engine.asio();
    schedule::phase_in_pieces(
        i, {.what = "a copy of " + from, .sizes = &copy_pieces, .hold = trevo::piece_lock(doc), .logger = logger_},
        [work, &io, done, logger = logger_](kerrow::piece& p, schedule::item const& waiting) {
            if (!work->made) {
                if (!waiting) return true;
                work->made = schedule::wait_off_loop<std::shared_ptr<tu::built_apart>>(
                    p, waiting.get_sequencer(), "copy", [snapshot = std::move(work->snapshot), doc = work->doc] {
                        auto made = std::make_shared<tu::built_apart>(doc);
                        made->build([&] { return tu::copy(snapshot, doc); });
                        return made;
                    });
                work->snapshot.reset();
                return false;
            }
            std::shared_ptr<tu::built_apart> const made = std::exchange(work->made, nullptr)->take();
            trevo::node copy = made->take();
            std::vector<trevo::node> references = made->take_references();
            // The item gone meanwhile (deactivated, taken by a reset): nothing
            // is placed, as nothing would have been after it.
            if (made->failure() || !waiting) {
                references.clear();
                tu::release_in_pieces(std::move(copy), work->doc, io);
                if (made->failure() && waiting) std::rethrow_exception(made->failure());
                return true;
            }
            // Found again now: changed, gone, renamed or replaced by
            // another writer meanwhile, it is that writer's.
            trevo::node destination = tu::get_entry(work->doc.as_node(), work->to);
            if (work->changes->changed() || destination != work->destination) {
                references.clear();
                tu::release_in_pieces(std::move(copy), work->doc, io);
                if (logger && logger->should_log(30))
                    logger->write(30, "copy: " + work->to + " was changed by another writer meanwhile; left as it is\n");
                return true;
            }
            if (!destination) {
                if (work->inside_source) tu::acquire_entry(copy, *work->inside_source);
                destination = tu::acquire_entry(work->doc.as_node(), work->to);
            }
            trevo::node left;
            {
                trevo::known_reference_texts const known(copy, std::move(references));
                left = replace(destination, copy);
            }
            tu::release_in_pieces(std::move(left), work->doc, io);
            if (logger && logger->should_log(50)) logger->write(50, done);
            return true;
        });
}

plugin_definition const& copy_plugin() {
    static plugin_definition const definition =
        plugin_definition()
            .actor("copy",
                   [](schedule::sequencer engine, trevo::node settings) {
                       try {
                           return schedule::actor(new copy_actor(engine.get_logger(settings)), settings);
                       } catch (std::runtime_error const& e) {
                           std::cerr << "Could not create handler: " << e.what() << "\n";
                           return schedule::actor();
                       }
                   })
            .handler("copy", "copy")
            .initialize_actor("copy", "copy");
    return definition;
}

} // namespace tollary::plugin::copy
