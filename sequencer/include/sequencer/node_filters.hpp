#pragma once

#include "sequencer/node_filter.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/node.hpp"

// The built-in filter classes, one per filter element. Leaf filters keep
// handles to the `name`, `value` and `path` children of their element and
// read their texts (flattened for the item) at every evaluation.

namespace tollary::schedule {

// <always/>: every node. Takes no child filters.
class always : public node_filter_impl {
public:
    bool use_node(item i, trevo::node n, moment m) override;
    void add_child(node_filter child) override;
};

// <never/>: no node. Takes no child filters.
class never : public node_filter_impl {
public:
    bool use_node(item i, trevo::node n, moment m) override;
    void add_child(node_filter child) override;
};

// <has_attribute><name>a</name><value>v</value></has_attribute>: the
// candidate's attribute a equals v; without `value`, it is not empty.
class has_attribute : public node_filter_impl {
public:
    explicit has_attribute(trevo::node const& element);
    bool use_node(item i, trevo::node n, moment m) override;
    void add_child(node_filter child) override;

private:
    trevo::node name_node;
    trevo::node value_node;
};

// <has_context>: as has_attribute, with the item's variable of that name.
class has_context : public node_filter_impl {
public:
    explicit has_context(trevo::node const& element);
    bool use_node(item i, trevo::node n, moment m) override;
    void add_child(node_filter child) override;

private:
    trevo::node name_node;
    trevo::node value_node;
};

// <is_element_type><name>tag</name></is_element_type>: the candidate's tag.
class is_element_type : public node_filter_impl {
public:
    explicit is_element_type(trevo::node const& element);
    bool use_node(item i, trevo::node n, moment m) override;
    void add_child(node_filter child) override;

private:
    trevo::node name_node;
};

// <path_value_is><path>p</path><value>v</value></path_value_is>: the text
// of the entry at p from the candidate equals v. Faults are reported on
// standard error at each evaluation and answer false. Child filters are
// taken and never consulted.
class path_value_is : public node_filter_impl {
public:
    explicit path_value_is(trevo::node const& element);
    bool use_node(item i, trevo::node n, moment m) override;

private:
    trevo::node own_element;
    trevo::node path_node;
    trevo::node value_node;
};

// <ref>path</ref>: the filter element at the path from the document node,
// built on first use and kept. A path that does not resolve answers as
// `never` and is tried again at the next evaluation; so does a reference
// to a filter element whose evaluation this is inside (directly or
// through other references, also when two references fan out to it),
// reported on standard error the first time; so does a reference past the
// references one evaluation may follow, whatever the shape (two a level to
// the next double them with each level). Child filters are taken and
// never consulted.
class ref_node_filter : public node_filter_impl {
public:
    explicit ref_node_filter(trevo::node const& element);
    bool use_node(item i, trevo::node n, moment m) override;
    use_window next_use(item i, trevo::node n, moment m) override;

    // The referred filter: kept once resolved; a `never` while the path
    // does not resolve; null when it names no filter element.
    node_filter get_referred_filter();

private:
    // The step into the referred element revisits it (told once).
    bool leads_back(walk_step const& step);
    // The evaluation is past the references it may follow
    // (walk_limits::references; told once an evaluation).
    bool past_bound() const;

    trevo::node own_element;
    trevo::node target; // the referred element, once resolved
    node_filter referred;
    bool cycle_told = false;
};

// <or>: some child uses the node (none without children). next_use: the
// earliest start and the latest end.
class or_node : public node_filter_impl {
public:
    bool use_node(item i, trevo::node n, moment m) override;
    use_window next_use(item i, trevo::node n, moment m) override;
};

// <and>: every child uses the node (also without children). next_use: the
// latest start and the earliest end.
class and_node : public node_filter_impl {
public:
    bool use_node(item i, trevo::node n, moment m) override;
    use_window next_use(item i, trevo::node n, moment m) override;
};

// <not>: the negation of its one child (no node without a child); a
// second child is refused. next_use: the child's window swapped.
class not_node : public node_filter_impl {
public:
    bool use_node(item i, trevo::node n, moment m) override;
    use_window next_use(item i, trevo::node n, moment m) override;
    void add_child(node_filter child) override;
};

} // namespace tollary::schedule
