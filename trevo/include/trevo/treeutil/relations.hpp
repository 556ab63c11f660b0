#pragma once

#include <boost/function.hpp>

#include "trevo/node.hpp"
#include "trevo/treeutil/errors.hpp"

namespace tollary::trevo::treeutil {

// Relation tests climb parent links only.

// Climbs while the parent exists and is not a document node; returns the
// last node reached (the root element, or the top of a detached subtree).
// A text node that has a parent: trevo_error "trevo: text does not have
// document reference". `n` must not be null (wrong_node_type).
node get_root_of_tree(node const& n);

// Both nodes (not null) lie in the same tree.
bool has_same_root(node const& a, node const& b);

// The child at the 0-based index, text nodes counted; the null node for a
// null node, a negative index or one past the last child.
node get_child_by_index(node const& n, int index);

// The first node, from `n` itself on through its next (previous) siblings,
// that is not a text node; null at the end. Raw node pointers from the
// navigation queries select the overload of their constness.
node get_first_nontext_sibling(node const& n);
const_node get_first_nontext_sibling(const_node const& n);
node get_first_nontext_sibling(node_impl* n);
node get_previous_nontext_sibling(node const& n);
const_node get_previous_nontext_sibling(const_node const& n);
node get_previous_nontext_sibling(node_impl* n);

// `candidate` is a proper ancestor of `n` (false for a null n).
bool is_ancestor(const_node const& n, const_node const& candidate);
// `candidate` is `n` or one of its ancestors; false when either is null.
bool is_parent_of(const_node const& candidate, const_node const& n);

// The node hangs below its own document node. n not null
// (false_precondition); a text node throws trevo_error "trevo: text does
// not have document reference".
bool is_in_main_document(const_node const& n);

// The top of a tree: a document node, the root element below it, or a node
// without parent (the top of a detached subtree). What removes or copies
// whole subtrees refuses these: without them there is no tree, and a copy
// of them is the whole document. False for a null node.
bool is_top_of_tree(const_node const& n);

// Calls `fn` on n, then on every node below it, depth first in document
// order. A child's next sibling is taken after the call on the child
// returns. An empty fn throws boost::bad_function_call before any call;
// n not null (false_precondition).
void execute_on_subtree(node const& n, boost::function<void(node const&)> fn);

} // namespace tollary::trevo::treeutil
