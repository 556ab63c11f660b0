/*
 * Converts the text a driver returned for a column into numbers, dates and large objects at the
 * moment a caller asks. The row getters go through value(), which checks the column index, and
 * then parse strictly: text left over after a number is an error. A NULL column gives zero, empty
 * text or a default datetime, so a caller that must tell NULL apart asks is_null() first. A lob
 * instead throws on NULL when its length or text is read. Its const methods also cache what they
 * learn about the text, so reading a lob changes its state.
 */
#include "dbdrv/row.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "dbdrv/error.hpp"

namespace dbdrv {

namespace {

// Bytes below 0xC2 are ASCII, continuation bytes or the overlong leads 0xC0 and 0xC1; these and
// leads from 0xF5 up count as one byte, so malformed text is still walked.
std::size_t sequence_length(unsigned char lead) noexcept {
    if (lead < 0xC2) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF5) return 4;
    return 1;
}

// The byte length of the character at `at`: its sequence when it is
// whole, else one byte.
std::size_t char_bytes(std::string const& s, std::size_t at) noexcept {
    std::size_t const n = sequence_length(static_cast<unsigned char>(s[at]));
    // The bound is tested before the continuation bytes are read; a sequence cut off by the end of
    // the text counts byte by byte. The result is at least 1, so the loops that add it to a
    // position end.
    if (n == 1 || at + n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
    return n;
}

bool two_digits(std::string const& t, std::size_t at, int& out) {
    // The size check comes first so that neither index runs past the end; out is left alone on
    // failure.
    if (at + 2 > t.size() || !std::isdigit(static_cast<unsigned char>(t[at])) ||
        !std::isdigit(static_cast<unsigned char>(t[at + 1])))
        return false;
    out = (t[at] - '0') * 10 + (t[at + 1] - '0');
    return true;
}

[[noreturn]] void bad_date(std::string const& text) {
    throw error("not a date: '" + text + "'", code::date_format);
}

} // namespace

// Reads year-month-day with an optional time. For "2024-03-05 14:30:07.25", at is 4 after the
// year, 10 after the day, 16 after the minute and 19 after the second, where the '.' is accepted
// and parsing stops.
datetime datetime::parse(std::string const& text) {
    datetime d;
    std::size_t at = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        d.year = d.year * 10 + (text[at] - '0');
        // Six year digits pass and a seventh is refused, which also keeps the year from
        // overflowing an int.
        if (++at > 6) bad_date(text);
    }
    if (at == 0 || at >= text.size() || text[at] != '-') bad_date(text);
    if (!two_digits(text, at + 1, d.month) || text.size() <= at + 3 || text[at + 3] != '-' ||
        !two_digits(text, at + 4, d.day))
        bad_date(text);
    at += 6;
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) bad_date(text);
    if (at == text.size()) return d;
    if (text[at] != ' ' && text[at] != 'T') bad_date(text);
    if (!two_digits(text, at + 1, d.hour) || text.size() <= at + 3 || text[at + 3] != ':' ||
        !two_digits(text, at + 4, d.minute))
        bad_date(text);
    at += 6;
    if (at < text.size() && text[at] == ':') {
        if (!two_digits(text, at + 1, d.second)) bad_date(text);
        at += 3;
    }
    // A second of 60 is let through for leap seconds.
    if (d.hour > 24 || d.minute > 59 || d.second > 60) bad_date(text);
    // A fraction and a zone may follow; the callers keep whole seconds.
    if (at < text.size() && text[at] != '.' && text[at] != '+' && text[at] != '-' && text[at] != 'Z')
        bad_date(text);
    return d;
}

