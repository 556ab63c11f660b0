/*
 * Detects a carousel that comes round to the same first child too soon, by comparing a new start
 * with the one remembered. Callers ask too_fast before remember, which overwrites that start.
 */
#include "carousel/loop_guard.hpp"

#include <utility>

#include "kerrow/time/time.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

loop_guard::loop_guard(std::uint32_t minimum_milliseconds, kerrow::logger_ptr logger)
    : minimum_(minimum_milliseconds), logger_(std::move(logger)) {}

// With a minimum of 40 ms, the same child 39 ms later is too fast and 40 ms later is not. A
// different or vanished child never is.
bool loop_guard::too_fast(trevo::node const& first, schedule::moment const& m) const {
    if (minimum_ == 0 || !first) return false;
    trevo::node const remembered = first_.try_lock();
    if (!remembered || remembered != first) return false;
    // On the system time alone: a timecode reading cannot overflow here.
    if (!(m.system() < loop_start_.system() + kerrow::timedelta::milliseconds(minimum_))) return false;
    if (logger_ && logger_->should_log(85))
        logger_->stream(85) << m << " " << " last loop: " << loop_start_ << " minimum duration: " << minimum_ << " ms"
                            << " first child: " << trevo::treeutil::path(first) << "\n";
    return true;
}

void loop_guard::remember(trevo::node const& first, schedule::moment const& m) {
    first_ = trevo::weak_node(first);
    loop_start_ = m;
}

void loop_guard::reset() {
    first_ = trevo::weak_node();
    loop_start_ = schedule::moment();
}

} // namespace tollary::plugin
