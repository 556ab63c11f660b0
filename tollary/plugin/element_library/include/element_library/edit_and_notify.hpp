#pragma once

// One edit of the tree announced to the document's element-change
// listeners (trevo::element_changed_multicaster) by what it did to the path
// it names. The HTTP interface announces its element edits this way too.

#include <functional>
#include <string>

#include "trevo/document.hpp"

namespace tollary::plugin {

// Runs `edit`, which answers the tree path of the node it worked on, and
// compares that path before and after it: gone since the edit is
// element_deleted, there before and after element_modified, new
// element_created, each reported only when `condition` then answers true;
// a path that names nothing before and after reports nothing (and asks
// `condition` nothing). "Before" is a snapshot of the root element taken
// ahead of the edit. An exception of the edit passes, unreported; an empty
// function is std::bad_function_call. The caller holds the document lock.
void edit_and_notify(trevo::document const& doc, std::function<std::string()> const& edit,
                     std::function<bool()> const& condition);

} // namespace tollary::plugin
