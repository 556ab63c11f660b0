// crashtrail_test_target <companion program>: parks one thread in a known
// function, starts the companion for this process on a port the system
// picks, and prints
//   thread <tid of the parked thread>
//   companion <pid of the companion>
// (the companion adds its listening line). Ends when standard input closes.
#include "crashtrail/server_process.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <future>
#include <thread>

namespace crashtrail_test_target {

[[gnu::noinline]] void wait_in_known_function(std::promise<pid_t>& ready) {
    ready.set_value(::gettid());
    for (;;) ::pause();
}

} // namespace crashtrail_test_target

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <companion program>\n", argv[0]);
        return 2;
    }
    std::promise<pid_t> ready;
    auto tid = ready.get_future();
    std::thread parked([&ready] { crashtrail_test_target::wait_in_known_function(ready); });
    parked.detach();
    std::printf("thread %d\n", static_cast<int>(tid.get()));
    std::fflush(stdout);

    try {
        auto companion = tollary::crashtrail::start_crashtrail_server_process(argv[1], 0);
        std::printf("companion %d\n", static_cast<int>(companion.pid()));
        std::fflush(stdout);
        char buffer[64];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // The parked thread never returns; leave without unwinding it.
    std::fflush(stdout);
    ::_exit(0);
}
