#include "trevo/smart_replace.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tollary::trevo {

namespace {

using attribute_list = std::vector<std::pair<std::string, std::string>>;

attribute_list sorted_attributes(node const& n) {
    attribute_map const& range = n->plain_attribute_range();
    attribute_list list(range.begin(), range.end());
    std::sort(list.begin(), list.end());
    return list;
}

std::vector<node> children_of(node const& n) {
    std::vector<node> list;
    for (node_impl* c = n->first_child(); c; c = c->next_sibling()) list.emplace_back(c);
    return list;
}

// Where the children's order is corrected: a node is inserted, removed, or
// (marked both ways) moved.
struct marks {
    std::unordered_set<node_impl*> insert;
    std::unordered_set<node_impl*> remove;
    std::unordered_set<node_impl*> move;

    void mark_insert(node_impl* n) {
        if (remove.erase(n))
            move.insert(n);
        else
            insert.insert(n);
    }
    void mark_remove(node_impl* n) {
        if (insert.erase(n))
            move.insert(n);
        else
            remove.insert(n);
    }
};

// One bit per cell (r, c): whether L(r, c) > L(r, c - 1), L being the
// length of the longest common subsequence of current[0..r] and
// desired[0..c]. Where the two children differ, L(r, c) is the larger of
// L(r - 1, c) and L(r, c - 1), so the walk's test L(r, c - 1) >= L(r - 1, c)
// holds exactly when that bit is clear: the bit is all the walk needs.
// Filled a row at a time, so that a large table can be made in parts.
class step_table {
public:
    step_table(std::size_t rows, std::size_t columns)
        : rows_(rows), columns_(columns), bits_((rows * columns + 63) / 64), above_(columns + 1, 0),
          row_(columns + 1, 0) {}
    bool full() const noexcept { return next_row_ == rows_; }
    void fill_row(std::vector<node_impl*> const& current, std::vector<node_impl*> const& desired) {
        std::size_t const r = next_row_++;
        for (std::size_t c = 0; c < columns_; ++c) {
            std::uint32_t const value = current[r] == desired[c] ? above_[c] + 1 : std::max(above_[c + 1], row_[c]);
            row_[c + 1] = value;
            if (value > row_[c]) set(r, c);
        }
        above_.swap(row_);
    }
    bool rises(std::size_t r, std::size_t c) const {
        std::size_t const i = r * columns_ + c;
        return (bits_[i / 64] >> (i % 64)) & 1u;
    }

private:
    void set(std::size_t r, std::size_t c) {
        std::size_t const i = r * columns_ + c;
        bits_[i / 64] |= std::uint64_t(1) << (i % 64);
    }
    std::size_t rows_, columns_, next_row_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> above_, row_;
};

// The marks of current (rows) against desired (columns), the table made a
// row at a time and the marks a batch at a time. A common prefix and suffix are matched first and left out
// of the table: the walk matches them anyway and marks the same nodes, so
// only the part that differs costs a table. Lists with no child in common
// need none: every walk through their table inserts each desired child and
// removes each current one.
class difference_marking {
public:
    difference_marking(std::vector<node_impl*> const& current, std::vector<node_impl*> const& desired) {
        std::size_t prefix = 0;
        while (prefix < current.size() && prefix < desired.size() && current[prefix] == desired[prefix]) ++prefix;
        std::size_t suffix = 0;
        while (suffix < current.size() - prefix && suffix < desired.size() - prefix &&
               current[current.size() - 1 - suffix] == desired[desired.size() - 1 - suffix])
            ++suffix;
        current_.assign(current.begin() + static_cast<std::ptrdiff_t>(prefix),
                        current.end() - static_cast<std::ptrdiff_t>(suffix));
        desired_.assign(desired.begin() + static_cast<std::ptrdiff_t>(prefix),
                        desired.end() - static_cast<std::ptrdiff_t>(suffix));
        if (!current_.empty() && !desired_.empty() && shares_a_child())
            table_ = std::make_unique<step_table>(current_.size(), desired_.size());
    }
    // A row of the table; true once the marks can be made.
    bool step() {
        if (!table_ || table_->full()) return true;
        table_->fill_row(current_, desired_);
        return table_->full();
    }
    // Marks a batch of children, the table full; true once all are marked.
    bool mark_some(marks& m) {
        constexpr std::size_t batch = 1024;
        if (!begun_) {
            begun_ = true;
            // Each child is marked at most once: no set grows past its room.
            m.insert.reserve(desired_.size());
            m.remove.reserve(current_.size());
            m.move.reserve(std::min(current_.size(), desired_.size()));
            if (table_) {
                r_ = current_.size() - 1;
                c_ = desired_.size() - 1;
            }
        }
        if (!table_) {
            for (std::size_t n = 0; n < batch; ++n) {
                if (next_ < desired_.size())
                    m.mark_insert(desired_[next_]);
                else if (next_ < desired_.size() + current_.size())
                    m.mark_remove(current_[next_ - desired_.size()]);
                else
                    return true;
                ++next_;
            }
            return next_ == desired_.size() + current_.size();
        }
        for (std::size_t n = 0; n < batch; ++n)
            if (walk_back_one(m)) return true;
        return false;
    }

private:
    bool shares_a_child() const {
        std::unordered_set<node_impl*> present;
        present.reserve(current_.size());
        present.insert(current_.begin(), current_.end());
        for (node_impl* d : desired_)
            if (present.count(d)) return true;
        return false;
    }

