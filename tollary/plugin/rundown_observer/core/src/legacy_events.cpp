/*
 * Fans each event out to the added listeners in turn, within the caller's own call. The event
 * methods differ only in the small function they build; one shared loop runs it on every listener
 * and keeps a flag up while it does. Adding a listener checks that flag, so the list does not grow
 * under the loop.
 */
#include "rundown_observer/legacy_events.hpp"

#include <iterator>
#include <utility>

#include "trevo/errors.hpp"

namespace tollary::plugin::rundown_observer {

legacy_event_listener::~legacy_event_listener() = default;

std::shared_ptr<kerrow::disposable_interface>
legacy_event_multicaster::add_listener(std::shared_ptr<legacy_event_listener> listener) {
    if (handling_) throw trevo::trevo_error("Adding of listeners while handling events is not allowed.");
    // Taken first, so that a refused call leaves no listener behind.
    std::weak_ptr<legacy_event_multicaster> self = shared_from_this();
    // The registration keeps the position of this new last entry, so later additions must leave
    // earlier iterators valid.
    listeners_.push_back(std::move(listener));
    return std::make_shared<trevo::disposable_listener<legacy_event_multicaster>>(self, std::prev(listeners_.end()));
}

template <class Call>
void legacy_event_multicaster::forward(Call call) {
    // Cleared also when a listener throws, so the next event goes out.
    struct scope {
        bool& flag;
        // The value before this loop: a listener that raises another event gets true put back at
        // the inner loop's end, so adding stays refused until the outermost loop is over.
        bool outer;
        ~scope() { flag = outer; }
    } guard{handling_, handling_};
    handling_ = true;
    for (auto const& l : listeners_) call(*l);
}

void legacy_event_multicaster::playlist_attribute_changed(std::string const& name, std::string const& old_value,
                                                          std::string const& new_value) {
    forward([=](legacy_event_listener& l) { l.playlist_attribute_changed(name, old_value, new_value); });
}

void legacy_event_multicaster::initial_playlist() {
    forward([](legacy_event_listener& l) { l.initial_playlist(); });
}

void legacy_event_multicaster::profile_next_flag_changed(std::string const& old_value,
                                                         std::string const& new_value) {
    forward([=](legacy_event_listener& l) { l.profile_next_flag_changed(old_value, new_value); });
}

void legacy_event_multicaster::environment_changed(std::string const& item_path, std::string const& environment_name,
                                                   std::string const& old_value, std::string const& new_value) {
    forward([=](legacy_event_listener& l) { l.environment_changed(item_path, environment_name, old_value, new_value); });
}

void legacy_event_multicaster::playlist_node_deleted() {
    forward([](legacy_event_listener& l) { l.playlist_node_deleted(); });
}

} // namespace tollary::plugin::rundown_observer
