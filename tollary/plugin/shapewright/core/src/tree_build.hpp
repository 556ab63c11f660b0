#pragma once

// Small helpers for the elements built as nodes: named elements, text
// entries, element children only, and putting one node in another's place.

#include <string>

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::shapewright {

inline bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

// A detached element; `name` is an identifier, written as the tree spells
// an entry name (nothing for "", "." and "..": the tree then names it
// after its tag when it is inserted).
trevo::node new_element(trevo::document const& doc, std::string const& tag, std::string const& name = "");
// A detached `entry` with that name and the text as its only child.
trevo::node new_text_entry(trevo::document const& doc, std::string const& name, std::string const& text);
// Sets the entry name of an element to the identifier's stored form; an
// identifier that can name no entry leaves the name alone.
void set_entry_name(trevo::node const& element, std::string const& identifier);
// The first element child; null for none.
trevo::node first_element_child(trevo::node const& n);
// `fresh` takes the place of `old` among its siblings; `old` leaves the tree.
void put_in_place_of(trevo::node const& old, trevo::node const& fresh);
// The first child as a text node, made (in front) when the first child is
// none or no text.
trevo::node_impl* leading_text(trevo::node const& element);

} // namespace tollary::plugin::shapewright
