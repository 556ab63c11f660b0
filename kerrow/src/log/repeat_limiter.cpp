/*
 * Limits how often reports of one kind are logged, counting the refused ones so that the next
 * admitted report can mention them.
 */
#include "kerrow/log/repeat_limiter.hpp"

namespace kerrow {

// With an interval of 10 s and one kind at 0, 3, 7 and 12 s, those at 0 and 12 are admitted, the
// last with held_back 2. A different kind is admitted at once and discards the old count. On
// false, held_back is left unchanged.
bool repeat_limiter::admit(std::string_view kind, timedelta now, std::uint64_t& held_back) {
    bool const fresh = !last_written_ || kind != last_kind_;
    if (!fresh && now - *last_written_ < interval_) {
        ++held_back_;
        return false;
    }
    held_back = fresh ? 0 : held_back_;
    held_back_ = 0;
    last_written_ = now;
    if (fresh) last_kind_.assign(kind);
    return true;
}

std::string held_back_text(std::uint64_t held_back) {
    if (held_back == 0) return {};
    return " (" + std::to_string(held_back) + " more since the last report)";
}

void repeat_limiter::reset() noexcept {
    last_written_.reset();
    last_kind_.clear();
    held_back_ = 0;
}

} // namespace kerrow
