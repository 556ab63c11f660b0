#pragma once

// Atom asset entries and feeds of media-asset services, clients and
// newsroom items, read by expanded name into plain records; the choice of a
// media rendition and the clip timing of a video item.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "kerrow/log/logger.hpp"
#include "kerrow_atom/namespace_resolver.hpp"
#include "sequencer/item.hpp"
#include "timecode/timecode.hpp"

namespace tollary::plugin::util::asset_entry {

// The only error the parsing operations raise.
class parse_asset_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct category {
    std::string term;
    std::string label;
    std::string scheme;
};

struct media_content {
    std::string type;
    std::string url;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 25 when the attribute is missing, 0 when it holds no number.
    double frame_rate = 25;
    std::shared_ptr<timecode::location> start;
    std::shared_ptr<timecode::duration> duration;
    bool is_default = false;
};

// Its type contains "video" or ends with "mxf" (case-sensitive).
bool is_video_media(media_content const& m);

// Immutable once made, apart from xml_text.
class asset_entry {
public:
    std::string id;
    std::string self_link;
    std::string title;
    std::string summary;
    std::string derivative_file_name;
    std::string thumbnail_url;
    std::string rotation;
    std::string media;
    std::string content_type;
    std::string content_source;
    std::string content_text;
    std::string start;
    std::string duration;
    std::string mark_in;
    std::string mark_out;
    bool loop = false;
    std::string channel;
    std::string alternative_concept;
    std::string director_duration;
    std::vector<category> categories;
    std::vector<media_content> media_contents;
    // Shared with every entry read from the same document.
    std::shared_ptr<pugi::xml_document> document;
    pugi::xml_node element;
    // The text the entry was parsed from; empty when read from a document.
    std::string source_text;

    // The source text; else the element printed raw after it got the
    // namespace declarations of its ancestors (changes the shared
    // document, once); else empty.
    std::string xml_text();
    // The first default rendition when it is video, else the first video
    // one, else the fallback.
    media_content const& default_media(media_content const& fallback) const;
};

using asset_entry_ptr = std::shared_ptr<asset_entry>;

struct asset_feed {
    std::string id;
    std::string title;
    std::string duration;
    bool loop = false;
    bool videowall = false;
    std::vector<asset_entry_ptr> entries;
};

using asset_feed_ptr = std::shared_ptr<asset_feed>;

struct asset_timing {
    std::shared_ptr<timecode::location> start;
    std::shared_ptr<timecode::location> end;
    double frame_rate = 25;
};

// Malformed XML is logged once at level 30 (unless quiet) and what was
// parsed before the fault is read.
asset_entry_ptr parse_asset_entry(std::string const& text, bool quiet, kerrow::logger_base* logger = nullptr);
// The same, but a text that is not well-formed XML is refused
// (parse_asset_error with the parser's description and where): what a
// client sends is taken whole or not at all.
asset_entry_ptr parse_well_formed_asset_entry(std::string const& text, kerrow::logger_base* logger = nullptr);
// The `atom:id` of the entry the text holds (parsed quietly); empty when
// the text is no Atom entry. The entry's own warnings go to the logger.
std::string id_of_entry_text(std::string const& text, kerrow::logger_base* logger = nullptr);
asset_entry_ptr read_entry_document(std::shared_ptr<pugi::xml_document> const& document,
                                    kerrow::logger_base* logger = nullptr);
asset_entry_ptr make_asset_entry(kerrow::xml::namespace_resolver const& resolver,
                                 std::shared_ptr<pugi::xml_document> const& document, pugi::xml_node element,
                                 std::string const& xml_text, kerrow::logger_base* logger = nullptr);
void read_entry(kerrow::xml::namespace_resolver const& resolver, pugi::xml_node element, asset_entry& fields,
                kerrow::logger_base* logger = nullptr);
asset_feed_ptr parse_asset_feed(std::string const& text, kerrow::logger_base* logger = nullptr);
// The feed held by the first Atom content of an entry document.
asset_feed_ptr parse_feed_in_entry(std::string const& text, kerrow::logger_base* logger = nullptr);
asset_feed_ptr read_feed(kerrow::xml::namespace_resolver const& resolver,
                         std::shared_ptr<pugi::xml_document> const& document, pugi::xml_node element,
                         kerrow::logger_base* logger = nullptr);

// The URL of the narrowest video rendition, preferring the first whose type
// contains `wanted`; empty when there is no video rendition.
std::string choose_media(asset_entry const& entry, std::string const& wanted);
std::string entry_title_or(pugi::xml_node element, std::shared_ptr<pugi::xml_document> const& document,
                           kerrow::xml::namespace_resolver const& resolver, std::string const& xml_text,
                           std::string const& fallback);
// The element's text when it is a decimal number, else empty (logged).
std::string read_decimal(pugi::xml_node element, kerrow::logger_base* logger = nullptr);
// Frame rate 25, nothing else.
media_content const& fallback_media();

// From the entry in the element's "asset_xml" entry, else from its "rate",
// "start" and "end" entries.
asset_timing timing_from_item(schedule::item const& item, kerrow::logger_base* logger = nullptr);

} // namespace tollary::plugin::util::asset_entry
