#pragma once

// Notes a component leaves in an element collection for its users: an
// entry below `errors` and one below `notifications`, each marked with
// who wrote it. Entries are acquired (made as `entry` elements named by
// their step when missing, reused when present); every call overwrites
// the text and attributes it writes, so a note keeps only its latest
// message.
//
// Names are entry names, never path syntax: "." and ".." (which the tree
// takes as no entry name) are refused rather than climbing out of
// `errors` or `notifications`, so what an outside name holds cannot move
// a note elsewhere.

#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin {

// Acquires errors/<path> below the collection node (the path's steps, split
// at "/", each an entry name), sets that entry's text and the attribute
// `description` of its parent. element_collection_not_found for a node
// that is no element (null, the document node) or a step that is empty,
// "." or "..".
void write_error_entry(trevo::node const& collection_node, std::string const& path, std::string const& text,
                       std::string const& description);

// Acquires notifications/<name> below the collection node and sets its
// attribute `description`; acquires its child entry `message`, sets the
// child's attribute `severity` ("error" for 0, "warning" for 1, empty for
// any other value) and its text. element_collection_not_found for a node
// that is no element or a name that is empty, "." or "..".
void write_notification_entry(trevo::node const& collection_node, std::string const& name, int severity,
                              std::string const& description, std::string const& text);

} // namespace tollary::plugin
