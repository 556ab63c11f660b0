#pragma once

#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

#include "trevo/node.hpp"

namespace tollary::trevo::refgraph {

// Nodes waiting for the graph's update, each once, taken in the order they
// came. An ordered set of nodes would take them by address, which differs
// from one allocator (and build) to the next; the walks that fill the queue
// give the order callers see.
template <class Value>
class arrival_queue {
public:
    bool empty() const noexcept { return order_.empty(); }
    std::size_t size() const noexcept { return order_.size(); }

    // Adds `n` at the end, or gives it the new value where it waits already.
    void put(node const& n, Value value = Value()) {
        auto [slot, added] = where_.try_emplace(n.get());
        if (!added) {
            slot->second->second = std::move(value);
            return;
        }
        order_.emplace_back(n, std::move(value));
        slot->second = std::prev(order_.end());
    }
    void erase(node const& n) {
        auto it = where_.find(n.get());
        if (it == where_.end()) return;
        order_.erase(it->second);
        where_.erase(it);
    }
    // The first to have come, out of the queue.
    std::pair<node, Value> take() {
        std::pair<node, Value> first = std::move(order_.front());
        where_.erase(first.first.get());
        order_.pop_front();
        return first;
    }

private:
    using entries = std::list<std::pair<node, Value>>;
    entries order_;
    std::unordered_map<node_impl const*, typename entries::iterator> where_;
};

} // namespace tollary::trevo::refgraph
