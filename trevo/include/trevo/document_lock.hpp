#pragma once

#include <boost/thread/lock_options.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include "trevo/document.hpp"

namespace boost {
class recursive_timed_mutex;
}

namespace tollary::trevo {

// Scoped guard of one document's recursive mutex. Taken by every thread
// before it reads or changes that document's tree; one thread may nest
// guards freely. A thread that cannot get the lock waits in attempts of
// one second and reports "Thread <tid> can't get document lock. " on
// standard error after each failed attempt; it never gives up, unless a
// lock_wait_stop of the thread says so. A thread's first guard of a
// document frees what was left to it (free_under_lock) as it takes it.
//
// The guard does not keep the document alive: the caller does.
class document_lock {
public:
    explicit document_lock(document doc);
    document_lock(document doc, boost::defer_lock_t);
    ~document_lock();
    document_lock(document_lock const&) = delete;
    document_lock& operator=(document_lock const&) = delete;

    // Misuse throws boost::lock_error, as boost::unique_lock does.
    void lock();
    bool try_lock();
    void unlock();
    bool is_locked() const noexcept { return locked_; }
    // Whether some other thread waits for this document's lock now.
    bool others_waiting() const noexcept;

private:
    friend class lock_turns;
    // How often a thread that waited for this document's lock got it.
    unsigned waits_served() const noexcept;
    // Whether the calling thread holds this document's lock through
    // another guard.
    bool held_through_another_guard() const noexcept;

    boost::recursive_timed_mutex* mutex_;
    lock_waiters* waiters_;
    bool locked_ = false;
};

// The hold of work in pieces over `doc` (kerrow::pieces_of::hold): its
// lock, taken for each piece.
std::function<std::shared_ptr<void>()> piece_lock(document doc);

// Whether the calling thread holds some document's lock now.
bool this_thread_holds_a_document_lock() noexcept;

// Thrown by document_lock::lock in a thread whose waits were given up.
class lock_wait_abandoned : public std::runtime_error {
public:
    lock_wait_abandoned() : std::runtime_error("the wait for the document lock was given up: the thread is stopped") {}
};

// For a thread that another may stop and join: while this guard lives, the
// thread's waits for a document lock end with lock_wait_abandoned once
// `give_up` is set (looked at every 10 ms). A thread that joins it while
// holding the lock sets the flag first: the wait would otherwise never end.
// A wait during stack unwinding is never given up.
class lock_wait_stop {
public:
    explicit lock_wait_stop(std::atomic<bool> const& give_up) noexcept;
    ~lock_wait_stop();
    lock_wait_stop(lock_wait_stop const&) = delete;
    lock_wait_stop& operator=(lock_wait_stop const&) = delete;

private:
    std::atomic<bool> const* previous_;
};

} // namespace tollary::trevo
