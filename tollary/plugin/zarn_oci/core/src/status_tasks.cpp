#include "zarn_oci/status_tasks.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::plugin {

namespace {

// The changes waiting for a loop, in the order they were posted: a fetch
// of thousands places thousands of elements and answers each asking node
// twice, and a task with a lock of its own for each change made the loop
// wait for the fetcher's thread at every one. One chain of pieces makes
// them, each piece under one document's lock; only the post that finds
// none under way starts it.
class tree_changes : public boost::asio::execution_context::service {
public:
    static boost::asio::execution_context::id id;

    explicit tree_changes(boost::asio::execution_context& context) : service(context) {}

    void post(std::shared_ptr<kerrow::asyncore> const& loop, std::vector<tree_change> changes) {
        if (changes.empty()) return;
        bool first;
        {
            std::lock_guard lock(mutex_);
            for (auto& c : changes) waiting_.push_back(std::move(c));
            first = !std::exchange(under_way_, true);
        }
        if (first) start(loop);
    }

private:
    using change = tree_change;

    // The changes are let go of outside the lock: a placement's end takes
    // its pass's lock and wakes the pass.
    void shutdown() override {
        std::deque<change> gone;
        std::lock_guard lock(mutex_);
        gone.swap(waiting_);
    }

    // The first piece is a task of the loop, as each change's own task was;
    // the next ones wait behind the I/O that is ready by then (a task would
    // go ahead of it, and a few dozen pieces in a row would hold it up).
    // The service lives as long as the loop's context, and so as its
    // chains.
    void start(std::shared_ptr<kerrow::asyncore> const& loop) {
        std::weak_ptr<kerrow::asyncore> const weak = loop;
        loop->add_task(
            [this, weak] {
                auto const live = weak.lock();
                if (!live) return;
                kerrow::run_in_pieces(
                    live->get_io_service(),
                    {.what = "the database's tree changes",
                     .sizes = &tree_change_pieces,
                     .hold = [this] { return lock_for_next(); },
                     .owner = kerrow::owned_by(weak),
                     .logger = live->get_logger()},
                    [this](kerrow::piece const& p) { return make_changes(p); },
                    [this, weak](std::exception_ptr error) {
                        if (error) failed(weak.lock());
                    });
            },
            "dbhandler: set attr.");
    }

    // The lock of the next change's document, for a piece.
    std::shared_ptr<void> lock_for_next() {
        trevo::document doc;
        {
            std::lock_guard guard(mutex_);
            if (!waiting_.empty()) doc = waiting_.front().doc;
        }
        held_ = doc;
        return doc ? trevo::piece_lock(doc)() : nullptr;
    }

    // Changes in order while the piece lasts (one at least), those of the
    // document held; true once none waits.
    bool make_changes(kerrow::piece const& p) {
        for (bool first = true;; first = false) {
            change next;
            {
                std::lock_guard guard(mutex_);
                if (waiting_.empty()) {
                    under_way_ = false;
                    return true;
                }
                if (!first && p.time_up()) return false;
                // Another document's change: under its lock, in the next piece.
                if (waiting_.front().doc && waiting_.front().doc != held_) return false;
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            if (next.doc && next.make) next.make();
        }
    }

    // A piece failed (the change that threw is gone, unmade, and the
    // failure logged): the later changes go on in a chain of their own.
    void failed(std::shared_ptr<kerrow::asyncore> const& loop) {
        bool more;
        {
            std::lock_guard guard(mutex_);
            more = !waiting_.empty() && loop;
            under_way_ = more;
        }
        if (more) start(loop);
    }

    std::mutex mutex_;
    std::deque<change> waiting_; // under mutex_
    bool under_way_ = false;     // under mutex_: a chain for waiting_ is started
    trevo::document held_;       // on the loop: the document a piece holds
};

boost::asio::execution_context::id tree_changes::id;

} // namespace

bool post_tree_changes(std::shared_ptr<kerrow::asyncore> const& event_loop, std::vector<tree_change> changes) {
    if (!event_loop) return false;
    boost::asio::use_service<tree_changes>(event_loop->get_io_service()).post(event_loop, std::move(changes));
    return true;
}

void post_set_attribute(std::shared_ptr<kerrow::asyncore> const& event_loop, trevo::node const& node,
                        std::string const& name, std::string const& value) {
    if (!node) return;
    std::vector<tree_change> one;
    one.push_back(tree_change{node->get_document(), [node, name, value] { node->set_attribute(name, value); }});
    post_tree_changes(event_loop, std::move(one));
}

} // namespace tollary::plugin
