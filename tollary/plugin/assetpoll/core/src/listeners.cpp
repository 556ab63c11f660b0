#include "assetpoll/listeners.hpp"

#include <iostream>

#include "cuecard/cuecard.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/core/disposable.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::assetpoll_detail {

namespace {

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

// Item data that disposes what it holds when the item lets it go, or
// when told to.
class held_disposable : public kerrow::body {
public:
    explicit held_disposable(kerrow::disposable_ptr d) : scope_(std::move(d)) {}
    void dispose() { scope_.dispose(); }

private:
    kerrow::scoped_dispose scope_;
};

// The engine releases a deactivated item's data later, on its task
// serializer; what the item holds (a registration, a tracker) ends now, so
// that a removal followed by an addition starts afresh.
void dispose_held(schedule::item const& i) {
    if (auto const held = i.get_actor_data<held_disposable>()) held->dispose();
}

void end_holder(schedule::item& i) {
    dispose_held(i);
    i.deactivate();
}

// The playlist item's data: the listener's registration, and its entries
// ended at once when the item lets it go first (the activation item
// deactivated with the playlist's deactivation never told, its monitor gone
// with its actor), as they would have gone with that item. A deactivation
// told lets go of both here and ends the entries itself, in pieces.
class playlist_hold : public kerrow::body {
public:
    playlist_hold(kerrow::disposable_ptr registration, std::weak_ptr<event_listener> listener)
        : registration_(std::move(registration)), listener_(std::move(listener)) {}
    playlist_hold(playlist_hold const&) = delete;
    playlist_hold& operator=(playlist_hold const&) = delete;
    ~playlist_hold() override {
        registration_.dispose();
        if (auto const listener = listener_.lock()) {
            try {
                listener->release(true);
            } catch (std::exception const& e) {
                std::cerr << "Error while ending a playlist's image trackers: " << e.what() << "\n";
            } catch (...) {
                std::cerr << "Error while ending a playlist's image trackers\n";
            }
        }
    }
    void dispose() {
        registration_.dispose();
        listener_.reset();
    }

private:
    kerrow::scoped_dispose registration_;
    std::weak_ptr<event_listener> listener_;
};

} // namespace

activation_listener::activation_listener(std::shared_ptr<poll_manager> manager, kerrow::logger_ptr logger)
    : manager_(std::move(manager)), logger_(std::move(logger)) {}

// The handler goes, and its poll manager with it: everything now.
activation_listener::~activation_listener() {
    for (auto& [key, a] : active_) end(a, true);
}

void activation_listener::playlist_activated(schedule::item i, plugin::rundown_ear::playlist_event_publisher& publisher,
                                             std::string const& playlist, std::string const& profile) {
    trevo::node const element = i.element();
    if (!element) return;
    trevo::document const doc = element->get_document();
    if (doc.as_node()->get_component("tarsel_image")) {
        log(logger_, 30,
            "Found conflict configurations. Both tarsel actor for image and assetpoll actor are enabled. Doing "
            "nothing.\n\tPlaylist: " +
                playlist + ".\n");
        return;
    }
    trevo::node const playlist_node = trevo::treeutil::get_entry(doc.as_node(), playlist);
    if (!playlist_node) {
        log(logger_, 30, "Activating a non-existing playlist. Doing nothing.\n\tPlaylist: " + playlist + ".\n");
        return;
    }
    // A second activation of the same (playlist, profile) replaces the
    // first, so exactly one set of trackers follows the playlist.
    auto const key = std::make_pair(playlist, profile);
    if (auto const old = active_.find(key); old != active_.end()) {
        active_playlist replaced = old->second;
        active_.erase(old);
        end(replaced);
    }
    schedule::item playlist_item(i, playlist_node);
    // The entry items' parent, outside the activation item: the playlist's
    // monitor deactivates that item right after telling of the deactivation,
    // which would end every entry item at once (16 ms for 10,000), not in
    // the pieces of the listener's release. Made below the activation item
    // for what it inherits, left while it has no children.
    schedule::item entries_item(i, playlist_node);
    entries_item.parent(schedule::item());
    auto const listener = std::make_shared<event_listener>(entries_item, manager_, logger_);
    playlist_item.set_actor_data(std::make_shared<playlist_hold>(publisher.add_listener(listener), listener));
    active_.emplace(key, active_playlist{playlist_item, listener});
}

