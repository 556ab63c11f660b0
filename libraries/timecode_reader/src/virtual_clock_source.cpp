/*
 * Reads the time from a replaceable source, or from the system clock while none is set.
 */
#include "timecode_reader/virtual_clock_source.hpp"

#include <chrono>
#include <mutex>

namespace tollary::plugin {

namespace {

std::mutex source_mutex;
std::function<std::int64_t()>& source() {
    static std::function<std::int64_t()> f;
    return f;
}

} // namespace

std::int64_t virtual_clock_microseconds() {
    // The source is copied under the lock and called after its release, so it may itself call
    // set_virtual_clock_source without deadlock.
    std::function<std::int64_t()> f;
    {
        std::lock_guard lock(source_mutex);
        f = source();
    }
    if (f) return f();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void set_virtual_clock_source(std::function<std::int64_t()> f) {
    std::lock_guard lock(source_mutex);
    source() = std::move(f);
}

} // namespace tollary::plugin
