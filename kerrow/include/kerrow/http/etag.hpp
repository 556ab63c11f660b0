#pragma once

// Entity tags and the If-Match / If-None-Match preconditions.

#include <string>
#include <string_view>

namespace kerrow::http {

class etag {
public:
    // The opaque text, without quotes; "" makes an invalid tag.
    explicit etag(std::string text) : text_(std::move(text)) {}
    bool valid() const noexcept { return !text_.empty(); }
    std::string const& text() const noexcept { return text_; }
    // The field value: the text in double quotes.
    std::string str() const;
    // If-Match: an empty field passes; "*" passes a valid tag; else the
    // list must hold this tag (strong comparison: weak tags never match).
    bool if_match_ok(std::string_view field) const;
    // If-None-Match: an empty field passes; "*" fails a valid tag; else
    // the list must not hold this tag (weak comparison).
    bool if_none_match_ok(std::string_view field) const;

private:
    std::string text_;
};

} // namespace kerrow::http
