/*
 * Turns the text fields of a clip line into the values shown in the tree. Both calculations take
 * bad input as normal: they return a fallback value instead of letting an exception out.
 */
#include "mvcp_host/clip_list.hpp"

#include <boost/lexical_cast.hpp>

#include <sstream>
#include <stdexcept>

#include "timecode/errors.hpp"
#include "timecode/location.hpp"

namespace tollary::plugin::mvcp {

// Indexed by field position: element creation and update pair name i with field i, so the order
// must follow the clip line.
char const* const clip_entry_names[clip_field_count] = {"name",     "format",   "size", "resident_size",
                                                        "start",    "end",      "mark_in", "mark_out",
                                                        "rate",     "lastmod",  "cliptype"};

void pad_clip_fields(field_list& fields) {
    if (fields.size() < clip_field_count) fields.resize(clip_field_count);
}

transfer_state transfer_state_of(std::string const& size_text, std::string const& resident_text) {
    transfer_state t;
    if (size_text == "*" || resident_text == "*") {
        t.status = "transferring";
        return t;
    }
    try {
        double const size = boost::lexical_cast<double>(size_text);
        double const resident = boost::lexical_cast<double>(resident_text);
        // Avoids dividing by zero; a clip of size 0 counts as still arriving.
        if (size == 0) {
            t.status = "transferring";
            return t;
        }
        // Size 200 with 50 resident gives 25 and "transferring"; 200 of 200 gives 100 and keeps
        // the default "on-server".
        double const share = resident / size * 100;
        if (share < 100) t.status = "transferring";
        std::ostringstream out;
        out.precision(16);
        out << share;
        t.progress = out.str();
    } catch (boost::bad_lexical_cast const& e) {
        t.status = "transferring";
        t.progress = "0";
        t.error = e.what();
    }
    return t;
}

namespace {
struct no_duration : std::runtime_error {
    no_duration() : std::runtime_error("no start or end") {}
};
} // namespace

std::string calculate_duration(field_list const& in, kerrow::logger_ptr const& logger) {
    field_list clip = in;
    pad_clip_fields(clip);
    try {
        // A missing start or end gives no duration even when both marks are set.
        if (clip[4] == "*" || clip[5] == "*") throw no_duration();
        double const rate = boost::lexical_cast<double>(clip[8]);
        std::string const& first = clip[6] != "*" ? clip[6] : clip[4];
        std::string const& last = clip[7] != "*" ? clip[7] : clip[5];
        timecode::location const begin(first, rate);
        timecode::location const finish(last, rate);
        // The difference is laid on a zero location to be printable: 00:00:10:00 to 00:00:12:05 at
        // rate 25 gives 00:00:02:05.
        timecode::location const result = timecode::location(0, rate) + (finish - begin);
        return clip[8] == "29.97" ? result.df_timecode() : result.ndf_timecode();
    } catch (std::exception const&) {
        // "*", a rate that is no number, a text that is no timecode, or a
        // length out of range: the duration stays empty.
        if (logger && logger->should_log(95))
            logger->write(95, "Calculation of clip duration for clip \"" + clip[0] + "\" failed.");
        return {};
    }
}

} // namespace tollary::plugin::mvcp
