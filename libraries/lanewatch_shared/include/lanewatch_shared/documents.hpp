#pragma once
// The channel-state entry and the profile-state feed, and the STOMP
// destinations /state/channel/P/C and /state/profile/P that address them.

#include "lanewatch_shared/state.hpp"

#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"

#include <optional>
#include <string>

namespace tollary::plugin::lanewatch {

using optional_uri = std::optional<kerrow::net::URI>;

std::string synthesize_destination(destination_components const& d);
// Empty unless the text is one of the two destination shapes.
std::optional<destination_components> analyze_destination(std::string text);

// Absent URIs leave out what needs them.
void write_lanewatch_entry(kerrow::xml::xml_ostream_base& out, std::string const& profile, std::string const& channel,
                           lanewatch const& channel_state, optional_uri const& base_uri,
                           optional_uri const& stomp_uri, optional_uri const& stomp_ws_uri);

void write_profile_state_feed(kerrow::xml::xml_ostream_base& out, std::string const& profile,
                              std::string const& feed_id, profile_state const* profile_state_ref,
                              optional_uri const& base_uri, optional_uri const& stomp_uri,
                              optional_uri const& stomp_ws_uri);

// The namespace UUID the callers derive the feed id from.
std::string get_uuid_salt();

} // namespace tollary::plugin::lanewatch
