/*
 * Recognises and takes apart the engine's text answers: scene paths, scene lists, owner markers,
 * peer lists and status fields. The list readers walk the answer line by line through one helper,
 * and the number checks are shared too. Unrecognised text gives false, an empty list or nothing,
 * except in status_field(), which throws plexo_exception.
 */
#include "plexo_video_core/engine_answers.hpp"

#include <charconv>

#include "plexo_engine/plexo_exception.hpp"

namespace tollary::plugin::plexo_video_util {

namespace {

// Calls f with each line until it returns false. Empty text counts as one empty line, and a final
// newline is followed by an empty line as well, so f must cope with those.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (true) {
        std::size_t const end = text.find('\n', start);
        if (!f(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return;
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

// True for an empty text, so callers check the length themselves.
bool all_digits(std::string_view t) {
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Digits without a leading zero, at least one.
bool plain_number(std::string_view t) { return !t.empty() && t.front() != '0' && all_digits(t); }

} // namespace

// Needs at least one digit after the prefix: "SCENE*#12" passes, "SCENE*#" does not. Leading zeros
// are accepted here, unlike in parse_scene_info().
bool is_scene_path(std::string_view answer) {
    constexpr std::string_view prefix = "SCENE*#";
    return answer.size() > prefix.size() && answer.substr(0, prefix.size()) == prefix &&
           all_digits(answer.substr(prefix.size()));
}

std::vector<std::string> parse_scene_info(std::string_view answer) {
    constexpr std::string_view tail = ", <00000000-0000-0000-0000000000000000>, #ref=1";
    std::vector<std::string> ids;
    for_each_line(answer, [&](std::string_view line) {
        // The size test leaves room for "#" and at least one digit before the tail, which keeps
        // the substr() arithmetic from wrapping. A line of "#42" plus the tail yields "#42", with
        // the "#" kept.
        if (line.size() > tail.size() + 1 && line.front() == '#' && line.substr(line.size() - tail.size()) == tail &&
            plain_number(line.substr(1, line.size() - tail.size() - 1)))
            ids.emplace_back(line.substr(0, line.size() - tail.size()));
        return true;
    });
    return ids;
}

// parse_owner_marker() reads this text back, so wording and blanks must change in both places
// together.
std::string owner_marker_text(std::string const& address, std::uint16_t port) {
    return "USED BY TOLLARY " + address + " " + std::to_string(port);
}

std::optional<owner_marker> parse_owner_marker(std::string_view info_text) {
    constexpr std::string_view prefix = "USED BY TOLLARY ";
    if (info_text.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view const rest = info_text.substr(prefix.size());
    std::size_t const blank = rest.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    std::string_view const address = rest.substr(0, blank);
    std::string_view const port = rest.substr(blank + 1);
    // Digits and dots are accepted, so a marker with a host name gives nothing. A further blank
    // would end up in the port and fail there.
    for (char c : address)
        if (c != '.' && (c < '0' || c > '9'))
            return std::nullopt;
    if (!plain_number(port))
        return std::nullopt;
    return owner_marker{std::string(address), std::string(port)};
}

bool peer_info_contains(std::string_view address, std::string_view port, std::string_view peer_info) {
    bool found = false;
    for_each_line(peer_info, [&](std::string_view line) {
        found = line.find(address) != std::string_view::npos && line.find(port) != std::string_view::npos;
        // Stops at the first hit, since the next line would overwrite found. Address and port have
        // to occur in the same line.
        return !found;
    });
    return found;
}

std::uint32_t status_field(std::string_view answer, std::string const& name) {
    std::string const key = name + " ";
    std::size_t const at = answer.find(key);
    if (at == std::string_view::npos)
        throw plexo_engine::plexo_exception(" Missing field '" + name + "' in status returned by Plexo Engine is invalid");
    std::size_t const from = at + key.size();
    std::size_t const end = answer.find('\n', from);
    std::string_view value = answer.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    // The sign is taken off by hand because from_chars refuses one for unsigned types; a second
    // sign therefore makes the value invalid.
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    std::uint64_t n = 0;
    auto const [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
        throw plexo_engine::plexo_exception("Value for field '" + name +
                                            "' in status returned by Plexo Engine is invalid (not unsigned integer)");
    // The result is taken modulo 2^32, so "-1" gives 4294967295. A number too large for 64 bits
    // has already thrown.
    std::uint32_t const low = static_cast<std::uint32_t>(n);
    return negative ? static_cast<std::uint32_t>(0u - low) : low;
}

} // namespace tollary::plugin::plexo_video_util
