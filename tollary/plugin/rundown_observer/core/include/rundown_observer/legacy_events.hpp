#pragma once

// The playlist-level events of a monitor (its logic hooks listen to them).

#include <list>
#include <memory>
#include <string>

#include "kerrow/core/disposable.hpp"
#include "trevo/element_changed_multicaster.hpp"

namespace tollary::plugin::rundown_observer {

class legacy_event_listener {
public:
    virtual ~legacy_event_listener();
    virtual void playlist_attribute_changed(std::string const& name, std::string const& old_value,
                                            std::string const& new_value) = 0;
    virtual void initial_playlist() = 0;
    virtual void profile_next_flag_changed(std::string const& old_value, std::string const& new_value) = 0;
    virtual void environment_changed(std::string const& item_path, std::string const& environment_name,
                                     std::string const& old_value, std::string const& new_value) = 0;
    virtual void playlist_node_deleted() = 0;
};

// Forwards to its listeners in the order they were added. Adding or
// disposing while an event is forwarded is refused with a trevo_error.
// Must be owned by a std::shared_ptr before add_listener is used.
class legacy_event_multicaster : public legacy_event_listener,
                                 public std::enable_shared_from_this<legacy_event_multicaster> {
public:
    using listener_list = std::list<std::shared_ptr<legacy_event_listener>>;

    std::shared_ptr<kerrow::disposable_interface> add_listener(std::shared_ptr<legacy_event_listener> listener);

    void playlist_attribute_changed(std::string const& name, std::string const& old_value,
                                    std::string const& new_value) override;
    void initial_playlist() override;
    void profile_next_flag_changed(std::string const& old_value, std::string const& new_value) override;
    void environment_changed(std::string const& item_path, std::string const& environment_name,
                             std::string const& old_value, std::string const& new_value) override;
    void playlist_node_deleted() override;

private:
    template <class M>
    friend class trevo::disposable_listener;

    template <class Call>
    void forward(Call call);

    listener_list listeners_;
    bool handling_ = false;
};

} // namespace tollary::plugin::rundown_observer
