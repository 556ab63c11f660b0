#pragma once

// The one bound on the feed entries a server keeps (entry_cache.hpp), over
// every collection: what the entries hold (their text and an estimate of
// the content their snapshots keep alive) stays within `limit`, the least
// recently fetched collection's entries giving way first; and the entries
// of a collection not fetched for `idle_time` go on the engine's loop, a
// short piece at a time.
//
// One budget per document, a component of its document node: the document
// is the engine's tree, which every webhall of that engine serves, and its
// lock guards the budget as it guards the caches (the caches' counts may
// leave from another thread, when the last handle of a collection node goes
// there: the total is atomic). Documents of one process (the tests') have
// budgets of their own.

#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace tollary::plugin::webhall {

class entry_cache;

class entry_budget : public std::enable_shared_from_this<entry_budget> {
public:
    using clock = std::chrono::steady_clock;

    // The budget of the document `n` belongs to, made on first use.
    static std::shared_ptr<entry_budget> of(trevo::node const& n);
    // The node component's key.
    static constexpr char const* component_key = "webhall feed entry budget";
    // About 80,000 entries of 1.6 KB.
    static constexpr std::size_t default_limit = 128u << 20;
    // A client that polls a feed does so within seconds; one gone for
    // minutes has its collection's entries written anew.
    static constexpr std::chrono::seconds default_idle_time{300};

    std::size_t kept_bytes() const noexcept { return kept_.load(std::memory_order_relaxed); }
    std::size_t limit() const noexcept { return limit_; }
    void limit_bytes(std::size_t limit) noexcept { limit_ = limit; }
    clock::duration idle_time() const noexcept { return idle_time_; }
    void idle_after(clock::duration idle) noexcept { idle_time_ = idle; }
    // The time uses are stamped with and idleness is told by (tests give
    // a clock of their own).
    void use_clock(std::function<clock::time_point()> now) { now_ = std::move(now); }

    // Under the document lock: the caches' side.
    // A new cache of the document.
    void enlist(std::shared_ptr<entry_cache> const& cache);
    // The cache's collection is being fetched: its entries go last.
    void used(entry_cache& cache);
    // Whether `bytes` more may be kept for `cache`: entries of the other
    // caches go, the least recently used first, until they fit; false when
    // they do not fit even then (the cache's own entries stay).
    bool make_room(entry_cache const& cache, std::size_t bytes);
    void count(std::size_t bytes) noexcept { kept_.fetch_add(bytes, std::memory_order_relaxed); }
    void uncount(std::size_t bytes) noexcept { kept_.fetch_sub(bytes, std::memory_order_relaxed); }

    // Under the document lock, on `loop`: once a cache's idle time has
    // passed, its entries go in pieces of idle_entry_pieces on `loop`
    // (kerrow::run_in_pieces; unless a wait is already under way, on
    // whatever loop). The loop must outlive nothing but its own handlers.
    void watch(boost::asio::io_context& loop);
    // Under the document lock: drops entries of the caches not used for
    // the idle time until about `budget` has passed; true when none is left.
    bool release_idle(std::chrono::microseconds budget);

private:
    struct user {
        std::weak_ptr<entry_cache> cache;
        clock::time_point used;
    };
    friend class entry_cache;
    using user_list = std::list<user>;

    // The least recently used cache past `from` that holds entries (other
    // than `except`); dead ones leave the list. Null at the end.
    std::shared_ptr<entry_cache> next_holder(user_list::iterator& from, entry_cache const* except);
    // When the first cache with entries turns idle; nullopt when none has entries.
    std::optional<clock::time_point> next_idle();
    void wait(boost::asio::io_context& loop);
    // The idle entries let go of in pieces, `token` held meanwhile.
    void release(boost::asio::io_context& loop, std::shared_ptr<void> const& token);

    trevo::weak_node document_node_;
    std::atomic<std::size_t> kept_{0};
    std::size_t limit_ = default_limit;
    clock::duration idle_time_ = default_idle_time;
    std::function<clock::time_point()> now_ = [] { return clock::now(); };
    // Least recently used first.
    user_list users_;
    // Held by the wait or piece under way.
    std::weak_ptr<void> waiting_;
};

} // namespace tollary::plugin::webhall
