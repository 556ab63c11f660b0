/*
 * Turns interval text into whole seconds in two stages. A strict reader brings the text to four
 * numbers, adds them up in hundredths and throws when a piece does not read or is out of range.
 * The function around it catches both errors, as the range error derives from the parse error, and
 * gives a day instead, so bad text leads to a long wait and not to an exception.
 */
#include "interval.hpp"

#include <cstdlib>
#include <limits>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

namespace timecode {

parse_error::parse_error(std::string const& input, std::string const& reason)
    : std::runtime_error("Parse error for input to class timecode:\n    input: " + input + "\n    error: " + reason) {}

} // namespace timecode

namespace janitor {

namespace {

std::int64_t const one_day = 86400;

// The total in hundredths.
std::int64_t parse_hundredths(std::string const& text) {
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, text, [](char c) { return c == ':'; });
    // Empty pieces go before the padding: "1::2" becomes 00:00:01:02, and an empty text becomes
    // four zeros. The padding goes in front, so a lone number counts hundredths.
    std::erase_if(pieces, [](std::string const& p) { return p.empty(); });
    while (pieces.size() < 4) pieces.insert(pieces.begin(), "00");
    // Pieces after the fourth are dropped unread: "1:2:3:4:5" counts as 1:2:3:4.
    pieces.resize(4);

    std::int64_t v[4];
    for (int k = 0; k < 4; ++k) {
        try {
            v[k] = boost::lexical_cast<std::int32_t>(pieces[k]);
        } catch (boost::bad_lexical_cast const& e) {
            throw timecode::parse_error(text, e.what());
        }
    }
    std::int64_t const hh = std::llabs(v[0]), mm = std::llabs(v[1]), ss = std::llabs(v[2]), ff = std::llabs(v[3]);
    std::int64_t const smallest = std::numeric_limits<std::int32_t>::min();
    if (mm > 59 || ss > 59 || ff > 99 || v[0] == smallest || v[1] == smallest || v[2] == smallest ||
        v[3] == smallest)
        throw timecode::range_check_error(text);
    std::int64_t total = ff + 100 * ((hh * 60 + mm) * 60 + ss);
    // The count of hundredths is a 32-bit figure: about 5965 hours at most.
    if (total > std::numeric_limits<std::int32_t>::max()) throw timecode::range_check_error(text);
    // The signs of the single pieces are gone by now; the first character of the whole text
    // decides.
    if (!text.empty() && text.front() == '-') total = -total;
    return total;
}

} // namespace

std::int64_t interval_seconds(std::string const& text, kerrow::logger_ptr const& logger) {
    std::int64_t total;
    try {
        total = parse_hundredths(text);
    } catch (timecode::parse_error const& e) {
        if (logger->should_log(30))
            logger->stream(30) << "Defaulting to a 24h interval due to parse error: " << e.what() << "\n";
        return one_day;
    }
    if (std::int64_t const frames = std::llabs(total) % 100) {
        if (logger->should_log(30))
            logger->stream(30) << "The janitor actor does not consider frames in the timeout interval\n";
        total -= frames;
    }
    return total / 100;
}

} // namespace janitor
