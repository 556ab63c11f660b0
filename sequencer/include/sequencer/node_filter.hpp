#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/use_time.hpp"
#include "trevo/node.hpp"

// Node filters decide, for an item and a moment, whether a child node of
// the item's element is to be used. The document describes them below an
// element's `use_child_if` child; the engine builds a filter tree from
// that once, and the leaves read their operands from the tree at every
// evaluation. Filters are built and evaluated on the engine thread under
// the document lock; one tree must not be evaluated on two threads at once.

namespace tollary::schedule {

class node_filter;

// The window of a node's use, (first, second): when the node is used at
// the asking moment, first is that moment and second the end of the use
// (infinite: it does not end); otherwise first is the next start (infinite:
// none) and second the asking moment.
using use_window = std::pair<use_time, use_time>;

// A child filter that a filter refused.
class child_not_accepted_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Base of the filter classes; plug-ins may derive their own.
class node_filter_impl {
public:
    node_filter_impl() = default;
    node_filter_impl(node_filter_impl const&) = default;
    node_filter_impl(node_filter_impl&&) = default;
    node_filter_impl& operator=(node_filter_impl const&) = default;
    node_filter_impl& operator=(node_filter_impl&&) = default;
    virtual ~node_filter_impl();

    virtual bool use_node(item i, trevo::node n, moment m) = 0;
    // (m, infinite) when use_node answers true at m, else (infinite, m).
    virtual use_window next_use(item i, trevo::node n, moment m);
    // Appends the child; a null handle is left out.
    virtual void add_child(node_filter child);

    std::vector<node_filter> children;

protected:
    // Appends the child (also a null one) unless `max` children are held
    // already; then child_not_accepted_error.
    void add_child(node_filter child, std::uint64_t max);
};

// Handle of a filter tree; copies share it. The null handle uses every node.
class node_filter {
public:
    node_filter() noexcept = default;
    // Takes ownership of `impl` (made with new).
    explicit node_filter(node_filter_impl* impl) : p_(impl) {}
    node_filter(std::shared_ptr<node_filter_impl> impl) noexcept : p_(std::move(impl)) {} // NOLINT
    // The filter tree of the element (create_child_filter).
    explicit node_filter(trevo::node const& n);

    bool is_null() const noexcept { return !p_; }
    node_filter_impl* impl() const noexcept { return p_.get(); }

    // True for the null handle.
    bool use_node(item i, trevo::node n, moment m) const;
    // (m, infinite) for the null handle.
    use_window next_use(item i, trevo::node n, moment m) const;
    // The implementation's class name without namespaces; "null" for the
    // null handle.
    std::string get_filter_class_name() const;

    // The filter tree of an element: the `use_child_if` element itself, or
    // an element holding one. Without such a child every node is used
    // (`always`); a root without exactly one filter element uses none
    // (`never`, with a report on standard error). The handle it is called
    // on is not used.
    node_filter create_child_filter(trevo::node n) const;

private:
    std::shared_ptr<node_filter_impl> p_;
};

// The filter of one filter element (`and`, `has_attribute`, ...) with its
// children; null for a node that is no filter element. Children a filter
// refuses are reported on the standard log stream and left out.
node_filter create_child_filter_for_node(trevo::node n);

// A filter that uses a node when both use it; null handles are left out.
node_filter both_filters(node_filter a, node_filter b);

} // namespace tollary::schedule
