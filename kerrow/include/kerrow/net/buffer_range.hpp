#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kerrow {

// A view of bytes inside some buffer that outlives it; parsers hand out
// the parts they find as ranges instead of copies.
class buffer_range {
public:
    using iterator = char const*;

    constexpr buffer_range() noexcept = default;
    constexpr buffer_range(char const* first, char const* last) noexcept : first_(first), last_(last) {}
    constexpr buffer_range(std::string_view text) noexcept : first_(text.data()), last_(text.data() + text.size()) {}

    constexpr char const* begin() const noexcept { return first_; }
    constexpr char const* end() const noexcept { return last_; }
    constexpr std::size_t size() const noexcept { return static_cast<std::size_t>(last_ - first_); }
    constexpr bool empty() const noexcept { return first_ == last_; }
    constexpr std::string_view view() const noexcept { return std::string_view(first_, size()); }
    std::string str() const { return std::string(first_, last_); }

    friend constexpr bool operator==(buffer_range a, std::string_view b) noexcept { return a.view() == b; }

private:
    char const* first_ = nullptr;
    char const* last_ = nullptr;
};

} // namespace kerrow