    // One step of the walk back through the full table; true at its end.
    // Where it reaches the first row or column, the rest of the other list
    // is marked, a child a step.
    bool walk_back_one(marks& m) {
        switch (tail_) {
        case tail::inserts:
            if (next_ == tail_end_) return true;
            m.mark_insert(desired_[next_++]);
            return next_ == tail_end_;
        case tail::removes:
            if (next_ == tail_end_) return true;
            m.mark_remove(current_[next_++]);
            return next_ == tail_end_;
        case tail::done: return true;
        case tail::none: break;
        }
        std::size_t& r = r_;
        std::size_t& c = c_;
        if (current_[r] == desired_[c]) {
            if (r == 0) return begin_tail(tail::inserts, c);
            if (c == 0) return begin_tail(tail::removes, r);
            --r;
            --c;
        } else if (r == 0) {
            m.mark_insert(desired_[c]);
            if (c == 0) {
                m.mark_remove(current_[0]);
                tail_ = tail::done;
                return true;
            }
            --c;
        } else if (c == 0) {
            m.mark_remove(current_[r]);
            --r;
        } else if (!table_->rises(r, c)) {
            m.mark_insert(desired_[c]);
            --c;
        } else {
            m.mark_remove(current_[r]);
            --r;
        }
        return false;
    }

    enum class tail { none, inserts, removes, done };
    bool begin_tail(tail kind, std::size_t end) {
        tail_ = kind;
        next_ = 0;
        tail_end_ = end;
        return end == 0;
    }

    std::vector<node_impl*> current_, desired_;
    std::unique_ptr<step_table> table_;
    bool begun_ = false;
    std::size_t r_ = 0, c_ = 0;
    tail tail_ = tail::none;
    std::size_t next_ = 0, tail_end_ = 0;
};

std::vector<node_impl*> raw(std::vector<node> const& list) {
    std::vector<node_impl*> out;
    out.reserve(list.size());
    for (node const& n : list) out.push_back(n.get());
    return out;
}

} // namespace

void smart_replace_attributes(node const& destination, node const& source) {
    attribute_list const wanted = sorted_attributes(source);
    attribute_list const present = sorted_attributes(destination);
    auto w = wanted.begin();
    auto p = present.begin();
    while (w != wanted.end() || p != present.end()) {
        if (p == present.end() || (w != wanted.end() && w->first < p->first)) {
            destination->set_attribute(w->first, w->second);
            ++w;
        } else if (w == wanted.end() || p->first < w->first) {
            destination->set_attribute(p->first, std::string());
            ++p;
        } else {
            if (w->second != p->second) destination->set_attribute(w->first, w->second);
            ++w;
            ++p;
        }
    }
}

// The work as a sequence of small units: the attributes; one source child
// merged or taken as it is (first pass); a row of the order's table; one
// step of the final walk, in which the destination's children become the
// desired list.
struct smart_replacement::state {
    enum class phase { attributes, first_pass, order, final_walk, done };

