// The plug-in "rundown_boot": tree logic sets the attribute `attribute` of
// every item of the playlist `playlist` marked by a non-empty `item_type`
// attribute to `value`, logging each change at level 95. The items are
// collected before the first change, so changing the marking attribute
// itself visits each item once.

#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "playlist_item_iterator/item_iterator.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

class rundown_boot : public schedule::actor_impl {
public:
    rundown_boot(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)) {}

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        std::string const playlist_text = schedule::get_string(i, "playlist");
        std::string const item_type = schedule::get_string(i, "item_type");
        std::string const attribute = schedule::get_string(i, "attribute");
        std::string const value = schedule::get_string(i, "value");
        log(95, "rundown_boot::run()\n\tplaylist : " + playlist_text + "\n\titem_type : " + item_type +
                    "\n\tattribute : " + attribute + "\n\tvalue : " + value + "\n");
        // An empty path would name the element being run.
        trevo::node const playlist =
            playlist_text.empty() || !i.element() ? trevo::node() : tu::get_entry(i.element(), playlist_text);
        if (!playlist) {
            log(20, "Unable to find playlist at : " + playlist_text + "\n");
            return;
        }
        trevo::node const elements = tu::find_child_element(playlist, "elements");
        if (!elements) {
            log(20, "Playlist at " + playlist_text + " does not have an element node, and is hence not valid.\n");
            return;
        }
        std::vector<trevo::node> items;
        playlist::item_iterator it(elements, elements, item_type);
        for (trevo::node n = it.next(); n && n != elements; n = it.next()) items.push_back(n);
        log(95, "Found " + std::to_string(items.size()) + " items of type " + item_type + "\n");
        // An unnamed attribute could not be written to the document's file.
        if (attribute.empty()) {
            log(20, "No attribute name given; nothing is set.\n");
            return;
        }
        for (trevo::node const& n : items) {
            std::string const old_value = n->get_attribute(attribute);
            log(95, "Setting attribute on " + tu::path(n) + "\n\tattribute : " + attribute + "\n\told value : " +
                        old_value + "\n\tnew value : " + value + "\n");
            n->set_attribute(attribute, value);
        }
    }

private:
    void log(int level, std::string const& text) const {
        if (logger_) logger_->log(level, text);
    }

    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin

namespace {

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .actor("rundown_boot",
               tollary::plugin::make_actor_handler<tollary::plugin::rundown_boot>("tollary::plugin::rundown_boot"))
        .handler("rundown_boot", "rundown_boot")
        .initialize_actor("rundown_boot", "rundown_boot");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
