// The chunking of XML fields: counted chunks cut on UTF-8 boundaries.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/iostreams/filtering_stream.hpp>

#include "twiglet/parlex_message_filter.hpp"

namespace tollary::plugin::parlex {
namespace {

// Writes the pieces through the filter with its 4096-byte buffer, a flush
// after each piece but the last, then closes.
std::string filtered(std::vector<std::string> const& pieces) {
    std::ostringstream out;
    {
        boost::iostreams::filtering_ostream chunks;
        chunks.push(parlex_message_filter(), 4096);
        chunks.push(out, 0);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            chunks << pieces[i];
            if (i + 1 < pieces.size()) chunks.flush();
        }
        chunks.flush();
        chunks.pop();
    }
    return out.str();
}

std::string chunk(std::string const& bytes) { return "{" + std::to_string(bytes.size()) + "}" + bytes; }

TEST(parlex_message_filter, ten_bytes_are_one_chunk_and_the_line_end) {
    EXPECT_EQ(filtered({"0123456789"}), "{10}0123456789\r\n");
}

TEST(parlex_message_filter, chunks_are_cut_where_the_buffer_fills_and_where_it_is_flushed) {
    std::string const xml(5000, 'x');
    EXPECT_EQ(filtered({xml}), chunk(xml.substr(0, 4096)) + chunk(xml.substr(4096)) + "\r\n");
    EXPECT_EQ(filtered({"abc", "de"}), "{3}abc{2}de\r\n");
}

TEST(parlex_message_filter, a_character_across_the_buffer_end_goes_whole_into_the_next_chunk) {
    // The 4096th byte is the first of the two bytes of "é".
    std::string const xml = std::string(4095, 'a') + "\xC3\xA9" + "tail";
    EXPECT_EQ(filtered({xml}), chunk(std::string(4095, 'a')) + chunk("\xC3\xA9tail") + "\r\n");
    // Four-byte characters at every offset around the edge.
    std::string const smile = "\xF0\x9F\x98\x80";
    for (std::size_t before = 4092; before <= 4096; ++before) {
        std::string const in = std::string(before, 'b') + smile + "z";
        std::string const out = filtered({in});
        std::size_t const first = before <= 4092 ? 4096 : before;
        EXPECT_EQ(out, chunk(in.substr(0, first)) + chunk(in.substr(first)) + "\r\n") << before;
    }
}

TEST(parlex_message_filter, nothing_written_still_gives_an_empty_field) {
    EXPECT_EQ(filtered({}), "{0}\r\n");
}

TEST(parlex_message_filter, bytes_held_back_at_the_end_go_out_counted) {
    // An unfinished character cannot stay held back for ever: it ends the
    // field as a chunk of its own, so the line keeps its framing.
    EXPECT_EQ(filtered({"ab\xC3"}), "{2}ab{1}\xC3\r\n");
    // Invalid bytes inside the text pass unchanged.
    EXPECT_EQ(filtered({"a\xFF", "b"}), "{1}a{2}\xFF" "b\r\n");
}

TEST(complete_utf8_prefix, ends_after_the_last_whole_character) {
    struct case_t {
        std::string bytes;
        std::size_t end;
    };
    std::vector<case_t> const cases{
        {"", 0},
        {"a", 1},
        {"a\xC3", 1},                   // cut two-byte character
        {"\xC3\xA9", 2},
        {"ab\xE2\x82", 2},              // cut three-byte character
        {"\xE2\x82\xAC", 3},
        {"x\xF0\x9F\x98", 1},           // cut four-byte character
        {"\xF0\x9F\x98\x80", 4},
        {"a\xC0\x80", 1},               // overlong
        {"a\xE0\x80\x80", 1},           // overlong
        {"a\xED\xA0\x80", 1},           // surrogate
        {"a\xF4\x90\x80\x80", 2},       // beyond U+10FFFF: nothing near the end decodes
        {"a\xFF", 1},
        {"\xFF\xFF\xFF\xFF\xFF\xFF", 3}, // all invalid: all but the last three
        {"\xFF\xFF", 0},
    };
    for (auto const& c : cases) EXPECT_EQ(complete_utf8_prefix(c.bytes), c.end) << c.bytes.size();
}

} // namespace
} // namespace tollary::plugin::parlex
