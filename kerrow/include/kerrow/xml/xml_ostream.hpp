#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "kerrow/xml/escape.hpp"

namespace kerrow::xml {

namespace detail {
// memcpy for the short pieces of markup: without a call for up to 16
// bytes, and reading no byte outside the source.
inline void copy_bytes(char* to, char const* from, std::size_t n) noexcept {
    if (n >= 8 && n <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n < 4) {
        if (n > 0) to[0] = from[0];
        if (n > 1) to[1] = from[1];
        if (n > 2) to[2] = from[2];
    } else {
        std::memcpy(to, from, n);
    }
}
// Equality of two short byte strings of the same size `n` (names): without
// a call for up to 16 bytes, reading no byte outside either.
inline bool same_bytes(char const* p, char const* q, std::size_t n) noexcept {
    auto word = [](char const* at, std::size_t size) {
        std::uint64_t w = 0;
        std::memcpy(&w, at, size);
        return w;
    };
    if (n >= 8 && n <= 16) return word(p, 8) == word(q, 8) && word(p + n - 8, 8) == word(q + n - 8, 8);
    if (n >= 4 && n < 8) return word(p, 4) == word(q, 4) && word(p + n - 4, 4) == word(q + n - 4, 4);
    if (n < 4) {
        for (std::size_t k = 0; k < n; ++k)
            if (p[k] != q[k]) return false;
        return true;
    }
    return std::memcmp(p, q, n) == 0;
}
// kerrow::is_valid_xml_name for a writer, remembering the last valid name
// of each size modulo Slots: a document repeats a handful of names, mostly
// of different sizes.
template <std::size_t Slots>
class valid_name_memo {
public:
    bool valid(std::string_view name) {
        std::string& known = names_[name.size() % Slots];
        if (known.size() == name.size() && !name.empty() && same_bytes(known.data(), name.data(), name.size()))
            return true;
        if (!is_valid_xml_name(name)) return false;
        known.assign(name);
        return true;
    }

private:
    std::array<std::string, Slots> names_;
};
} // namespace detail

// A streaming XML writer that keeps no element stack: it only knows whether
// a start tag or an attribute value is still open, so an element takes
// attributes until its first content and an element without content comes
// out as "<name/>".
//
// The virtual operations write one fixed piece of markup or pass an
// already escaped text through; a derived stream may decorate them. The
// non-virtual operations are the writer's interface and are built from
// the virtual ones alone. No operation checks nesting.
class xml_ostream_base {
public:
    // How write_text escapes: 0 XML escaping; 1 XML escaping and every
    // character above 127 as a character reference; other values make
    // write_text throw "encoding implementation missing".
    int encoding = 0;
    // 0 nothing pending; 1 a start tag is open; 2 an attribute value is open.
    int state = 0;
    // Where the text goes; may be null until the owner sets it.
    std::ostream* target = nullptr;

    // Escaped character data, or a piece of the open attribute value in
    // state 2. An empty text outside an attribute writes nothing and leaves
    // a start tag open.
    void write_text(std::string_view text);
    // Closes an open attribute value, then writes ` name="` (state 2).
    void start_attribute(std::string_view name);
    void attribute(std::string_view name) { start_attribute(name); }
    // Closes the open attribute value (state 1).
    void end_attribute();
    // Finishes a pending start tag with ">" (state 0).
    void close_start_tag();
    // Closes a pending start tag, writes "<name" (state 1).
    void start_element(std::string_view name);
    // "/>" while the start tag is open, else "</name>" (state 0).
    void end_element(std::string_view name);
    // Closes a pending start tag, then the decimal form as character data.
    void write_number(long long value);
    // Unescaped text (declarations, prepared fragments): closes a start tag
    // in state 1; in state 2 it goes into the open attribute value.
    void write_markup(std::string_view text);
    // Closes a pending start tag and gives the target for raw writing;
    // std::logic_error without a target.
    std::ostream& stream();
    // Hands output a derived stream has held back to the target.
    virtual void release_held() {}

