#pragma once

// Follows the client product's changelog (first page over HTTP, then STOMP
// with HTTP polling as fallback: the feed's changelog_entry_provider) and
// hands every notification to each of its consumers, each with a queue of
// its own: (entry, "") for a change, (null, text) for a failure, (null, "")
// for a (re)connection. Queues are unbounded; a slow reader only lets its
// own queue grow.
//
// Created, used and destroyed on the engine thread (start-up steps, the
// gateway's start and stop, the service actor's destructor); the consumer
// list has a mutex of its own all the same, since a consumer may go on
// another thread than the service.

#include "zarn_feed/changelog_entry_provider.hpp"

#include "coro/async_queue.hpp"
#include "coro/yield.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/time/time.hpp"

#include <boost/asio/io_context.hpp>

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace kerrow {
class curl_core;
}

namespace tollary::plugin::quenby {

// The base library's pacing of the feed; tests shorten it.
struct update_service_timing {
    // HTTP polling interval and the longest back-off (base library defaults).
    kerrow::timedelta poll_interval = kerrow::timedelta::seconds(5);
    kerrow::timedelta poll_max_backoff = kerrow::timedelta::seconds(500);
    // The STOMP reconnection's two delays.
    kerrow::timedelta reconnect_delay = kerrow::timedelta::seconds(5);
    kerrow::timedelta reconnect_retry = kerrow::timedelta::seconds(5);
    // Connect and whole-transfer time-out of each changelog request: the
    // engine's HTTP time-out (`--http-client-timeout`). Without one, a peer
    // that accepts and never answers would hold the one request in flight,
    // and with it the polling, for good.
    kerrow::timedelta request_timeout = kerrow::timedelta::seconds(100);
};

class update_service {
public:
    using notification = std::tuple<changelog_entry_ptr, std::string>;
    using queue_type = coro::async_queue<notification>;
    class consumer;
    class observer;

    using timing = update_service_timing;

    // Builds the feed over the service's curl core (HTTP) and the engine's
    // I/O context (STOMP) and starts it.
    update_service(boost::asio::io_context& io, kerrow::logger_ptr logger, std::shared_ptr<kerrow::asyncore> core,
                   std::shared_ptr<kerrow::curl_core> curl, kerrow::weak_task_serializer serializer,
                   kerrow::net::uri changelog, timing const& pacing = timing());
    // The same around a feed made elsewhere (already wired, not started).
    update_service(boost::asio::io_context& io, kerrow::logger_ptr logger,
                   std::shared_ptr<changelog_entry_provider> provider);
    // Logs "Shutting down update service", ends the feed of every consumer
    // (their readers hear an aborted wait once their queue is empty) and
    // ends the monitoring.
    ~update_service();
    update_service(update_service const&) = delete;
    update_service& operator=(update_service const&) = delete;

    std::unique_ptr<consumer> make_consumer();

private:
    struct consumer_list {
        std::mutex lock;
        std::list<consumer*> items;
    };

    void start();

    std::shared_ptr<consumer_list> consumers_;
    boost::asio::io_context& io_;
    std::shared_ptr<changelog_entry_provider> provider_;
    kerrow::logger_ptr logger_;
};

// One reader's subscription and queue. The queue stays open while the
// consumer lives; destroying it closes the queue (a reader still waiting is
// destroyed unresumed).
class update_service::consumer {
public:
    consumer(boost::asio::io_context& io, changelog_entry_provider& provider,
             std::shared_ptr<consumer_list> const& list);
    ~consumer();
    consumer(consumer const&) = delete;
    consumer& operator=(consumer const&) = delete;

    // No further notifications; what is queued stays.
    void unsubscribe();
    // The next notification, waiting while there is none. Once the service
    // has ended this consumer's feed and the queue is empty it raises
    // boost::system::system_error (operation_aborted).
    notification pop(coro::yield_context const& yield);

private:
    friend class update_service;
    // The service's end: unsubscribed, and the queue ends after what it holds.
    void end_feed();

    kerrow::disposable_ptr subscription_;
    std::weak_ptr<consumer_list> list_;
    std::optional<std::list<consumer*>::iterator> position_;
    std::shared_ptr<queue_type> queue_;
    queue_type::producer producer_;
};

// What the provider calls: each call pushes one notification.
class update_service::observer : public changelog_observer {
public:
    explicit observer(queue_type::producer producer) : producer_(std::move(producer)) {}
    void on_entry(changelog_entry_ptr const& entry) override;
    void on_error(std::string const& text) override;
    void on_connected() override;

private:
    queue_type::producer producer_;
};

} // namespace tollary::plugin::quenby
