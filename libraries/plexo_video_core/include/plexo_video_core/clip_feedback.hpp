#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "timecode/location.hpp"

namespace tollary::plugin::plexo_video_util {

// Raised for every malformed clip feedback datagram; the text says why.
class udp_msg_parse_error : public std::runtime_error {
public:
    explicit udp_msg_parse_error(std::string const& what) : std::runtime_error(what) {}
};

// The engine's report on one clip channel: lines of "key value".
struct clip_status_message {
    std::int32_t channel_id = 0;
    std::string play_mode;
    std::string file_name;
    std::optional<float> frame_rate;  // only when greater than 0
    std::optional<std::int32_t> current_position;
    std::optional<std::int32_t> markin;
    std::optional<std::int32_t> markout;

    // Present when the position and a finite frame rate are, and the
    // position is not negative.
    std::optional<std::string> position_timecode() const;
    // Present when both marks and a finite frame rate are, and markout is
    // not below markin.
    std::optional<std::string> duration_timecode() const;
};

// "CLIPLOADED <channel> <A|P> <play mode>".
struct clip_loaded_message {
    std::int32_t channel = 0;
    std::int32_t play_mode = 0;
    bool active_player = false;
};

clip_status_message parse_clip_status(std::string_view text);
clip_loaded_message parse_clip_loaded(std::string_view text);

// Drop-frame text strictly inside (29.96, 29.98) and (59.93, 59.95),
// non-drop otherwise; the timecode library's errors pass through.
std::string timecode_text(std::uint32_t frames, double frame_rate);
std::string timecode_text(timecode::location const& location);

} // namespace tollary::plugin::plexo_video_util
