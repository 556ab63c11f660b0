#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

// Node filters decide, for an item and a moment, whether a child node of
// the item's element is used. They are described in the tree by an
// element's `use_child_if` child, which holds one filter element (`or`,
// `and`, `not`, `has_attribute`, ...). The tree of filter objects is built
// once; its leaves read their operands from the document at every
// evaluation, so callers hold the document lock.

namespace tollary::schedule {

// A moment, or "never" (later than every moment).
struct use_time {
    use_time(moment m) noexcept : when(std::move(m)) {} // NOLINT(google-explicit-constructor)
    static use_time infinity() noexcept {
        use_time t{moment(kerrow::time::zero)};
        t.infinite = true;
        return t;
    }

    moment when;
    bool infinite = false;
};

bool operator<(use_time const& a, use_time const& b) noexcept;
bool operator>(use_time const& a, use_time const& b) noexcept;
bool operator<=(use_time const& a, use_time const& b) noexcept;
bool operator>=(use_time const& a, use_time const& b) noexcept;
// "never" for the infinite value, else the moment.
std::ostream& operator<<(std::ostream& out, use_time const& t);

// When a node is used: (now, end of use) while it is used, else (next
// start, now).
using use_window = std::pair<use_time, use_time>;

class node_filter;

// A filter refused a child filter.
class child_not_accepted_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Base of every filter object; plug-ins may derive their own.
class node_filter_impl {
public:
    node_filter_impl() = default;
    node_filter_impl(node_filter_impl const&) = default;
    node_filter_impl(node_filter_impl&&) = default;
    node_filter_impl& operator=(node_filter_impl const&) = default;
    node_filter_impl& operator=(node_filter_impl&&) = default;
    virtual ~node_filter_impl();

    virtual bool use_node(item i, trevo::node n, moment m) = 0;
    // (m, never) when the node is used at m, else (never, m).
    virtual use_window next_use(item i, trevo::node n, moment m);
    // Appends the child; a null handle is ignored.
    virtual void add_child(node_filter const& child);

    std::vector<node_filter> children;

protected:
    // Appends with a limit: child_not_accepted_error once `max` are held.
    void add_child(node_filter const& child, std::uint64_t max);
};

// Handle of a filter tree; copies share it. The null handle uses every node.
class node_filter {
public:
    node_filter() noexcept = default;
    // Takes ownership of `impl` (made with new).
    explicit node_filter(node_filter_impl* impl) : p_(impl) {}
    explicit node_filter(std::shared_ptr<node_filter_impl> impl) noexcept : p_(std::move(impl)) {}
    // The filter under the element's `use_child_if` child (or the element
    // itself when it is one); `always` without one.
    explicit node_filter(trevo::node const& element);

    bool is_null() const noexcept { return !p_; }
    node_filter_impl* impl() const noexcept { return p_.get(); }

    bool use_node(item i, trevo::node n, moment m) const;
    use_window next_use(item i, trevo::node n, moment m) const;
    // The implementation's class name without namespaces; "null" for the
    // null handle.
    std::string get_filter_class_name() const;
    // The filter built from an element, as the constructor from a node.
    node_filter create_child_filter(trevo::node const& element) const;

private:
    std::shared_ptr<node_filter_impl> p_;
};

// The filter of one filter element; null for a node that is none.
node_filter create_child_filter_for_node(trevo::node const& n);
// A filter that uses what both use (a null handle counts as "every node").
node_filter both_filters(node_filter const& a, node_filter const& b);

} // namespace tollary::schedule
