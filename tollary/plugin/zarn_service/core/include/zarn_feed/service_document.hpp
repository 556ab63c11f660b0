#pragma once
// The client product's service document: where its changelog lives, the URI
// templates of one MOS object and of the recently changed elements, and the
// tree paths it serves. Parsed once at start-up; read-only afterwards, so it
// may be shared between threads.

#include "kerrow/net/mime_type.hpp"
#include "kerrow/net/uri.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tollary::plugin::quenby {

class service_document_parse_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A URI template with one placeholder, "{" name "}", and the media type of
// what it addresses.
class service_link {
public:
    // Throws service_document_parse_error "Bad mime type: <type>" when the
    // type is no media type, so a link never holds an unparsed type.
    service_link(std::string name, std::string uri_template, std::string const& type);

    std::string const& name() const noexcept { return name_; }
    std::string const& uri_template() const noexcept { return uri_template_; }
    kerrow::http::mime_type const& type() const noexcept { return type_; }

    // The names the service itself uses: the link's id is its placeholder
    // name ("template" is a keyword, hence template_text).
    std::string const& id() const noexcept { return name_; }
    std::string const& template_text() const noexcept { return uri_template_; }

    // Every "{name}" of the template replaced by the percent-encoded value,
    // parsed as a URI; other text in braces stays. Throws
    // kerrow::net::invalid_port_number_exception for a port that is no
    // number.
    kerrow::net::uri fill_uri_template(std::string_view value) const;

private:
    std::string name_;
    std::string uri_template_;
    kerrow::http::mime_type type_;
};

// The same as link.fill_uri_template(value).
kerrow::net::uri fill_uri_template(service_link const& link, std::string_view value);

// A "resolve" entry with a tree path: the part of the document tree served
// from the link's resource.
class service_collection : public service_link {
public:
    service_collection(service_link link, std::string tree_path, std::string resource);

    // May be empty (the attribute was present without a value).
    std::string const& tree_path() const noexcept { return tree_path_; }
    std::string const& trevo_path() const noexcept { return tree_path_; }
    // Empty when the entry names none.
    std::string const& resource() const noexcept { return resource_; }

private:
    std::string tree_path_;
    std::string resource_;
};

struct service_document {
    // The href of the collection typed "changelog" (the later one wins).
    std::optional<kerrow::net::uri> changelog_collection;
    // Every resolve entry with a tree path, in document order.
    std::vector<service_collection> resolve_entries;
    // The resolve entry "objid" without a tree path: one MOS object.
    std::optional<service_link> objid_link;
    // The Url of rel "changelist", placeholder "days": recently changed
    // elements.
    std::optional<service_link> changelist_link;

    // The names the service itself uses.
    std::optional<kerrow::net::uri> const& changelog_uri() const noexcept { return changelog_collection; }
    std::optional<service_link> const& mos_object_template() const noexcept { return objid_link; }
    std::optional<service_link> const& changelist_template() const noexcept { return changelist_link; }
};

// Throws service_document_parse_error: "Failed to parse service document. "
// "Reason: " and the XML parser's or the URI parser's text, "Empty
// document", or "Bad mime type: " and the type of a link it keeps.
std::shared_ptr<service_document> parse_service_document(std::string_view text);

} // namespace tollary::plugin::quenby
