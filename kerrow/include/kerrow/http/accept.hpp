#pragma once

// Content negotiation: Accept fields and the media types resources offer.

#include "kerrow/net/mime_type.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kerrow::http {

// The ranges of an Accept value, highest quality first (equal qualities
// keep their order); ranges with q=0 and unreadable elements are left out.
// The q parameter itself is not kept in the range.
std::vector<media_range> parse_accept_string(std::string_view text);

// The index of the offered type that the most preferred fitting range
// accepts (earlier offers win ties); offered.size() when none fits.
std::size_t choose(std::vector<media_range> const& accepted, std::vector<mime_type> const& offered);

// The range does not ask for the parameter, or asks for that value.
bool check_optional(media_range const& range, std::string const& name, std::string const& value);

// Media types the resources offer.
namespace mime {
extern mime_type const text_html;
extern mime_type const text_plain;
extern mime_type const text_xml;
extern mime_type const application_xml;
extern mime_type const xhtml;
extern mime_type const json;
extern mime_type const atom;
extern mime_type const atom_entry;
extern mime_type const atom_feed;
extern mime_type const atomsvc;
extern mime_type const octet_stream;
extern mime_type const payload;           // application/vnd.morvane.payload+xml
extern mime_type const payload_element;   // ... ;type=element
extern mime_type const atom_insert;       // application/vnd.morvane.atom-insert+xml
extern mime_type const atom_reorder;      // application/vnd.morvane.atom-reorder+xml
extern mime_type const model;             // application/vnd.morvane.model+xml
extern mime_type const element_schedule;  // application/vnd.morvane.element-schedule+xml
extern mime_type const playlistactivation;// application/vnd.morvane.playlistactivation+xml
extern mime_type const nle;               // application/vnd.morvane.nle+xml
extern mime_type const mositem;           // application/vnd.morvane.mositem+xml
extern mime_type const morf_payload_playlist; // payload ;type=playlist
} // namespace mime

// Ranges the resources accept or match against.
namespace media_ranges {
extern media_range const any;
extern media_range const text_html;
extern media_range const xhtml;
extern media_range const atom;
extern media_range const atomsvc;
extern media_range const application_xml;
extern media_range const payload;
extern media_range const morf_payload;          // application/vnd.morvane.payload+xml
extern media_range const morf_payload_playlist; // ... ;type=playlist
extern media_range const atom_entry;            // application/atom+xml;type=entry
extern media_range const atom_feed;             // application/atom+xml;type=feed
extern media_range const atom_insert;
extern media_range const atom_reorder;
extern media_range const nle;
extern media_range const mositem;
extern media_range const scrivel_error;         // application/vnd.morvane.scrivel-error+xml (update service errors)
} // namespace media_ranges

// A media type (not a range) against a range whose parameter `name` is
// optional: the type falls in the range and, when it carries `name`, with
// that value.
bool match_optional(mime_type const& type, media_range const& range, std::string const& name,
                    std::string const& value);

} // namespace kerrow::http
