#include "kerrow/http/accept.hpp"

#include <algorithm>
#include <charconv>

namespace kerrow::http {

namespace {

// Splits at commas outside quoted strings.
std::vector<std::string_view> elements(std::string_view text) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(text.substr(start));
    return out;
}

// q in thousandths; -1 when it is no qvalue.
int quality(std::string const& text) {
    if (text.empty() || text.size() > 5)
        return -1;
    if (text[0] == '1') {
        for (std::size_t i = 1; i < text.size(); ++i)
            if ((i == 1 && text[i] != '.') || (i > 1 && text[i] != '0'))
                return -1;
        return 1000;
    }
    if (text[0] != '0')
        return -1;
    if (text.size() == 1)
        return 0;
    if (text[1] != '.')
        return -1;
    int q = 0, scale = 100;
    for (std::size_t i = 2; i < text.size(); ++i, scale /= 10) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        q += (text[i] - '0') * scale;
    }
    return q;
}

} // namespace

std::vector<media_range> parse_accept_string(std::string_view text) {
    struct ranked {
        int q;
        media_range range;
    };
    std::vector<ranked> found;
    for (std::string_view element : elements(text)) {
        mime_type t;
        if (!parse_mime_type(element, t))
            continue;
        int q = 1000;
        mime_type::parameter_list params;
        bool after_q = false;
        for (auto const& [name, value] : t.parameters()) {
            if (after_q)
                continue; // accept-ext
            if (name == "q") {
                q = quality(value);
                after_q = true;
            } else {
                params.emplace_back(name, value);
            }
        }
        if (q <= 0)
            continue;
        found.push_back({q, media_range(t.type(), t.subtype(), std::move(params))});
    }
    std::stable_sort(found.begin(), found.end(), [](ranked const& a, ranked const& b) { return a.q > b.q; });
    std::vector<media_range> out;
    out.reserve(found.size());
    for (auto& r : found)
        out.push_back(std::move(r.range));
    return out;
}

std::size_t choose(std::vector<media_range> const& accepted, std::vector<mime_type> const& offered) {
    for (auto const& range : accepted)
        for (std::size_t i = 0; i < offered.size(); ++i)
            if (range.match(offered[i]))
                return i;
    return offered.size();
}

bool check_optional(media_range const& range, std::string const& name, std::string const& value) {
    for (auto const& [n, v] : range.parameters())
        if (n == name)
            return v == value;
    return true;
}

namespace {
mime_type vendor(std::string subtype) { return mime_type("application", "vnd.morvane." + std::move(subtype)); }
} // namespace

namespace mime {
mime_type const text_html("text", "html");
mime_type const text_plain("text", "plain");
mime_type const text_xml("text", "xml");
mime_type const application_xml("application", "xml");
mime_type const xhtml("application", "xhtml+xml");
mime_type const json("application", "json");
mime_type const atom("application", "atom+xml");
mime_type const atom_entry = mime_type("application", "atom+xml").param("type", "entry");
mime_type const atom_feed = mime_type("application", "atom+xml").param("type", "feed");
mime_type const atomsvc("application", "atomsvc+xml");
mime_type const octet_stream("application", "octet-stream");
mime_type const payload = vendor("payload+xml");
mime_type const payload_element = vendor("payload+xml").param("type", "element");
mime_type const atom_insert = vendor("atom-insert+xml");
mime_type const atom_reorder = vendor("atom-reorder+xml");
mime_type const model = vendor("model+xml");
mime_type const element_schedule = vendor("element-schedule+xml");
mime_type const playlistactivation = vendor("playlistactivation+xml");
mime_type const nle = vendor("nle+xml");
mime_type const mositem = vendor("mositem+xml");
mime_type const morf_payload_playlist = vendor("payload+xml").param("type", "playlist");
} // namespace mime

namespace media_ranges {
media_range const any("*", "*");
media_range const text_html("text", "html");
media_range const xhtml("application", "xhtml+xml");
media_range const atom("application", "atom+xml");
media_range const atomsvc("application", "atomsvc+xml");
media_range const application_xml("application", "xml");
media_range const payload("application", "vnd.morvane.payload+xml");
media_range const morf_payload("application", "vnd.morvane.payload+xml");
media_range const morf_payload_playlist("application", "vnd.morvane.payload+xml", {{"type", "playlist"}});
media_range const atom_entry("application", "atom+xml", {{"type", "entry"}});
media_range const atom_feed("application", "atom+xml", {{"type", "feed"}});
media_range const atom_insert("application", "vnd.morvane.atom-insert+xml");
media_range const atom_reorder("application", "vnd.morvane.atom-reorder+xml");
media_range const nle("application", "vnd.morvane.nle+xml");
media_range const mositem("application", "vnd.morvane.mositem+xml");
media_range const scrivel_error("application", "vnd.morvane.scrivel-error+xml");
} // namespace media_ranges

bool match_optional(mime_type const& type, media_range const& range, std::string const& name,
                    std::string const& value) {
    if (!range.match(type))
        return false;
    for (auto const& [n, v] : type.parameters())
        if (n == name)
            return v == value;
    return true;
}

} // namespace kerrow::http
