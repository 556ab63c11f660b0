// Message bodies, SUPER lines and the STX/ETX framing, without an engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kerrow/testing/captured_stream.hpp"
#include "locked_xml_document.hpp"
#include "storyport/omnibus.hpp"
#include "storyport/story_message.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

namespace omnibus = tollary::plugin::omnibus;
using omnibus::super_record;
using strings = std::vector<std::string>;

// The tests follow a message from received bytes to records: message_framer cuts bodies out of the
// reads, parse turns a body into a command object, and build_super_records turns the SUPER lines
// of an AS or US into records. Parsing reads its settings through a context, so the fixture
// supplies one over the handler element of a small document, with an empty task serializer in
// place of an engine's. A test changes settings with set before it parses; tests that need no
// settings do without the fixture.
struct parser_fixture : testing::Test {
    trevo_test::test_document doc{R"(<entry><scheduler><handler name="storyport"/></scheduler></entry>)"};
    // Must stay below doc, which its initializer reads. The path finds the handler element by its
    // name attribute, not by its tag.
    tollary::schedule::item context{kerrow::weak_task_serializer(), doc.at("/scheduler/storyport")};

    // Acquiring the child makes it when it is absent, so a setting can be given before the first
    // parse has created it.
    void set(std::string const& name, std::string const& value) {
        namespace tu = tollary::trevo::treeutil;
        tu::set_simple_text(tu::acquire_child_element(doc.at("/scheduler/storyport"), name), value);
    }
    // An accepted body comes back as "(parsed)", which matches no expected error, so it shows up
    // as a mismatch. Exceptions of other types pass through and fail the test.
    std::string error_of(std::string const& body) {
        try {
            omnibus::parse(body, context);
        } catch (omnibus::BadCommand const& e) {
            return e.what();
        }
        return "(parsed)";
    }
};

// The first body has four fields and is refused before its command matters. A closing CR adds an
// empty fifth field, so the later bodies get as far as the check of the command, which is
// case-sensitive and takes the whole field.
TEST_F(parser_fixture, bodies_that_are_no_command) {
    struct {
        std::string body, error;
    } const cases[] = {
        {"AS\r-1\r1\rdesc", "storyport: Iterator is not valid, cannot parse message."},
        {"", "storyport: Iterator is not valid, cannot parse message."},
        {"as\r-1\r1\rdesc\r", "Error in protocool: unknown command: 'as'."},
        {"ASX\r-1\r1\rdesc\r", "Error in protocool: unknown command: 'ASX'."},
        {"A\r-1\r1\rdesc\r", "Error in protocool: unknown command: 'A'."},
        // A quoted field never starts a log line of its own.
        {"A\nB\r-1\r1\r\r", "Error in protocool: unknown command: 'A\\nB'."},
    };
    for (auto const& c : cases) EXPECT_EQ(error_of(c.body), c.error) << omnibus::printable(c.body);
}

TEST_F(parser_fixture, fields_and_commands) {
    // The fields are the command, the reference 7, the id 12, the description, one empty field and
    // then the SUPER line. The Latin-1 byte e9 comes back as two bytes of UTF-8.
    auto const add = omnibus::parse("AS\r\n7\r\n12\r\nTitle \xe9\r\n\r\nxSUPERT-a\r\n", context);
    auto const* as = dynamic_cast<omnibus::AddStory*>(add.get());
    ASSERT_NE(as, nullptr);
    // An UpdateStory also passes a cast to AddStory, as the US bodies further down show, so the
    // cast above alone would not tell AS from US.
    EXPECT_EQ(dynamic_cast<omnibus::UpdateStory*>(add.get()), nullptr);
    EXPECT_EQ(as->story_id(), "12");
    EXPECT_EQ(as->story_name(), "story_12");
    EXPECT_EQ(as->reference_id(), "7");
    EXPECT_EQ(as->description(), "Title \xc3\xa9");

    // CR LF reads as CR; a lone LF is text.
    EXPECT_EQ(omnibus::split_fields("a\r\nb\rc\nd\r"), (strings{"a", "b", "c\nd", ""}));
    // What follows the last CR is a field too, even when empty: two CRs give three fields.
    EXPECT_EQ(omnibus::split_fields("a\r\r"), (strings{"a", "", ""}));

    EXPECT_NE(dynamic_cast<omnibus::UpdateStory*>(omnibus::parse("US\r\r1\r\r\r", context).get()), nullptr);
    EXPECT_NE(dynamic_cast<omnibus::MoveStory*>(omnibus::parse("MS\r-1\r1\r\r\r", context).get()), nullptr);
    // For a removal -1 stands for every story, but parse hands it on as plain id text.
    auto const remove = omnibus::parse("RS\r\r-1\r\r", context);
    ASSERT_NE(dynamic_cast<omnibus::RemoveStory*>(remove.get()), nullptr);
    EXPECT_EQ(remove->story_id(), "-1");
}

