#include "sequencer/document_tasks_service.hpp"

#include <boost/asio/post.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/post_behind_ready_io.hpp"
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

// The drain is a task of the engine's loop: the players' coroutine steps
// and what else the engine queues here run ahead of ready server I/O.
void document_tasks_service::post_drain() {
    kerrow::add_task(context_, [this] { drain_a_piece(); }, "document tasks");
}

// A backlog of thousands (the references of a large fetch completing, their
// attribute changes) would otherwise hold every client for all of them.
std::atomic<std::int64_t> document_tasks_service::piece_us{1000};

void document_tasks_service::drain_a_piece() {
    // A drain that goes on after its piece is one of the loop's chains of
    // pieces: its piece is shared with the others under way.
    auto const until = std::chrono::steady_clock::now() +
                       kerrow::piece_chains::of(context_).share(std::chrono::microseconds(piece_us.load()));
    drain(false, [until] { return std::chrono::steady_clock::now() >= until; }, true, true);
}

bool document_tasks_service::drain(bool locked, std::function<bool()> const& time_up, bool post_rest, bool posted) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (entries_.empty()) {
            // The posted drain is over: the next add posts one again.
            if (posted) {
                drain_posted_ = false;
                chain_ = {};
            }
            return true;
        }
        if (time_up && time_up()) {
            if (post_rest && !chain_) chain_ = kerrow::piece_chains::member(kerrow::piece_chains::of(context_));
            lock.unlock();
            if (!post_rest) return false;
            // Behind the I/O completions that are ready, not ahead of them
            // as a task would be, and behind those the loop finds ready
            // while the handlers ahead of it run (posted straight away, the
            // piece went ahead of a client's read that came during this one,
            // which then waited for both); the order of the entries stays.
            kerrow::post_behind_ready_io(context_, [this] { drain_a_piece(); });
            return false;
        }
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
            // What is left needs a drain, or it would wait for the next
            // pass of the run loop: this one's successor when this is the
            // posted one, else one unless a drain is on its way.
            bool post;
            {
                std::lock_guard relock(mutex_);
                bool const left = !entries_.empty();
                if (posted) {
                    drain_posted_ = post = left;
                    if (!left) chain_ = {};
                }
                else
                    post = left && !std::exchange(drain_posted_, true);
            }
            if (post) post_drain();
            throw;
        }
        next = entry();
        lock.lock();
    }
}

void document_tasks_service::run_pending(bool locked) { drain(locked, nullptr); }

bool document_tasks_service::run_pending_until(std::function<bool()> const& time_up) {
    return drain(true, time_up, false);
}

std::size_t document_tasks_service::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void document_tasks_service::shutdown() {
    // The chains' count may go before this service does.
    {
        std::lock_guard lock(mutex_);
        chain_ = {};
    }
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
