#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbdrv {

// A date and time of day as a database column gives it (no zone).
struct datetime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Reads "YYYY-MM-DD", optionally followed by " " or "T" and
    // "HH:MM[:SS[.fraction]]" and a zone, which is ignored; error
    // (code::date_format) otherwise.
    static datetime parse(std::string const& text);
    bool operator==(datetime const&) const = default;
};

// A character large object: a text column read in pieces. A NULL column is
// an invalid locator: every read but `valid` throws code::invalid_lob_locator.
// Lengths and offsets count characters (UTF-8 sequences; a stray byte
// counts as one), offsets from 1, as the callers' Oracle client did.
class lob {
public:
    lob() = default;
    explicit lob(std::optional<std::string> text) : text_(std::move(text)) {}

    bool valid() const noexcept { return text_.has_value(); }
    std::size_t length() const;
    // Up to `amount` characters from `offset` on; empty past the end.
    // Reading on where the last read ended is quick.
    std::string read(std::size_t offset, std::size_t amount) const;
    std::string const& text() const;

private:
    bool ascii() const;

    std::optional<std::string> text_;
    mutable int ascii_ = -1; // unknown
    mutable std::size_t length_ = npos;
    mutable std::size_t last_char_ = 1; // the character at last_byte_
    mutable std::size_t last_byte_ = 0;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

// One row of a result: every column as the driver's text (numbers in
// decimal, dates in ISO form) or NULL. The getters convert; a column index
// out of range throws error (code::invalid_identifier).
class row {
public:
    row() = default;
    explicit row(std::vector<std::optional<std::string>> values) : values_(std::move(values)) {}

    std::size_t size() const noexcept { return values_.size(); }
    bool is_null(std::size_t column) const;
    // 0 for NULL; a number with a fraction is cut toward zero; past 32
    // bits: code::numeric_overflow; no number: code::invalid_number.
    std::int32_t get_int(std::size_t column) const;
    std::int64_t get_int64(std::size_t column) const;
    // 0 for NULL.
    double get_double(std::size_t column) const;
    // Empty for NULL.
    std::string const& get_text(std::size_t column) const;
    // All zero for NULL.
    datetime get_datetime(std::size_t column) const;
    lob get_lob(std::size_t column) const;
    // The same, taking the column's text out of the row.
    lob take_lob(std::size_t column);
    std::optional<std::string> const& value(std::size_t column) const;
    std::vector<std::optional<std::string>>& values() noexcept { return values_; }

private:
    std::vector<std::optional<std::string>> values_;
};

} // namespace dbdrv
