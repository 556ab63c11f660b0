#include "sequencer/document_tasks_service.hpp"

#include <iostream>
#include <utility>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::schedule {

boost::asio::execution_context::id document_tasks_service::id;

document_tasks_service::document_tasks_service(boost::asio::io_context& context)
    : boost::asio::execution_context::service(context), context_(context) {}

document_tasks_service::~document_tasks_service() = default;

std::uint64_t document_tasks_service::add(trevo::document doc, kerrow::task_function task) {
    bool post;
    std::uint64_t number;
    {
        std::lock_guard lock(mutex_);
        number = ++added_;
        entries_.push_back(entry{std::move(doc), std::make_shared<kerrow::task_function>(std::move(task))});
        // The drain on its way takes this one too, also when another drain
        // (the run loop's) emptied the queue meanwhile: a task that adds
        // another while a drain runs it would otherwise post a drain each
        // time, each a task ahead of the loop's ready I/O.
        post = !std::exchange(drain_posted_, true);
    }
    if (post) post_drain();
    return number;
}

bool document_tasks_service::is_last(std::uint64_t number) const {
    std::lock_guard lock(mutex_);
    // Entries leave from the front: a queue that is not empty ends with the
    // last one added.
    return number != 0 && number == added_ && !entries_.empty();
}

void document_tasks_service::set_logger(kerrow::logger_ptr logger) {
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
}

// The drain is a task of the engine's loop: the players' coroutine steps
// and what else the engine queues here run ahead of ready server I/O.
void document_tasks_service::post_drain() {
    kerrow::add_task(context_, [this] { run_drain(); }, "document tasks");
}

// A backlog of thousands (the references of a large fetch completing, their
// attribute changes) would otherwise hold every client for all of them.
kerrow::piece_sizes document_tasks_service::pieces;

void document_tasks_service::run_drain() {
    // Its first piece within the task; one that goes on is one of the
    // loop's chains of pieces (its piece shared with the others under way),
    // its next piece behind the I/O completions that are ready, not ahead
    // of them as a task would be, and behind those the loop finds ready
    // while the handlers ahead of it run (a client's read that came during
    // a piece then waited for the next one too); the order of the entries
    // stays.
    kerrow::logger_ptr logger;
    {
        std::lock_guard lock(mutex_);
        logger = logger_;
    }
    kerrow::run_in_pieces(
        context_, {.what = "the document tasks", .sizes = &pieces, .logger = std::move(logger)},
        [this](kerrow::piece& p) {
            // A task at least a piece, so that a piece goes on whatever its
            // share.
            return drain(
                false, [&p, first = true]() mutable { return !std::exchange(first, false) && p.time_up(); }, true);
        },
        [this](std::exception_ptr error) {
            if (error) drain_failed();
        });
}

void document_tasks_service::drain_failed() {
    // What is left needs this drain's successor, or it would wait for the
    // next pass of the run loop.
    bool left;
    {
        std::lock_guard lock(mutex_);
        left = !entries_.empty();
        drain_posted_ = left;
    }
    if (left) post_drain();
}

bool document_tasks_service::drain(bool locked, std::function<bool()> const& time_up, bool posted) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (entries_.empty()) {
            // The posted drain is over: the next add posts one again.
            if (posted) drain_posted_ = false;
            return true;
        }
        if (time_up && time_up()) return false;
        entry next = std::move(entries_.front());
        entries_.pop_front();
        lock.unlock();
        try {
            if (locked) {
                (*next.task)();
            } else {
                trevo::document_lock doc_lock(next.doc);
                (*next.task)();
                // The document's next tasks in a row run under the same
                // lock while the piece lasts: while a thread of its own
                // edits the tree in turns of the lock (a running order a
                // story at a time, thousands of tasks), a lock per task
                // waited out that thread's whole turn for each one.
                trevo::document const doc = next.doc;
                while (!(time_up && time_up())) {
                    next = entry();
                    {
                        std::lock_guard more(mutex_);
                        if (entries_.empty() || !(entries_.front().doc == doc)) break;
                        next = std::move(entries_.front());
                        entries_.pop_front();
                    }
                    (*next.task)();
                }
            }
        } catch (...) {
            // The posted drain's end posts its successor (drain_failed).
            // The run loop's: what is left needs a drain, or it would wait
            // for the next pass of the run loop, unless one is on its way.
            if (!posted) {
                bool post;
                {
                    std::lock_guard relock(mutex_);
                    post = !entries_.empty() && !std::exchange(drain_posted_, true);
                }
                if (post) post_drain();
            }
            throw;
        }
        next = entry();
        lock.lock();
    }
}

void document_tasks_service::run_pending(bool locked) { drain(locked, nullptr); }

bool document_tasks_service::run_pending_until(std::function<bool()> const& time_up) { return drain(true, time_up); }

std::size_t document_tasks_service::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void document_tasks_service::shutdown() {
    // The context is going away: what is left runs now, and nothing it
    // throws may leave the shutdown.
    for (;;) {
        try {
            run_pending(false);
            return;
        } catch (std::exception const& e) {
            std::cerr << "Exception in a document task at shutdown: " << e.what() << "\n";
        } catch (...) {
            std::cerr << "Exception in a document task at shutdown\n";
        }
    }
}

} // namespace tollary::schedule
