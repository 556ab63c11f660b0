#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>

#include "keys.hpp"

namespace tollary::trevo::refgraph {

// The graph's vertices by their keys. A hash table that grows by rehashing
// all its entries at once holds the change that makes it grow (a group of
// thousands of observed entries inserted) for milliseconds; this one starts
// a table of twice the buckets when full and moves the entries of the
// former one over a few at each later insertion, so that no insertion
// moves more than a handful. Entries keep their addresses throughout (they
// move as nodes of the tables), as in one std::unordered_map.
template <class Vertex>
class vertex_table {
    using table = std::unordered_map<vertex_key, Vertex>;

public:
    // A vertex taken out of the table, whole, to be let go of later.
    using node_type = typename table::node_type;

    Vertex* find(vertex_key k) noexcept {
        if (auto it = now_.find(k); it != now_.end()) return &it->second;
        if (before_.empty()) return nullptr;
        auto it = before_.find(k);
        return it == before_.end() ? nullptr : &it->second;
    }
    Vertex const* find(vertex_key k) const noexcept { return const_cast<vertex_table*>(this)->find(k); }

    // The vertex of `k`, made (value-initialised) when there is none.
    Vertex& operator[](vertex_key k) {
        if (Vertex* v = find(k)) return *v;
        make_room();
        return now_.try_emplace(k).first->second;
    }

    // Takes the vertex of `k` out; empty when there was none.
    node_type extract(vertex_key k) {
        if (node_type n = now_.extract(k)) return n;
        return before_.empty() ? node_type() : before_.extract(k);
    }
    void erase(vertex_key k) { extract(k); }
    // Erases up to `count` vertices, whichever come first; how many went.
    std::size_t erase_some(std::size_t count) {
        std::size_t gone = 0;
        for (table* t : {&before_, &now_})
            for (; gone < count && !t->empty(); ++gone) t->erase(t->begin());
        return gone;
    }

    std::size_t size() const noexcept { return now_.size() + before_.size(); }
    bool empty() const noexcept { return now_.empty() && before_.empty(); }

    // Every (key, vertex), in no particular order.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (auto const& [k, v] : now_) visit(k, v);
        for (auto const& [k, v] : before_) visit(k, v);
    }

    // Entries moved from the former table at each insertion: the new one has
    // room for as many entries again as the former held, so it empties long
    // before the new one fills.
    static constexpr std::size_t moves_per_insertion = 4;
    // A table this small grows as it likes: its rehash is short.
    static constexpr std::size_t grown_at_once_below = 1024;

private:
    void make_room() {
        for (std::size_t i = 0; i < moves_per_insertion && !before_.empty(); ++i)
            now_.insert(before_.extract(before_.begin()));
        if (before_.empty() && before_.bucket_count() > 1) before_ = table(); // its buckets
        if (now_.size() < grown_at_once_below) return;
        if (static_cast<float>(now_.size() + 1) <= now_.max_load_factor() * static_cast<float>(now_.bucket_count()))
            return;
        // Full. What is left of the former table (nothing, unless erasures
        // kept it from emptying) joins the current one first.
        while (!before_.empty()) now_.insert(before_.extract(before_.begin()));
        std::size_t const held = now_.size();
        before_.swap(now_);
        now_ = table();
        now_.reserve(2 * held + 1);
    }

    table now_;
    table before_;
};

} // namespace tollary::trevo::refgraph
