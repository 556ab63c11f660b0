#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

namespace tollary::plugin::webhall {

// An output stream that appends to a string of its own. clear() empties it
// and keeps the storage, so that a writer reusing it for one piece after
// another constructs no stream and grows no buffer per piece; take() hands
// the text over without a copy.
class text_buffer {
public:
    text_buffer() : stream_(&buffer_) {}
    text_buffer(text_buffer const&) = delete;
    text_buffer& operator=(text_buffer const&) = delete;

    std::ostream& stream() { return stream_; }
    std::string_view text() const { return buffer_.text; }
    void reserve(std::size_t size) { buffer_.text.reserve(size); }
    std::size_t capacity() const noexcept { return buffer_.text.capacity(); }
    // As writing `text` to the stream, without its calls.
    void append(std::string_view text) { buffer_.text.append(text); }
    void clear() {
        buffer_.text.clear();
        stream_.clear();
    }
    // Lets the storage go, as after an unusually large text.
    void release() {
        std::string().swap(buffer_.text);
        stream_.clear();
    }
    // The text becomes `text`, taken over without a copy.
    void assign(std::string&& text) {
        buffer_.text = std::move(text);
        stream_.clear();
    }
    std::string take() {
        std::string text = std::move(buffer_.text);
        clear();
        return text;
    }

private:
    struct appending_buffer : std::streambuf {
        std::string text;
        int_type overflow(int_type c) override {
            if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(char const* s, std::streamsize n) override {
            text.append(s, static_cast<std::size_t>(n));
            return n;
        }
    };
    appending_buffer buffer_;
    std::ostream stream_;
};

} // namespace tollary::plugin::webhall