// The SUPER lines of an AS or US are read from the body as the text they
// are, not split into fields first: the records (and the head) are those
// of the body's fields as split_fields cuts them, each line ended by CR.
TEST_F(parser_fixture, super_lines_read_from_the_body_as_from_its_fields) {
    for (std::string const code : {"AS", "US"}) {
        for (std::string const rest :
             {"", "\r", "\r\n", "SUPERT-a", "SUPERT-a\r", "SUPERT-a\r\n", "SUPERT-a\r\nSUPERU-b/c",
              "SUPERT-a\r\rSUPERU-b\r\n\r\n", "SUPERT-a\nb\r\n\nSUPERU-c;10:00:00\r"}) {
            for (std::string const sep : {"\r", "\r\n"}) {
                std::string const head = code + sep + "7" + sep + "12" + sep + "Title" + sep + "x";
                // The bare head has no sixth field, so it must give no records; the other body
                // goes on with a separator and the rest.
                for (std::string const body : {head, head + sep + rest}) {
                    SCOPED_TRACE(testing::PrintToString(body));
                    std::vector<std::string> const fields = omnibus::split_fields(body);
                    std::string joined;
                    // Fields 0 to 4 are the head. A rest of "SUPERT-a\nb\r\n\nSUPERU-c;10:00:00\r"
                    // gives the fields "SUPERT-a\nb", "\nSUPERU-c;10:00:00" and "", each closed
                    // here by one CR.
                    for (std::size_t i = 5; i < fields.size(); ++i) joined += fields[i] + '\r';
                    omnibus::AddStory reference(fields[2], fields[1], fields[3], fields[4], joined, context);
                    reference.build_super_records();
                    auto const parsed = omnibus::parse(body, context);
                    auto* as = dynamic_cast<omnibus::AddStory*>(parsed.get());
                    ASSERT_NE(as, nullptr);
                    as->build_super_records();
                    EXPECT_EQ(as->records(), reference.records());
                    EXPECT_EQ(as->story_id(), "12");
                    EXPECT_EQ(as->reference_id(), "7");
                    EXPECT_EQ(as->description(), "Title");
                }
            }
        }
    }
}

TEST_F(parser_fixture, ids_name_one_entry) {
    // A slash would split a tree path into steps, so it is spelled out and "../a/b" stays one
    // name.
    EXPECT_EQ(omnibus::parse("RS\r\r../a/b\r\r", context)->story_name(), "story_.._SLASH_a_SLASH_b");
    EXPECT_EQ(omnibus::parse("RS\r\r\xe9\r\r", context)->story_name(), "story_\xc3\xa9");
    EXPECT_EQ(omnibus::entry_name_of_id("/"), "_SLASH_");
}

