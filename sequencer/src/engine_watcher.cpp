/*
 * Turns a watchdog callback into a warning and a stack request for the thread that built the
 * watcher, with armed_ as the switch between run loop and watchdog.
 */
#include "engine_watcher.hpp"

#include <unistd.h>

#include "crashtrail/client.hpp"
#include "kerrow/os/debugger.hpp"

namespace tollary::schedule {

engine_watcher::engine_watcher(std::shared_ptr<kerrow::watchdog_impl> watchdog,
                               kerrow::logger_ptr const& engine_logger)
    : kerrow::watcher(std::move(watchdog)), thread_id_(gettid()),
      logger_(engine_logger->create_sublogger("crashtrail", -1)) {
    set_callback([this] { alarm(); });
    if (engine_logger->should_log(95)) engine_logger->stream(95) << "Watchdog for main thread initialized\n";
}

// Runs while logger_ and armed_ still exist, which the callback reaches through its captured this.
engine_watcher::~engine_watcher() { remove(); }

void engine_watcher::alarm() {
    // A thread stopped in a debugger is not slow.
    if (kerrow::is_debugger_present()) return;
    // Testing and clearing in one step lets just the first of several alarms through.
    if (!armed_.exchange(false, std::memory_order_relaxed)) return;
    if (logger_->should_log(20))
        logger_->stream(20) << "Main thread is slow.\n"
                            << "Scheduled tasks may not be running on specified time.\n"
                            << "Please investigate.\n";
    crashtrail::log_crashtrail(static_cast<std::uint32_t>(thread_id_));
}

} // namespace tollary::schedule
