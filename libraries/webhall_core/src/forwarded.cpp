#include "webhall_core/forwarded.hpp"

namespace tollary::plugin::webhall {

namespace {

bool is_tchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

class reader {
public:
    explicit reader(std::string_view text) : text_(text) {}
    bool at_end() const { return pos_ >= text_.size(); }
    bool next_is(char c) const { return !at_end() && text_[pos_] == c; }
    void skip() { ++pos_; }
    void skip_ows() {
        while (next_is(' ') || next_is('\t'))
            ++pos_;
    }
    bool token(std::string& out) {
        std::size_t const start = pos_;
        while (!at_end() && is_tchar(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        out.assign(text_.substr(start, pos_ - start));
        return pos_ > start;
    }
    bool quoted(std::string& out) {
        if (!next_is('"'))
            return false;
        ++pos_;
        out.clear();
        while (!at_end()) {
            unsigned char const c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                if (pos_ + 1 >= text_.size())
                    return false;
                unsigned char const n = static_cast<unsigned char>(text_[pos_ + 1]);
                if (!(n == '\t' || n == ' ' || n >= 0x21))
                    return false;
                out += static_cast<char>(n);
                pos_ += 2;
                continue;
            }
            if (!(c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E) ||
                  c >= 0x80))
                return false;
            out += static_cast<char>(c);
            ++pos_;
        }
        return false;
    }
    bool value(std::string& out) { return next_is('"') ? quoted(out) : token(out); }
    // OWS "," OWS, or nothing (position unchanged) when there is no comma.
    bool list_separator() {
        std::size_t const save = pos_;
        skip_ows();
        if (!next_is(',')) {
            pos_ = save;
            return false;
        }
        skip();
        skip_ows();
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool is_scheme(std::string_view text) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !alpha(text.front()))
        return false;
    for (char c : text)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// A proxy's proto that is no scheme would make every link of the reply
// unreadable (and the request's own path with it): it is left out.
bool usable_proto(std::string const& value, char const* field, kerrow::logger_ptr const& logger) {
    if (is_scheme(value))
        return true;
    if (logger)
        logger->log(20, std::string("Error while parsing header '") + field + "': \"" + value +
                            "\" is no URI scheme. Ignoring.\n");
    return false;
}

struct uri_parts {
    std::string scheme = "http";
    std::optional<std::string> authority;
    std::optional<std::string> path;
};

} // namespace

std::optional<std::vector<std::string>> parse_prefix_list(std::string_view text) {
    reader r(text);
    std::vector<std::string> out;
    do {
        std::string v;
        if (!r.value(v))
            return std::nullopt;
        out.push_back(std::move(v));
    } while (r.list_separator());
    if (!r.at_end())
        return std::nullopt;
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_forwarded_list(std::string_view text) {
    reader r(text);
    std::vector<std::pair<std::string, std::string>> out;
    auto pair = [&]() -> bool {
        std::string name, value;
        if (!r.token(name))
            return true; // an empty position
        if (!r.next_is('='))
            return false;
        r.skip();
        if (!r.value(value))
            return false;
        out.emplace_back(std::move(name), std::move(value));
        return true;
    };
    do {
        if (!pair())
            return std::nullopt;
        while (r.next_is(';')) {
            r.skip();
            if (!pair())
                return std::nullopt;
        }
    } while (r.list_separator());
    if (!r.at_end())
        return std::nullopt;
    return out;
}

kerrow::net::URI parse_target(std::string_view target) {
    if (target.empty() || target.front() != '/' || target.size() == 1 || target[1] != '/')
        return kerrow::net::URI(target);
    // An origin-form target beginning with "//" names no authority: one
    // "/" stands for the run (runs of "/" count as one anyway).
    std::size_t const first = target.find_first_not_of('/');
    return kerrow::net::URI("/" + std::string(first == std::string_view::npos ? "" : target.substr(first)));
}

std::string join_path(std::string_view left, std::string_view right) {
    while (!left.empty() && left.back() == '/')
        left.remove_suffix(1);
    while (!right.empty() && right.front() == '/')
        right.remove_prefix(1);
    std::string out(left);
    out += '/';
    out += right;
    return out;
}

kerrow::net::URI compute_base_uri(base_uri_fields const& fields, kerrow::net::URI const& server_uri,
                                  std::optional<kerrow::net::URI> const& rewrite_uri,
                                  kerrow::logger_ptr const& logger) {
    uri_parts u;
    if (fields.host && !fields.host->empty()) {
        u.authority = *fields.host;
    } else {
        kerrow::net::URI const target = parse_target(fields.target);
        u.authority = target.has_authority() ? target.get_authority() : server_uri.get_authority();
    }
    if (fields.x_forwarded_proto && usable_proto(*fields.x_forwarded_proto, "x-forwarded-proto", logger))
        u.scheme = *fields.x_forwarded_proto;
    if (fields.x_forwarded_host)
        u.authority = *fields.x_forwarded_host;
    bool prefix_from_x_forwarded = false;
    for (auto const& field : fields.x_forwarded_prefix) {
        auto values = parse_prefix_list(field);
        if (!values) {
            if (logger)
                logger->log(20, "Error while parsing header 'x-forwarded-prefix'. Ignoring.\n");
            continue;
        }
        if (!u.path)
            u.path = "/";
        for (auto const& v : *values)
            u.path = join_path(*u.path, v);
        prefix_from_x_forwarded = true;
    }
    for (auto const& field : fields.forwarded) {
        auto pairs = parse_forwarded_list(field);
        if (!pairs) {
            if (logger)
                logger->log(20, "Error while parsing header 'forwarded'. Ignoring.\n");
            continue;
        }
        for (auto const& [name, value] : *pairs) {
            if (name == "proto") {
                if (usable_proto(value, "forwarded", logger))
                    u.scheme = value;
            } else if (name == "host") {
                u.authority = value;
            } else if (name == "prefix") {
                if (prefix_from_x_forwarded || !u.path) {
                    u.path = "/";
                    prefix_from_x_forwarded = false;
                }
                u.path = join_path(*u.path, value);
            }
        }
    }
    if (rewrite_uri) {
        if (rewrite_uri->has_scheme())
            u.scheme = rewrite_uri->get_scheme();
        if (rewrite_uri->has_authority())
            u.authority = rewrite_uri->get_authority();
        if (!rewrite_uri->get_path().empty())
            u.path = rewrite_uri->get_path();
    }
    u.path = u.path ? join_path(*u.path, "") : "/";
    return kerrow::net::URI(u.scheme + "://" + u.authority.value_or("") + *u.path);
}

kerrow::net::URI compute_request_uri(std::string const& target_text, kerrow::net::URI const& base_uri) {
    kerrow::net::URI const target = parse_target(target_text);
    std::string const scheme = base_uri.has_scheme() ? base_uri.get_scheme()
                               : target.has_scheme() ? target.get_scheme()
                                                     : "http";
    std::string const authority = base_uri.has_authority() ? base_uri.get_authority() : target.get_authority();
    std::string path = target.get_path();
    if (!base_uri.get_path().empty())
        path = join_path(base_uri.get_path(), path);
    std::string collapsed;
    for (char c : path)
        if (!(c == '/' && !collapsed.empty() && collapsed.back() == '/'))
            collapsed += c;
    if (collapsed.empty())
        collapsed = "/";
    std::string text = scheme + "://" + authority + collapsed;
    if (target.has_query())
        text += "?" + target.get_query();
    return kerrow::net::URI(text);
}

} // namespace tollary::plugin::webhall
