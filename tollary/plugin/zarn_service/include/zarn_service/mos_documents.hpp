#pragma once

// The MOS documents of the gateway actor, built as pugixml trees and
// written in pugixml's raw form (no declaration, no indentation or line
// breaks, an empty element as "<name />"): the object reply, the pushes,
// and the change announcement. Objects served by the client product are
// parsed (encoding detected from the text) and appended as they are.

#include "zarn_feed/changelog.hpp"

#include "plexogateway/mosbuilder.hpp"

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollary::plugin::quenby {

inline constexpr char const* inject_message_id = "__GATEWAY_INJECT_MESSAGE_ID__";

// The ids of the client product's comma-separated list, in order: fields
// taken as they are, the list ending at a line break or the end of the text
// (or at an unclosed quote, which takes the rest). An empty text, or one
// that begins with a line break, has none.
std::vector<std::string> split_object_ids(std::string const& text);

// The text of the first mos/mosReqObj/objID of the request, names compared
// after any prefix; empty when there is none.
std::string find_request_object_id(pugi::xml_document const& request);

// The document's "mos" element with mosID and ncsID, and messageID (the
// given text, the placeholder when it is empty) for versions from 2.8.1.
pugi::xml_node start_mos_document(pugi::xml_document& doc, std::string const& mos_id, std::string const& ncs_id,
                                  plexogateway::mos_version const& version, std::string const& message_id);

// Parses the text and appends what it holds to `parent`; when it is not
// well-formed, what was read before the error stays.
pugi::xml_parse_result append_parsed(pugi::xml_node parent, std::string_view text);

// The raw form of the whole document.
std::string write_raw(pugi::xml_document const& doc);

// The mosObj reply to a mosReqObj: the header, then the served object.
// Nothing, with `error` holding "While parsing document: " and pugixml's
// description, when the object text is not well-formed.
std::optional<std::string> build_object_reply(std::string const& mos_id, std::string const& ncs_id,
                                              plexogateway::mos_version const& version,
                                              std::string const& message_id, std::string_view object_text,
                                              std::string& error);

// The announcement of one change, before the per-connection texts: "mos"
// with empty mosID and ncsID, then the mosObj: for insert (0) and update
// (1) the served object, its status text "NEW" or "UPDATED"; for delete
// (2) the fixed object of a deleted element. False, with the log text in
// `error` ("While parsing MOS XML: " ...), when the served text is unusable;
// for other operations too ("Unknown changelog operation").
bool build_change_document(pugi::xml_document& doc, changelog_entry const& entry, std::string_view object_text,
                           std::string& error);

// The announcement for one connection: mosID and ncsID set, messageID (the
// placeholder) before mosObj for versions from 2.8.1, written out, and the
// messageID taken out again so the next connection starts from the same
// document.
std::string write_change_for(pugi::xml_document& doc, std::string const& mos_id, std::string const& ncs_id,
                             plexogateway::mos_version const& version);

} // namespace tollary::plugin::quenby