void activation_listener::end(active_playlist& a, bool at_once) {
    // No more events now (the hold lets go of the listener too, so that
    // the item's end ends nothing more); the item goes once the entries
    // have ended.
    if (auto const hold = a.playlist_item.get_actor_data<playlist_hold>()) hold->dispose();
    a.listener->release(at_once, [item = a.playlist_item]() mutable { item.deactivate(); });
}

void activation_listener::playlist_deactivated(schedule::item, std::string const& playlist,
                                               std::string const& profile) {
    auto const found = active_.find(std::make_pair(playlist, profile));
    if (found == active_.end()) return;
    active_playlist a = found->second;
    active_.erase(found);
    end(a);
}

event_listener::event_listener(schedule::item entries_item, std::shared_ptr<poll_manager> manager,
                               kerrow::logger_ptr logger)
    : entries_item_(std::move(entries_item)), manager_(std::move(manager)), logger_(std::move(logger)) {}

event_listener::~event_listener() = default;

void event_listener::release(bool at_once, std::function<void()> then) {
    *ended_ = true;
    then = [item = entries_item_, then = std::move(then)]() mutable {
        item.deactivate();
        if (then) then();
    };
    auto taken = std::make_shared<entry_map>(std::move(entries_));
    entries_.clear();
    // An entry's trackers a step.
    auto const steps = [taken](std::size_t count) {
        for (; count > 0 && !taken->empty(); --count) {
            auto const first = taken->begin();
            for (auto& item : first->second.second) end_holder(item);
            taken->erase(first);
        }
        return taken->empty();
    };
    schedule::sequencer const engine = entries_item_.get_sequencer();
    trevo::node const element = entries_item_.element();
    if (at_once || !engine || !element || taken->size() <= tracker_release_pieces.at_once) {
        steps(taken->size());
        then();
        return;
    }
    auto hold = trevo::piece_lock(element->get_document());
    // After a failure the rest ends at once, under the lock as a piece.
    auto end = [taken, steps, hold, then = std::move(then)](std::exception_ptr) {
        auto const held = hold();
        steps(taken->size());
        then();
    };
    // The first piece posted too: the deactivation's call holds the engine
    // for the monitor's own first piece already.
    kerrow::steps_in_pieces(engine.asio(),
                            {.what = "the end of a playlist's image trackers",
                             .sizes = &tracker_release_pieces,
                             .hold = hold,
                             .logger = logger_},
                            steps, std::move(end));
}

void event_listener::entry_added(schedule::item, std::string const& entry_path) {
    trevo::node const element = entries_item_.element();
    trevo::node const entry = element ? trevo::treeutil::get_entry(element->get_document().as_node(), entry_path)
                                      : trevo::node();
    cuecard::cuecard* const card = entry ? cuecard::get_cuecard(entry) : nullptr;
    if (!card) {
        log(logger_, 30, "Unable to get cuecard for " + entry_path + ".\n");
        return;
    }
    std::vector<schedule::item> items;
    for (auto const& resource : card->get_used_image_http_resource()) {
        kerrow::disposable_ptr tracker = manager_->schedule_polling(resource, ended_);
        schedule::item entry_item(entries_item_, entry);
        entry_item.set_actor_data(std::make_shared<held_disposable>(std::move(tracker)));
        items.push_back(entry_item);
    }
    // Already tracked: the first set stays; the new one goes at once.
    entries_.emplace(entry.get(), std::make_pair(entry, std::move(items)));
}

void event_listener::entry_removed(schedule::item, std::string const&, trevo::node const& removed) {
    auto const found = entries_.find(removed.get());
    if (found == entries_.end()) return;
    std::vector<schedule::item> items = std::move(found->second.second);
    entries_.erase(found);
    for (auto& item : items) end_holder(item);
}

void event_listener::entry_modified(schedule::item i, std::string const& entry_path) {
    trevo::node const element = entries_item_.element();
    trevo::node const entry = element ? trevo::treeutil::get_entry(element->get_document().as_node(), entry_path)
                                      : trevo::node();
    if (entry) entry_removed(i, entry_path, entry);
    entry_added(i, entry_path);
}

} // namespace tollary::plugin::assetpoll_detail
