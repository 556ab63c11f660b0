#pragma once

// The element builder: outside content (payload documents, Atom asset
// entries and feeds) made into detached element nodes of the caller's
// document. The builder never inserts what it builds; it reads the tree
// only to find templates, so callers off the engine thread hold the
// document lock around the payload and feed cases. Outside names are
// written with every "/" as "_SLASH_".

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "element_library/asset_entry.hpp"
#include "element_library/errors.hpp"
#include "kerrow/log/logger.hpp"
#include "morflib/parse_status.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::element_builder {

using util::asset_entry::asset_entry;
using util::asset_entry::asset_feed;

// The builder's marker on groups built from a feed.
inline constexpr char const* CREATED_BY_ELEMENT_BUILDER = "__created_by_element_builder_lib__";
inline constexpr char const* PAYLOAD_MEDIA_TYPE = "application/vnd.morvane.payload+xml";
inline constexpr char const* FEED_MEDIA_TYPE = "application/atom+xml;type=feed";

// -- payload elements and models ------------------------------------------

// "Ok", "Error reading from file/stream", ...; empty for an unknown status.
std::string payload_error_text(morflib::parse_status status);
// The template path a model URL names: below "/models/morf/" the rest from
// its last "/" on; a relative path unchanged; otherwise empty.
std::string model_uri_to_template_path(std::string const& model_url);
// An element made from the template the URL names ("invalid model uri: ",
// "No template for model uri: ").
trevo::node create_element_for_model(trevo::document const& doc, std::string const& model_url);
// The template's element with the payload applied and a last child entry
// "payload_xml" (usage "updating") holding the payload text unchanged.
trevo::node build_payload_element(trevo::document const& doc, std::string const& payload_xml, bool use_model,
                                  kerrow::logger_ptr const& logger);
// Appends <name>text</name>; nothing for an empty text.
void add_text_entry(trevo::node const& parent, std::string const& name, std::string const& text);
// `name` = the identifier with every "/" written "_SLASH_".
void set_element_name(trevo::node const& element, std::string const& identifier);
// The identifier as one entry name for a tree path: "/" written "_SLASH_";
// empty for "." and "..", which would name another node.
std::string entry_name_of_identifier(std::string const& identifier);

// -- Atom entries -----------------------------------------------------------

namespace entry_description {
bool is_video(asset_entry const& e);
bool is_image(asset_entry const& e);
bool is_placeholder(asset_entry const& e);
bool has_payload_content(asset_entry const& e);
bool has_feed_content(asset_entry const& e);
// A category of the maker's types namespace with the term "group".
bool is_group(asset_entry const& e);
} // namespace entry_description

// Video, image, payload content, feed content, group category, placeholder,
// in that order; else "unknown atom entry".
trevo::node build_element(trevo::document const& doc, asset_entry& entry, kerrow::logger_ptr const& logger);
// A group of the feed's entries, marked as the builder's.
trevo::node build_group_element(trevo::document const& doc, asset_feed const& feed,
                                kerrow::logger_ptr const& logger);
// The same a part at a time (a feed of thousands of entries): the group
// without its entries, then the entries' elements appended from `next` on
// until the deadline has passed (one at least; an error worded as above),
// true once all are in, then mark_created_by_element_builder.
trevo::node build_group_head(trevo::document const& doc, asset_feed const& feed);
bool add_group_entries(trevo::document const& doc, trevo::node const& group, asset_feed const& feed,
                       std::size_t& next, std::chrono::steady_clock::time_point deadline,
                       kerrow::logger_ptr const& logger);
trevo::node build_video_entry_element(trevo::document const& doc, asset_entry& entry);
trevo::node build_image_element(trevo::document const& doc, asset_entry const& entry);
trevo::node build_plain_group_element(trevo::document const& doc, asset_entry const& entry);

void set_element_description(trevo::node const& element, asset_entry const& entry);
void set_timing_attributes(trevo::node const& element, asset_entry const& entry);
void set_group_attributes(trevo::node const& element, asset_entry const& entry);
void mark_created_by_element_builder(trevo::node const& element);
bool is_created_by_element_builder(trevo::node const& element);

// The frame rate in general notation: 25, 29.97, 0.5.
std::string rate_text(double rate);
// mark-out minus mark-in when both are numbers, else the video media's
// duration in seconds, else "0".
std::string video_entry_duration_text(asset_entry const& entry);

} // namespace tollary::plugin::element_builder
