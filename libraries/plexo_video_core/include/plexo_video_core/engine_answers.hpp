#pragma once

// Readers of render-engine answer texts that the clip players rely on: the
// scene list, the ownership marker in a scene's info text, the peer list and
// the fields of a clip channel's status. They never read past the text and,
// apart from status_field, never fail: an unknown text gives nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollary::plugin::plexo_video_util {

// "SCENE*#" and digits, exactly: a new scene's path.
bool is_scene_path(std::string_view answer);

// The ids ("#" and digits) of the lines of a "SCENE INFO" answer that read
// exactly "#N, <00000000-0000-0000-0000000000000000>, #ref=1" (N without a
// leading zero), in line order.
std::vector<std::string> parse_scene_info(std::string_view answer);

struct owner_marker {
    std::string address;
    std::string port;
};

// "USED BY TOLLARY " + address + " " + port: the marker a scene builder
// writes into the info text of a scene it owns.
std::string owner_marker_text(std::string const& address, std::uint16_t port);
// The whole text must be a marker: an address of digits and dots (possibly
// empty) and a port without a leading zero.
std::optional<owner_marker> parse_owner_marker(std::string_view info_text);

// Whether one line of an "ONAIR GET_PEER_INFO" answer holds both texts
// anywhere (not as whole words: port 80 is found in 8080).
bool peer_info_contains(std::string_view address, std::string_view port, std::string_view peer_info);

// The value after the first "NAME " up to the line end, as a decimal with
// an optional sign, taken modulo 2^32 like the engine's unsigned fields.
// plexo_exception " Missing field 'NAME' in status returned by Plexo Engine
// is invalid" or "Value for field 'NAME' in status returned by Plexo Engine
// is invalid (not unsigned integer)" (also beyond 64 bits).
std::uint32_t status_field(std::string_view answer, std::string const& name);

} // namespace tollary::plugin::plexo_video_util
