#include "trevo/smart_replace.hpp"

#include <algorithm>
#include <cstdint>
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
class step_table {
public:
    step_table(std::vector<node_impl*> const& current, std::vector<node_impl*> const& desired)
        : columns_(desired.size()), bits_((current.size() * desired.size() + 63) / 64) {
        std::vector<std::uint32_t> above(columns_ + 1, 0);
        std::vector<std::uint32_t> row(columns_ + 1, 0);
        for (std::size_t r = 0; r < current.size(); ++r) {
            for (std::size_t c = 0; c < columns_; ++c) {
                std::uint32_t const value =
                    current[r] == desired[c] ? above[c] + 1 : std::max(above[c + 1], row[c]);
                row[c + 1] = value;
                if (value > row[c]) set(r, c);
            }
            above.swap(row);
        }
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
    std::size_t columns_;
    std::vector<std::uint64_t> bits_;
};

// The walk back through the table of current (rows) against desired
// (columns). A common prefix and suffix are matched first and left out of
// the table: the walk matches them anyway and marks the same nodes, so only
// the part that differs costs a table.
void mark_differences(std::vector<node_impl*> current, std::vector<node_impl*> desired, marks& m) {
    std::size_t prefix = 0;
    while (prefix < current.size() && prefix < desired.size() && current[prefix] == desired[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < current.size() - prefix && suffix < desired.size() - prefix &&
           current[current.size() - 1 - suffix] == desired[desired.size() - 1 - suffix])
        ++suffix;
    current = std::vector<node_impl*>(current.begin() + prefix, current.end() - suffix);
    desired = std::vector<node_impl*>(desired.begin() + prefix, desired.end() - suffix);

    if (current.empty()) {
        for (node_impl* d : desired) m.mark_insert(d);
        return;
    }
    if (desired.empty()) {
        for (node_impl* v : current) m.mark_remove(v);
        return;
    }
    step_table const table(current, desired);
    std::size_t r = current.size() - 1;
    std::size_t c = desired.size() - 1;
    for (;;) {
        if (current[r] == desired[c]) {
            if (r == 0) {
                for (std::size_t i = 0; i < c; ++i) m.mark_insert(desired[i]);
                return;
            }
            if (c == 0) {
                for (std::size_t i = 0; i < r; ++i) m.mark_remove(current[i]);
                return;
            }
            --r;
            --c;
        } else if (r == 0) {
            m.mark_insert(desired[c]);
            if (c == 0) {
                m.mark_remove(current[0]);
                return;
            }
            --c;
        } else if (c == 0) {
            m.mark_remove(current[r]);
            --r;
        } else if (!table.rises(r, c)) {
            m.mark_insert(desired[c]);
            --c;
        } else {
            m.mark_remove(current[r]);
            --r;
        }
    }
}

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

void smart_replace(node const& destination, node const& source) {
    smart_replace_attributes(destination, source);

    // First pass: merge what corresponds by entry name, type and tag.
    std::vector<node> desired;
    for (node const& c : children_of(source)) {
        node const d(destination->child(c->get_entry_name()));
        if (d && d->type() == c->type() && d->name() == c->name()) {
            if (c->type() == node_types::element_node) {
                smart_replace(d, c);
                desired.push_back(d);
                continue;
            }
            if (c->type() == node_types::text_node) {
                std::string const text = c->value();
                if (d->value() != text) d->value(text);
                desired.push_back(d);
                continue;
            }
        }
        if (d) destination->remove_child(d);
        desired.push_back(c);
    }

    std::vector<node> const current = children_of(destination);
    marks m;
    mark_differences(raw(current), raw(desired), m);

    // Final walk: the destination's children become the desired list.
    node v(destination->first_child());
    std::size_t p = 0;
    while (v) {
        if (p == desired.size()) {
            while (v) {
                node const next(v->next_sibling());
                destination->remove_child(v);
                v = next;
            }
            break;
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
    }
    for (; p < desired.size(); ++p) destination->insert_before(desired[p], node::null);
}

} // namespace tollary::trevo
