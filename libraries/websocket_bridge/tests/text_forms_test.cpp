#include "websocket_bridge/payload_trace.hpp"
#include "websocket_bridge/utf8_repair.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tollary::plugin::pennork_websocket {
namespace {

struct repair_case {
    std::string input;
    std::size_t consumed;
    std::string output;
};

TEST(Utf8Repair, ReplacesIllegalBytesAndHoldsBackCutCharacters) {
    repair_case const cases[] = {
        {"", 0, ""},
        {"abc", 3, "abc"},
        {"a\xC3\xA9" "b", 4, "a\xC3\xA9" "b"},
        {"a\xFF" "b", 3, "a?b"},
        // The byte after a bad continuation belongs to the illegal sequence.
        {"a\xC3" "A", 3, "a??"},
        {"\xE2\x28\xA1", 3, "???"},
        // Cut characters wait for the next read.
        {"a\xE2\x82", 1, "a"},
        {"\xE2\x82", 0, ""},
        {"\xF0\x9F\x98", 0, ""},
        {"\xFF\xE2\x82", 1, "?"},
        {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80"},
        // Leads that never start a character.
        {"\xC0\x80", 2, "??"},
        {"\xC1\xBF", 2, "??"},
        {"\xF5\x80", 2, "??"},
        {"\x80", 1, "?"},
        // Overlong forms, surrogates, values past U+10FFFF.
        {"\xE0\x80\x80", 3, "???"},
        {"\xF0\x80\x80\x80", 4, "????"},
        {"\xED\xA0\x80", 3, "???"},
        {"\xF4\x90\x80\x80", 4, "????"},
        {"\xF4\x8F\xBF\xBF", 4, "\xF4\x8F\xBF\xBF"},
        {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(escape_payload(c.input));
        std::string output = "stale";
        EXPECT_EQ(repair_utf8(c.input, output), c.consumed);
        EXPECT_EQ(output, c.output);
    }
}

TEST(PayloadTrace, EscapesControlAndNonAsciiBytes) {
    std::pair<std::string, std::string> const cases[] = {
        {"abc xyz~", "abc xyz~"},
        {std::string("\0", 1), "\\0"},
        {"\t\n\r", "\\t\\n\\r"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"\x01\x1F\x7F", "\\x01\\x1f\\x7f"},
        {"caf\xC3\xA9", "caf\\xc3\\xa9"},
        {"\xFF", "\\xff"},
    };
    for (auto const& [input, expected] : cases)
        EXPECT_EQ(escape_payload(input), expected);
}

} // namespace
} // namespace tollary::plugin::pennork_websocket
