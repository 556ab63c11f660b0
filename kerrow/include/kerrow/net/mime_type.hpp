#pragma once

// Media types ("type/subtype;name=value") and media ranges that match
// them. Type, subtype and parameter names compare without regard to case
// (they are kept in lower case); parameter values compare exactly.

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kerrow::http {

class mime_type {
public:
    using parameter_list = std::vector<std::pair<std::string, std::string>>;

    mime_type() = default;
    mime_type(std::string type, std::string subtype);

    std::string const& type() const noexcept { return type_; }
    std::string const& subtype() const noexcept { return subtype_; }
    // In the order written.
    parameter_list const& parameters() const noexcept { return parameters_; }
    // A copy with the parameter set (replacing one of the same name).
    mime_type param(std::string name, std::string value) const;
    // The first value of the parameter; "" when absent.
    std::string get_parameter(std::string const& name) const;
    bool empty() const noexcept { return type_.empty(); }

    friend bool operator==(mime_type const&, mime_type const&) = default;

private:
    friend bool parse_mime_type(std::string_view text, mime_type& out);

    std::string type_;
    std::string subtype_;
    parameter_list parameters_;
};

// "type/subtype" and ";name=value" for each parameter; a value that is no
// token is written as a quoted string.
std::ostream& operator<<(std::ostream& out, mime_type const& t);
std::string to_string(mime_type const& t);

// Reads a media type of an HTTP header field: token "/" token, then
// parameters "; name=value" (value a token or a quoted string), white
// space around the separators allowed. True and `out` set when the whole
// text is one; false and `out` unchanged otherwise.
bool parse_mime_type(std::string_view text, mime_type& out);

// A type with subtype, or "*" for any, and required parameter values.
class media_range {
public:
    media_range(std::string type, std::string subtype);
    media_range(std::string type, std::string subtype, mime_type::parameter_list parameters);

    // Type and subtype fall in the range and the type carries every
    // parameter of the range with its value.
    bool match(mime_type const& t) const;

    std::string const& type() const noexcept { return type_; }
    std::string const& subtype() const noexcept { return subtype_; }
    mime_type::parameter_list const& parameters() const noexcept { return parameters_; }

private:
    std::string type_;
    std::string subtype_;
    mime_type::parameter_list parameters_;
};

} // namespace kerrow::http
