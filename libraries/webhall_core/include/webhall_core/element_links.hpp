#pragma once

// What an element entry takes from its element's kind: the content hash of
// a graphic element's fields, its master template path, the link block
// (edit-media, alternate, self, edit) and the element resource URI of an
// entry URI.

#include "element_library/generic_element.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/node_data.hpp"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace tollary::plugin::webhall {

// crc32_of_values of the top-level field values of a graphic element's
// "data" ("0" without one); empty for other kinds. References are followed.
std::string generate_etag_hash(generic_element& element);
// What generate_etag_hash hashes, taken under the document lock and hashed
// later on any thread: the texts of the tree shared as they are now (not
// copied; a later change to the tree leaves them as they were), an XML
// field as its text.
class etag_hash_parts {
public:
    // generate_etag_hash's text as the element was when the parts were taken.
    std::string hash() const;
    // The bytes to hash.
    std::size_t size() const noexcept { return size_; }

private:
    friend etag_hash_parts share_etag_hash_parts(generic_element& element);
    std::vector<std::variant<std::string, trevo::const_node_data_ptr>> parts_;
    std::size_t size_ = 0;
    bool graphic_ = false;
};
// Under the document lock.
etag_hash_parts share_etag_hash_parts(generic_element& element);
// The graphic element's master template path; empty for other kinds and
// when the element has none.
std::string find_master_template_path(generic_element& element);

// U is an element collection entry URI (base/element_collection/<path>);
// the self and edit links take its text.
void write_self_link(kerrow::xml::xml_ostream_base& out, std::string const& entry_href);
void write_edit_link(kerrow::xml::xml_ostream_base& out, std::string const& entry_href);
// The edit-media link (to the element resource) and the alternate link
// (U/): the payload types for graphic elements, the feed type for
// videowall, composite and video elements, nothing for the rest.
void write_media_links(generic_element& element, kerrow::xml::xml_ostream_base& out,
                       kerrow::net::URI const& entry_uri);

// The URI with its path "/element_collection/x" made "/element/x" (any
// other path p: "/element/p"; none: "/element/").
kerrow::net::URI element_resource_uri(kerrow::net::URI const& entry_uri);
// The URI with another path; scheme, authority, query and fragment kept.
kerrow::net::URI with_path(kerrow::net::URI const& uri, std::string const& path);

} // namespace tollary::plugin::webhall
