// Which field heads make the rest of a Pennork message an XML tail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "twiglet/pennork_message_accumulator.hpp"

namespace twiglet_testing {
namespace {

using tollary::plugin::parlex::pennork_message_accumulator;

// The fields given are those read so far, the command id first. With "first" or "last" an insert
// is complete at four fields; "before" and "after" need a fifth, so {"1", "insert", "/a",
// "before"} is still false.
TEST(pennork_message_accumulator, only_the_xml_command_heads_are_followed_by_xml) {
    struct case_t {
        std::vector<std::string> fields;
        bool xml;
    };
    // The match is on exact spelling and exact field count: "Insert" and "SCHEDULE-XML" are
    // refused, and so is a known head with one field too many.
    std::vector<case_t> const cases{
        {{"1", "insert", "/a", "first"}, true},
        {{"1", "insert", "/a", "last"}, true},
        {{"1", "insert", "/a", "before", "b"}, true},
        {{"1", "insert", "/a", "after", "b"}, true},
        {{"1", "insert", "/a"}, false},
        {{"1", "insert", "/a", "before"}, false},
        {{"1", "insert", "/a", "middle"}, false},
        {{"1", "insert", "/a", "first", "x"}, false},
        {{"1", "insert", "/a", "after", "b", "c"}, false},
        {{"1", "Insert", "/a", "first"}, false},
        {{"1", "replace", "/a"}, true},
        {{"1", "replace"}, false},
        {{"1", "replace", "/a", "b"}, false},
        {{"1", "schedule-xml"}, true},
        {{"1", "SCHEDULE-XML"}, false},
        {{"1", "schedule-xml", "x"}, false},
        {{"1", "get", "/a"}, false},
        {{"1"}, false},
    };
    for (auto const& k : cases) {
        std::string shown;
        for (auto const& f : k.fields) shown += f + " ";
        // Both sides of the comparison are bools, so a failure would not tell which row it came
        // from without this trace.
        SCOPED_TRACE(shown);
        EXPECT_EQ(pennork_message_accumulator::xml_tail_follows(k.fields), k.xml);
    }
}

} // namespace
} // namespace twiglet_testing
