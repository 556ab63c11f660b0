/*
 * Paces the sending of messages and pairs them with their answers. statemgr keeps one template per
 * key and hands out clones, so each caller's machine has its own state. A sender calls
 * sent_message, which blocks until another thread reports the answer through received_message, the
 * timeout passes or shut_down is called. An answer that overtakes the call is remembered as early
 * and ends the next wait before it starts.
 */
#include "plexogateway/statemgr.hpp"

#include <thread>

#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway {

using steady = std::chrono::steady_clock;

statemachine_impl::statemachine_impl(std::string key, int request_timeout_seconds, int messages_per_second)
    : key_(std::move(key)), request_timeout_(request_timeout_seconds), messages_per_second_(messages_per_second) {}

statemachine_impl::statemachine_impl(statemachine_impl const& other) {
    // Only the source needs locking, as no other thread can know the new object yet. The condition
    // variable is not copied: a clone has its own waiters.
    std::lock_guard lock(other.lock_);
    state_ = other.state_;
    key_ = other.key_;
    last_type_ = other.last_type_;
    shut_ = other.shut_;
    request_timeout_ = other.request_timeout_;
    messages_per_second_ = other.messages_per_second_;
}

std::string statemachine_impl::str() const {
    std::lock_guard lock(lock_);
    return "key: '" + key_ + "', request timeout: '" + std::to_string(request_timeout_) +
           "', messages per second: '" + std::to_string(messages_per_second_) + "'";
}

void statemachine_impl::space(steady::time_point start) const {
    if (!should_throttle()) return;
    // At 4 messages per second the slot is 250 ms from start: an answer after 100 ms leaves 150 ms
    // to sleep, one after 300 ms none.
    auto const until = start + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(
                                   1.0 / static_cast<double>(messages_per_second_)));
    std::this_thread::sleep_until(until);
}

void statemachine_impl::sent_message(std::string const& type, bool disable) {
    auto const start = steady::now();
    std::unique_lock lock(lock_);
    if (shut_ || disable) return;
    if (state_ == early) {
        state_ = idle;
        // Unlocked first, or received_message and shut_down would block for the whole sleep.
        lock.unlock();
        space(start);
        return;
    }
    state_ = waiting;
    last_type_ = type;
    // A zero or negative timeout puts the deadline at start, so an unanswered wait ends at once.
    auto const deadline = start + std::chrono::seconds(request_timeout_ > 0 ? request_timeout_ : 0);
    while (state_ == waiting && !shut_)
        if (response_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    if (shut_) return;
    // The state decides, not the timeout: an answer that came in just as the deadline passed still
    // counts.
    if (state_ != waiting) {
        lock.unlock();
        space(start);
        return;
    }
    std::string const text = "statemachine [" + key_ + "]: No response for the message of type: '" + type +
                             "' within the timeout period.";
    state_ = idle;
    lock.unlock();
    // Reported outside the lock, so the listener's answer is not held up.
    trace_error(text + "\n");
    if (auto c = configurationmgr::get())
        c->report_event_to_trevo(gw_trevo_log_level::error, text, "PlexoGateway", "");
}

void statemachine_impl::received_message(std::string const&) {
    std::lock_guard lock(lock_);
    // Early is a flag, not a count: two answers before a send are used up by one sent_message.
    state_ = state_ == waiting ? idle : early;
    response_.notify_one();
}

void statemachine_impl::shut_down() {
    std::lock_guard lock(lock_);
    shut_ = true;
    response_.notify_all();
}

statemgr::~statemgr() = default;

std::shared_ptr<statemgr> statemgr::get() { return services::get_as<statemgr>(service_name); }

void statemgr::register_statemachine(std::string const& key, int request_timeout_seconds, int messages_per_second) {
    std::lock_guard lock(lock_);
    templates_.emplace(key, std::make_shared<statemachine_impl>(key, request_timeout_seconds, messages_per_second));
}

bool statemgr::has_statemachine(std::string const& key) const {
    std::lock_guard lock(lock_);
    return templates_.contains(key);
}

std::shared_ptr<statemachine_impl> statemgr::get_statemachine(std::string const& key) const {
    std::shared_ptr<statemachine_impl> copy;
    {
        std::lock_guard lock(lock_);
        auto it = templates_.find(key);
        if (it == templates_.end()) return nullptr;
        copy = std::make_shared<statemachine_impl>(*it->second);
    }
    if (auto l = log::logger::get()) l->log("statemgr: Cloned statemachine: [" + copy->str() + "].");
    return copy;
}

} // namespace plexogateway
