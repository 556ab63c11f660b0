#include "twiglet/off_loop.hpp"

#include <pthread.h>

#include <memory>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "strand_event.hpp"

namespace tollary::plugin::parlex {

void run_off_loop(coro::yield_context yield, loop_strand const& strand, char const* thread_name,
                  std::function<void()> const& work) {
    auto const end = std::make_shared<strand_event>(strand);
    // The thread reads the strand only while the coroutine waits for it, and
    // posts its end through the context itself: it holds no copy of the
    // strand as it exits, so it need not be joined once its end has come.
    std::thread worker([&work, thread_name, &strand, w = std::weak_ptr<strand_event>(end)] {
        ::pthread_setname_np(::pthread_self(), thread_name);
        work();
        // Once the loop has ended, the context drops this unrun.
        boost::asio::post(strand.get_inner_executor(), [w, s = strand] {
            boost::asio::dispatch(s, [w] {
                if (auto e = w.lock()) e->set();
            });
        });
    });
    struct join_at_exit {
        std::thread& t;
        ~join_at_exit() {
            if (t.joinable()) t.join();
        }
    } joined{worker};
    end->wait(yield);
    // The work is over; what is left of the thread is its exit, which the
    // loop must not wait for (a thread that lost its processor after the
    // post held the loop for milliseconds in the join).
    worker.detach();
}

} // namespace tollary::plugin::parlex
