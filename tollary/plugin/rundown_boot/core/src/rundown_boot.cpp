#include "rundown_boot/rundown_boot.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "handler_pieces/writes_meanwhile.hpp"
#include "kerrow/log/logger.hpp"
#include "playlist_item_iterator/item_iterator.hpp"
#include "sequencer/phase_in_pieces.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/child_snapshot.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;

// The playlist's items in the order of playlist::item_iterator, a node at
// a time, so that a walk of thousands of non-items goes in pieces too.
// Each group's children are those it had when the walk entered it
// (child_snapshot): each is looked at once, at its turn, while it is still
// that group's child; one that came since is not.
class item_walk {
public:
    item_walk(trevo::node const& elements, std::string key_attribute)
        : is_item_(elements, elements, std::move(key_attribute)) {
        // A marked `elements` is a leaf the iterator never enters.
        if (!is_item_.is_leaf(elements)) levels_.push_back({tu::child_snapshot(elements)});
    }

    // At most `steps` nodes looked at; true once every item is found.
    bool step(std::size_t steps, std::vector<trevo::node>& items) {
        for (; steps > 0 && !levels_.empty(); --steps) {
            level& l = levels_.back();
            if (l.next >= l.children.size()) {
                levels_.pop_back();
                continue;
            }
            std::size_t const i = l.next++;
            // Texts are passed over.
            if (!l.children.is_element(i)) continue;
            trevo::node const n = l.children.live(i);
            if (!n) continue;
            if (is_item_.is_leaf(n)) {
                items.push_back(n);
            } else if (n->first_child()) {
                levels_.push_back({tu::child_snapshot(n)});
            }
        }
        return levels_.empty();
    }

private:
    struct level {
        tu::child_snapshot children;
        std::size_t next = 0;
    };
    playlist::item_iterator is_item_; // what an item is
    std::vector<level> levels_;
};

// One run: the walk, then the changes, the item waiting in its place.
struct boot_work {
    boot_work(kerrow::logger_ptr l, std::string playlist, std::string type, std::string name, std::string v,
              trevo::node e)
        : logger(std::move(l)), playlist_text(std::move(playlist)), item_type(std::move(type)),
          attribute(std::move(name)), value(std::move(v)), elements(std::move(e)), walk(elements, item_type),
          heard(elements->get_document(), [this](trevo::node const& n, std::string const* name) {
              if (name && *name == attribute) written_by_others.insert(n.get());
          }) {}

    kerrow::logger_ptr logger;
    std::string playlist_text, item_type, attribute, value;
    trevo::node elements;
    item_walk walk;
    std::vector<trevo::node> items;
    bool walked = false, found = false;
    std::size_t next = 0; // the next item to change
    // The nodes whose attribute another writer set since the run began
    // (compared, never followed): that write stands, as after the run
    // done in one piece.
    std::unordered_set<trevo::node_impl const*> written_by_others;
    std::size_t left_to_others = 0;
    writes_meanwhile heard;

    void log(int level, std::string const& text) const {
        if (logger) logger->log(level, text);
    }

    // One piece, the clock looked at (`time_up`) after every `look` steps;
    // true once the run is over.
    bool piece(std::size_t look, std::function<bool()> const& time_up) {
        if (!tu::is_in_main_document(elements)) {
            log(20, "The playlist at " + playlist_text + " left the document; " + std::to_string(items.size() - next) +
                        " of its items are left as they are.\n");
            return true;
        }
        while (!walked) {
            walked = walk.step(look, items);
            if (walked) break;
            if (time_up()) return false;
        }
        if (!found) {
            found = true;
            log(95, "Found " + std::to_string(items.size()) + " items of type " + item_type + "\n");
            // An unnamed attribute could not be written to the document's file.
            if (attribute.empty()) {
                log(20, "No attribute name given; nothing is set.\n");
                return true;
            }
        }
        for (std::size_t done = 0; next < items.size(); ++done) {
            if (done == look) {
                if (time_up()) return false;
                done = 0;
            }
            trevo::node const n = std::move(items[next++]);
            // Taken out of the playlist meanwhile: not the playlist's to set.
            if (!tu::is_parent_of(elements, n)) continue;
            if (written_by_others.count(n.get())) {
                ++left_to_others;
                continue;
            }
            // The line made only when it is written: its path is a walk up.
            if (logger && logger->should_log(95))
                logger->write(95, "Setting attribute on " + tu::path(n) + "\n\tattribute : " + attribute +
                                      "\n\told value : " + n->get_attribute(attribute) + "\n\tnew value : " + value +
                                      "\n");
            writes_meanwhile::own_write const ours(heard);
            n->set_attribute(attribute, value);
        }
        if (left_to_others)
            log(30, std::to_string(left_to_others) + " items of " + playlist_text + " whose " + attribute +
                        " another writer set meanwhile are left as they are.\n");
        return true;
    }
};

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
        auto work = std::make_shared<boot_work>(logger_, playlist_text, item_type, attribute, value, elements);
        // The first piece now; what is left waits in the item's place.
        schedule::phase_in_pieces(i,
                                  {.what = "the items of " + playlist_text,
                                   .sizes = &boot_pieces,
                                   .hold = trevo::piece_lock(elements->get_document()),
                                   .logger = logger_},
                                  [work](kerrow::piece& p, schedule::item const& waiting) {
                                      // The item gone meanwhile: the rest is not done, as after it.
                                      return !waiting || work->piece(std::max<std::size_t>(p.sizes().steps_per_look, 1),
                                                                     [&p] { return p.time_up(); });
                                  });
    }

private:
    void log(int level, std::string const& text) const {
        if (logger_) logger_->log(level, text);
    }

    kerrow::logger_ptr logger_;
};

} // namespace

plugin_definition const& rundown_boot_plugin() {
    static plugin_definition const definition =
        plugin_definition()
            .actor("rundown_boot", make_actor_handler<rundown_boot>("tollary::plugin::rundown_boot"))
            .handler("rundown_boot", "rundown_boot")
            .initialize_actor("rundown_boot", "rundown_boot");
    return definition;
}

} // namespace tollary::plugin