    virtual void write_tag_open() = 0;
    virtual void write_tag_name(std::string_view name) = 0;
    virtual void write_tag_close() = 0;
    virtual void write_end_tag(std::string_view name) = 0;
    virtual void write_empty_tag_close() = 0;
    virtual void write_space() = 0;
    virtual void write_content(std::string_view text) = 0;
    virtual void write_raw(std::string_view text) = 0;
    virtual void write_attribute_name(std::string_view name) = 0;
    virtual void write_quote() = 0;
    virtual void write_equals() = 0;
    virtual void write_attribute_value(std::string_view text) = 0;
    virtual ~xml_ostream_base();

protected:
    xml_ostream_base() = default;
    explicit xml_ostream_base(std::ostream* out) noexcept : target(out) {}
    // A copy holds nothing (see xml_ostream::hold_output).
    xml_ostream_base(xml_ostream_base const& other)
        : encoding(other.encoding), state(other.state), target(other.target), escaped_(other.escaped_) {}
    xml_ostream_base& operator=(xml_ostream_base const& other) {
        encoding = other.encoding;
        state = other.state;
        target = other.target;
        escaped_ = other.escaped_;
        return *this;
    }

    // Size of a block of held output.
    static constexpr std::size_t held_block = 64 * 1024;
    // The block of held output and how much of it is in use. With `direct_`
    // (an undecorated xml_ostream that holds), the non-virtual operations
    // append their pieces to the block themselves, the same bytes the
    // virtual pieces give, whenever the whole operation fits.
    char* held_data_ = nullptr;
    std::size_t held_size_ = 0;
    bool direct_ = false;

private:
    bool fits(std::size_t n) const noexcept { return direct_ && target && held_block - held_size_ >= n; }
    void append(char c) noexcept { held_data_[held_size_++] = c; }
    void append(std::string_view s) noexcept {
        detail::copy_bytes(held_data_ + held_size_, s.data(), s.size());
        held_size_ += s.size();
    }

    // Escaped form of the last text that needed escaping; reused.
    std::string escaped_;
};

// The plain form: each piece is one unformatted write to the target, no
// flush; without a target nothing is written.
//
// A writer that has the target to itself while it writes may hold the
// output instead: the pieces are then collected and reach the target in
// blocks, the same bytes in the same order, when a block is full, at
// release_held(), at stream(), and at destruction. Holding is only taken
// up for a target that throws no exceptions and flushes nothing around a
// write (no tie, no unitbuf), so that its state ends as it would have.
// The target must not change while output is held.
class xml_ostream : public xml_ostream_base {
public:
    xml_ostream() = default;
    explicit xml_ostream(std::ostream& out) noexcept : xml_ostream_base(&out) {}
    explicit xml_ostream(std::ostream* out) noexcept : xml_ostream_base(out) {}
    ~xml_ostream() override;
    // A copy writes to the same target and holds nothing.
    xml_ostream(xml_ostream const& other) : xml_ostream_base(other) {}
    xml_ostream& operator=(xml_ostream const& other);

    // Starts holding when the target allows it; returns whether it does.
    bool hold_output();
    // Hands what is held to the target and writes each piece through
    // again, as before hold_output.
    void stop_holding();
    // Whether hold_output would hold for this target.
    static bool can_hold(std::ostream const& target) noexcept;
    // Hands a block of held output to the target, as release_held does: a
    // failing or throwing buffer leaves the target bad, and the call returns.
    static void write_block(std::ostream& target, char const* data, std::size_t size);
    // Hands what is held to the target; holding goes on.
    void release_held() override;

    void write_tag_open() override;
    void write_tag_name(std::string_view name) override;
    void write_tag_close() override;
    void write_end_tag(std::string_view name) override;
    void write_empty_tag_close() override;
    void write_space() override;
    void write_content(std::string_view text) override;
    void write_raw(std::string_view text) override;
    void write_attribute_name(std::string_view name) override;
    void write_quote() override;
    void write_equals() override;
    void write_attribute_value(std::string_view text) override;

protected:
    void put(std::string_view bytes);

private:
    void write_through(char const* data, std::size_t size);

    bool holding_ = false;
    std::unique_ptr<char[]> held_;
};

// Opens an element on construction and ends it on destruction, also while
// an exception passes: "/>" when nothing was written inside, else the end
// tag.
class scoped_element {
public:
    scoped_element(xml_ostream_base& out, std::string name);
    virtual ~scoped_element();
    scoped_element(scoped_element const&) = delete;
    scoped_element& operator=(scoped_element const&) = delete;

private:
    xml_ostream_base* out_;
    std::string name_;
};

} // namespace kerrow::xml
