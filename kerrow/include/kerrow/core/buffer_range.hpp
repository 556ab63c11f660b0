#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kerrow {

// A read-only view of bytes owned by someone else (a receive buffer, a
// string); valid only as long as that owner keeps the bytes. Parsers hand
// out the parts they find as ranges instead of copies.
class buffer_range {
public:
    using iterator = char const*;

    constexpr buffer_range() noexcept = default;
    constexpr buffer_range(char const* begin, char const* end) noexcept : begin_(begin), end_(end) {}
    constexpr buffer_range(char const* data, std::size_t size) noexcept : begin_(data), end_(data + size) {}
    constexpr buffer_range(std::string_view bytes) noexcept
        : begin_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    constexpr char const* begin() const noexcept { return begin_; }
    constexpr char const* end() const noexcept { return end_; }
    constexpr char const* data() const noexcept { return begin_; }
    constexpr std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
    constexpr bool empty() const noexcept { return begin_ == end_; }
    constexpr std::string_view view() const noexcept { return {begin_, size()}; }
    std::string str() const { return std::string(begin_, size()); }

    friend constexpr bool operator==(buffer_range a, std::string_view b) noexcept { return a.view() == b; }

private:
    char const* begin_ = nullptr;
    char const* end_ = nullptr;
};

} // namespace kerrow
