#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

namespace kerrow::net {

// A URI reference split into the generic components of RFC 3986: scheme,
// authority, path, query and fragment. Components keep their encoded text;
// a component may be present and empty ("http://h/?" has an empty query).
class URI {
public:
    URI() = default;
    explicit URI(std::string_view text);

    bool has_scheme() const noexcept { return has_scheme_; }
    bool has_authority() const noexcept { return has_authority_; }
    bool has_query() const noexcept { return has_query_; }
    bool has_fragment() const noexcept { return has_fragment_; }

    std::string const& get_scheme() const noexcept { return scheme_; }
    std::string const& get_authority() const noexcept { return authority_; }
    // The authority without user information and port.
    std::string get_host() const;
    // The port text after the host, empty when there is none.
    std::string get_port() const;
    std::string const& get_path() const noexcept { return path_; }
    std::string const& get_query() const noexcept { return query_; }
    std::string const& get_fragment() const noexcept { return fragment_; }

    // Sets the query to an already encoded text.
    URI& query(std::string_view encoded);
    // A copy with `segment` appended to the path, with exactly one "/"
    // between the two; the segment is taken as it is (already encoded).
    URI operator/(std::string_view segment) const;

    std::string string() const;
    bool empty() const noexcept { return string().empty(); }

    friend bool operator==(URI const&, URI const&) = default;

private:
    std::string scheme_;
    std::string authority_;
    std::string path_;
    std::string query_;
    std::string fragment_;
    bool has_scheme_ = false;
    bool has_authority_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;
};

std::ostream& operator<<(std::ostream& out, URI const& u);

// The parameters of a query or form body ("a=1&b=x%20y"), decoded ("+" is a
// blank); a name without "=" has the empty value. Names may repeat.
std::multimap<std::string, std::string> get_query_map(std::string_view query);

} // namespace kerrow::net
