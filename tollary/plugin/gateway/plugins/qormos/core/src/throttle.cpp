/*
 * Spaces out message handling to a configured rate and parses three-part version numbers. The
 * constructor reads the rate and starts the clock, before_message sleeps off what is left of the
 * interval, and after_message restarts it. The two calls must bracket the handling of a message,
 * on one thread, since last_ has no lock.
 */
#include "qormos/throttle.hpp"

#include <charconv>
#include <chrono>
#include <thread>

#include "plexogateway/logger.hpp"

namespace tollary::gateway::qormos {

namespace {

void info(std::string const& text) {
    if (auto l = plexogateway::log::logger::get()) l->log(text);
}

// Takes the text only if all of it is a number: "12x" fails, though out is then already 12, so
// callers must not use out after false.
bool whole_number(std::string const& text, std::int32_t& out) {
    if (text.empty()) return false;
    auto const* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

} // namespace

message_throttler::message_throttler(std::string const& rate_text, clock_function clock, sleep_function sleep)
    : clock_(std::move(clock)), sleep_(std::move(sleep)) {
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    if (!sleep_) sleep_ = [](std::int64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); };
    if (!whole_number(rate_text, rate_)) rate_ = 0;
    if (rate_ != 0) {
        info("qormos: Activated throttling mechanism {qor_msg_per_sec: '" + std::to_string(rate_) + "'}.\n");
        last_ = clock_();
    }
}

void message_throttler::before_message(plexogateway::message const& m) {
    before_message(m.message_type(), std::to_string(m.id()));
}

void message_throttler::before_message(std::string const& type, std::string const& id) {
    if (rate_ == 0) return;
    // 64 bits: 32 bits of microseconds wrap after some 36 idle minutes.
    std::int64_t const elapsed = last_ ? clock_() - *last_ : 0;
    // At rate 4 the interval is 250000 us; with 100000 elapsed, 150000 remain to sleep.
    auto const interval = static_cast<std::int64_t>(1.0 / rate_ * 1000000.0);
    std::int64_t const remaining = interval - elapsed;
    info("message_throttler: remaining time is '" + std::to_string(remaining) + "'");
    // A negative rate gives a negative interval and so no wait. The upper bound covers a system
    // clock set back, which makes elapsed negative: no sleep exceeds one second.
    if (remaining < 1 || remaining > 1000000) return;
    info("message_throttler: now goint to sleep for '" + std::to_string(remaining) + "' microseconds \n");
    sleep_(remaining);
    info("qormos: message_throttler slept for: '" + std::to_string(remaining) + "' micro seconds before processing '" +
         type + "' [" + id + "].\n");
}

void message_throttler::after_message() {
    if (rate_ != 0) last_ = clock_();
}

plexogateway::mos_version parse_mos_version(std::string const& text) {
    auto const first = text.find('.');
    if (first == std::string::npos) return {};
    auto const second = text.find('.', first + 1);
    if (second == std::string::npos) return {};
    std::int32_t a = 0, b = 0, c = 0;
    if (!whole_number(text.substr(0, first), a) || !whole_number(text.substr(first + 1, second - first - 1), b) ||
        !whole_number(text.substr(second + 1), c))
        return {};
    plexogateway::mos_version v;
    v.major = a;
    v.minor = b;
    v.revision = c;
    return v;
}

} // namespace tollary::gateway::qormos
