/*
 * Keeps a timecode offset and its timestamp as text in a stored_tc entry below a handler node, and
 * does the time arithmetic that goes with it. Reading tells absent values from malformed ones by
 * exception type, and clearing removes the whole entry. The remaining functions format a duration,
 * bring an offset to within half a day of zero, and reduce a clock time or an engine's answer to
 * nanoseconds since midnight.
 */
#include "element_library/stored_tc.hpp"

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "timecode/conversions.hpp"
#include "timecode/errors.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

// A null handler or a missing entry is ignored, so repeated calls do no harm.
void clear_stored_tc_offset(trevo::node const& handler) {
    if (!handler)
        return;
    if (auto const stored = trevo::treeutil::get_entry(handler, "stored_tc"))
        handler->remove_child(stored);
}

namespace plexo_util {

namespace {

constexpr std::int64_t half_day_ns = 43200000000000;
constexpr std::int64_t day_ns = 86400000000000;

} // namespace

stored_tc_offset read_stored_tc_offset(trevo::node const& handler) {
    namespace tu = trevo::treeutil;
    trevo::node const stored = tu::acquire_entry(handler, "stored_tc");
    // Reading also changes the document, as this attribute is set each time.
    stored->set_attribute("backing", "transient");
    std::string const offset_text = tu::simple_flatten(tu::acquire_entry(stored, "tc_offset"));
    std::string const timestamp_text = tu::simple_flatten(tu::acquire_entry(stored, "timestamp"));
    std::string const& name = handler->get_entry_name();
    // One missing text is enough to fail, and an empty one counts as missing.
    if (offset_text.empty() || timestamp_text.empty())
        throw invalid_stored_tc_offset("Not found stored tc offset on " + name);
    try {
        return {kerrow::timedelta::from_string(offset_text), kerrow::from_iso8601(timestamp_text)};
    } catch (kerrow::bad_time_value const&) {
        throw unexpected_format_stored_tc_offset("Found unexpected format of stored tc offset: " + offset_text +
                                                 ", timestamp: " + timestamp_text + " on " + name);
    }
}

// read_stored_tc_offset parses these two texts, so their formats must remain ones it accepts.
void write_stored_tc_offset(trevo::node const& handler, kerrow::timedelta offset, kerrow::time timestamp) {
    namespace tu = trevo::treeutil;
    trevo::node const stored = tu::acquire_entry(handler, "stored_tc");
    tu::set_simple_text(tu::acquire_entry(stored, "tc_offset"), kerrow::as_seconds_with_centiseconds(offset));
    tu::set_simple_text(tu::acquire_entry(stored, "timestamp"), kerrow::as_iso8601_utc(timestamp));
}

// -3723004 ms gives "-01:02:03.004". Hours are not wrapped into days, so 100 hours give
// "100:00:00.000".
std::string format_timedelta(kerrow::timedelta d) {
    std::int64_t ms = kerrow::as_milliseconds(d);
    bool const negative = ms < 0;
    // The magnitude as unsigned: INT64_MIN has no positive twin.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%s%02llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 3600000),
                  static_cast<unsigned long long>(magnitude / 60000 % 60),
                  static_cast<unsigned long long>(magnitude / 1000 % 60),
                  static_cast<unsigned long long>(magnitude % 1000));
    return buffer;
}

// The result lies above -12 h and up to +12 h: 23 h becomes -1 h, and exactly -12 h becomes +12 h.
// Only one day is added or taken, so the input must lie above -36 h and at most at 36 h.
std::int64_t wrap_tc_offset(std::int64_t x) {
    if (x < -half_day_ns)
        return x + day_ns;
    if (x > half_day_ns)
        return x - day_ns;
    if (x == -half_day_ns)
        return half_day_ns;
    return x;
}

std::int64_t utc_time_of_day(kerrow::time t) {
    std::int64_t const r = t.count() % day_ns;
    // The remainder takes the sign of the dividend, so a time before the epoch needs a day added:
    // -1 s becomes 86399 s.
    return r < 0 ? r + day_ns : r;
}

std::int64_t parse_tc_get_answer(std::string const& answer, double frame_rate) {
    if (answer.empty())
        throw query_timecode_error("No replied from Plexo Engine.");
    // rfind with position 0 can match only at the start, so ERROR further inside the answer does
    // not count.
    if (answer.rfind("ERROR", 0) == 0)
        throw query_timecode_error(answer);
    static std::regex const pattern(R"(TC=(\d{2}:\d{2}:\d{2}:\d{2}))", std::regex::ECMAScript);
    std::smatch match;
    // A search, not a full match, so other text may surround the code.
    if (!std::regex_search(answer, match, pattern))
        throw query_timecode_error("Plexo Engine replied unknown message: " + answer);
    std::string const code = match[1].str();
    std::int64_t ns = 0;
    try {
        ns = timecode::make_duration(code, frame_rate).as_nanoseconds();
    } catch (timecode::make_duration_bad_input const& e) {
        throw query_timecode_error("Plexo Engine replied invalid timecode: " + code + ". " + e.what());
    }
    // The pattern lets hours up to 99 through, so the limit is checked here. 24:00:00:00 itself is
    // refused, which keeps the result below one day, as with utc_time_of_day.
    if (static_cast<double>(ns) >= static_cast<double>(day_ns))
        throw query_timecode_error("Plexo Engine replied invalid timecode: " + code +
                                   ". Timecode should be less than 24:00:00:00");
    return ns;
}

} // namespace plexo_util
} // namespace tollary::plugin
