#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::trevo {

namespace detail {
// Keeps `what` until the next thread that takes `doc`'s lock (its first
// guard of it) frees it there. Never throws (without memory for it, it is
// freed here).
void park_until_locked(document const& doc, std::shared_ptr<void> what) noexcept;
// Logs what the work of do_under_lock threw (level 20, with `what`).
void work_under_lock_failed(char const* what) noexcept;

// The work of do_under_lock, done as it goes (a moved-from one does none).
template <class Work> class work_under_lock {
public:
    work_under_lock(char const* what, Work work) : what_(what), work_(std::move(work)) {}
    work_under_lock(work_under_lock&& o) noexcept : what_(o.what_), work_(std::move(o.work_)) { o.work_.reset(); }
    work_under_lock& operator=(work_under_lock&&) = delete;
    ~work_under_lock() {
        if (!work_) return;
        try {
            (*work_)();
        } catch (...) {
            work_under_lock_failed(what_);
        }
        // What it holds goes here too.
        work_.reset();
    }

private:
    char const* what_;
    std::optional<Work> work_;
};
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

// Does `work` (what a destructor must do under `doc`'s lock: a listener
// taken off, a node taken out, a component removed) under that lock, and
// lets go of what it holds there: now, or, on a thread that cannot have
// the lock, where free_under_lock leaves a value, by the next thread whose
// first guard of the document takes it (whichever thread that is; work
// that belongs to the engine thread posts itself there). What the work
// needs, it holds (a listener in a unique_ptr, to keep its address). What
// it throws is logged with `what` and goes no further. Never throws (a
// work whose move throws must not be given).
template <class Work> void do_under_lock(document const& doc, char const* what, Work work) noexcept {
    detail::work_under_lock<Work> held(what, std::move(work));
    free_under_lock(doc, held);
}

// A T shared by its holders and freed under `doc`'s lock wherever the last
// of them lets go (free_under_lock): for what listens, or changes the tree
// as it goes, and may be let go of on a thread that cannot have the lock.
// Its destructor then runs under the lock and takes none itself; one left
// to the next locker listens on until then, so what it hears must not
// assume that what it serves still lives. Made under the lock where T's
// constructor needs it.
template <class T, class... Args> std::shared_ptr<T> make_shared_freed_under_lock(document doc, Args&&... args) {
    auto made = std::make_unique<T>(std::forward<Args>(args)...);
    return std::shared_ptr<T>(made.release(), [doc = std::move(doc)](T* gone) noexcept {
        std::unique_ptr<T> held(gone);
        free_under_lock(doc, held);
    });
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
