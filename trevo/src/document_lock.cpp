#include "trevo/document_lock.hpp"

#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread_time.hpp>
#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include <memory>
#include <mutex>
#include <vector>

#include "kerrow/core/error_text.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/freed_under_lock.hpp"

namespace tollary::trevo {

namespace {
boost::recursive_timed_mutex* mutex_of(document const& doc) { return doc ? &doc->get_mutex() : nullptr; }
lock_waiters* waiters_of(document const& doc) { return doc ? &doc->get_lock_waiters() : nullptr; }

// Per thread: the mutexes its guards hold (one entry a guard), and the flag
// that gives up its waits (none when no lock_wait_stop lives).
thread_local std::vector<boost::recursive_timed_mutex const*> held_by_this_thread;
thread_local std::atomic<bool> const* give_up_waits = nullptr;

bool holds(boost::recursive_timed_mutex const* m) noexcept {
    return std::find(held_by_this_thread.begin(), held_by_this_thread.end(), m) != held_by_this_thread.end();
}

void let_go_of(boost::recursive_timed_mutex const* m) noexcept {
    auto const at = std::find(held_by_this_thread.rbegin(), held_by_this_thread.rend(), m);
    if (at != held_by_this_thread.rend()) held_by_this_thread.erase(std::next(at).base());
}

bool waits_given_up() noexcept {
    return give_up_waits && give_up_waits->load(std::memory_order_acquire) && std::uncaught_exceptions() == 0;
}

// What a thread could not free under a document's lock (free_under_lock),
// freed by the next thread that takes it. Rare: only a thread whose waits
// were given up parks anything, so one table for all documents will do.
struct parked_leftover {
    boost::recursive_timed_mutex const* mutex;
    document doc; // keeps the mutex until the leftover is freed
    std::shared_ptr<void> what;
};
std::mutex parked_mutex;
std::vector<parked_leftover> parked;
std::atomic<int> parked_count{0};

// Under the lock of `m`: frees what was parked for it.
void free_parked(boost::recursive_timed_mutex const* m) noexcept {
    std::vector<parked_leftover> mine;
    {
        std::lock_guard lock(parked_mutex);
        for (auto i = parked.begin(); i != parked.end();) {
            if (i->mutex != m) {
                ++i;
                continue;
            }
            mine.push_back(std::move(*i));
            i = parked.erase(i);
        }
        parked_count.store(static_cast<int>(parked.size()), std::memory_order_release);
    }
    // Each leftover first, its document (the mutex held here) last.
    for (auto& l : mine) l.what.reset();
    for (auto& l : mine) l.doc = document();
}

// A guard got `m`; without the memory to count it, it lets go again.
// Only the thread's first guard of it frees what was parked: a nested one
// may be taken in the middle of work on the tree (a listener, a walk) that
// a leftover's destructor must not run into.
void after_locking(boost::recursive_timed_mutex* m) {
    bool const first = !holds(m);
    try {
        held_by_this_thread.push_back(m);
    } catch (...) {
        m->unlock();
        throw;
    }
    if (first && parked_count.load(std::memory_order_acquire) > 0) free_parked(m);
}

[[noreturn]] void fail(boost::system::errc::errc_t code, char const* text) {
    throw boost::lock_error(static_cast<int>(code), text);
}
} // namespace

document_lock::document_lock(document doc) : mutex_(mutex_of(doc)), waiters_(waiters_of(doc)) { lock(); }

document_lock::document_lock(document doc, boost::defer_lock_t) : mutex_(mutex_of(doc)), waiters_(waiters_of(doc)) {}

document_lock::~document_lock() {
    if (!locked_) return;
    let_go_of(mutex_);
    mutex_->unlock();
}

void document_lock::lock() {
    if (!mutex_) fail(boost::system::errc::operation_not_permitted, "boost unique_lock has no mutex");
    if (locked_) fail(boost::system::errc::resource_deadlock_would_occur, "boost unique_lock owns already the mutex");
    // The owning thread gets through at once (the mutex is recursive);
    // others wait in attempts of one second, reporting each failed one.
    if (!mutex_->try_lock()) {
        if (waits_given_up()) throw lock_wait_abandoned();
        std::atomic<int>& waiting = waiters_->waiting;
        waiting.fetch_add(1, std::memory_order_relaxed);
        // A thread that may be told to give up looks at its flag between
        // shorter attempts; it reports once a second all the same.
        int const attempts_per_report = give_up_waits ? 100 : 1;
        auto const attempt = boost::posix_time::milliseconds(1000 / attempts_per_report);
        int attempts = 0;
        while (!mutex_->timed_lock(boost::get_system_time() + attempt)) {
            if (waits_given_up()) {
                waiting.fetch_sub(1, std::memory_order_relaxed);
                throw lock_wait_abandoned();
            }
            if (++attempts < attempts_per_report) continue;
            attempts = 0;
            // Each report is a line of the thread's logger, so that it lands
            // in the log files with the rest.
            kerrow::logger_ptr const logger = kerrow::get_logger_context();
            if (logger && logger->should_log(20))
                logger->write(20, "Thread " + std::to_string(::gettid()) + " can't get document lock.\n");
        }
        waiters_->served.fetch_add(1, std::memory_order_release);
        waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    after_locking(mutex_);
    locked_ = true;
}

bool document_lock::try_lock() {
    if (!mutex_) fail(boost::system::errc::operation_not_permitted, "boost unique_lock has no mutex");
    if (locked_) fail(boost::system::errc::resource_deadlock_would_occur, "boost unique_lock owns already the mutex");
    if (!mutex_->try_lock()) return false;
    after_locking(mutex_);
    locked_ = true;
    return true;
}

bool document_lock::others_waiting() const noexcept {
    return waiters_ && waiters_->waiting.load(std::memory_order_relaxed) > 0;
}

bool document_lock::held_through_another_guard() const noexcept {
    auto const mine = std::count(held_by_this_thread.begin(), held_by_this_thread.end(), mutex_);
    return mine > (locked_ ? 1 : 0);
}

unsigned document_lock::waits_served() const noexcept {
    return waiters_ ? waiters_->served.load(std::memory_order_acquire) : 0;
}

void document_lock::unlock() {
    if (!mutex_) fail(boost::system::errc::operation_not_permitted, "boost unique_lock has no mutex");
    if (!locked_) fail(boost::system::errc::operation_not_permitted, "boost unique_lock doesn't own the mutex");
    let_go_of(mutex_);
    mutex_->unlock();
    locked_ = false;
}

void detail::park_until_locked(document const& doc, std::shared_ptr<void> what) noexcept {
    try {
        std::lock_guard lock(parked_mutex);
        parked.push_back(parked_leftover{mutex_of(doc), doc, std::move(what)});
        parked_count.store(static_cast<int>(parked.size()), std::memory_order_release);
    } catch (...) {
        what.reset();
    }
}

void detail::work_under_lock_failed(char const* what) noexcept {
    try {
        std::string const text = kerrow::error_text(std::current_exception());
        kerrow::logger_ptr const logger = kerrow::get_logger_context();
        if (logger && logger->should_log(20))
            logger->write(20, std::string("Failed under the document lock: ") + what + ": " + text + "\n");
    } catch (...) {
        // Not even the line could be written.
    }
}

std::function<std::shared_ptr<void>()> piece_lock(document doc) {
    return [doc = std::move(doc)]() -> std::shared_ptr<void> { return std::make_shared<document_lock>(doc); };
}

bool this_thread_holds_a_document_lock() noexcept { return !held_by_this_thread.empty(); }

lock_wait_stop::lock_wait_stop(std::atomic<bool> const& give_up) noexcept : previous_(give_up_waits) {
    give_up_waits = &give_up;
}

lock_wait_stop::~lock_wait_stop() { give_up_waits = previous_; }

} // namespace tollary::trevo
