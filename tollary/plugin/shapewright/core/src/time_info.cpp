#include "shapewright/time_info.hpp"

#include <charconv>
#include <cstdint>
#include <iostream>

#include "element_library/video_element.hpp"

namespace tollary::plugin::shapewright {

namespace {

bool is_separator(char c) { return c == ':' || c == '.'; }

// Where a mask letter's field starts in "00:00:00:00"; -1 for no letter.
int field_offset(char letter) {
    switch (letter) {
    case 't': return 0;
    case 'm': return 3;
    case 's': return 6;
    case 'f': return 9;
    default: return -1;
    }
}

} // namespace

std::string pad_to_mask(std::string const& mask, std::string const& value) {
    if (mask.size() > 2 && is_separator(mask[2]) && value.size() > 1 && is_separator(value[1])) return "0" + value;
    return value;
}

bool matches_mask(std::string const& mask, std::string const& value) {
    std::string const padded = pad_to_mask(mask, value);
    if (padded.size() != mask.size()) return false;
    for (std::size_t k = 0; k < mask.size(); ++k)
        if (is_separator(mask[k]) && padded[k] != mask[k]) return false;
    return true;
}

std::string choose_mask(std::string const& masks, std::string const& value) {
    std::size_t start = 0;
    while (start <= masks.size()) {
        std::size_t end = masks.find(',', start);
        if (end == std::string::npos) end = masks.size();
        std::string const mask = masks.substr(start, end - start);
        if (!mask.empty() && matches_mask(mask, value)) return mask;
        start = end + 1;
    }
    std::cerr << "iNews time decoder failed to find matching time code mask. Using default time code mask '"
              << default_timecode_mask << "'.\n";
    return default_timecode_mask;
}

std::string normalise(std::string const& value, std::string const& mask) {
    std::string const padded = pad_to_mask(mask, value);
    if (padded.size() < mask.size()) return std::string();
    std::string result = "00:00:00:00";
    int digits = 0;
    for (std::size_t k = 0; k < mask.size(); ++k) {
        char const m = mask[k];
        char const v = padded[k];
        if (is_separator(m)) {
            digits = 0;
            if (!is_separator(v)) return std::string();
            continue;
        }
        int const offset = field_offset(m);
        if (offset < 0 || v < '0' || v > '9') return std::string();
        result[static_cast<std::size_t>(offset + (digits == 0 ? 0 : 1))] = v;
        ++digits;
    }
    return result;
}

std::string take_duration(std::string const& in, std::string const& out, std::string const& default_duration,
                          int frame_rate) {
    if (in.empty() || out.empty() || frame_rate <= 0) return default_duration;
    std::int64_t const difference =
        parse_time_code(out, frame_rate).count() - parse_time_code(in, frame_rate).count();
    if (difference <= 0) return default_duration;
    double const seconds =
        static_cast<double>(difference / 1000000000) + static_cast<double>(difference % 1000000000) / 1e9;
    char text[32];
    auto const written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::general, 4);
    return std::string(text, written.ptr);
}

decoded_time_info decode_time_info(std::string const& text, std::string const& masks,
                                   std::string const& default_duration, int frame_rate) {
    decoded_time_info info{masks, {}, {}, {}};
    if (text.empty()) return info;
    std::size_t const dash = text.find('-');
    std::string const in_value = text.substr(0, dash);
    std::string const out_value = dash == std::string::npos ? std::string() : text.substr(dash + 1);
    if (!in_value.empty()) info.in = normalise(in_value, choose_mask(masks, in_value));
    if (!out_value.empty()) info.out = normalise(out_value, choose_mask(masks, out_value));
    if (!info.in.empty()) info.duration = take_duration(info.in, info.out, default_duration, frame_rate);
    return info;
}

} // namespace tollary::plugin::shapewright
