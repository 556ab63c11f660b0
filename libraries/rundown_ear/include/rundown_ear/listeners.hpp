#pragma once

#include <memory>
#include <string>

#include "kerrow/core/disposable.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::rundown_ear {

// Events of one active playlist. Paths are tree paths of the entries (or
// of the meta children); the further texts are passed on as the publisher
// gave them.
class playlist_event_listener {
public:
    virtual ~playlist_event_listener();
    virtual void entry_added(schedule::item i, std::string const& entry_path) = 0;
    virtual void entry_removed(schedule::item i, std::string const& entry_path, trevo::node const& removed) = 0;
    virtual void entry_moved(schedule::item i, std::string const& entry_path) = 0;
    virtual void entry_modified(schedule::item i, std::string const& entry_path) = 0;
    virtual void entry_attribute_changed(schedule::item i, std::string const& entry_path, std::string const& name,
                                         std::string const& old_value, std::string const& new_value) = 0;
    virtual void meta_child_inserted(schedule::item i, std::string const& path) = 0;
    virtual void meta_child_removed(schedule::item i, std::string const& path, trevo::node const& removed) = 0;
    virtual void meta_child_text_changed(schedule::item i, std::string const& path, std::string const& old_text,
                                         std::string const& new_text) = 0;
};

// Where the event listeners of one playlist are added.
class playlist_event_publisher {
public:
    virtual ~playlist_event_publisher();
    // Disposing the result removes the listener; merely dropping it keeps
    // the listener registered.
    virtual std::shared_ptr<kerrow::disposable_interface>
    add_listener(std::shared_ptr<playlist_event_listener> listener) = 0;
};

// Told when a playlist is activated or deactivated for a profile.
class rundown_ear {
public:
    virtual ~rundown_ear();
    virtual void playlist_activated(schedule::item i, playlist_event_publisher& publisher,
                                    std::string const& playlist, std::string const& profile) = 0;
    virtual void playlist_deactivated(schedule::item i, std::string const& playlist, std::string const& profile) = 0;
};

} // namespace tollary::plugin::rundown_ear
