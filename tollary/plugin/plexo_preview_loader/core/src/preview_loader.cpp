// The plug-in "plexo_preview_loader": when an item runs, the first
// renderer element (category "quenby", or a "ref" to one) at or after the
// cursor in the playlist's `elements` is scheduled at once with the
// command "read" on the profile's preview handler. The renderer handler of
// that element does the loading.

#include "plexo_preview_loader/preview_loader.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "handler_pieces/changes_below.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/phase_in_pieces.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/trevo_iterator.hpp"

namespace tollary::plugin {

kerrow::piece_sizes preview_walk_pieces{};

namespace {

namespace tu = trevo::treeutil;
using schedule::item;

bool is_renderer_category(trevo::node const& n) { return n->get_attribute("category") == "quenby"; }

// The log of the handler; a text is made only for a level that is written.
struct preview_log {
    bool on(int level) const { return logger && logger->should_log(level); }
    void operator()(int level, std::string const& text) const {
        if (logger) logger->log(level, text);
    }
    kerrow::logger_ptr logger;
};

// The document-order walk over a playlist's `elements`; renderer elements
// are its leaves, so it never enters one. The target of every reference it
// looks at, and the way to it, is watched by `changes`: what it read there
// counts as read (a target replaced or made there among it).
class plexo_iterator : public trevo::trevo_iterator {
public:
    plexo_iterator(trevo::node const& start, trevo::node const& root, changes_below& changes)
        : trevo_iterator(start, root), changes_(changes) {}

    bool is_leaf(trevo::node const& n) const override {
        if (!n || n->type() != trevo::node_types::element_node) return false;
        if (n->name() == "ref") {
            std::string const path = tu::simple_flatten(n);
            trevo::node const target = tu::get_entry(n, path);
            changes_.watch_reference(target, n, path);
            return target && target->type() == trevo::node_types::element_node && is_renderer_category(target);
        }
        return is_renderer_category(n);
    }

private:
    changes_below& changes_;
};

// The text of the profile's handlers/NAME entry, else NAME itself.
std::string resolve_profile_handler(item const& i, std::string const& handler) {
    std::string const profile = i.variable("profile");
    if (handler.empty() || profile.empty()) return handler;
    trevo::node const entry = tu::get_entry(i.element(), profile + "/handlers/" + handler);
    if (entry) {
        std::string const text = tu::simple_flatten(entry);
        if (!text.empty()) return text;
    }
    return handler;
}

// Where a run walks: the playlist, the cursor and the playlist's
// `elements`, found from the item's paths.
struct walk_place {
    trevo::node playlist, cursor, root;
    bool operator==(walk_place const&) const = default;
};

// One run's walk, from its first piece on.
struct preview_walk {
    preview_walk(preview_log log, trevo::document doc) : log(std::move(log)), changes(std::move(doc)) {}

    // The place the item's paths name now; none (logged) when they name no
    // valid one.
    std::optional<walk_place> find_place(item const& i) const {
        trevo::node const element = i.element();
        std::string const playlist_path = schedule::get_string(i, "playlist");
        std::string const cursor_path = schedule::get_string(i, "cursor");
        walk_place found;
        found.playlist = element ? tu::get_entry(element, playlist_path) : trevo::node();
        if (!found.playlist) {
            log(20, "Invalid playlist path given : " + playlist_path + "\n");
            return std::nullopt;
        }
        found.cursor = tu::get_entry(element, cursor_path);
        found.root = tu::find_child_element(found.playlist, "elements");
        // The walk ends only at its root, so the cursor must lie in
        // `elements` (or be it); anything else is no valid entry.
        if (!found.cursor || !tu::is_ancestor(found.cursor, found.playlist) || !found.root ||
            !tu::is_parent_of(found.root, found.cursor)) {
            log(20, "Cursor is not pointing to valid entry in playlist\n");
            return std::nullopt;
        }
        return found;
    }

