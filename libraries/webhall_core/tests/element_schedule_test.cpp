// Element-schedule documents: each check and its text, the rates and
// timecode forms, and the refusal of rates that give no run time.

#include "webhall_core/element_schedule.hpp"

#include "element_test_support.hpp"

#include "sequencer/testing/plugin_test_host.hpp"
#include "timecode/conversions.hpp"
#include "trevo/document_lock.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;

// The schedule parser compares this namespace as well as the root's local name: the rows with a
// bare root or with urn:other are both refused as no valid element-schedule.
std::string const ns = "http://www.morvane.com/schema/element-schedule";
// An absolute URL with port and query. The parsed element's path is expected to be /p/elements/1,
// so host, /element_collection prefix and query must all be dropped on the way.
std::string const src = "http://h:8080/element_collection/p/elements/1?x=1";

// The element goes in before the inner text. Passing "" as the element gives a document with no
// element at all, which is how the "No <element> found" row is made.
std::string doc(std::string const& inner, std::string const& element = "<es:element src=\"" + src + "\"/>") {
    return "<es:element-schedule xmlns:es=\"" + ns + "\">" + element + inner + "</es:element-schedule>";
}

// Runs each document through the parser and checks either the parsed values or the error text.
// Both outcomes are checked on both paths, so a row that parses when it should fail, or the
// reverse, is reported with its document.
TEST(element_schedule, documents) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    memory_logger log;
    std::string const invalid = "Invalid element schedule document. ";
    // Frames are worked out from the rate: 10:00:00:00 at 25 is 10 * 3600 * 25 = 900000, and
    // 00:00:02:05 is 2 * 25 + 5 = 55. A framecount may be hexadecimal, so 0x10 is 16. An error
    // that ends in "(" is matched as a beginning, any other error as the whole text.
    struct row {
        std::string text;
        std::string error;    // empty: parsed
        std::uint32_t frames; // when parsed
        double rate;
    } const rows[] = {
        {doc("<es:timeofday framecount=\"100\" num=\"25\" den=\"1\"/>"), "", 100, 25},
        {doc("<es:timeofday framecount=\"0x10\" num=\"30000\" den=\"1001\"/>"), "", 16, 30000.0 / 1001},
        // The time of day wins over a timecode.
        {doc("<es:timecode num=\"25\" den=\"1\">00:00:01:00</es:timecode><es:timeofday framecount=\"7\" num=\"25\" "
             "den=\"1\"/>"),
         "", 7, 25},
        {doc("<es:timecode num=\"25\" den=\"1\">10:00:00:00</es:timecode>"), "", 900000, 25},
        {doc("<es:timecode num=\"25\" den=\"1\">10.00.00.00</es:timecode>"), "", 900000, 25},
        {doc("<es:timecode num=\"25\" den=\"1\">10;00;00;00</es:timecode>"), "", 900000, 25},
        {doc("<es:timecode num=\"25\" den=\"1\"><![CDATA[00:00:02:05]]></es:timecode>"), "", 55, 25},
        {doc("<es:timeofday framecount=\"1\" num=\"25\" den=\"1\"/>",
             "<es:element src=\"/playout_entry/p/elements/1\"/>"),
         "", 1, 25},
        {"", "Invalid XML document: ", 0, 0},
        {"<es:x", "Invalid XML document: <es:x", 0, 0},
        {"<element-schedule/>", "Parsing element-schedule failed. The root node is not a valid <es:element-schedule>.",
         0, 0},
        {"<element-schedule xmlns=\"urn:other\"/>",
         "Parsing element-schedule failed. The root node is not a valid <es:element-schedule>.", 0, 0},
        {doc("", ""), invalid + "No <element> found.", 0, 0},
        {doc("<es:timeofday/>", "<es:element src=\"/elements/b\"/>"),
         "Element src is not an element_collection or playout_entry uri (/elements/b)", 0, 0},
        {doc("<es:timeofday/>", "<es:element src=\"/x/element_collection/b\"/>"),
         "Element src is not an element_collection or playout_entry uri (/x/element_collection/b)", 0, 0},
        {doc("<es:timeofday/>", "<es:element src=\"/element_collection/nowhere\"/>"),
         "Element not found at path /nowhere\n", 0, 0},
        {doc(""), "Unrecognized element schedule document. There is no <timeofday> or <timecode> found.", 0, 0},
        {doc("<es:timeofday num=\"25\"/>"), invalid + "\"den\" attribute cannot be zero.", 0, 0},
        {doc("<es:timeofday/>"), invalid + "\"num\" attribute cannot be zero.", 0, 0},
        {doc("<es:timeofday num=\"-25\" den=\"1\"/>"), invalid + "\"num\" attribute must be a positive finite number.",
         0, 0},
        {doc("<es:timeofday num=\"25\" den=\"nan\"/>"), invalid + "\"den\" attribute must be a positive finite number.",
         0, 0},
        {doc("<es:timeofday num=\"inf\" den=\"1\"/>"), invalid + "\"num\" attribute must be a positive finite number.",
         0, 0},
        {doc("<es:timeofday num=\"1e308\" den=\"1e-308\"/>"),
         invalid + "\"num\" attribute must be a positive finite number.", 0, 0},
        {doc("<es:timecode num=\"25\" den=\"1\">10:00:00:0</es:timecode>"), "Invalid timecode format (10:00:00:0)", 0,
         0},
        {doc("<es:timecode num=\"25\" den=\"1\"> 10:00:00:00</es:timecode>"),
         "Invalid timecode format ( 10:00:00:00)", 0, 0},
        {doc("<es:timecode num=\"25\" den=\"1\">10:00:00:99</es:timecode>"), "Parsing timecode value failed. (", 0, 0},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.text);
        // Taken afresh for each row and held until the row's checks are done, since the parse and
        // the element's path both read the host's document.
        tollary::trevo::document_lock lock(host.document());
        try {
            element_schedule const s = parse_element_schedule(host.document(), r.text, log.logger);
            // Fails for a row that names an error but parsed; the text printed is the error that
            // was expected.
            EXPECT_EQ(r.error, "") << "parsed";
            EXPECT_EQ(s.frames, r.frames);
            EXPECT_DOUBLE_EQ(s.rate, r.rate);
            EXPECT_EQ(s.location.get_position(), r.frames);
            // The schedule keeps the text it was parsed from, character for character.
            EXPECT_EQ(s.document, r.text);
            // Leaves the whole test on a null element, rows still to come included, because the
            // next line dereferences it.
            ASSERT_TRUE(s.element);
            EXPECT_EQ(s.element->get_path(), "/p/elements/1");
        } catch (parse_element_schedule_error const& e) {
            // An empty error matches the beginning of any text, so an unexpected failure passes
            // here and is caught by the check after this one, which prints the message.
            if (r.error.empty() || r.error.back() == '(')
                EXPECT_EQ(std::string(e.what()).rfind(r.error, 0), 0u) << e.what();
            else
                EXPECT_EQ(e.what(), r.error);
            EXPECT_FALSE(r.error.empty()) << e.what();
        }
    }
}

// Drop-frame counting skips two frame numbers a minute except in every tenth minute, 108 an hour.
// Ten hours at 30000/1001 thus come to 1080000 - 1080 = 1078920 frames with it and 1080000 without
// it.
TEST(element_schedule, drop_frame_timecodes) {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    host.start();
    tollary::trevo::document_lock lock(host.document());
    // The timecode text has colons in both calls, so the dropframe attribute alone makes the
    // difference. The logger is null here, unlike in the test above.
    auto parse = [&](char const* drop) {
        return parse_element_schedule(host.document(),
                                      doc(std::string("<es:timecode num=\"30000\" den=\"1001\" dropframe=\"") + drop +
                                          "\">10:00:00:00</es:timecode>"),
                                      nullptr);
    };
    auto const dropped = parse("yes");
    // The expected position comes from the timecode library, where the semicolon before the frames
    // marks drop-frame.
    EXPECT_EQ(dropped.location.get_position(),
              tollary::timecode::make_location("10:00:00;00", 30000.0 / 1001).get_position());
    // Guards against the attribute being ignored: both calls would then give the same count.
    EXPECT_NE(dropped.frames, parse("no").frames);
}

} // namespace
