#pragma once
// The STOMP side of the change feed: subscribes to the destination of a
// monitor address ("stomp://[login:passcode@]host:port/?destination=D&..."),
// every query parameter going to the SUBSCRIBE frame as a header, and turns
// each MESSAGE body into a changelog entry for the observer.
//
// Bodies are parsed on the event loop's thread pool; entries (and parse
// failures) reach the observer as tasks of the task serializer in the order
// of their MESSAGE frames. A connection that fails or is lost, and ERROR
// frames, reach it at once (on_error), from the event loop. subscribe, disposing and destruction happen on
// one thread at a time (the provider's serializer): nothing is locked there.

#include "zarn_feed/changelog_interfaces.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "stomp_client/connection.hpp"

#include <memory>

namespace tollary::plugin::quenby {

class changelog_stomp : public changelog_stomp_interface {
public:
    changelog_stomp(kerrow::logger_ptr logger, std::shared_ptr<kerrow::asyncore> core,
                    kerrow::weak_task_serializer serializer,
                    std::shared_ptr<kerrow::protocols::stomp::endpoint_manager> endpoints);
    // Ends every subscription, oldest first, each before its connection
    // lease.
    ~changelog_stomp() override;
    changelog_stomp(changelog_stomp const&) = delete;
    changelog_stomp& operator=(changelog_stomp const&) = delete;

    // What the endpoint manager or the connection throws (an address that
    // names no endpoint) passes to the caller, and nothing is kept. Dropping
    // the result without disposing it leaves the subscription to the end of
    // this object.
    kerrow::disposable_ptr subscribe(kerrow::net::uri const& monitor,
                                     std::shared_ptr<changelog_observer> observer) override;

    class impl;

private:
    std::shared_ptr<impl> impl_;
};

} // namespace tollary::plugin::quenby