// Scans the text once and keeps the answer; a negative ascii_ means not scanned yet. It
// dereferences text_ unchecked, so callers rule out NULL first, as length() and read() do.
bool lob::ascii() const {
    if (ascii_ < 0)
        ascii_ = std::all_of(text_->begin(), text_->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii_ != 0;
}

std::size_t lob::length() const {
    if (!text_) throw error("invalid LOB locator: the column is NULL", code::invalid_lob_locator);
    // In pure ASCII, characters equal bytes and no walk is needed; npos marks a length not yet
    // counted.
    if (length_ == npos && ascii()) length_ = text_->size();
    if (length_ == npos) {
        std::size_t n = 0;
        for (std::size_t at = 0; at < text_->size(); at += char_bytes(*text_, at)) ++n;
        length_ = n;
    }
    return length_;
}

// Offset and amount count characters from 1, and an offset of 0 is taken as 1. On "éab", read(2,
// 1) skips the two bytes of "é" and returns "a". Past the end the result is empty.
std::string lob::read(std::size_t offset, std::size_t amount) const {
    if (!text_) throw error("invalid LOB locator: the column is NULL", code::invalid_lob_locator);
    if (offset == 0) offset = 1;
    std::string const& s = *text_;
    // One byte a character: no walk.
    if (ascii()) return offset > s.size() ? std::string() : s.substr(offset - 1, amount);
    // Walk from the last read position when it lies before the offset.
    std::size_t ch = 1, byte = 0;
    if (offset >= last_char_) {
        ch = last_char_;
        byte = last_byte_;
    }
    while (ch < offset && byte < s.size()) {
        byte += char_bytes(s, byte);
        ++ch;
    }
    std::size_t const begin = byte;
    for (std::size_t n = 0; n < amount && byte < s.size(); ++n) {
        byte += char_bytes(s, byte);
        ++ch;
    }
    // Remembering where this read stopped lets a caller that fetches a long text in consecutive
    // pieces avoid walking from the start each time.
    last_char_ = ch;
    last_byte_ = byte;
    return s.substr(begin, byte - begin);
}

std::string const& lob::text() const {
    if (!text_) throw error("invalid LOB locator: the column is NULL", code::invalid_lob_locator);
    return *text_;
}

std::optional<std::string> const& row::value(std::size_t column) const {
    // Columns count from 0 here, but the message counts from 1.
    if (column >= values_.size())
        throw error("no column " + std::to_string(column + 1) + " in a row of " + std::to_string(values_.size()),
                    code::invalid_identifier);
    return values_[column];
}

bool row::is_null(std::size_t column) const { return !value(column).has_value(); }

std::int64_t row::get_int64(std::size_t column) const {
    auto const& v = value(column);
    if (!v) return 0;
    std::string const& t = *v;
    std::int64_t n = 0;
    auto const [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text must be consumed: for "1e3" from_chars stops after the 1, and the strtod path
    // below yields 1000.
    if (ec == std::errc() && end == t.data() + t.size()) return n;
    // "10.0", "1e3": a number with a fraction or exponent, cut toward zero.
    errno = 0;
    char* stop = nullptr;
    double const d = std::strtod(t.c_str(), &stop);
    if (t.empty() || stop != t.c_str() + t.size() || !std::isfinite(d))
        throw error("not a number: '" + t + "'", code::invalid_number);
    // The limit sits just inside the 64-bit range, about 9.223e18, so the cast below is defined.
    // Integer text too big for from_chars also ends up here.
    if (d >= 9.2e18 || d <= -9.2e18) throw error("number too large: '" + t + "'", code::numeric_overflow);
    return static_cast<std::int64_t>(d);
}

std::int32_t row::get_int(std::size_t column) const {
    std::int64_t const n = get_int64(column);
    if (n > std::numeric_limits<std::int32_t>::max() || n < std::numeric_limits<std::int32_t>::min())
        throw error("number past 32 bits: " + std::to_string(n), code::numeric_overflow);
    return static_cast<std::int32_t>(n);
}

double row::get_double(std::size_t column) const {
    auto const& v = value(column);
    if (!v) return 0;
    char* stop = nullptr;
    double const d = std::strtod(v->c_str(), &stop);
    // The empty check is needed because strtod stops at the end of an empty text, which would pass
    // for a zero.
    if (v->empty() || stop != v->c_str() + v->size()) throw error("not a number: '" + *v + "'", code::invalid_number);
    return d;
}

std::string const& row::get_text(std::size_t column) const {
    // A static string gives NULL columns something that outlives the call to refer to.
    static std::string const empty;
    auto const& v = value(column);
    return v ? *v : empty;
}

datetime row::get_datetime(std::size_t column) const {
    auto const& v = value(column);
    return v ? datetime::parse(*v) : datetime{};
}

lob row::get_lob(std::size_t column) const { return lob(value(column)); }

// Unlike get_lob, this gives the stored value away: treat the column's content as unspecified
// until the row is filled again.
lob row::take_lob(std::size_t column) {
    value(column); // the range check
    return lob(std::move(values_[column]));
}

} // namespace dbdrv
