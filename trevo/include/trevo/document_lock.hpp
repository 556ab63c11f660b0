#pragma once

#include <boost/thread/lock_options.hpp>

#include "trevo/document.hpp"

namespace boost {
class recursive_timed_mutex;
}

namespace tollary::trevo {

// Scoped guard of one document's recursive mutex. Taken by every thread
// before it reads or changes that document's tree; one thread may nest
// guards freely. A thread that cannot get the lock waits in attempts of
// one second and reports "Thread <tid> can't get document lock. " on
// standard error after each failed attempt; it never gives up.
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
    // Whether some thread waits for this document's lock now (a hint: it
    // may also count a thread waiting for another document's).
    bool others_waiting() const noexcept;

private:
    boost::recursive_timed_mutex* mutex_;
    bool locked_ = false;
};

} // namespace tollary::trevo
