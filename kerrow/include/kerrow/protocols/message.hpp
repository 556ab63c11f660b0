#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kerrow {

// One outgoing line of fields. Field 0 is the id (a command's id for a
// reply, "*" for an event). text() is the encoded line without its line end;
// the writer appends CR LF.
class message {
public:
    message() = default;
    explicit message(std::string_view id) { start(id); }

    // Begins the line anew with `id` as field 0.
    message& start(std::string_view id);
    // Appends one field.
    message& add_field(std::string_view field);
    message& operator()(std::string_view field) { return add_field(field); }
    // Room for a line of `bytes` in all (a long one then grows no more).
    message& reserve(std::size_t bytes) {
        text_.reserve(bytes);
        return *this;
    }

    std::string const& text() const& noexcept { return text_; }
    // The line's text taken out of a message that is done with.
    std::string text() && noexcept { return std::move(text_); }
    std::size_t field_count() const noexcept { return fields_; }

private:
    std::string text_;
    std::size_t fields_ = 0;
};

} // namespace kerrow
