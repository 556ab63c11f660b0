#include "kerrow/net/mime_type.hpp"

#include <algorithm>
#include <ostream>

namespace kerrow::http {

namespace {

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds the two ASCII cases: 'A' (0x41) becomes 'a' (0x61). The neighbours
    // stay out, '@' giving 0x60 and '[' giving 0x7B, and so do bytes from 0x80 up.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

std::string lower(std::string s) {
    // ASCII letters only, whatever the locale, so bytes of multi-byte characters pass unchanged.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A cursor over the text being parsed.
class reader {
public:
    explicit reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    bool next_is(char c) const { return !at_end() && text_[pos_] == c; }
    // Has no bounds check, and at_end() tests for equality, so a step past the end would never be
    // noticed. Call it only after next_is() has answered true.
    void skip() { ++pos_; }
    void skip_ows() {
        while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    std::string_view token() {
        std::size_t const start = pos_;
        while (!at_end() && is_token_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // After the opening quote; false for a string that does not end.
    bool quoted_rest(std::string& value) {
        // The value is appended without its quotes and escapes: a\"b followed by a quote gives
        // a"b. Control characters other than tab are refused, escaped or not; bytes from 0x80 up
        // are accepted.
        while (!at_end()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return true;
            if (c == '\\') {
                if (at_end()) return false;
                c = static_cast<unsigned char>(text_[pos_++]);
                if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
            } else if (c != '\t' && (c < 0x20 || c == 0x7F)) {
                return false;
            }
            value += static_cast<char>(c);
        }
        return false;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A later value replaces an earlier one in place, so names stay unique and keep their order. The
// name must already be in lower case.
void set_parameter(mime_type::parameter_list& list, std::string name, std::string value) {
    for (auto& p : list) {
        if (p.first == name) {
            p.second = std::move(value);
            return;
        }
    }
    list.emplace_back(std::move(name), std::move(value));
}

// The wildcard works on the range's side only; a "*" in the value is an ordinary string.
bool range_part_matches(std::string const& range, std::string const& value) { return range == "*" || range == value; }

} // namespace

mime_type::mime_type(std::string type, std::string subtype)
    : type_(lower(std::move(type))), subtype_(lower(std::move(subtype))) {}

mime_type mime_type::param(std::string name, std::string value) const {
    // Works on a copy, so the object itself stays as it was and calls can be chained.
    mime_type copy = *this;
    set_parameter(copy.parameters_, lower(std::move(name)), std::move(value));
    return copy;
}

std::string mime_type::get_parameter(std::string const& name) const {
    std::string const key = lower(name);
    for (auto const& [n, v] : parameters_)
        if (n == key) return v;
    // An absent parameter and one with an empty value look the same to the caller.
    return std::string();
}

std::string to_string(mime_type const& t) {
    // Built as a string: a feed writes several media types per entry.
    std::string out = t.type();
    out += '/';
    out += t.subtype();
    for (auto const& [name, value] : t.parameters()) {
        out += ';';
        out += name;
        out += '=';
        // An empty value is no token either and is written as "". Inside the quotes only the quote
        // and the backslash need escaping.
        if (is_token(value)) {
            out += value;
            continue;
        }
        out += '"';
        for (char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, mime_type const& t) { return out << to_string(t); }

bool parse_mime_type(std::string_view text, mime_type& out) {
    reader r(text);
    r.skip_ows();
    std::string_view const type = r.token();
    if (type.empty() || !r.next_is('/')) return false;
    r.skip();
    std::string_view const subtype = r.token();
    if (subtype.empty()) return false;
    // The constructor puts both parts in lower case; they are known to be non-empty tokens here.
    mime_type result{std::string(type), std::string(subtype)};
    r.skip_ows();
    while (!r.at_end()) {
        if (!r.next_is(';')) return false;
        r.skip();
        r.skip_ows();
        // An empty parameter (";;" or a trailing ";") is allowed.
        if (r.at_end() || r.next_is(';')) continue;
        std::string_view const name = r.token();
        if (name.empty() || !r.next_is('=')) return false;
        r.skip();
        std::string value;
        if (r.next_is('"')) {
            r.skip();
            if (!r.quoted_rest(value)) return false;
        } else {
            std::string_view const v = r.token();
            if (v.empty()) return false;
            value = std::string(v);
        }
        // The first of two equal names counts.
        std::string key = lower(std::string(name));
        // Unlike set_parameter, which lets the last value win: "a/b;x=1;X=2" keeps x=1.
        if (std::none_of(result.parameters_.begin(), result.parameters_.end(),
                         [&](auto const& p) { return p.first == key; }))
            result.parameters_.emplace_back(std::move(key), std::move(value));
        r.skip_ows();
    }
    // Reached only when the whole text was read, so a failed parse leaves the caller's object
    // untouched.
    out = std::move(result);
    return true;
}

media_range::media_range(std::string type, std::string subtype)
    : type_(lower(std::move(type))), subtype_(lower(std::move(subtype))) {}

media_range::media_range(std::string type, std::string subtype, mime_type::parameter_list parameters)
    : media_range(std::move(type), std::move(subtype)) {
    // Of two names that differ only in case, the later value counts.
    for (auto& [name, value] : parameters) set_parameter(parameters_, lower(std::move(name)), std::move(value));
}

bool media_range::match(mime_type const& t) const {
    if (!range_part_matches(type_, t.type()) || !range_part_matches(subtype_, t.subtype())) return false;
    // Each parameter of the range must be present with an equal value; further parameters of the
    // type are ignored. A range without parameters therefore matches "text/html;charset=utf-8" as
    // well as "text/html".
    for (auto const& [name, value] : parameters_) {
        bool found = false;
        for (auto const& [n, v] : t.parameters())
            if (n == name) {
                found = v == value;
                break;
            }
        if (!found) return false;
    }
    return true;
}

} // namespace kerrow::http
