#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kerrow::protocols {

// One header line: the name as it was given, and the value.
struct header_field {
    std::string name;
    std::string value;

    friend bool operator==(header_field const&, header_field const&) = default;
};

// Header fields of a mail-style message (HTTP, STOMP). Names compare
// without regard to ASCII case. Fields iterate in name order; fields of
// the same name keep the order they were inserted in, so repeated headers
// (Set-Cookie, Via) survive.
class rfc822_headers {
public:
    using container = std::vector<header_field>;
    using iterator = container::iterator;
    using const_iterator = container::const_iterator;

    rfc822_headers() = default;
    rfc822_headers(std::initializer_list<header_field> fields);

    const_iterator begin() const noexcept { return fields_.begin(); }
    const_iterator end() const noexcept { return fields_.end(); }
    iterator begin() noexcept { return fields_.begin(); }
    iterator end() noexcept { return fields_.end(); }
    std::size_t size() const noexcept { return fields_.size(); }
    bool empty() const noexcept { return fields_.empty(); }

    // Adds a field after those of the same name.
    iterator insert(std::string name, std::string value);
    // Adds a field, or joins the value to the first field of that name
    // with ", " (the list form of RFC 9110).
    void append_value(std::string_view name, std::string_view value);
    // Replaces every field of that name by one.
    void set(std::string name, std::string value);
    // Adds `more` to the value of the field inserted last (a folded line).
    // Returns false when nothing was inserted yet.
    bool append_to_last_value(std::string_view more);

    // The first field of that name, or end().
    iterator find(std::string_view name);
    const_iterator find(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    // The value of the first field of that name, the empty text when absent.
    std::string const& operator[](std::string_view name) const;

    std::size_t erase(std::string_view name);
    void clear() noexcept;

    friend bool operator==(rfc822_headers const& a, rfc822_headers const& b) { return a.fields_ == b.fields_; }

private:
    container fields_;
    std::size_t last_ = npos; // index of the field inserted last
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

// ASCII case-insensitive comparison of header names.
bool header_name_equal(std::string_view a, std::string_view b) noexcept;
bool header_name_less(std::string_view a, std::string_view b) noexcept;

} // namespace kerrow::protocols
