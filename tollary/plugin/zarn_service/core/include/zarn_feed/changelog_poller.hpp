#pragma once
// The HTTP side of the change feed: the latest page of the changelog, or
// the changelog followed continuously, each cycle walking the pages from
// the newest (the changelog address) towards older ones until the last
// known id, delivering everything newer as one feed.
//
// Requests go through the base library's HTTP poller, which spaces them
// and backs off after failures; pages are parsed on the event loop's thread
// pool and reach the dispatchers as tasks of the task serializer, which is
// where all their state is touched (no locks).

#include "zarn_feed/changelog_interfaces.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/poller.hpp"

#include <memory>

namespace tollary::plugin::quenby {

class changelog_poller : public changelog_poll_interface {
public:
    changelog_poller(kerrow::logger_ptr logger, std::shared_ptr<kerrow::asyncore> core,
                     kerrow::weak_task_serializer serializer, kerrow::net::uri changelog,
                     std::shared_ptr<kerrow::protocols::http::poller_interface> http_poller);
    // Ends every poll; results still under way are dropped.
    ~changelog_poller() override;
    changelog_poller(changelog_poller const&) = delete;
    changelog_poller& operator=(changelog_poller const&) = delete;

    kerrow::disposable_ptr get_latest_page(std::shared_ptr<changelog_feed_observer> observer) override;
    kerrow::disposable_ptr poll_changelog(std::string const& last_known_id,
                                          std::shared_ptr<changelog_feed_observer> observer) override;

    // A cycle that meets neither the last known id nor a last page ends
    // after this many pages as if the last page was reached.
    static constexpr std::size_t max_pages_per_cycle = 1000;

    class impl;

private:
    std::shared_ptr<impl> impl_;
};

} // namespace tollary::plugin::quenby
