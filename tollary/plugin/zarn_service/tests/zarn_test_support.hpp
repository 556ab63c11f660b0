#pragma once
// Pieces shared by the service's tests: coroutines run on an event loop
// (the loop is their task serializer), and small helpers around the peer.

#include "feed_test_support.hpp"
#include "quenby_peer.hpp"

#include "coro/spawn.hpp"
#include "coro/task_serializer_handler.hpp"

#include "kerrow/curl_core.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zarn_test {

using namespace feed_test;

// The event loop as the serializer of coroutines, and a curl core on it.
struct coroutine_loop {
    event_loop loop;
    std::shared_ptr<kerrow::curl_core> curl =
        std::make_shared<kerrow::curl_core>(loop.log.logger, loop.core->get_io_service());
    coro::task_serializer_handler handler{std::weak_ptr<kerrow::task_serializer>(loop.core)};

    // Runs fn as a coroutine to its end (false after the time limit).
    bool run(std::function<void(coro::yield_context)> fn) {
        bool done = false;
        coro::spawn(handler, [&, fn](coro::yield_context yield) {
            fn(yield);
            done = true;
        });
        return loop.run_until([&] { return done; });
    }
};

inline bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

// The peer's number of requests "METHOD path" (with the query).
inline std::size_t requests_of(quenby_peer& peer, std::string const& method_and_path) {
    return peer.count_requests(method_and_path);
}

} // namespace zarn_test
