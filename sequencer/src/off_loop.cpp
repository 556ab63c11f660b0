#include "sequencer/off_loop.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "kerrow/async/run_in_thread_pool.hpp"

namespace tollary::schedule {

off_loop_sizes& off_loop_sizes_of(std::string const& door) {
    // Entries are never removed: the references stay valid.
    static std::mutex mutex;
    static std::map<std::string, off_loop_sizes> doors;
    std::lock_guard const lock(mutex);
    return doors[door];
}

std::size_t subtree_weight(trevo::node const& root, std::size_t enough) {
    constexpr std::size_t per_node = 64;
    if (!root) return 0;
    // A node's 64 count when it is met, its texts when it is looked at, so
    // a wide element is not listed past `enough` either.
    std::size_t weight = per_node;
    std::vector<trevo::node_impl const*> next{root.get()};
    while (!next.empty() && weight < enough) {
        trevo::node_impl const& n = *next.back();
        next.pop_back();
        weight += n.text_value().size();
        if (n.type() != trevo::node_types::element_node) continue;
        for (auto const& [name, value] : n.plain_attribute_range()) weight += name.size() + value.size();
        for (trevo::node_impl const* c = n.first_child(); c && weight < enough; c = c->next_sibling()) {
            next.push_back(c);
            weight += per_node;
        }
    }
    return weight;
}

namespace detail {

bool post_off_loop(sequencer const& engine, std::string const& door, std::function<void()> work,
                   std::function<void(std::exception_ptr)> then) {
    if (!engine) return false;
    // Taken now: what the door's sizes say later is for later work.
    std::function<std::exception_ptr()> on_pool = [meanwhile = off_loop_sizes_of(door).meanwhile,
                                                   work = std::move(work)]() -> std::exception_ptr {
        try {
            if (meanwhile) meanwhile();
            work();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    // The outcome goes back as a task of the engine: its waits and items
    // are read under the document lock, in order with its other tasks.
    std::function<void(std::exception_ptr)> on_loop = [weak = engine.get_weak_reference(), door,
                                                       then = std::move(then)](std::exception_ptr error) mutable {
        sequencer const live = weak.lock();
        if (!live) return;
        live.get_task_serializer()->add_task([then = std::move(then), error = std::move(error)] { then(error); },
                                             "after " + door);
    };
    return kerrow::run_in_thread_pool<std::exception_ptr>(engine.shared_asyncore(), std::move(on_pool),
                                                          std::move(on_loop), door);
}

} // namespace detail

} // namespace tollary::schedule
