#pragma once

#include <memory>
#include <utility>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::trevo {

namespace detail {
// Keeps `what` until the next thread that takes `doc`'s lock (its first
// guard of it) frees it there. Never throws (without memory for it, it is
// freed here).
void park_until_locked(document const& doc, std::shared_ptr<void> what) noexcept;
} // namespace detail

// Frees `value` (nodes, items, maps of them: what work kept of a
// document's tree) under `doc`'s lock, moving from it (a type whose
// moved-from form still holds something, or whose address counts, such as
// a listener's, goes in a unique_ptr). A thread that cannot have the lock
// (its waits given up, see lock_wait_stop) leaves it to the next thread
// whose first guard of the document takes it; a listener left so hears the
// changes until then. Never throws, so a destructor may call it.
template <class T> void free_under_lock(document const& doc, T& value) noexcept {
    if (!doc) {
        T const gone = std::move(value);
        return;
    }
    try {
        document_lock const lock(doc);
        T const gone = std::move(value);
        return;
    } catch (...) {
        // The lock was not had; `value` is untouched.
    }
    std::shared_ptr<void> parked;
    try {
        parked = std::make_shared<T>(std::move(value));
    } catch (...) {
        T const gone = std::move(value);
        return;
    }
    detail::park_until_locked(doc, std::move(parked));
}

// What is kept of a document's tree beyond a piece of work (leftovers
// let go of later, state a listener holds), freed under its lock when the
// holder goes, by free_under_lock. Work run by kerrow's piece runner with
// the document's piece_lock needs none: the runner lets go of it under
// the lock.
template <class T> class freed_under_lock {
public:
    template <class... Args>
    explicit freed_under_lock(document doc, Args&&... args)
        : doc_(std::move(doc)), value_(std::make_unique<T>(std::forward<Args>(args)...)) {}
    freed_under_lock(freed_under_lock const&) = delete;
    freed_under_lock& operator=(freed_under_lock const&) = delete;
    ~freed_under_lock() { free_under_lock(doc_, value_); }

    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_.get(); }
    document const& doc() const noexcept { return doc_; }

private:
    document doc_;
    std::unique_ptr<T> value_;
};

} // namespace tollary::trevo
