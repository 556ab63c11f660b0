#pragma once

#include <string>
#include <string_view>

#include "trevo/node.hpp"
#include "trevo/treeutil/errors.hpp"

namespace tollary::trevo::treeutil {

// Paths are "/"-separated entry names. A leading "/" starts at the root
// element (the document's first child); anything else, the empty path
// included, is relative to the base. Runs of "/" are one separator, "."
// stays and ".." climbs. "#" names the null node and "#document" the
// document node. An entry named with a "/" is spelled "_SLASH_".
//
// Lookups may load content: a missing entry below /logic, /transitions,
// /config, /system or /state is looked for as a tree file
// (tree/<path>.xml beside the executable, else in the product folder), and
// a missing child of a childless element whose "backing" is a file:///
// URL loads that file in place of the element (see treeutil/loaders.hpp).
// So every lookup, like every change, runs under the document lock.

// The entry at `path` from `base`, or the null node (null base, missing
// entry, unresolvable "..", a zero byte in the path). A file that cannot be
// read while loading a backing file is logged at level 20 ("Could not find
// node: ...") and gives the null node. A text node as base throws
// trevo_error, as does a step taken from a text node.
node get_entry(node const& base, std::string const& path);

// As get_entry, but creates missing entries as "entry" elements named by
// their step. The new chain is built detached and attached in one
// insertion at the end, so listeners see a single child_inserted. An empty
// document first gets an unnamed "entry" root element. Gives the null
// node for a null base, an unresolvable "..", a zero byte in the path, and
// a missing step below a node that is not an element. "#" gives a new
// detached "entry" element (with a warning on standard error). Read errors
// of backing files propagate.
node acquire_entry(node const& base, std::string const& path);

// False for the empty path, "#" and paths of free nodes ("/#FREE[...").
bool check_path_to_acquire(std::string const& path);

// The nodes whose replacement would wipe the document: the document node,
// the root element and the root's entry "scheduler" (every handler's
// settings). Whoever replaces or overwrites a node named by outside input
// (an operator's path, a result path, a copy's source) resolves the path
// first and refuses these. False for the null node and detached nodes.
bool is_protected_entry(const_node const& n);

// Every step of `path` resolves through nodes already in memory; loads and
// creates nothing. A null base: true for the empty path, false once there
// is a step; with an absolute path it is refused (false_precondition).
bool exists_in_memory(const_node const& base, std::string const& path);

// The printed path: "#" (null), "#document", "/" (root element), "/a/b".
// Detached subtrees print under "/#FREE[<number>]/<top's name>", the
// number fixed for the top node's life; a text node without parent prints
// "/#FREE/#TEXT".
std::string path(const_node const& n);

// Whether path(n) is `p`; an element below the root is compared step by
// step from its end, without making the text (asked of every entry of a
// feed).
bool has_path(const_node const& n, std::string_view p);

// The node's own step as path() prints it: "#" (null), "/" (root
// element), the entry name; for a node without parent its name, or its
// tag when the name is empty, and "#TEXT" for a text node.
std::string name(const_node const& n);
// The same as name().
std::string name_if_previous_child_didnt_exist(const_node const& n);

// Path of `n` relative to `base`, without leading "/"; empty when n is
// base. Throws trevo_error "treeutil::subpath: element not in subtree of
// base" when base is not n or one of its ancestors.
std::string subpath(const_node const& n, const_node const& base);

// Path of the child of `n` named `step` (it need not exist): "/" for the
// document node, else path(n) + "/" + step (no doubled "/" at the root).
// `n` must not be null (false_precondition).
std::string subentry_path(const_node const& n, std::string const& step);

// The child with that entry name, or the null node (also for a null node).
node find_child_element(node const& n, std::string const& step);

// As find_child_element; a missing child is created as an element whose
// tag is the step and appended. A step that is not a valid tag also
// becomes the child's name, so the next call finds it. `n` must not be
// null (false_precondition).
node acquire_child_element(node const& n, std::string const& step);

} // namespace tollary::trevo::treeutil
