/*
 * Shares one byte limit among the caches of a document and empties those left unused. The caches
 * stand in a list by last use, which make_room drains from the front when a new entry would pass
 * the limit. Idle caches are emptied in a cycle: watch starts a wait, its timer hands over to
 * release, the pieces call release_idle, and their end starts the next wait.
 */
#include "entry_budget.hpp"

#include "entry_cache.hpp"

#include "webhall_core/piece_sizes.hpp"

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/core/body.hpp"
#include "trevo/document_lock.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>

namespace tollary::plugin::webhall {

namespace {

struct budget_component : kerrow::body {
    std::shared_ptr<entry_budget> budget = std::make_shared<entry_budget>();
};

} // namespace

std::shared_ptr<entry_budget> entry_budget::of(trevo::node const& n) {
    trevo::node const top = n->get_document().as_node();
    if (auto* held = dynamic_cast<budget_component*>(top->get_component(component_key))) return held->budget;
    auto component = std::make_shared<budget_component>();
    auto budget = component->budget;
    // Held weakly, since the node owns this budget through the component and a strong handle would
    // close a cycle.
    budget->document_node_ = top;
    top->set_component(component_key, std::move(component));
    return budget;
}

void entry_budget::enlist(std::shared_ptr<entry_cache> const& cache) {
    users_.push_back(user{cache, now_()});
    cache->place_ = std::prev(users_.end());
}

void entry_budget::used(entry_cache& cache) {
    // Splicing leaves iterators valid, so place_ still names this cache at its new position.
    users_.splice(users_.end(), users_, cache.place_);
    cache.place_->used = now_();
}

// Leaves `from` one past the cache returned: callers read its time of use at std::prev(from).
std::shared_ptr<entry_cache> entry_budget::next_holder(user_list::iterator& from, entry_cache const* except) {
    while (from != users_.end()) {
        std::shared_ptr<entry_cache> cache = from->cache.lock();
        if (!cache) {
            from = users_.erase(from);
            continue;
        }
        ++from;
        if (cache.get() != except && cache->kept_bytes() > 0) return cache;
    }
    return nullptr;
}

bool entry_budget::make_room(entry_cache const& cache, std::size_t bytes) {
    // Refused before the loop, which would otherwise empty the other caches for nothing.
    if (bytes > limit_) return false;
    auto from = users_.begin();
    // With a limit of 100, 90 kept and 30 asked for, entries go until at most 70 are kept.
    while (kept_bytes() + bytes > limit_) {
        std::shared_ptr<entry_cache> const holder = next_holder(from, &cache);
        if (!holder) return false;
        while (kept_bytes() + bytes > limit_ && holder->drop_one()) {}
    }
    return true;
}

std::optional<entry_budget::clock::time_point> entry_budget::next_idle() {
    // The list is in the order of use: the first that holds entries was
    // used the longest ago.
    auto from = users_.begin();
    if (!next_holder(from, nullptr)) return std::nullopt;
    return std::prev(from)->used + idle_time_;
}

bool entry_budget::release_idle(std::chrono::microseconds budget) {
    // Real time bounds the work while now_ tells idleness, so a clock given to use_clock does not
    // stretch a piece.
    auto const deadline = clock::now() + budget;
    auto const idle_since = now_() - idle_time_;
    auto from = users_.begin();
    while (from != users_.end() && from->used <= idle_since) {
        std::shared_ptr<entry_cache> const holder = next_holder(from, nullptr);
        // Skipping dead or empty caches may have led to one used more recently than the loop
        // condition saw.
        if (!holder || std::prev(from)->used > idle_since) return true;
        // The deadline is checked after a drop, so even a zero budget makes progress.
        while (holder->drop_one())
            if (clock::now() >= deadline) return false;
    }
    return true;
}

void entry_budget::watch(boost::asio::io_context& loop) {
    if (waiting_.expired()) wait(loop);
}

void entry_budget::wait(boost::asio::io_context& loop) {
    std::optional<clock::time_point> const at = next_idle();
    if (!at) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(loop);
    timer->expires_after(std::max(clock::duration::zero(), *at - now_()));
    waiting_ = timer;
    // The handler's copy of the timer keeps waiting_ from expiring, which holds off a second wait.
    // Fetches meanwhile do not move the timer: it may find nothing idle and wait again.
    timer->async_wait([self = weak_from_this(), timer, &loop](boost::system::error_code const& error) {
        if (error) return;
        if (auto const budget = self.lock()) budget->release(loop, timer);
    });
}

void entry_budget::release(boost::asio::io_context& loop, std::shared_ptr<void> const& token) {
    trevo::node const top = document_node_.try_lock();
    if (!top) return;
    // The budget held weakly: the document's node keeps it. The token
    // keeps the wait under way meanwhile.
    kerrow::run_in_pieces(
        loop,
        {.what = "the release of idle feed entries",
         .sizes = &idle_entry_pieces,
         .hold = trevo::piece_lock(top->get_document()),
         .owner = kerrow::owned_by(weak_from_this())},
        [this, token](kerrow::piece& p) {
            auto const left =
                std::chrono::duration_cast<std::chrono::microseconds>(p.until() - std::chrono::steady_clock::now());
            return release_idle(std::max(left, std::chrono::microseconds::zero()));
        },
        [self = weak_from_this(), &loop](std::exception_ptr error) {
            auto const budget = self.lock();
            if (!budget) return;
            // Cleared here because wait may return without a timer, and a token still held would
            // make watch do nothing.
            budget->waiting_.reset();
            // The next cache to turn idle, if any holds entries; after a
            // failure (logged), the next feed's watch tries again.
            if (!error) budget->wait(loop);
        });
}

} // namespace tollary::plugin::webhall
