#pragma once
// Payload and model documents of elements, rewritten to one prefix
// vocabulary (atom, plexo, xml, bgfx; others "unknown3" onward) and cut to
// the fields the model defines. The tree's cached parse is never changed:
// normalisation works on a copy.

#include <pugixml.hpp>

#include <memory>

namespace tollary::plugin::lanewatch {

// A copy whose element and attribute names carry the vocabulary's prefixes
// and whose root element holds every declaration; a prefix that nothing
// declares is dropped.
std::unique_ptr<pugi::xml_document> normalize_namespace_prefixes(pugi::xml_document const& document);

// Removes the payload's `plexo:field` children (direct ones) whose `name`
// the model's `plexo:model/plexo:schema/plexo:fielddef` do not define.
void prune_payload_fields(pugi::xml_document const& model, pugi::xml_document& payload);

} // namespace tollary::plugin::lanewatch
