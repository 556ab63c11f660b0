/*
 * Finds the password by plain text search, without parsing the address, so malformed text is
 * accepted and comes back unchanged when no match is found.
 */
#include "log_text.hpp"

namespace tollary::plugin::quenby {

std::string address_for_log(std::string_view text) {
    auto scheme_end = text.find("://");
    std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    auto end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    // The last '@' counts, so in u:a@b@host the whole a@b is replaced.
    auto at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string_view::npos || at < start) return std::string(text);
    auto colon = text.find(':', start);
    // In user@host:80 the first colon follows the '@', so nothing is replaced.
    if (colon == std::string_view::npos || colon > at) return std::string(text);
    return std::string(text.substr(0, colon + 1)) + "<redacted>" + std::string(text.substr(at));
}

std::string address_for_log(kerrow::net::uri const& address) { return address_for_log(address.string()); }

} // namespace tollary::plugin::quenby
