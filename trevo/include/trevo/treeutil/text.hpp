#pragma once

#include <string>

#include "trevo/node.hpp"
#include "trevo/treeutil/errors.hpp"

namespace tollary::trevo::treeutil {

// Values live as text children of elements. Two views:
// - simple: the node's text is all its text children joined, whatever
//   elements stand between them; writing leaves one text child or none;
// - runs: a run is a stretch of consecutive text siblings, read as one
//   text and written by giving its first node the whole text and removing
//   the rest of the run, leaving the elements beside it alone.
// Arguments documented as "not null" throw false_precondition when null.

// The values of all text children, in order; empty for a null node.
std::string simple_flatten(const_node const& n);

// simple_flatten(n); when empty, returns `default_text`, first appending a
// text node holding it when n has no children at all. n not null.
std::string acquire_text(node const& n, std::string const& default_text);

// acquire_text(acquire_child_element(n, step), default_text). n not null.
std::string acquire_child_element_text(node const& n, std::string const& step, std::string const& default_text);

// The attribute's value, or `default_value` when it is empty. n not null.
std::string get_attribute(const_node const& n, std::string const& attribute, std::string const& default_value);

// Leaves n with exactly one child, a text node holding `text` (its first
// text child reused, so listeners see a value change), or with no
// children when the text is empty. n not null. The text is moved into
// the tree (a large value is not copied again).
void set_simple_text(node n, std::string text);

// The values of `from` and its following siblings up to, not including,
// `to` (to the last sibling when `to` is never met).
std::string concatenate_text_nodes(const_node const& from, const_node const& to);

// The text of the run starting at n; empty when n is null or not text.
std::string get_concatenated_text(const_node const& n);
// The run at the start of n's children. n not null.
std::string get_text_content(const_node const& n);
// The run right after n. n not null.
std::string get_trailing_text(const_node const& n);

// Writes the run starting at `first` under `parent`: a text `first` gets
// the text and the rest of its run is removed; otherwise (also a null
// `first`, which appends) a new text node is inserted before it.
// The text is moved in when given an rvalue (a long text is not copied).
void set_concatenated_text(node parent, node first, std::string text);
// The run at the start of an element's children. false_precondition
// "parent is not valid" (null), "parent is not an ELEMENT node".
void set_text_content(node const& n, std::string text);
// The run right after n. false_precondition "n is not valid" (null),
// "n.parent() is not valid" (no parent).
void set_trailing_text(node const& n, std::string const& text);

// Sets the "updated" attribute to `text`, or to the current UTC time in
// RFC 3339 form when the text is empty. n not null.
void update_updated_attribute(node const& n, std::string const& text);
// The "updated" attribute, stamped with the current time first when it is
// empty. n not null.
std::string acquire_updated(node const& n);

} // namespace tollary::trevo::treeutil
