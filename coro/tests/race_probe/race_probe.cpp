// ThreadSanitizer builds only: a plain int written on one thread and read
// on another with nothing between them but relaxed atomics. The sanitizer
// must report the race whether or not both threads switch coroutines in
// between ("switch" as the argument), as switching hands nothing from one
// thread to the other.

#include <boost/coroutine/asymmetric_coroutine.hpp>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// The glue test finds the race by this name in the report.
int shared_value = 0;
std::atomic<int> written{0};
// Where the reader puts what it read, so that the read is not optimised away.
int volatile seen = 0;

void switch_once() {
    boost::coroutines::asymmetric_coroutine<void>::pull_type coroutine(
        [](boost::coroutines::asymmetric_coroutine<void>::push_type& back) { back(); });
    coroutine();
}

} // namespace

int main(int argc, char** argv) {
    bool const switching = argc > 1 && std::strcmp(argv[1], "switch") == 0;
    std::thread writer([&] {
        shared_value = 42;
        if (switching) switch_once();
        written.store(1, std::memory_order_relaxed);
    });
    std::thread reader([&] {
        while (written.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
        if (switching) switch_once();
        seen = shared_value;
    });
    writer.join();
    reader.join();
    return 0;
}