TEST(super_lines, fields_time_and_replacement) {
    // Text before SUPER is passed over, the template runs to the first '-', and each character of
    // delimiters cuts fields. What follows the last ';' is the time, trimmed: "a;x/b;  12:00:01
    // \t" gives "a;x", "b" and "12:00:01". The replacement is applied after the cut, so "a|b/c"
    // gives "a/b" and "c".
    struct {
        std::string line, delimiters, replacement;
        super_record expected;
    } const cases[] = {
        {"xSUPERT-a//b", "/", "", {"T", {"a", "", "b"}, ""}},
        {"SUPERT-a/b/", "/", "", {"T", {"a", "b", ""}, ""}},
        {"SUPERT-a|b/c", "/", "|", {"T", {"a/b", "c"}, ""}},
        {"SUPERT-a||b", "/", "|", {"T", {"a//b"}, ""}},
        {"SUPERT-a;x/b;  12:00:01 \t", "/", "", {"T", {"a;x", "b"}, "12:00:01"}},
        {"SUPERT-a/b;", "/", "", {"T", {"a", "b"}, ""}},
        {"SUPER T -a,b#c", ",#", "", {" T ", {"a", "b", "c"}, ""}},
        {"pre SUPERlower-third-x", "/", "", {"lower", {"third-x"}, ""}},
        {"SUPERT\xe9-caf\xe9/\xff", "/", "", {"T\xc3\xa9", {"caf\xc3\xa9", "\xc3\xbf"}, ""}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(omnibus::parse_super_line(c.line, c.delimiters, c.replacement), c.expected) << c.line;

    struct {
        std::string line, error;
    } const refused[] = {
        {"no super here", "No SUPER found."},
        {"super T-a", "No SUPER found."},
        {"SUPERT/a", "No tab fields found, no '-' delimiter"},
        {"SUPER-a", "No template specified for super"},
        {"SUPERT-", "No tab/SUPER fields specified"},
    };
    for (auto const& r : refused) {
        try {
            omnibus::parse_super_line(r.line, "/", "");
            ADD_FAILURE() << r.line;
        } catch (omnibus::bad_super_line const& e) {
            EXPECT_EQ(std::string(e.what()), r.error) << r.line;
        }
    }
}

TEST_F(parser_fixture, bad_super_lines_are_skipped_and_reported_unless_ignored) {
    // Blank lines are skipped without a report, so just "junk" and "SUPER-b" are reported, and the
    // good lines around them keep their order.
    std::string const body = "AS\r-1\r1\rd\r\rSUPERT-a\rjunk\r\rSUPER-b\rSUPERU-c;10\r";
    // The reporting run must come first: the "yes" written for the second run stays in the
    // document.
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignored" : "reported");
        if (ignore) set("ignore-incorrect-mcu-events", "yes");
        kerrow::testing::scoped_capture err(std::cerr);
        auto const command = omnibus::parse(body, context);
        auto& add = dynamic_cast<omnibus::AddStory&>(*command);
        add.build_super_records();
        EXPECT_EQ(add.records(), (std::vector<super_record>{{"T", {"a"}, ""}, {"U", {"c"}, "10"}}));
        EXPECT_EQ(err.text(), ignore ? ""
                                     : "storyport: incorrect SUPER specification, ignoring it (No SUPER found.).\n"
                                       "storyport: line was 'junk'\n"
                                       "storyport: incorrect SUPER specification, ignoring it (No template "
                                       "specified for super).\n"
                                       "storyport: line was 'SUPER-b'\n");
    }
}

TEST_F(parser_fixture, settings_of_the_super_lines) {
    set("super-delimiter", "\xc2\xa7");  // "§" in the tree, one Latin-1 byte on the line
    set("replace-with-delimiter", "");
    // With the delimiter changed, "/" is plain text and "b/c" stays one field. The literal is
    // split after \xa7 because the "b" would otherwise be read as another hex digit.
    auto const command = omnibus::parse("AS\r-1\r1\rd\r\rSUPERT-a\xa7" "b/c\r", context);
    auto& add = dynamic_cast<omnibus::AddStory&>(*command);
    add.build_super_records();
    EXPECT_EQ(add.records(), (std::vector<super_record>{{"T", {"a", "b/c"}, ""}}));
    // The settings are made with their defaults.
    EXPECT_EQ(tollary::trevo::treeutil::simple_flatten(doc.at("/scheduler/storyport/ignore-incorrect-mcu-events")),
              "no");
}

// The line's bytes in pieces as reads bring them: "|" cuts the pieces.
TEST(framing, bodies_between_stx_and_etx_over_any_reads) {
    struct {
        std::string pieces;
        strings bodies;
        // Counts the bytes of an unfinished body, without its STX: after STX A S it is 2. Bytes
        // outside a message are not held.
        std::size_t held;
    } const cases[] = {
        {"x\x03\x02" "A\x03", {"A"}, 0},
        {"\x02" "A\x02" "B\x03", {"B"}, 0},
        {"\x02" "A\x03\x02" "B\x03", {"A", "B"}, 0},
        {"\x02" "A\x03\x02" "AS", {"A"}, 2},
        {"\x02\x03", {""}, 0},
        {"\x03\x03", {}, 0},
        {"\x02" "A\x03junk", {"A"}, 0},
        // An unfinished message waits for the reads that end it.
        {"\x02" "AS\r", {}, 3},
        {"\x02" "AS\r|-1\r1|\x03", {"AS\r-1\r1"}, 0},
        {"\x02|A|B|\x03", {"AB"}, 0},
        {"junk|\x02" "A|\x03", {"A"}, 0},
        {"\x02" "A|\x02" "B|\x03", {"B"}, 0},
        {"\x02" "A\x03\x02|B\x03|\x02", {"A", "B"}, 0},
    };
    for (auto const& c : cases) {
        // One framer serves all pieces of a case, since an unfinished body has to survive from one
        // take to the next.
        omnibus::message_framer framer;
        strings bodies;
        std::size_t start = 0;
        for (;;) {
            std::size_t const cut = c.pieces.find('|', start);
            framer.take(std::string_view(c.pieces).substr(start, cut == std::string::npos ? cut : cut - start),
                        [&](std::string_view b) { bodies.emplace_back(b); },
                        [](std::size_t) { ADD_FAILURE() << "dropped"; });
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
        EXPECT_EQ(bodies, c.bodies) << omnibus::printable(c.pieces);
        EXPECT_EQ(framer.held(), c.held) << omnibus::printable(c.pieces);
    }
}

// A message longer than the limit is passed over and reported with its
// size when its end comes; the next message is read as usual.
TEST(framing, a_message_past_the_limit_is_dropped_and_reported_with_its_size) {
    std::size_t const limit = omnibus::message_framer::max_body_size;
    EXPECT_GE(limit, std::size_t(1) << 20);
    // A body of exactly the limit is delivered and one byte more is dropped. In the third case the
    // size adds up over the reads: limit + 2 + 3000 = limit + 3002.
    struct {
        std::vector<std::string> pieces;
        strings bodies;
        std::vector<std::size_t> dropped;
    } const cases[] = {
        {{"\x02" + std::string(limit, 'a') + "\x03"}, {std::string(limit, 'a')}, {}},
        {{"\x02" + std::string(limit + 1, 'a') + "\x03\x02" "B\x03"}, {"B"}, {limit + 1}},
        {{"\x02", std::string(limit, 'a'), "bc", std::string(3000, 'd'), "\x03", "\x02" "B\x03"},
         {"B"},
         {limit + 3002}},
        // An STX ends it too, and starts the next message.
        {{"\x02" + std::string(limit + 10, 'a'), "\x02" "B", "\x03"}, {"B"}, {limit + 10}},
    };
    for (auto const& c : cases) {
        omnibus::message_framer framer;
        strings bodies;
        std::vector<std::size_t> dropped;
        for (auto const& piece : c.pieces) {
            framer.take(piece, [&](std::string_view b) { bodies.emplace_back(b); },
                        [&](std::size_t size) { dropped.push_back(size); });
            // Checked after each piece, because a dropped message must go on being counted without
            // its bytes being stored.
            EXPECT_LE(framer.held(), limit);
        }
        EXPECT_EQ(bodies, c.bodies);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(framer.held(), 0u);
    }
}

// The level-60 line of received bytes: nothing of the peer's ends, moves
// or splits the line (CR, LF and tab included).
TEST(framing, printable_form_of_received_bytes) {
    // The length is given because the text ends in a NUL byte, which a plain C string would lose.
    EXPECT_EQ(omnibus::printable(std::string("\x02" "AS\r\n\tok~\x7f\xe9\x00", 12)),
              "\\x02AS\\r\\n\\tok~\\x7f\\xe9\\0");
    // Quotes and backslashes are escaped as well, so a received backslash can't be mistaken for
    // the start of an escape.
    EXPECT_EQ(omnibus::printable("\x1b[2J\"q\"\\"), "\\x1b[2J\\\"q\\\"\\\\");
}

} // namespace