    void begin(walk_place const& at) {
        changes.restart();
        changes.watch_below(at.root);
        place = at;
        walk.emplace(at.cursor, at.root, changes);
        found = at.cursor;
    }

    // The walk goes on from where it stopped unless what it read changed
    // or the paths now name another place (the handler's arguments read
    // again): then it starts again there.
    bool piece(kerrow::piece& p, item const& i) {
        if (!i) return true; // let go of its place: nothing runs after it
        std::optional<walk_place> const now = find_place(i);
        if (!now) return true;
        if (!walk || changes.changed() || *now != place) {
            if (walk) changes.count_restart();
            begin(*now);
        }
        std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
        bool const at_once = changes.reads_at_once();
        for (std::size_t n = 1; !walk->is_leaf(found) && found != place.root; ++n) {
            found = walk->step();
            if (!at_once && n % look == 0 && p.time_up()) return false;
        }
        finish(i);
        return true;
    }

    // The element found read now, as at once.
    void finish(item const& i) const {
        if (found == place.root && !walk->is_leaf(found)) {
            log(95, "End of playlist reached. No plexo elements found\n");
            return;
        }
        if (log.on(95)) log(95, "Next plexo element found at : " + tu::path(found) + "\n");

        if (i.variable("profile").empty()) {
            log(20, "Cannot find preview channel when not running under a valid profile\n");
            return;
        }
        if (i.variable("plexo_preview").empty()) {
            std::string const handler = resolve_profile_handler(i, "plexo_preview");
            if (handler == "plexo_preview") {
                log(95, "No preview channel found - read not sent\n");
                return;
            }
            i.set_variable("plexo_preview", handler);
        }
        if (log.on(95)) log(95, "plexo_preview: " + i.variable("plexo_preview") + "\n");

        item read(i, found);
        read.set_variable("command", "read");
        if (schedule::sequencer engine = i.get_sequencer()) read.when(engine.get_timer()->now());
        read.schedule();
    }

    preview_log const log;
    // Let go of under the document lock (the runner's hold).
    changes_below changes;
    walk_place place;
    std::optional<plexo_iterator> walk;
    trevo::node found;
};

class plexo_preview_loader : public schedule::actor_impl {
public:
    plexo_preview_loader(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), log_{engine.get_logger(settings)} {
        log_(95, "constructed\n");
    }
    ~plexo_preview_loader() override { log_(95, "destructed\n"); }

    void pre(item i) override { i.move_to_run_queue(); }

    // The walk in pieces, the item keeping its place in the run queue.
    void run(item i) override {
        std::string const playlist_path = schedule::get_string(i, "playlist");
        std::string const cursor_path = schedule::get_string(i, "cursor");
        if (log_.on(95))
            log_(95, "run()\n\tplaylist : " + playlist_path + "\n\tprofile  : " + schedule::get_string(i, "profile") +
                         "\n\tcursor   : " + cursor_path + "\n");
        trevo::document const doc = i.element()->get_document();
        auto work = std::make_shared<preview_walk>(log_, doc);
        schedule::phase_in_pieces(
            i,
            {.what = "the preview walk of " + playlist_path,
             .sizes = &preview_walk_pieces,
             .hold = trevo::piece_lock(doc),
             .owner = kerrow::owned_by(std::weak_ptr<char const>(life_)),
             .logger = log_.logger},
            [work = std::move(work)](kerrow::piece& p, item const& waiting) { return work->piece(p, waiting); });
    }

private:
    preview_log log_;
    // What the walks under way are owned by.
    std::shared_ptr<char const> life_ = std::make_shared<char const>();
};

} // namespace

plugin_definition const& plexo_preview_loader_plugin() {
    static plugin_definition const definition =
        plugin_definition()
            .actor("plexo_preview_loader", make_actor_handler<plexo_preview_loader>("plexo_preview_loader"))
            .handler("plexo_preview_loader", "plexo_preview_loader")
            .initialize_actor("plexo_preview_loader", "plexo_preview_loader");
    return definition;
}

} // namespace tollary::plugin
