#include "zarn_oci/status_tasks.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::plugin {

namespace {

// How long one task of the loop makes changes before the loop's other work
// gets its turn.
constexpr auto set_piece_time = std::chrono::microseconds(500);

// The changes waiting for a loop, in the order they were posted: a fetch
// of thousands places thousands of elements and answers each asking node
// twice, and a task with a lock of its own for each change made the loop
// wait for the fetcher's thread at every one. One task makes them in
// pieces under one lock each; only the post that finds none waiting posts
// it.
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
            first = !std::exchange(posted_, true);
        }
        if (first) post_task(loop);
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
    void post_task(std::shared_ptr<kerrow::asyncore> const& loop, bool behind_io = false) {
        std::weak_ptr<kerrow::asyncore> weak = loop;
        auto piece = [this, weak] { run_a_piece(weak.lock()); };
        if (behind_io)
            boost::asio::post(loop->get_io_service(), [this, weak, piece] {
                if (auto const live = weak.lock()) live->add_task(piece, "dbhandler: set attr.");
            });
        else
            loop->add_task(piece, "dbhandler: set attr.");
    }

    // Changes in order for a piece; what is left waits for a task behind
    // the loop's other waiting work. A change that throws ends its task as
    // a task of its own did (the loop reports it); the rest go on.
    void run_a_piece(std::shared_ptr<kerrow::asyncore> const& loop) {
        auto const until = std::chrono::steady_clock::now() + set_piece_time;
        std::optional<trevo::document_lock> lock;
        trevo::document locked;
        struct go_on {
            tree_changes& self;
            std::shared_ptr<kerrow::asyncore> const& loop;
            ~go_on() {
                bool more;
                {
                    std::lock_guard guard(self.mutex_);
                    more = !self.waiting_.empty();
                    self.posted_ = more && loop;
                }
                if (more && loop) self.post_task(loop, true);
            }
        } const rest{*this, loop};
        for (;;) {
            change next;
            {
                std::lock_guard guard(mutex_);
                if (waiting_.empty()) return;
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            if (next.doc && next.make) {
                if (!lock || next.doc != locked) {
                    lock.reset();
                    locked = next.doc;
                    lock.emplace(next.doc);
                }
                next.make();
            }
            next = change();
            if (std::chrono::steady_clock::now() >= until) return;
        }
    }

    std::mutex mutex_;
    std::deque<change> waiting_; // under mutex_
    bool posted_ = false;        // under mutex_: a task for waiting_ is on the loop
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
