#pragma once

#include <string>

#include "trevo/node.hpp"

namespace tollary::trevo::utils {

// Identifiers are "urn:uuid:" and a UUID in lower-case 8-4-4-4-12 form
// (45 characters in all).

// A new random (version 4) identifier from the kernel's random source.
// Throws boost::uuids::entropy_error when no random bytes can be had.
std::string generate_uuid_urn();

// The name-based (version 5, SHA-1) identifier of `name` in the namespace
// given by the UUID text `uuid` (hex digits in either case, dashes and
// braces optional). Always the same for the same two texts; a namespace
// text that is no UUID throws std::runtime_error "invalid uuid string".
std::string generate_uuid_urn_by_salting_string_with_other_uuid(std::string const& uuid, std::string const& name);

// The node's "atomid" attribute; a new random identifier is stored there
// first when it is empty (a change of the tree: hold the document lock).
std::string acquire_atom_id(node n);

} // namespace tollary::trevo::utils
