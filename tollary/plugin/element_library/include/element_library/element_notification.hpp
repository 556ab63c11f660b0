#pragma once

// A tree change told to the document's element listeners: what became of
// the element path that the change names.

#include <functional>
#include <string>

#include "trevo/document.hpp"

namespace tollary::plugin {

// Runs `change` (it gives the tree path of the element it changed) and
// tells the document's element_changed_multicaster what became of that
// path: deleted (there before only), modified (before and after) or
// created (after only), each only when `predicate` says so; nothing when
// the path names nothing before and after. Exceptions of `change` pass and
// announce nothing. An empty function is std::bad_function_call. The
// caller holds the document lock.
void change_with_element_notification(trevo::document const& doc, std::function<std::string()> const& change,
                                      std::function<bool()> const& predicate);

// The same for a change of what `path` names before it (a removal of the
// element there): the path looked up before and after, no snapshot of the
// document held across the change, so that a change in a group of many
// children copies none of them (a snapshot makes the change copy the
// group's children after the one it touches, and let go of them after).
void change_with_element_notification(trevo::document const& doc, std::string const& path,
                                      std::function<void()> const& change, std::function<bool()> const& predicate);

} // namespace tollary::plugin
