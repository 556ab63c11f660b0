#include "trevo/document_lock.hpp"

#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread_time.hpp>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "kerrow/log/logger.hpp"

namespace tollary::trevo {

namespace {
boost::recursive_timed_mutex* mutex_of(document const& doc) { return doc ? &doc->get_mutex() : nullptr; }

// Threads waiting for a document's mutex, counted in a small table by the
// mutex's address: a shared slot only makes a long holder give a turn that
// nobody takes.
std::atomic<int>& waiters_of(boost::recursive_timed_mutex const* m) {
    static std::array<std::atomic<int>, 64> table{};
    return table[(reinterpret_cast<std::uintptr_t>(m) >> 6) % table.size()];
}

[[noreturn]] void fail(boost::system::errc::errc_t code, char const* text) {
    throw boost::lock_error(static_cast<int>(code), text);
}
} // namespace

document_lock::document_lock(document doc) : mutex_(mutex_of(doc)) { lock(); }

document_lock::document_lock(document doc, boost::defer_lock_t) : mutex_(mutex_of(doc)) {}

document_lock::~document_lock() {
    if (locked_) mutex_->unlock();
}

void document_lock::lock() {
    if (!mutex_) fail(boost::system::errc::operation_not_permitted, "boost unique_lock has no mutex");
    if (locked_) fail(boost::system::errc::resource_deadlock_would_occur, "boost unique_lock owns already the mutex");
    // The owning thread gets through at once (the mutex is recursive);
    // others wait in attempts of one second, reporting each failed one.
    if (!mutex_->try_lock()) {
        std::atomic<int>& waiting = waiters_of(mutex_);
        waiting.fetch_add(1, std::memory_order_relaxed);
        // Each report is a line of the thread's logger, so that it lands in
        // the log files with the rest.
        while (!mutex_->timed_lock(boost::get_system_time() + boost::posix_time::seconds(1))) {
            kerrow::logger_ptr const logger = kerrow::get_logger_context();
            if (logger && logger->should_log(20))
                logger->write(20, "Thread " + std::to_string(::gettid()) + " can't get document lock.\n");
        }
        waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    locked_ = true;
}

bool document_lock::try_lock() {
    if (!mutex_) fail(boost::system::errc::operation_not_permitted, "boost unique_lock has no mutex");
    if (locked_) fail(boost::system::errc::resource_deadlock_would_occur, "boost unique_lock owns already the mutex");
    locked_ = mutex_->try_lock();
    return locked_;
}

bool document_lock::others_waiting() const noexcept {
    return mutex_ && waiters_of(mutex_).load(std::memory_order_relaxed) > 0;
}

void document_lock::unlock() {
    if (!mutex_) fail(boost::system::errc::operation_not_permitted, "boost unique_lock has no mutex");
    if (!locked_) fail(boost::system::errc::operation_not_permitted, "boost unique_lock doesn't own the mutex");
    mutex_->unlock();
    locked_ = false;
}

} // namespace tollary::trevo
