/*
 * Writes XML in small pieces and tracks in state where the output stands: 0 in content, 1 inside a
 * start tag, 2 inside an attribute value. The base class works out which quotes and brackets are
 * due, then appends to a held block if the piece fits, or else calls the write_ functions, which
 * xml_ostream turns into put(). Held bytes reach the target when the block runs out of room, or
 * through stream(), stop_holding(), assignment or destruction, so the target may lag behind the
 * calls.
 */
#include "kerrow/xml/xml_ostream.hpp"

#include "kerrow/xml/escape.hpp"
#include "xml/xml_chars.hpp"

#include <charconv>
#include <cstring>
#include <cxxabi.h>
#include <ostream>
#include <stdexcept>
#include <typeinfo>

namespace kerrow::xml {

xml_ostream_base::~xml_ostream_base() = default;

void xml_ostream_base::write_text(std::string_view text) {
    // Empty content leaves the start tag open, so end_element can still write the short form. An
    // empty attribute value goes on, so that write_attribute_value is called for it too.
    if (text.empty() && state != 2) return;
    // One input byte can grow to 8, so text of up to a sixteenth of the block fills at most half
    // of it. It can then be escaped straight into the block without passing through escaped_. The
    // extra 1 is for a pending '>'.
    if ((encoding == 0 || encoding == 1) && text.size() <= held_block / 16 &&
        fits(1 + chars::escaped_size_bound(text.size()))) {
        if (state == 1) {
            append('>');
            state = 0;
        }
        held_size_ +=
            chars::escape_text_to(held_data_ + held_size_, text, encoding == 0 ? chars::no_char_limit : 127);
        return;
    }
    bool escaped = false;
    switch (encoding) {
    case 0: escaped = chars::escape_text_into(escaped_, text, chars::no_char_limit); break;
    case 1: escaped = chars::escape_text_into(escaped_, text, 127); break;
    default:
        if (state == 1) {
            write_tag_close();
            state = 0;
        }
        throw std::runtime_error("encoding implementation missing");
    }
    // escaped_ is filled only when something had to be escaped; other text is passed on without a
    // copy.
    std::string_view out = escaped ? std::string_view(escaped_) : text;
    if (fits(out.size() + 1)) {
        if (state == 1) {
            append('>');
            state = 0;
        }
        append(out);
        return;
    }
    if (state == 1) {
        write_tag_close();
        state = 0;
    }
    if (state == 2)
        write_attribute_value(out);
    else
        write_content(out);
}

// Needs an open start tag, state 1 or 2. From state 2 it first ends the previous value, so
// end_attribute may be left out between attributes. The 4 covers that quote, the space, the equals
// sign and the opening quote.
void xml_ostream_base::start_attribute(std::string_view name) {
    if (fits(name.size() + 4)) {
        if (state != 1) append('"');
        append(' ');
        append(name);
        append('=');
        append('"');
        state = 2;
        return;
    }
    if (state != 1) {
        write_quote();
        state = 1;
    }
    write_space();
    write_attribute_name(name);
    write_equals();
    write_quote();
    state = 2;
}

void xml_ostream_base::end_attribute() {
    if (state != 1) {
        if (fits(1))
            append('"');
        else
            write_quote();
        state = 1;
    }
}

void xml_ostream_base::close_start_tag() {
    if (fits(2)) {
        if (state == 2) append('"');
        if (state != 0) append('>');
        state = 0;
        return;
    }
    if (state == 2) write_quote();
    if (state != 0) write_tag_close();
    state = 0;
}

// The 3 covers the quote and '>' that may still be due from the parent's start tag, and the '<'.
// The new tag stays open in state 1 to take attributes.
void xml_ostream_base::start_element(std::string_view name) {
    if (fits(name.size() + 3)) {
        if (state == 2) append('"');
        if (state != 0) append('>');
        append('<');
        append(name);
        state = 1;
        return;
    }
    close_start_tag();
    write_tag_open();
    write_tag_name(name);
    state = 1;
}

// With the start tag still open the element was empty: start and end of "a" give <a/>, but with
// the text "x" between them <a>x</a>. The name is not compared with the one that was started, so
// the caller must keep the nesting right.
void xml_ostream_base::end_element(std::string_view name) {
    if (fits(name.size() + 4)) {
        if (state == 2) append('"');
        if (state != 0) {
            append('/');
            append('>');
        } else {
            append('<');
            append('/');
            append(name);
            append('>');
        }
        state = 0;
        return;
    }
    if (state == 2) write_quote();
    if (state != 0)
        write_empty_tag_close();
    else
        write_end_tag(name);
    state = 0;
}

void xml_ostream_base::write_number(long long value) {
    close_start_tag();
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    write_content(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// The text goes out unescaped. Unlike write_number, this does not end an open attribute value, so
// in state 2 the text becomes part of that value.
void xml_ostream_base::write_markup(std::string_view text) {
    if (fits(text.size() + 1)) {
        if (state == 1) {
            append('>');
            state = 0;
        }
        append(text);
        return;
    }
    if (state == 1) {
        write_tag_close();
        state = 0;
    }
    write_raw(text);
}

std::ostream& xml_ostream_base::stream() {
    close_start_tag();
    // Held bytes must go out first, or what the caller writes to the stream directly would land
    // ahead of earlier output.
    release_held();
    if (!target) throw std::logic_error("xml_ostream has no target stream");
    return *target;
}

namespace {
// ostream::write adds to a plain streambuf write only its sentry, which
// does nothing for a good stream without tie, unitbuf or exceptions.
bool plain_target(std::ostream const& out) noexcept {
    // The rdbuf() test also lets write_block use the buffer without a null check.
    return out.rdstate() == std::ios_base::goodbit && !out.tie() && !(out.flags() & std::ios_base::unitbuf) &&
           out.exceptions() == std::ios_base::goodbit && out.rdbuf();
}
} // namespace

// Held bytes are written here, so the target must still exist unless they were released before.
xml_ostream::~xml_ostream() {
    try {
        release_held();
    } catch (...) {
        // A destructor must not throw; the target keeps its error state.
    }
}

xml_ostream& xml_ostream::operator=(xml_ostream const& other) {
    if (this != &other) {
        // Our own held bytes belong to the current target, so they go out before the base
        // assignment.
        release_held();
        xml_ostream_base::operator=(other);
    }
    return *this;
}

bool xml_ostream::can_hold(std::ostream const& target) noexcept { return plain_target(target); }

bool xml_ostream::hold_output() {
    if (!target || !plain_target(*target)) return false;
    if (!held_) held_ = std::make_unique<char[]>(held_block);
    holding_ = true;
    held_data_ = held_.get();
    // A derived stream decorates the pieces: they must go through its overrides.
    direct_ = typeid(*this) == typeid(xml_ostream);
    return true;
}

void xml_ostream::stop_holding() {
    release_held();
    holding_ = false;
    direct_ = false;
}

void xml_ostream::release_held() {
    if (!held_size_) return;
    std::size_t const n = held_size_;
    // Cleared before the write, so that a write that throws is not repeated by a later release or
    // the destructor.
    held_size_ = 0;
    write_through(held_.get(), n);
}

void xml_ostream::put(std::string_view bytes) {
    if (!target) return;
    std::size_t const n = bytes.size();
    if (!holding_) return write_through(bytes.data(), n);
    if (held_size_ + n > held_block) {
        release_held();
        // A piece larger than the whole block goes straight out, after the held bytes so that the
        // order is kept.
        if (n > held_block) return write_through(bytes.data(), n);
    }
    // Most pieces are one character of markup.
    if (n == 1)
        held_[held_size_] = bytes[0];
    else
        std::memcpy(held_.get() + held_size_, bytes.data(), n);
    held_size_ += n;
}

void xml_ostream::write_through(char const* data, std::size_t size) {
    if (target) write_block(*target, data, size);
}

void xml_ostream::write_block(std::ostream& target, char const* data, std::size_t size) {
    auto const n = static_cast<std::streamsize>(size);
    // Straight into the buffer when the sentry would do nothing; the
    // result is the same, short writes and a throwing buffer included.
    if (plain_target(target)) {
        try {
            // If the buffer takes fewer bytes than offered, say 3 of 5, the target goes bad.
            // setstate cannot throw here, since plain_target requires an empty exception mask.
            if (target.rdbuf()->sputn(data, n) != n) target.setstate(std::ios_base::badbit);
        } catch (abi::__forced_unwind&) {
            target.setstate(std::ios_base::badbit);
            // Thread cancellation unwinds through this exception, and the runtime aborts the
            // process if a handler swallows it.
            throw;
        } catch (...) {
            target.setstate(std::ios_base::badbit);
        }
        return;
    }
    target.write(data, n);
}

void xml_ostream::write_tag_open() { put("<"); }
void xml_ostream::write_tag_name(std::string_view name) { put(name); }
void xml_ostream::write_tag_close() { put(">"); }
void xml_ostream::write_end_tag(std::string_view name) {
    put("</");
    put(name);
    put(">");
}
void xml_ostream::write_empty_tag_close() { put("/>"); }
void xml_ostream::write_space() { put(" "); }
void xml_ostream::write_content(std::string_view text) { put(text); }
void xml_ostream::write_raw(std::string_view text) { put(text); }
void xml_ostream::write_attribute_name(std::string_view name) { put(name); }
void xml_ostream::write_quote() { put("\""); }
void xml_ostream::write_equals() { put("="); }
void xml_ostream::write_attribute_value(std::string_view text) { put(text); }

// Keeps a pointer to the stream, which must outlive this object. Nested scopes end in reverse
// order, which gives properly nested tags.
scoped_element::scoped_element(xml_ostream_base& out, std::string name) : out_(&out), name_(std::move(name)) {
    out_->start_element(name_);
}

scoped_element::~scoped_element() {
    try {
        out_->end_element(name_);
    } catch (...) {
        // A destructor must not throw; a failing stream keeps its error state.
    }
}

} // namespace kerrow::xml
