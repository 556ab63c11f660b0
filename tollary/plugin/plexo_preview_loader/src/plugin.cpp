// The plug-in "plexo_preview_loader": when an item runs, the first
// renderer element (category "quenby", or a "ref" to one) at or after the
// cursor in the playlist's `elements` is scheduled at once with the
// command "read" on the profile's preview handler. The renderer handler of
// that element does the loading.

#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/trevo_iterator.hpp"

namespace tollary::plugin {

namespace {

bool is_renderer_category(trevo::node const& n) { return n->get_attribute("category") == "quenby"; }

} // namespace

// The document-order walk over a playlist's `elements`; renderer elements
// are its leaves, so it never enters one.
class plexo_iterator : public trevo::trevo_iterator {
public:
    plexo_iterator(schedule::item i, trevo::node const& start, trevo::node const& root)
        : trevo_iterator(start, root), item_(std::move(i)) {}

    bool is_leaf(trevo::node const& n) const override {
        if (!n || n->type() != trevo::node_types::element_node) return false;
        if (n->name() == "ref") {
            trevo::node const target = trevo::treeutil::get_entry(n, trevo::treeutil::simple_flatten(n));
            return target && target->type() == trevo::node_types::element_node && is_renderer_category(target);
        }
        return is_renderer_category(n);
    }

private:
    schedule::item item_;
};

class plexo_preview_loader : public schedule::actor_impl {
public:
    plexo_preview_loader(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)) {
        log(95, "constructed\n");
    }
    ~plexo_preview_loader() override { log(95, "destructed\n"); }

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        std::string const playlist_path = schedule::get_string(i, "playlist");
        std::string const cursor_path = schedule::get_string(i, "cursor");
        std::string const profile_shown = schedule::get_string(i, "profile");
        log(95, "run()\n\tplaylist : " + playlist_path + "\n\tprofile  : " + profile_shown + "\n\tcursor   : " +
                    cursor_path + "\n");

        trevo::node const element = i.element();
        trevo::node const playlist = trevo::treeutil::get_entry(element, playlist_path);
        if (!playlist) {
            log(20, "Invalid playlist path given : " + playlist_path + "\n");
            return;
        }
        trevo::node const cursor = trevo::treeutil::get_entry(element, cursor_path);
        trevo::node const root = trevo::treeutil::find_child_element(playlist, "elements");
        // The walk ends only at its root, so the cursor must lie in
        // `elements` (or be it); anything else is no valid entry.
        if (!cursor || !trevo::treeutil::is_ancestor(cursor, playlist) || !root ||
            !trevo::treeutil::is_parent_of(root, cursor)) {
            log(20, "Cursor is not pointing to valid entry in playlist\n");
            return;
        }

        plexo_iterator walk(i, cursor, root);
        trevo::node found = cursor;
        while (!walk.is_leaf(found)) {
            if (found == root) break;
            found = walk.next();
        }
        if (found == root && !walk.is_leaf(found)) {
            log(95, "End of playlist reached. No plexo elements found\n");
            return;
        }
        log(95, "Next plexo element found at : " + trevo::treeutil::path(found) + "\n");

        if (i.variable("profile").empty()) {
            log(20, "Cannot find preview channel when not running under a valid profile\n");
            return;
        }
        if (i.variable("plexo_preview").empty()) {
            std::string const handler = resolve_profile_handler(i, "plexo_preview", "plexo_preview");
            if (handler == "plexo_preview") {
                log(95, "No preview channel found - read not sent\n");
                return;
            }
            i.set_variable("plexo_preview", handler);
        }
        log(95, "plexo_preview: " + i.variable("plexo_preview") + "\n");

        schedule::item read(i, found);
        read.set_variable("command", "read");
        if (schedule::sequencer engine = i.get_sequencer()) read.when(engine.get_timer()->now());
        read.schedule();
    }

    // The text of the profile's handlers/NAME entry, else NAME itself (with
    // an empty handler name, the item variable `variable` is the name).
    static std::string resolve_profile_handler(schedule::item const& i, std::string const& variable,
                                               std::string handler) {
        if (handler.empty()) handler = i.variable(variable);
        std::string const profile = i.variable("profile");
        if (handler.empty() || profile.empty()) return handler;
        trevo::node const entry = trevo::treeutil::get_entry(i.element(), profile + "/handlers/" + handler);
        if (entry) {
            std::string const text = trevo::treeutil::simple_flatten(entry);
            if (!text.empty()) return text;
        }
        return handler;
    }

private:
    void log(int level, std::string const& text) const {
        if (logger_) logger_->log(level, text);
    }

    std::shared_ptr<kerrow::logger_base> logger_;
};

namespace {
plugin_definition const definition =
    plugin_definition()
        .actor("plexo_preview_loader", make_actor_handler<plexo_preview_loader>("plexo_preview_loader"))
        .handler("plexo_preview_loader", "plexo_preview_loader")
        .initialize_actor("plexo_preview_loader", "plexo_preview_loader");
} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
