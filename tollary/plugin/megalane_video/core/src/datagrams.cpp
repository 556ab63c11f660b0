#include "megalane_video/datagrams.hpp"

#include <charconv>

namespace tollary::plugin::megalane_video {

namespace {

constexpr std::string_view white = " \t\n\v\f\r";

std::string_view trim(std::string_view s) {
    auto const b = s.find_first_not_of(white);
    if (b == std::string_view::npos)
        return {};
    auto const e = s.find_last_not_of(white);
    return s.substr(b, e - b + 1);
}

// An optional sign and decimal digits only, within 32 bits.
std::optional<std::int32_t> to_int32(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-')
            return std::nullopt;
    }
    if (s.empty() || s.front() == '+')
        return std::nullopt;
    std::int32_t v = 0;
    auto const [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    return pos;
}

} // namespace

std::optional<megalane_sender> parse_megalane_sender(std::string_view text) {
    constexpr std::size_t word = 8;  // both spellings
    auto at = text.find("MEGALANE");
    if (at == std::string_view::npos)
        at = text.find("Megalane");
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const slash = text.find('/', at);
    megalane_sender out;
    std::string_view id;
    if (slash == std::string_view::npos) {
        id = trim(text.substr(at + word));
    } else {
        id = trim(text.substr(at + word, slash - at - word));
        auto const rest = trim(text.substr(slash + 1));
        if (!rest.empty() && rest.front() == 'A')
            out.channel = subchannel::A;
        else if (!rest.empty() && rest.front() == 'B')
            out.channel = subchannel::B;
    }
    auto const value = to_int32(id);
    if (!value)
        return std::nullopt;
    out.megalane_id = *value;
    return out;
}

std::optional<megalane_message> parse_megalane_message(std::string_view text) {
    if (!text.starts_with("Megalane "))
        return std::nullopt;
    auto const sender = parse_megalane_sender(text);
    if (!sender || sender->channel == subchannel::none)
        return std::nullopt;
    auto const open = text.find('{');
    auto const close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    return megalane_message{sender->megalane_id, sender->channel, std::string(text.substr(open + 1, close - open - 1))};
}

std::optional<std::pair<std::string, std::size_t>> find_braced_value(std::string_view text, std::string_view keyword,
                                                                     std::size_t start) {
    if (keyword.empty())
        return std::nullopt;
    for (auto at = text.find(keyword, start); at != std::string_view::npos; at = text.find(keyword, at + keyword.size())) {
        auto const pos = skip_blanks(text, at + keyword.size());
        if (pos < text.size() && text[pos] == '{') {
            auto const close = text.find('}', pos + 1);
            if (close != std::string_view::npos)
                return std::pair{std::string(text.substr(pos + 1, close - pos - 1)), close};
        }
    }
    return std::nullopt;
}

std::optional<feedback_event> parse_feedback_event(std::string_view text) {
    if (!text.starts_with("EVENT"))
        return std::nullopt;
    auto name = find_braced_value(text, "EVENT", 0);
    if (!name)
        return std::nullopt;
    auto sender_value = find_braced_value(text, "SENDER", name->second);
    if (!sender_value)
        return std::nullopt;
    auto const sender = parse_megalane_sender(sender_value->first);
    if (!sender)
        return std::nullopt;
    feedback_event out{sender->megalane_id, sender->channel, std::move(name->first), {}};
    if (auto params = find_braced_value(text, "PARAMS", sender_value->second))
        out.params = std::move(params->first);
    return out;
}

std::string feedback_event::param(std::string_view key) const {
    std::string const quoted = "\"" + std::string(key) + "\"";
    std::string_view const text = params;
    for (auto at = text.find(quoted); at != std::string_view::npos; at = text.find(quoted, at + quoted.size())) {
        auto pos = skip_blanks(text, at + quoted.size());
        if (pos >= text.size() || text[pos] != '=')
            continue;
        pos = skip_blanks(text, pos + 1);
        if (pos >= text.size() || text[pos] != '"')
            continue;
        auto const close = text.find('"', pos + 1);
        if (close == std::string_view::npos)
            continue;
        return std::string(text.substr(pos + 1, close - pos - 1));
    }
    return {};
}

} // namespace tollary::plugin::megalane_video
