#pragma once

// Blocking work on the event loop's thread pool, its result handed back to
// the event loop's own thread.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kerrow/async/asyncore.hpp"

namespace kerrow {

namespace detail {

template <class R>
struct pool_round_trip {
    std::function<R()> work;
    std::function<void(R)> follow_up;
    std::optional<R> result;
};

} // namespace detail

// Runs the work on the calling (pool) thread, then posts the follow-up
// with its result onto the loop as the task "after <name>". The follow-up
// is called and released on the loop thread, so what it holds is never
// touched on the pool thread. When the work throws, the level-20 line is
// written and the follow-up is released on the loop thread uncalled; when
// the loop is gone, nothing more happens.
template <class R>
void run_and_run_on_asyncore_thread(std::weak_ptr<asyncore> const& core,
                                    std::shared_ptr<detail::pool_round_trip<R>> const& trip, std::string const& name) {
    auto loop = core.lock();
    if (!loop) return;
    try {
        trip->result.emplace(trip->work());
    } catch (std::exception const& e) {
        auto logger = loop->get_logger();
        if (logger->should_log(20))
            logger->stream(20) << "run_in_thread_pool() \"" << name << "\" failed: " << e.what() << "\n";
    }
    trip->work = nullptr;
    loop->add_task(
        [trip] {
            auto follow_up = std::move(trip->follow_up);
            trip->follow_up = nullptr;
            if (trip->result && follow_up) follow_up(std::move(*trip->result));
            trip->result.reset();
        },
        "after " + name);
}

// The work on the loop's thread pool (asyncore::run_in_thread_pool), then
// the follow-up on the loop's thread. False when nothing was started:
// empty functions (logged), no loop, or no pool.
template <class R>
bool run_in_thread_pool(std::shared_ptr<asyncore> const& core, std::function<R()> work,
                        std::function<void(R)> follow_up, std::string const& name) {
    if (!core) return false;
    if (!work || !follow_up) {
        auto logger = core->get_logger();
        if (logger->should_log(20)) logger->stream(20) << "run_in_thread_pool()  - invalid function objects\n";
        return false;
    }
    auto trip = std::make_shared<detail::pool_round_trip<R>>();
    trip->work = std::move(work);
    trip->follow_up = std::move(follow_up);
    std::weak_ptr<asyncore> weak = core;
    return core->run_in_thread_pool([weak, trip, name] { run_and_run_on_asyncore_thread<R>(weak, trip, name); },
                                    name);
}

} // namespace kerrow
