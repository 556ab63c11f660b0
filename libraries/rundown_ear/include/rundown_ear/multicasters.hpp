#pragma once

#include <list>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "rundown_ear/listeners.hpp"
#include "trevo/document.hpp"
#include "trevo/element_changed_multicaster.hpp"

namespace tollary::plugin::rundown_ear {

// Forwards the events of one playlist to its listeners, in the order they
// were added; each listener gets a child item of the event's item of its
// own. Events for a path that leads to no node are logged (level 30) and
// dropped, except the removals. Listeners cannot be added or disposed
// while an event is forwarded (trevo_error). Must be owned by a
// std::shared_ptr before add_listener is used. No lock: callers hold the
// document lock.
class playlist_event_multicaster : public playlist_event_listener,
                                   public playlist_event_publisher,
                                   public std::enable_shared_from_this<playlist_event_multicaster> {
public:
    using listener_list = std::list<std::shared_ptr<playlist_event_listener>>;

    explicit playlist_event_multicaster(std::shared_ptr<kerrow::logger_base> logger);
    playlist_event_multicaster(playlist_event_multicaster const& other);
    playlist_event_multicaster(playlist_event_multicaster&& other) noexcept;
    playlist_event_multicaster& operator=(playlist_event_multicaster const& other);
    playlist_event_multicaster& operator=(playlist_event_multicaster&& other) noexcept;
    ~playlist_event_multicaster() override;

    // std::bad_weak_ptr when no shared pointer owns the multicaster.
    std::shared_ptr<kerrow::disposable_interface>
    add_listener(std::shared_ptr<playlist_event_listener> listener) override;

    void entry_added(schedule::item i, std::string const& entry_path) override;
    void entry_removed(schedule::item i, std::string const& entry_path, trevo::node const& removed) override;
    void entry_moved(schedule::item i, std::string const& entry_path) override;
    void entry_modified(schedule::item i, std::string const& entry_path) override;
    void entry_attribute_changed(schedule::item i, std::string const& entry_path, std::string const& name,
                                 std::string const& old_value, std::string const& new_value) override;
    void meta_child_inserted(schedule::item i, std::string const& path) override;
    void meta_child_removed(schedule::item i, std::string const& path, trevo::node const& removed) override;
    void meta_child_text_changed(schedule::item i, std::string const& path, std::string const& old_text,
                                 std::string const& new_text) override;

private:
    template <class M>
    friend class trevo::disposable_listener;

    template <class Call>
    void forward(schedule::item const& i, Call call);
    // False (and a level-30 line) when the path leads to no node.
    bool check_path(schedule::item const& i, std::string const& path, char const* event_text) const;

    listener_list listeners_;
    bool handling_ = false;
    std::shared_ptr<kerrow::logger_base> logger_;
};

// Forwards activations to every registered rundown_ear, in the order they
// were added. Same rules as playlist_event_multicaster; no path check.
class playlist_changed_multicaster : public rundown_ear,
                                     public std::enable_shared_from_this<playlist_changed_multicaster> {
public:
    using listener_list = std::list<std::shared_ptr<rundown_ear>>;

    playlist_changed_multicaster();
    playlist_changed_multicaster(playlist_changed_multicaster const& other);
    playlist_changed_multicaster(playlist_changed_multicaster&& other) noexcept;
    playlist_changed_multicaster& operator=(playlist_changed_multicaster const& other);
    playlist_changed_multicaster& operator=(playlist_changed_multicaster&& other) noexcept;
    ~playlist_changed_multicaster() override;

    std::shared_ptr<kerrow::disposable_interface> add_listener(std::shared_ptr<rundown_ear> listener);

    void playlist_activated(schedule::item i, playlist_event_publisher& publisher, std::string const& playlist,
                            std::string const& profile) override;
    void playlist_deactivated(schedule::item i, std::string const& playlist, std::string const& profile) override;

private:
    template <class M>
    friend class trevo::disposable_listener;

    template <class Call>
    void forward(schedule::item const& i, Call call);

    listener_list listeners_;
    bool handling_ = false;
};

// What the document keeps as its component "playlist_changed_multicaster".
class wrapped_multicaster : public kerrow::body, boost::noncopyable {
public:
    explicit wrapped_multicaster(std::shared_ptr<playlist_changed_multicaster> multicaster);
    ~wrapped_multicaster() override;
    std::shared_ptr<playlist_changed_multicaster> const& multicaster() const noexcept { return multicaster_; }

private:
    std::shared_ptr<playlist_changed_multicaster> multicaster_;
};

// The document's multicaster, created on first use (a component of another
// type under the name is replaced).
std::shared_ptr<playlist_changed_multicaster> acquire_playlist_changed_multicaster(trevo::document const& doc);
// Registers the listener with the document's multicaster.
std::shared_ptr<kerrow::disposable_interface> add_rundown_ear(trevo::document const& doc,
                                                              std::shared_ptr<rundown_ear> listener);

} // namespace tollary::plugin::rundown_ear