    node destination, source;
    phase at = phase::attributes;
    std::vector<node> sources;
    std::size_t next_source = 0;
    std::vector<node> desired;
    // Holds the children the marks are made of while they are made.
    std::vector<node> current;
    std::unique_ptr<difference_marking> marking;
    marks m;
    node v;
    std::size_t p = 0;
    // The destination's content as the last part left it.
    const_node_data_ptr left;
    bool interrupted = false;

    void unit() {
        switch (at) {
        case phase::attributes:
            smart_replace_attributes(destination, source);
            sources = children_of(source);
            at = phase::first_pass;
            return;
        case phase::first_pass: merge_next(); return;
        case phase::order:
            if (!marking) {
                current = children_of(destination);
                marking = std::make_unique<difference_marking>(raw(current), raw(desired));
                m = marks();
                return;
            }
            if (!marking->step() || !marking->mark_some(m)) return;
            marking.reset();
            // The children marked are held by the destination until the
            // walk takes them out; one let go then goes at once, in its
            // part, not all together at the end. (A marked address can
            // name another node only after a change by someone else, and
            // that begins the order again.)
            current.clear();
            v = node(destination->first_child());
            p = 0;
            at = phase::final_walk;
            return;
        case phase::final_walk: walk_one(); return;
        case phase::done: return;
        }
    }

    // First pass: merge what corresponds by entry name, type and tag.
    void merge_next() {
        if (next_source == sources.size()) {
            at = phase::order;
            return;
        }
        node const& c = sources[next_source++];
        node const d(destination->child(c->get_entry_name()));
        if (d && d->type() == c->type() && d->name() == c->name()) {
            if (c->type() == node_types::element_node) {
                smart_replace(d, c);
                desired.push_back(d);
                return;
            }
            if (c->type() == node_types::text_node) {
                // Compared in place: a text of megabytes is copied only
                // when it changes, once.
                std::string const& text = c->text_value();
                if (d->text_value() != text) d->value(text);
                desired.push_back(d);
                return;
            }
        }
        if (d) destination->remove_child(d);
        desired.push_back(c);
    }

    // One step of the final walk.
    void walk_one() {
        if (!v) {
            if (p < desired.size()) destination->insert_before(desired[p++], node::null);
            if (p == desired.size()) finish();
            return;
        }
        if (p == desired.size()) {
            node const next(v->next_sibling());
            destination->remove_child(v);
            v = next;
            if (!v) finish();
            return;
        }
        node const& wanted = desired[p];
        if (m.remove.count(v.get())) {
            node const old = v;
            v = node(v->next_sibling());
            destination->remove_child(old);
        } else if (v == wanted) {
            v = node(v->next_sibling());
            ++p;
        } else if (m.move.count(wanted.get()) || !m.move.count(v.get())) {
            destination->insert_before(wanted, v);
            ++p;
        } else {
            v = node(v->next_sibling());
        }
        if (!v && p == desired.size()) finish();
    }

    void finish() {
        at = phase::done;
        sources.clear();
        desired.clear();
        current.clear();
        m = marks();
    }
};

smart_replacement::smart_replacement(node destination, node source) : state_(std::make_unique<state>()) {
    state_->destination = std::move(destination);
    state_->source = std::move(source);
}

smart_replacement::~smart_replacement() = default;

bool smart_replacement::interrupted() const noexcept { return state_->interrupted; }

bool smart_replacement::step(std::chrono::steady_clock::time_point deadline) {
    using clock = std::chrono::steady_clock;
    state& s = *state_;
    if (s.left && s.destination->create_snapshot() != s.left) {
        // Changed by someone else: the attributes merged again, the order
        // and the walk begun again from the children now, and the rest is
        // one part.
        s.interrupted = true;
        deadline = clock::time_point::max();
        if (s.at != state::phase::attributes) smart_replace_attributes(s.destination, s.source);
        if (s.at == state::phase::order || s.at == state::phase::final_walk) {
            s.marking.reset();
            s.v = node();
            s.at = state::phase::order;
        }
    }
    s.left.reset();
    bool const timed = deadline != clock::time_point::max();
    do {
        s.unit();
    } while (s.at != state::phase::done && (!timed || clock::now() < deadline));
    if (s.at == state::phase::done) return true;
    s.left = s.destination->create_snapshot();
    return false;
}

void smart_replace(node const& destination, node const& source) {
    smart_replacement(destination, source).step(std::chrono::steady_clock::time_point::max());
}

} // namespace tollary::trevo
