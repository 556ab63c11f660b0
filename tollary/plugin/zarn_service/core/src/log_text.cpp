#include "log_text.hpp"

namespace tollary::plugin::quenby {

std::string address_for_log(std::string_view text) {
    auto scheme_end = text.find("://");
    std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    auto end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    auto at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string_view::npos || at < start) return std::string(text);
    auto colon = text.find(':', start);
    if (colon == std::string_view::npos || colon > at) return std::string(text);
    return std::string(text.substr(0, colon + 1)) + "<redacted>" + std::string(text.substr(at));
}

std::string address_for_log(kerrow::net::uri const& address) { return address_for_log(address.string()); }

std::string document_for_log(std::string_view text, std::size_t characters) {
    // Counts lead bytes: a continuation byte (10xxxxxx) stays with the
    // character it continues.
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        bool const lead = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        if (lead && seen++ == characters) break;
    }
    std::string out(text.substr(0, end));
    if (end < text.size()) out += "...";
    return out + " (" + std::to_string(text.size()) + " bytes)";
}

} // namespace tollary::plugin::quenby
