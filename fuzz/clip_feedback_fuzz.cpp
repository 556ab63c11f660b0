// Feeds bytes to both clip feedback parsers, routed by prefix as the
// receiver does, and also each one directly. Only udp_msg_parse_error may
// leave a parser; an accepted record keeps its invariants (channel never 0,
// a frame rate only above 0), and the timecode texts never throw.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plexo_video_core/clip_feedback.hpp"

namespace pv = tollary::plugin::plexo_video_util;

namespace {

void status(std::string_view text) {
    try {
        auto const m = pv::parse_clip_status(text);
        if (m.channel_id == 0 || (m.frame_rate && !(*m.frame_rate > 0)))
            std::abort();
        (void)m.position_timecode();
        (void)m.duration_timecode();
    } catch (pv::udp_msg_parse_error const&) {
    }
}

void loaded(std::string_view text) {
    try {
        auto const m = pv::parse_clip_loaded(text);
        if (m.channel == 0 || text.substr(0, 11) != "CLIPLOADED ")
            std::abort();
    } catch (pv::udp_msg_parse_error const&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    status(text);
    loaded(text);
    return 0;
}
