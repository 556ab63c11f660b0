#pragma once
// Where the change feed meets its sources and its subscribers. Every
// subscription or poll is handed out as a disposable: disposing it ends
// exactly that one.

#include "zarn_feed/changelog.hpp"

#include "kerrow/core/disposable.hpp"
#include "kerrow/net/uri.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::quenby {

// What a subscriber of the entry provider implements, and what the provider
// hands to the STOMP receiver.
class changelog_observer {
public:
    virtual void on_entry(changelog_entry_ptr const& entry) = 0;
    virtual void on_error(std::string const& text) = 0;
    // The STOMP connection is established.
    virtual void on_connected() = 0;
    virtual ~changelog_observer();
};

// What the provider hands to the poller.
class changelog_feed_observer {
public:
    virtual void on_feed(changelog_feed_ptr const& feed) = 0;
    virtual void on_error(std::string const& text) = 0;
    virtual ~changelog_feed_observer();
};

// The HTTP side (changelog_poller).
class changelog_poll_interface {
public:
    // Polls the changelog address until one page was delivered as a feed.
    virtual kerrow::disposable_ptr get_latest_page(std::shared_ptr<changelog_feed_observer> observer) = 0;
    // Polls continuously, delivering feeds of the entries newer than the
    // last known id.
    virtual kerrow::disposable_ptr poll_changelog(std::string const& last_known_id,
                                                  std::shared_ptr<changelog_feed_observer> observer) = 0;
    virtual ~changelog_poll_interface();
};

// The STOMP side (changelog_stomp).
class changelog_stomp_interface {
public:
    virtual kerrow::disposable_ptr subscribe(kerrow::net::uri const& monitor,
                                             std::shared_ptr<changelog_observer> observer) = 0;
    virtual ~changelog_stomp_interface();
};

} // namespace tollary::plugin::quenby
