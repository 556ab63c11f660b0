#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>

#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"

namespace tollary::schedule {

// The watchdog's watcher of the engine thread. The run loop records
// activity and arms it every iteration; a stall gets one report (and a
// stack listing from the crash-report companion) until the loop comes
// round again.
class engine_watcher : public kerrow::watcher {
public:
    // On the engine thread, whose id it keeps.
    engine_watcher(std::shared_ptr<kerrow::watchdog_impl> watchdog, kerrow::logger_ptr const& engine_logger);
    ~engine_watcher() override;

    void record_and_arm() noexcept {
        record_activity();
        armed_.store(true, std::memory_order_relaxed);
    }
    // The watchdog's callback, on its thread.
    void alarm();

private:
    std::atomic<bool> armed_{true};
    pid_t thread_id_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::schedule
