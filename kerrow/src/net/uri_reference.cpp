/*
 * Splits a URI reference, absolute or relative, into its five components without decoding them,
 * and joins them again. The has_ flags tell an empty component from an absent one, so a trailing
 * "?" or "#" survives the round trip. Host and port are not stored but cut from the authority on
 * request, and get_query_map does the decoding of a query.
 */
#include "kerrow/net/uri_reference.hpp"

#include <ostream>

#include "kerrow/net/percent_encoding.hpp"

namespace kerrow::net {

// The split of RFC 3986, appendix B:
// ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
URI::URI(std::string_view text) {
    auto scheme_end = text.find_first_of(":/?#");
    // The colon must come before any slash, question mark or hash: "a/b:c" is all path, while
    // "h:80" has the scheme "h" and the path "80".
    if (scheme_end != std::string_view::npos && scheme_end > 0 && text[scheme_end] == ':') {
        scheme_ = std::string(text.substr(0, scheme_end));
        has_scheme_ = true;
        text.remove_prefix(scheme_end + 1);
    }
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        auto end = text.find_first_of("/?#");
        authority_ = std::string(text.substr(0, end));
        has_authority_ = true;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    auto path_end = text.find_first_of("?#");
    path_ = std::string(text.substr(0, path_end));
    text.remove_prefix(path_end == std::string_view::npos ? text.size() : path_end);
    if (!text.empty() && text.front() == '?') {
        auto end = text.find('#');
        // The length leaves out the question mark: in "?a=1#f" the hash is at 4, so 3 characters
        // from position 1 give "a=1".
        query_ = std::string(text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
        has_query_ = true;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    if (!text.empty() && text.front() == '#') {
        fragment_ = std::string(text.substr(1));
        has_fragment_ = true;
    }
}

namespace {
// Start of the host inside an authority, past any user information.
std::string_view host_and_port(std::string_view authority) {
    auto at = authority.rfind('@');
    return at == std::string_view::npos ? authority : authority.substr(at + 1);
}
std::size_t port_colon(std::string_view hp) {
    std::size_t from = 0;
    if (!hp.empty() && hp.front() == '[') {
        // Starting at the closing bracket skips the colons of an IPv6 literal: "[::1]:80" splits
        // at the last colon.
        from = hp.find(']');
        if (from == std::string_view::npos) return std::string_view::npos;
    }
    return hp.find(':', from);
}
} // namespace

std::string URI::get_host() const {
    auto hp = host_and_port(authority_);
    // Without a port the position is npos and the whole rest is the host. Brackets are kept.
    return std::string(hp.substr(0, port_colon(hp)));
}

std::string URI::get_port() const {
    auto hp = host_and_port(authority_);
    auto colon = port_colon(hp);
    // Empty both without a colon and with nothing after it; the text is not checked for digits.
    return colon == std::string_view::npos ? std::string() : std::string(hp.substr(colon + 1));
}

URI& URI::query(std::string_view encoded) {
    // Stored as given, without the leading question mark; encoding is up to the caller.
    query_ = std::string(encoded);
    has_query_ = true;
    return *this;
}

URI URI::operator/(std::string_view segment) const {
    URI result = *this;
    // Exactly one slash is put at the joint: "/a" and "b", or "/a/" and "/b", both give "/a/b". An
    // empty segment adds a trailing slash to "/a". The query and fragment of the original are
    // kept.
    bool ends = !result.path_.empty() && result.path_.back() == '/';
    bool starts = !segment.empty() && segment.front() == '/';
    if (ends && starts)
        segment.remove_prefix(1);
    else if (!ends && !starts)
        result.path_ += '/';
    result.path_ += segment;
    return result;
}

std::string URI::string() const {
    std::string text;
    if (has_scheme_) {
        text += scheme_;
        text += ':';
    }
    if (has_authority_) {
        text += "//";
        text += authority_;
    }
    text += path_;
    if (has_query_) {
        text += '?';
        text += query_;
    }
    if (has_fragment_) {
        text += '#';
        text += fragment_;
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, URI const& u) { return out << u.string(); }

std::multimap<std::string, std::string> get_query_map(std::string_view query) {
    std::multimap<std::string, std::string> params;
    auto decode = [](std::string_view part) {
        std::string text(part);
        for (char& c : text)
            if (c == '+') c = ' ';
        return pct_decode(text);
    };
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        if (pair.empty()) continue;
        // Only the first equals sign separates: "a=1=2" gives "a" the value "1=2". A name without
        // one gets an empty value, and repeated names all stay in the multimap.
        auto eq = pair.find('=');
        if (eq == std::string_view::npos)
            params.emplace(decode(pair), std::string());
        else
            params.emplace(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
    }
    return params;
}

} // namespace kerrow::net
