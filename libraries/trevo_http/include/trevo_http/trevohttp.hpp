#pragma once

#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "trevo/document.hpp"

namespace tollary {

// Maps tree nodes to the URIs under which the HTTP interface serves them.
// One per document, as its component "trevohttp". The lookup tree holds
// one child element per resource type (found by the type's name) whose
// attribute "id" is the first path segment of that resource's URIs.
//
// Reads the tree: call it under the document lock.
class trevohttp : public kerrow::body, boost::noncopyable {
public:
    trevohttp(trevo::node root, kerrow::net::URI base_uri);
    ~trevohttp() override;

    // Sets a new mapping as the document's component, replacing one set
    // before.
    static void initialize_trevohttp(trevo::document const& doc, trevo::node const& root,
                                     kerrow::net::URI const& base_uri);
    // The document's mapping, or null.
    static trevohttp* get_instance(trevo::document const& doc);

    // The node's URI for the resource type against the base given at
    // initialisation, or against `base_uri`. std::runtime_error when the
    // base has no scheme or authority ("Invalid base URI provided. ..."),
    // the type is unknown ("Invalid resource type '<type>' requested."), or
    // the node does not fit the type ("Invalid default-templates path
    // requested.", "Invalid show node requested.").
    kerrow::net::URI get_uri_for_node(trevo::node const& n, std::string const& resource_type) const;
    kerrow::net::URI get_uri_for_node(trevo::node const& n, std::string const& resource_type,
                                      kerrow::net::URI const& base_uri) const;

private:
    trevo::node root_;
    kerrow::net::URI base_uri_;
};

// The node's URI through its document's mapping; the empty URI when the
// document has none or the mapping refuses the node.
kerrow::net::URI uri_from_node(kerrow::net::URI const& base_uri, std::string const& resource_type,
                               trevo::node const& n);

// The last segment of a show path (the show's GUID); logs to the thread's
// logger context when there is none.
std::string extract_guid_from_show_path(std::string const& path);

// Whether the HTTP interface can serve the path for that kind of resource:
// "element_collection" asks for an element collection, any other kind for
// an entry of the element hierarchy.
bool is_uri_resolvable(trevo::document const& doc, std::string const& kind, std::string const& path,
                       std::shared_ptr<kerrow::logger_base> const& logger);

} // namespace tollary
