/*
 * Turns the engine's Clip Status and Clip Loaded texts into message structs and gives positions
 * and durations as timecode text. A status text is first split into a key-to-value map, from which
 * the parser picks its fields; a loaded text is split at blanks and checked part by part. Fields a
 * message cannot do without throw udp_msg_parse_error, while the frame rate and the positions are
 * left unset when missing or malformed. The timecode methods then answer nothing when a value they
 * need is unset or unusable.
 */
#include "plexo_video_core/clip_feedback.hpp"

#include "decimal.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "timecode/errors.hpp"

namespace tollary::plugin::plexo_video_util {

namespace {

// A whole decimal floating-point number (nan and inf words included).
std::optional<float> read_float(std::string_view v) {
    // std::from_chars takes a leading "-" but no "+", so the plus is stripped here. It is
    // remembered because "+-5" would otherwise be read as -5.
    bool plus = false;
    if (!v.empty() && v.front() == '+') {
        plus = true;
        v.remove_prefix(1);
    }
    if (v.empty() || (plus && v.front() == '-'))
        return std::nullopt;
    float f = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), f, std::chars_format::general);
    // An out-of-range number sets ec; trailing text such as "25fps" leaves end short of the last
    // character. Both count as no number.
    if (ec != std::errc{} || end != v.data() + v.size())
        return std::nullopt;
    return f;
}

// One entry per line, split at the first blank, so "file_name my clip.mp4" keeps the blank in its
// value. A line without a blank is stored under itself as both key and value, and a repeated key
// keeps its last value.
class status_fields {
public:
    explicit status_fields(std::string_view text) {
        std::size_t start = 0;
        for (;;) {
            std::size_t nl = text.find('\n', start);
            std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
            std::size_t blank = line.find(' ');
            if (blank == std::string_view::npos)
                fields[std::string(line)] = std::string(line);
            else
                fields[std::string(line.substr(0, blank))] = std::string(line.substr(blank + 1));
            if (nl == std::string_view::npos)
                break;
            start = nl + 1;
        }
    }

    std::string const& text(std::string const& key) const {
        auto it = fields.find(key);
        if (it == fields.end())
            throw udp_msg_parse_error("Could not find field in Clip Status message: " + key);
        return it->second;
    }

    std::int32_t integer(std::string const& key) const {
        std::string const& v = text(key);
        if (auto n = read_int32(v))
            return *n;
        throw bad_value(key, v);
    }

    float real(std::string const& key) const {
        std::string const& v = text(key);
        if (auto f = read_float(v))
            return *f;
        throw bad_value(key, v);
    }

    // A missing field and a malformed one look the same to the caller: both give nothing.
    std::optional<std::int32_t> optional_integer(std::string const& key) const {
        try {
            return integer(key);
        } catch (udp_msg_parse_error const&) {
            return std::nullopt;
        }
    }

private:
    static udp_msg_parse_error bad_value(std::string const& key, std::string const& v) {
        return udp_msg_parse_error("Could not parse field in Clip Status message: " + key + " = " + v);
    }

    std::map<std::string, std::string> fields;
};

// Infinity passes the test for a rate above 0 in parse_clip_status(), so it has to be turned away
// here, before a timecode is computed from it.
bool usable_rate(std::optional<float> const& rate) {
    return rate && std::isfinite(*rate) && *rate > 0;
}

std::optional<std::string> text_or_nothing(std::uint32_t frames, double rate);

} // namespace

clip_status_message parse_clip_status(std::string_view text) {
    status_fields fields(text);
    clip_status_message m;
    m.channel_id = fields.integer("channel_id");
    if (m.channel_id == 0)
        throw udp_msg_parse_error("Unexpected channel ID in Clip Status message: " + fields.text("channel_id"));
    // A bad rate must not cost the whole message: missing, malformed, zero, negative and nan rates
    // leave frame_rate unset, and parsing goes on.
    try {
        float rate = fields.real("frame_rate");
        if (rate > 0)
            m.frame_rate = rate;
    } catch (udp_msg_parse_error const&) {
    }
    m.play_mode = fields.text("play_mode");
    m.file_name = fields.text("file_name");
    m.current_position = fields.optional_integer("current_position");
    m.markin = fields.optional_integer("markin");
    m.markout = fields.optional_integer("markout");
    return m;
}

clip_loaded_message parse_clip_loaded(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        // Each single blank separates, so two in a row produce an empty part and fail the count
        // below. "CLIPLOADED 1 A 0" gives four parts. Even an empty text yields one part, which
        // makes parts[0] valid.
        std::size_t blank = text.find(' ', start);
        parts.push_back(text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos)
            break;
        start = blank + 1;
    }
    std::string const whole(text);
    if (parts[0] != "CLIPLOADED")
        throw udp_msg_parse_error("Clip Loaded message should begin with \"CLIPLOADED\". Message was: " + whole);
    if (parts.size() != 4)
        throw udp_msg_parse_error("Clip Loaded message didn't have four fields. Message was: " + whole);
    clip_loaded_message m;
    auto channel = read_int32(parts[1]);
    if (!channel)
        throw udp_msg_parse_error("Clip Loaded message channel was not a number. Message was: " + whole);
    if (*channel == 0)
        throw udp_msg_parse_error("Clip Loaded message channel cannot be 0. Message was: " + whole);
    m.channel = *channel;
    if (parts[2] != "A" && parts[2] != "P")
        throw udp_msg_parse_error("Clip Loaded message player should be either A or P. Message was: " + whole);
    m.active_player = parts[2] == "A";
    auto mode = read_int32(parts[3]);
    if (!mode)
        throw udp_msg_parse_error("Clip Loaded message play mode was not a number. Message was: " + whole);
    m.play_mode = *mode;
    return m;
}

std::string timecode_text(timecode::location const& location) {
    double const rate = location.get_frequency();
    // The two windows catch 30000/1001 (about 29.970) and 60000/1001 (about 59.940) despite float
    // rounding. Other rates, 30 and 23.976 among them, get non-drop text.
    bool const drop = (rate > 29.96 && rate < 29.98) || (rate > 59.93 && rate < 59.95);
    return drop ? location.df_timecode() : location.ndf_timecode();
}

std::string timecode_text(std::uint32_t frames, double frame_rate) {
    return timecode_text(timecode::location(frames, frame_rate));
}

namespace {

// A rate the timecode library has no text for (beyond 2^32 frames a
// second) gives no text either.
std::optional<std::string> text_or_nothing(std::uint32_t frames, double rate) {
    try {
        return timecode_text(frames, rate);
    } catch (timecode::failed_conversion const&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> clip_status_message::position_timecode() const {
    // The sign is tested before the cast below, which would turn -1 into frame 4294967295.
    if (!current_position || !usable_rate(frame_rate) || *current_position < 0)
        return std::nullopt;
    return text_or_nothing(static_cast<std::uint32_t>(*current_position), *frame_rate);
}

std::optional<std::string> clip_status_message::duration_timecode() const {
    if (!markin || !markout || !usable_rate(frame_rate))
        return std::nullopt;
    // Subtracted in 64 bits because two 32-bit marks can lie further apart than an int32 holds:
    // 2147483647 - (-1) is 2147483648. Marks 100 and 350 give 250 frames, ten seconds at a rate of
    // 25; a mark-out before the mark-in gives nothing.
    std::int64_t const frames = std::int64_t{*markout} - *markin;
    if (frames < 0 || frames > UINT32_MAX)
        return std::nullopt;
    return text_or_nothing(static_cast<std::uint32_t>(frames), *frame_rate);
}

} // namespace tollary::plugin::plexo_video_util
