/*
 * Turns the raw bytes of a command line into settings-aware text and fields. A message_reader
 * first finds the closing pair of backslashes and then moves a cursor towards it, one field at a
 * time; commands read their fields through it in order, because a field once taken is not offered
 * again. Field text is cut at a NUL byte and decoded by the handler's encoding. Malformed lines
 * raise message_error, which the caller reports.
 */
#include "smartport_core/messages.hpp"

#include <algorithm>

#include <boost/lexical_cast.hpp>

#include "kerrow/core/utf8.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "sequencer/text_access.hpp"

namespace tollary::plugin::smartport {

// A setting that is present but empty counts as missing here.
std::string read_setting(schedule::item const& handler, std::string const& name, std::string const& default_text) {
    std::string text = schedule::acquire_string(handler, name, default_text);
    return text.empty() ? default_text : text;
}

// The fallback is 9600 whatever the name. Text that is not a 32-bit integer raises an error naming
// the setting.
std::int32_t read_int_setting(schedule::item const& handler, std::string const& name) {
    std::string const text = schedule::acquire_string(handler, name, "9600");
    try {
        return boost::lexical_cast<std::int32_t>(text);
    } catch (boost::bad_lexical_cast const&) {
        throw std::runtime_error("Invalid " + name + ": " + text);
    }
}

// The comparison is exact: "utf-8" or another spelling counts as Latin-1.
bool uses_utf8(schedule::item const& handler) {
    if (read_setting(handler, "encoding", "ISO-8859-1") != "UTF-8") return false;
    if (auto const logger = kerrow::get_logger_context()) logger->log(85, "Using utf8 coding\n");
    return true;
}

namespace {

std::string_view up_to_nul(std::string_view text) {
    auto const nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

} // namespace

std::string latin1_to_utf8_string(std::string_view text) { return kerrow::latin1_to_utf8(up_to_nul(text)); }

std::string decode_field(schedule::item const& handler, std::string_view bytes) {
    if (uses_utf8(handler)) return std::string(up_to_nul(bytes));
    return latin1_to_utf8_string(bytes);
}

// "0042" becomes "42", but "000" has no other digit and is returned whole, so a zero does not turn
// into an empty text.
std::string strip_leading_zeros(std::string const& text) {
    auto const first = text.find_first_not_of('0');
    return first == std::string::npos ? text : text.substr(first);
}

std::string escape_for_log(std::string_view text) { return kerrow::escaped_for_log(text); }

std::string escape_key_for_log(unsigned char byte) {
    char const key = static_cast<char>(byte);
    return kerrow::escaped_for_log(std::string_view(&key, 1), kerrow::log_escape::keys);
}

namespace {

// The first backslash of the final pair, or null.
char const* find_params_end(char const* begin, char const* end) {
    if (begin == end) return nullptr;
    char const* last = end;
    while (last != begin && *(last - 1) != '\\') --last;
    if (last == begin) return nullptr; // no backslash at all
    --last;                            // the last backslash
    if (last == begin) return nullptr;
    char const* first = last - 1;
    if (*first != '\\' || first == begin) return nullptr;
    return first;
}

} // namespace

message_reader::message_reader(schedule::item handler, char const* begin, char const* end)
    : handler_(std::move(handler)), begin_(begin), cursor_(begin), params_end_(find_params_end(begin, end)) {
    if (!params_end_) throw message_error("Expected command parameters to end with \\\\");
}

// Takes the bytes up to the next backslash or the end: a\\b inside the parameters gives "a", an
// empty field and "b". Asking at the end throws, so a missing field differs from an empty one.
std::string message_reader::next_field() {
    if (cursor_ >= params_end_) throw message_error("Too few fields");
    char const* const start = cursor_;
    char const* const stop = std::find(start, params_end_, '\\');
    cursor_ = stop == params_end_ ? stop : stop + 1;
    return decode_field(handler_, std::string_view(start, static_cast<std::size_t>(stop - start)));
}

std::string message_reader::next_number() { return strip_leading_zeros(next_field()); }

// Leaves the cursor in place and the bytes undecoded, so the fields can still be read afterwards.
std::string message_reader::rest() const {
    if (cursor_ >= params_end_) return std::string();
    return std::string(cursor_, params_end_);
}

std::string message_reader::rest_or_empty() const {
    std::string text = rest();
    return text.empty() ? "[Empty]" : text;
}

// Looks just at what lies beyond the cursor, so it has to be asked before a command consumes its
// fields.
bool message_reader::has_enquiry() const {
    return cursor_ < params_end_ && std::find(cursor_, params_end_, '\x05') != params_end_;
}

// Uses up the remaining fields; at the end of the parameters the list is simply empty.
std::vector<field_value> message_reader::field_values() {
    std::vector<field_value> values;
    while (cursor_ < params_end_) {
        std::string field = next_field();
        if (field == " " && schedule::get_string(handler_, "space_means_empty") != "yes")
            values.emplace_back(std::nullopt);
        else
            values.emplace_back(std::move(field));
    }
    return values;
}

} // namespace tollary::plugin::smartport
