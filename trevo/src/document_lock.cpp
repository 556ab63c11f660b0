#include "trevo/document_lock.hpp"

#include <unistd.h>

#include <atomic>
#include <boost/system/error_code.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread_time.hpp>
#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>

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

// Per thread: the mutexes its guards hold, each with its number of guards,
// and the flag that gives up its waits (none when no lock_wait_stop lives).
// Plain data with no destructor: a thread's thread-locals go before the
// statics at exit, and a static's destructor may still take a lock.
struct held_mutex {
    boost::recursive_timed_mutex const* mutex;
    std::size_t guards;
};
// Documents one thread holds at once: a few at most.
constexpr std::size_t most_held = 32;
thread_local held_mutex held_by_this_thread[most_held];
thread_local std::size_t held_count = 0;
thread_local std::atomic<bool> const* give_up_waits = nullptr;
static_assert(std::is_trivially_destructible_v<held_mutex>);

held_mutex* held_entry(boost::recursive_timed_mutex const* m) noexcept {
    for (std::size_t i = 0; i < held_count; ++i)
        if (held_by_this_thread[i].mutex == m) return &held_by_this_thread[i];
    return nullptr;
}

std::size_t guards_of(boost::recursive_timed_mutex const* m) noexcept {
    held_mutex const* const e = held_entry(m);
    return e ? e->guards : 0;
}

void let_go_of(boost::recursive_timed_mutex const* m) noexcept {
    held_mutex* const e = held_entry(m);
    if (!e || --e->guards > 0) return;
    *e = held_by_this_thread[--held_count];
}

bool waits_given_up() noexcept {
    return give_up_waits && give_up_waits->load(std::memory_order_acquire) && std::uncaught_exceptions() == 0;
}

// What a thread could not free under a document's lock (free_under_lock),
// freed by the next thread that takes it. Rare: only a thread whose waits
// were given up parks anything, so one table for all documents will do.
// The table is never destroyed: what is still parked at exit stays, as
// nothing may free it there (without the lock, after the plug-ins whose
// code it may run are unloaded).
struct parked_leftover {
    boost::recursive_timed_mutex const* mutex;
    document doc; // keeps the mutex until the leftover is freed
    std::shared_ptr<void> what;
};
std::mutex parked_mutex;
std::vector<parked_leftover>& parked = *new std::vector<parked_leftover>();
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

[[noreturn]] void fail(boost::system::errc::errc_t code, char const* text) {
    throw boost::lock_error(static_cast<int>(code), text);
}

// A guard got `m`; a thread that holds too many documents to count one
// more lets go again. Only the thread's first guard of it frees what was
// parked: a nested one may be taken in the middle of work on the tree (a
// listener, a walk) that a leftover's destructor must not run into.
void after_locking(boost::recursive_timed_mutex* m) {
    if (held_mutex* const e = held_entry(m)) {
        ++e->guards;
        return;
    }
    if (held_count == most_held) {
        m->unlock();
        fail(boost::system::errc::resource_unavailable_try_again, "too many documents locked by one thread");
    }
    held_by_this_thread[held_count++] = held_mutex{m, 1};
    if (parked_count.load(std::memory_order_acquire) > 0) free_parked(m);
}

// Counts a thread among a document's waiters while it waits, however the
// wait ends.
class counted_wait {
public:
    explicit counted_wait(std::atomic<int>& waiting) noexcept : waiting_(waiting) {
        waiting_.fetch_add(1, std::memory_order_relaxed);
    }
    ~counted_wait() { waiting_.fetch_sub(1, std::memory_order_relaxed); }
    counted_wait(counted_wait const&) = delete;
    counted_wait& operator=(counted_wait const&) = delete;

private:
    std::atomic<int>& waiting_;
};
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
        counted_wait const waiting(waiters_->waiting);
        // A thread that may be told to give up looks at its flag between
        // shorter attempts; it reports once a second all the same.
        int const attempts_per_report = give_up_waits ? 100 : 1;
        auto const attempt = boost::posix_time::milliseconds(1000 / attempts_per_report);
        int attempts = 0;
        while (!mutex_->timed_lock(boost::get_system_time() + attempt)) {
            if (waits_given_up()) throw lock_wait_abandoned();
            if (++attempts < attempts_per_report) continue;
            attempts = 0;
            // Each report is a line of the thread's logger, so that it lands
            // in the log files with the rest.
            kerrow::logger_ptr const logger = kerrow::get_logger_context();
            if (logger && logger->should_log(20))
                logger->write(20, "Thread " + std::to_string(::gettid()) + " can't get document lock.\n");
        }
        waiters_->served.fetch_add(1, std::memory_order_release);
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

bool document_lock::held_through_another_guard() const noexcept { return guards_of(mutex_) > (locked_ ? 1u : 0u); }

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

bool this_thread_holds_a_document_lock() noexcept { return held_count > 0; }

lock_wait_stop::lock_wait_stop(std::atomic<bool> const& give_up) noexcept : previous_(give_up_waits) {
    give_up_waits = &give_up;
}

lock_wait_stop::~lock_wait_stop() { give_up_waits = previous_; }

} // namespace tollary::trevo
