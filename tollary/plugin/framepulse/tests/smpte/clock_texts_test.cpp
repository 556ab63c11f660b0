// The card clock's locations against an independent implementation: the
// frame counts and texts that npm smpte-timecode gives for the same
// timecode texts (tests/peers/mos/write_items.js writes the table).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "avpcl_boards/clock_location.hpp"

namespace tollary::plugin::avpcl {
namespace {

// The BCD word of "hh:mm:ss:ff" (or ";" before the frames).
std::uint32_t word_of(std::string const& text) {
    std::uint32_t w = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') w = (w << 4) | static_cast<std::uint32_t>(c - '0');
    return w;
}

TEST(clock_texts, agree_with_smpte_timecode) {
    std::ifstream in(std::string(MOS_ITEM_FIXTURES) + "/timecode_texts.tsv");
    ASSERT_TRUE(in) << MOS_ITEM_FIXTURES;
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        double rate = 0;
        int drop = 0;
        std::string text, again;
        std::uint32_t frames = 0;
        fields >> rate >> drop >> text >> frames >> again;
        SCOPED_TRACE(line);
        // The card reports 30 with the drop-frame flag for 29.97.
        int const card_rate = drop ? 30 : static_cast<int>(rate);
        timecode::location const l = location_of(timecode_tuple(word_of(text), card_rate, drop != 0), nullptr);
        EXPECT_EQ(l.get_position(), frames);
        EXPECT_EQ(drop ? l.df_timecode() : l.ndf_timecode(), again);
        ++rows;
    }
    EXPECT_GE(rows, 7);
}

} // namespace
} // namespace tollary::plugin::avpcl
