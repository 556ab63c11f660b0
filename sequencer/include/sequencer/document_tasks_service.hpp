#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"

namespace tollary::schedule {

// The queue behind the engine's main task serializer: tasks that run in
// order on the engine thread, each under the lock of its document. One
// service per io_context (boost::asio::use_service).
//
// add may be called from any thread. Only an add that finds no posted
// drain under way posts one to the context; later adds join that drain. A
// posted drain (a chain of kerrow's piece runner) runs for a piece of
// about a millisecond, then lets the loop's ready I/O in before it goes on
// (in order). A task that throws ends it (logged by the runner), and its
// successor is posted for what is left.
// The run loop also drains before each round of a locked pass, with the
// document lock held already, for at most what is left of the pass.
class document_tasks_service : public boost::asio::execution_context::service {
public:
    static boost::asio::execution_context::id id;

    explicit document_tasks_service(boost::asio::io_context& context);
    ~document_tasks_service() override;

    // The task's number: the count of adds so far, this one included.
    std::uint64_t add(trevo::document doc, kerrow::task_function task);
    // The task so numbered is still queued and the last of the queue: no
    // task was added behind it, none has taken it yet.
    bool is_last(std::uint64_t number) const;
    // Where a task that throws in a posted drain is logged (the engine's
    // logger; null: the loop thread's).
    void set_logger(kerrow::logger_ptr logger);
    // Runs the entries in order until none is left. An exception from a
    // task leaves at once; the remaining entries stay queued and a new
    // drain is posted for them.
    void run_pending(bool locked);
    // Runs entries in order under the caller's document lock until none is
    // left or `time_up()` (asked before each entry) is true; true when none
    // is left. What is left stays for the drain that the queue's first add
    // posted.
    bool run_pending_until(std::function<bool()> const& time_up);
    std::size_t size() const;

    // How long a posted drain runs before the loop's ready I/O gets its
    // turn (`piece_time`, 1 ms; tests of the order of the work set it long,
    // so that a loaded machine that preempts a task does not end a piece).
    static kerrow::piece_sizes pieces;

private:
    struct entry {
        trevo::document doc;
        std::shared_ptr<kerrow::task_function> task;
    };

    // Runs what is left when the context shuts down.
    void shutdown() override;
    void post_drain();
    // The posted drain: entries for a piece of about a millisecond; what is
    // left waits behind the loop's ready I/O for the next piece.
    void run_drain();
    // The posted drain ended by a task that threw: its successor for what
    // is left.
    void drain_failed();
    // Runs entries in order until none is left or `time_up()` (asked before
    // each entry) is true; true when none is left. `posted`: this is the
    // drain that an add posted (it ends the mark when it ends); else one of
    // the run loop's, which posts a drain for what a task that throws
    // leaves unless one is on its way.
    bool drain(bool locked, std::function<bool()> const& time_up, bool posted = false);

    boost::asio::io_context& context_;
    mutable std::mutex mutex_;
    std::deque<entry> entries_;
    // Tasks added so far (under mutex_).
    std::uint64_t added_ = 0;
    // A posted drain has not ended yet (under mutex_).
    bool drain_posted_ = false;
    kerrow::logger_ptr logger_; // under mutex_
};

} // namespace tollary::schedule
