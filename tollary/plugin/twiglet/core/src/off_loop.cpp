#include "twiglet/off_loop.hpp"

#include <pthread.h>

#include <memory>
#include <thread>

#include <boost/asio/post.hpp>

#include "strand_event.hpp"

namespace tollary::plugin::parlex {

void run_off_loop(coro::yield_context yield, loop_strand const& strand, char const* thread_name,
                  std::function<void()> const& work) {
    auto const end = std::make_shared<strand_event>(strand);
    std::thread worker([&work, thread_name, strand, w = std::weak_ptr<strand_event>(end)] {
        ::pthread_setname_np(::pthread_self(), thread_name);
        work();
        // Once the loop has ended, the strand drops this unrun.
        boost::asio::post(strand, [w] {
            if (auto e = w.lock()) e->set();
        });
    });
    struct join_at_exit {
        std::thread& t;
        ~join_at_exit() {
            if (t.joinable()) t.join();
        }
    } joined{worker};
    end->wait(yield);
    worker.join();
}

} // namespace tollary::plugin::parlex
