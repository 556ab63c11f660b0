#pragma once

// Database element documents into the tree. Each element is the root
// element of the database's XML for it, stored below the handler's name
// space as a child named by the element id, with the attributes `name`
// (the id) and `payload_uri`. Children named "image" belong to the tree's
// copy: a fresh copy of the element never replaces them.
//
// The namespace root is reached by walking the name space from the root
// element; missing steps are made as `entry` elements with `backing`
// "transient" (never persisted). find_or_create_path, namespace_root and
// merge_element change the tree: the caller holds the document lock.
// place_fetched_element takes it itself. make_payload_uri and
// convert_deprecated_refs work on copies and detached elements, lock-free.

#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "zarn_oci/handler_settings.hpp"

namespace tollary::plugin {

// The node at `path` below the root element ("/"-separated; empty steps
// skipped), made where missing; the root element for an empty path. Null
// when the document has no root element, or when a step meets a node that
// is no element.
trevo::node find_or_create_path(std::string const& path, trevo::document const& doc);

// find_or_create_path of the name space; when that is null, the line
// "dbhandler: Error: failed during async fetch. Unable to find namespace
// root node for namespace: '<ns>'." on the standard error stream.
trevo::node namespace_root(std::string const& name_space, trevo::document const& doc);

// The existing element keeps its children named "image" and loses the
// others; it takes the fresh element's attributes (but its name) and its
// children not named "image", which move. Returns the existing element.
trevo::node merge_element(trevo::node const& existing, trevo::node const& fresh);

// Stores a fetched element (its name already the id text) below the
// namespace root: merged into the child of that name when there is one
// (with a warning on the standard log stream, an empty `status`, and for
// the identifier "element" element_modified of "<ns>/<id>"), else inserted
// as the root's first child. False when nothing was stored (no namespace
// root); the element is then dropped.
bool place_fetched_element(trevo::node const& element, trevo::document const& doc, std::string const& name_space,
                           std::string const& identifier, std::string const& id_text);

// The payload URI of an element: app_server as the authority and
// payload_uri_template (its first "{id}" replaced by the id) as the path,
// scheme "http" unless app_server names one. Empty when either setting is
// empty or missing.
kerrow::net::uri make_payload_uri(settings_map const& settings, std::string const& id_text);

// Old-style template logic: inside a `commands` child whose `version` is 0
// (the default), every `ref` carrying attributes besides its name becomes
// a `deprecated_behavior_for_ref` with the same name, attributes and
// children. A `version` that is no int is logged (level 20) and nothing is
// converted; attributes other than ignore_missing and fallback_ref are
// deprecated use, logged once (level 30). A null element is left alone.
void convert_deprecated_refs(trevo::node const& element, kerrow::logger_ptr const& logger);

} // namespace tollary::plugin
