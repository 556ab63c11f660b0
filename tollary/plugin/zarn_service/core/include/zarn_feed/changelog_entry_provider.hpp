#pragma once
// Follows the client product's changelog and hands every change to its
// subscribers: first the latest page over HTTP (the newest id and the STOMP
// monitor address), then STOMP at that address, and HTTP polling from the
// newest id handled while STOMP is missing or failing, back to STOMP as soon
// as a polled feed announces a monitor address again.
//
// Not locked: start, subscribe and the disposables are called on the task
// serializer's thread, and the sources report there (STOMP failures come
// straight from the event loop; the switch to polling is then queued).

#include "zarn_feed/changelog_interfaces.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"

#include <memory>

namespace tollary::plugin::quenby {

class changelog_entry_provider_impl;

class changelog_entry_provider {
public:
    // An empty STOMP side disables STOMP: the changelog is polled.
    changelog_entry_provider(kerrow::logger_ptr logger, kerrow::weak_task_serializer serializer,
                             std::shared_ptr<changelog_poll_interface> poller,
                             std::shared_ptr<changelog_stomp_interface> stomp);
    // Ends the monitoring; later results of the sources are dropped.
    ~changelog_entry_provider();
    changelog_entry_provider(changelog_entry_provider const&) = delete;
    changelog_entry_provider& operator=(changelog_entry_provider const&) = delete;

    // The most recent subscriber hears each notification first. Disposing
    // the result removes the observer (once; later calls do nothing).
    kerrow::disposable_ptr subscribe(std::shared_ptr<changelog_observer> observer);
    // Starts monitoring; disposing the result stops it, and it may be
    // started again. Started twice, the second start does nothing.
    kerrow::disposable_ptr start();

private:
    std::shared_ptr<changelog_entry_provider_impl> impl_;
};

} // namespace tollary::plugin::quenby
