/*
 * Feeds octets to the frame grammar and checks the frames it delivers, whether it stopped at a bad
 * one, and which headers and reason it reports for that. Most checks are tables of cases, each run
 * through read(), which gathers the delivered frames beside the parse result. The remaining tests
 * call parse directly to see a throwing callback, the position where parsing stops and how much
 * input stays buffered. Inputs with a NUL need the s suffix, as a plain literal would end at the
 * first one.
 */
#include "stomp/frame_grammar.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using tollary::plugin::stomp::frame_grammar;
using tollary::plugin::stomp::header_list;
using tollary::plugin::stomp::mode;
using tollary::plugin::stomp::stomp_command;
using tollary::plugin::stomp::stomp_frame;

// The parts of a frame as plain values, so that a table can list them and a mismatch names the
// part that differs.
struct expected_frame {
    stomp_command command;
    header_list headers;
    std::string body;
};

// The grammar's own result next to the frames its callback received, so that tests can compare the
// two.
struct parsed {
    tollary::plugin::stomp::parse_result end;
    std::vector<stomp_frame> frames;
};

parsed read(std::string const& bytes, mode m) {
    std::istringstream in(bytes);
    frame_grammar grammar;
    parsed out;
    // Each frame is copied as it is delivered, so those before a bad frame can still be checked.
    out.end = grammar.parse(in, [&](stomp_frame const& f) { out.frames.push_back(f); }, m);
    return out;
}

// One input with its outcome. A bad ending and delivered frames do not exclude each other: good
// frames may come before the fault.
struct grammar_case {
    // Becomes part of the test's name, so it must be unique within its suite and use only letters,
    // digits and underscores.
    char const* name;
    std::string input;
    mode m;
    // The input ends in octets that form no frame.
    bool bad;
    std::vector<expected_frame> frames;
};

// GoogleTest finds this by the argument's type and prints the name in failure messages; without
// it, it would fall back to a dump of the bytes.
void PrintTo(grammar_case const& c, std::ostream* os) {
    *os << c.name;
}

class frame_grammar_cases : public testing::TestWithParam<grammar_case> {};

TEST_P(frame_grammar_cases, reads_the_expected_frames) {
    auto const& c = GetParam();
    auto got = read(c.input, c.m);
    EXPECT_EQ(got.end.bad_frame, c.bad);
    // The count in the result must equal the number of callbacks made, also when the input ends
    // badly.
    EXPECT_EQ(got.end.frames, got.frames.size());
    // Must stop the test on a mismatch, since the loop indexes the received frames by the expected
    // count.
    ASSERT_EQ(got.frames.size(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        EXPECT_EQ(got.frames[i].command(), c.frames[i].command) << "frame " << i;
        EXPECT_EQ(got.frames[i].headers(), c.frames[i].headers) << "frame " << i;
        EXPECT_EQ(got.frames[i].body(), c.frames[i].body) << "frame " << i;
    }
}

// Short names for the tables. The mode is that of the reading side: a server reads SEND or
// CONNECT, a client reads MESSAGE or CONNECTED.
auto const S = mode::server;
auto const C = mode::client;
expected_frame const empty_send{stomp_command::SEND, {}, ""};

// Inputs read to their end without a fault. In counted_body_holds_nul the length 5 takes "ab", NUL
// and "cd", and the NUL after them ends the frame. In later_length_wins_both_kept the 9 would run
// past the input, while the 2 takes "a" and a NUL. Header names are matched by case, so
// "Content-Length:1" does not count and the body runs to the first NUL. In new inputs, a digit
// from 0 to 7 right after \0 would become part of that escape.
INSTANTIATE_TEST_SUITE_P(
    good, frame_grammar_cases,
    testing::Values(
        grammar_case{"connect_lf",
                     "CONNECT\naccept-version:1.2\nhost:a\n\n\0"s,
                     S,
                     false,
                     {{stomp_command::CONNECT, {{"accept-version", "1.2"}, {"host", "a"}}, ""}}},
        grammar_case{"connect_crlf",
                     "CONNECT\r\naccept-version:1.2\r\nhost:a\r\n\r\n\0"s,
                     S,
                     false,
                     {{stomp_command::CONNECT, {{"accept-version", "1.2"}, {"host", "a"}}, ""}}},
        grammar_case{"body_to_nul",
                     "SEND\ndestination:/a\n\nhello\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{"destination", "/a"}}, "hello"}}},
        grammar_case{"counted_body_holds_nul",
                     "SEND\ncontent-length:5\n\nab\0cd\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{"content-length", "5"}}, "ab\0cd"s}}},
        grammar_case{"later_length_wins_both_kept",
                     "SEND\ncontent-length:9\ncontent-length:2\n\na\0\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{"content-length", "9"}, {"content-length", "2"}}, "a\0"s}}},
        grammar_case{"other_case_is_no_length",
                     "SEND\nContent-Length:1\n\nabc\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{"Content-Length", "1"}}, "abc"}}},
        grammar_case{"empty_value", "SEND\na:\n\n\0"s, S, false, {{stomp_command::SEND, {{"a", ""}}, ""}}},
        grammar_case{"blanks_around_colon_kept",
                     "SEND\n a b : c \n\n\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{" a b ", " c "}}, ""}}},
        grammar_case{"nul_and_high_octets_in_headers",
                     "SEND\nn\0\xC3\xA9:v\0\xFF\n\n\xFF\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{"n\0\xC3\xA9"s, "v\0\xFF"s}}, "\xFF"}}},
        grammar_case{"escapes_decoded",
                     "SEND\na\\cb:x\\ny\\\\\n\n\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{"a:b", "x\ny\\"}}, ""}}},
        // The first colon ends the name; later ones, raw, are the value's.
        grammar_case{"raw_colons_in_the_value",
                     "SEND\na:b:c\nbaseurl:http://x/\n\n\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{"a", "b:c"}, {"baseurl", "http://x/"}}, ""}}},
        grammar_case{"raw_and_escaped_colons",
                     "SEND\na\\cb:x\\cy:z\n\n\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{"a:b", "x:y:z"}}, ""}}},
        grammar_case{"colon_only_value", "SEND\na::\n\n\0"s, S, false, {{stomp_command::SEND, {{"a", ":"}}, ""}}},
        grammar_case{"client_reads_raw_colons",
                     "MESSAGE\ncontent-location:http://x/a\n\nb\0"s,
                     C,
                     false,
                     {{stomp_command::MESSAGE, {{"content-location", "http://x/a"}}, "b"}}},
        grammar_case{"repeated_names_all_kept",
                     "SEND\nx:1\nx:2\n\n\0"s,
                     S,
                     false,
                     {{stomp_command::SEND, {{"x", "1"}, {"x", "2"}}, ""}}},
        grammar_case{"two_frames_back_to_back",
                     "SEND\n\n\0DISCONNECT\n\n\0"s,
                     S,
                     false,
                     {empty_send, {stomp_command::DISCONNECT, {}, ""}}},
        grammar_case{
            "line_ends_between_and_after", "SEND\n\n\0\n\r\n\nSEND\n\n\0\r\n\n"s, S, false, {empty_send, empty_send}},
        grammar_case{"client_reads_server_commands",
                     "CONNECTED\nversion:1.2\n\n\0MESSAGE\ndestination:/a\n\nx\0RECEIPT\n\n\0ERROR\n\n\0"s,
                     C,
                     false,
                     {{stomp_command::CONNECTED, {{"version", "1.2"}}, ""},
                      {stomp_command::MESSAGE, {{"destination", "/a"}}, "x"},
                      {stomp_command::RECEIPT, {}, ""},
                      {stomp_command::ERROR, {}, ""}}},
        grammar_case{"every_client_command",
                     "SEND\n\n\0SUBSCRIBE\n\n\0UNSUBSCRIBE\n\n\0BEGIN\n\n\0COMMIT\n\n\0ABORT\n\n\0ACK\n\n\0"
                     "NACK\n\n\0DISCONNECT\n\n\0CONNECT\n\n\0STOMP\n\n\0"s,
                     S,
                     false,
                     {empty_send,
                      {stomp_command::SUBSCRIBE, {}, ""},
                      {stomp_command::UNSUBSCRIBE, {}, ""},
                      {stomp_command::BEGIN, {}, ""},
                      {stomp_command::COMMIT, {}, ""},
                      {stomp_command::ABORT, {}, ""},
                      {stomp_command::ACK, {}, ""},
                      {stomp_command::NACK, {}, ""},
                      {stomp_command::DISCONNECT, {}, ""},
                      {stomp_command::CONNECT, {}, ""},
                      {stomp_command::STOMP, {}, ""}}}),
    [](auto const& info) { return std::string(info.param.name); });

// No frame comes out of these. Only empty_input is not a fault, as nothing is left over. Line ends
// are skipped after a frame but not before the first. In body_longer_than_length the 5 octets are
// "ab", NUL and "cd", so "e" stands where the NUL must be. In huge_length the value is 2^64 - 1:
// it still fits 64 bits, so it passes as a number and fails because the body is too short;
// arithmetic that adds to it would wrap.
INSTANTIATE_TEST_SUITE_P(
    bad_first_frame, frame_grammar_cases,
    testing::Values(grammar_case{"empty_input", "", S, false, {}},
                    grammar_case{"line_end_before_command", "\nSEND\n\n\0"s, S, true, {}},
                    grammar_case{"lower_case_command", "connect\n\n\0"s, S, true, {}},
                    grammar_case{"server_command_in_server_mode", "MESSAGE\n\n\0"s, S, true, {}},
                    grammar_case{"connected_in_server_mode", "CONNECTED\n\n\0"s, S, true, {}},
                    grammar_case{"client_command_in_client_mode", "CONNECT\n\n\0"s, C, true, {}},
                    grammar_case{"blank_after_command", "SEND \n\n\0"s, S, true, {}},
                    grammar_case{"text_after_command", "SENDX\n\n\0"s, S, true, {}},
                    grammar_case{"lone_cr_is_no_line_end", "SEND\r\r\n\n\0"s, S, true, {}},
                    grammar_case{"header_without_colon", "SEND\nabc\n\n\0"s, S, true, {}},
                    grammar_case{"header_starts_with_colon", "SEND\n:b\n\n\0"s, S, true, {}},
                    grammar_case{"body_longer_than_length", "SEND\ncontent-length:5\n\nab\0cde\0"s, S, true, {}},
                    grammar_case{"length_beyond_input", "SEND\ncontent-length:9\n\nab\0"s, S, true, {}},
                    grammar_case{"huge_length", "SEND\ncontent-length:18446744073709551615\n\nab\0"s, S, true, {}},
                    grammar_case{"no_nul", "SEND\n\nabc"s, S, true, {}}),
    [](auto const& info) { return std::string(info.param.name); });

// Frames before the fault are still delivered, but reading does not pick up again after it: in
// bad_second_frame the correct third frame is never reported. Trailing line ends are no fault,
// while a CR without its LF is.
INSTANTIATE_TEST_SUITE_P(
    stops_after_good_frames, frame_grammar_cases,
    testing::Values(grammar_case{"garbage_after_frame", "SEND\n\n\0garbage"s, S, true, {empty_send}},
                    grammar_case{"cut_second_frame", "SEND\n\n\0SEND\n\nabc"s, S, true, {empty_send}},
                    grammar_case{"bad_second_frame", "SEND\n\n\0SEND\nabc\n\n\0SEND\n\n\0"s, S, true, {empty_send}},
                    grammar_case{"only_line_ends_after", "SEND\n\n\0\r\n\n"s, S, false, {empty_send}},
                    grammar_case{"lone_cr_after", "SEND\n\n\0\r"s, S, true, {empty_send}}),
    [](auto const& info) { return std::string(info.param.name); });

// The budget is shared by header names, values and the body; the command,
// ':', line ends and NUL cost nothing.
struct budget_case {
    char const* name;
    // Sizes in octets. A header_name of 0 leaves out the header line, so header_value must then be
    // 0 too, or the sum would count octets that are not sent.
    std::size_t header_name, header_value, body;
    bool counted; // with a content-length header giving the body's size
};

void PrintTo(budget_case const& c, std::ostream* os) {
    *os << c.name;
}

class frame_budget : public testing::TestWithParam<budget_case> {};

TEST_P(frame_budget, reads_frames_of_up_to_2048_octets) {
    auto const& c = GetParam();
    std::string input = "SEND\n";
    std::size_t used = c.header_name + c.header_value + c.body;
    if (c.counted) {
        std::string line = "content-length:" + std::to_string(c.body);
        input += line + "\n";
        // The line without its ':', which is free; the line end was never part of it. For a body
        // of 2030 the line has 19 octets, so 18 count, and 2030 + 18 = 2048 just fits.
        used += line.size() - 1;
    }
    if (c.header_name)
        input += std::string(c.header_name, 'n') + ":" + std::string(c.header_value, 'v') + "\n";
    // The NUL is added as a char, since the literal "\0" would append nothing.
    input += "\n" + std::string(c.body, 'b') + '\0';
    auto got = read(input, mode::server);
    // The expected outcome follows from the sum, so a new case needs only its sizes.
    EXPECT_EQ(got.end.bad_frame, used > 2048) << used << " octets";
    if (used <= 2048) {
        ASSERT_EQ(got.frames.size(), 1u);
        EXPECT_EQ(got.frames[0].body().size(), c.body);
    }
}

// Each group steps over the limit by one octet, with the budget spent on the body, on a header, on
// both, or on a counted body. For example, split_2048 is 10 + 1000 + 1038 and passes, while
// split_2049 has one more body octet and fails.
INSTANTIATE_TEST_SUITE_P(edges, frame_budget,
                         testing::Values(budget_case{"body_2047", 0, 0, 2047, false},
                                         budget_case{"body_2048", 0, 0, 2048, false},
                                         budget_case{"body_2049", 0, 0, 2049, false},
                                         budget_case{"header_2048", 1, 2047, 0, false},
                                         budget_case{"header_2049", 1, 2048, 0, false},
                                         budget_case{"split_2047", 10, 1000, 1037, false},
                                         budget_case{"split_2048", 10, 1000, 1038, false},
                                         budget_case{"split_2049", 10, 1000, 1039, false},
                                         // "content-length" + "2030" take 18 octets
                                         budget_case{"counted_2047", 0, 0, 2029, true},
                                         budget_case{"counted_2048", 0, 0, 2030, true},
                                         budget_case{"counted_2049", 0, 0, 2031, true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(frame_grammar, callback_exception_leaves_the_parse) {
    // Two good frames, so that a parse which swallowed the exception and went on would make a
    // second call.
    std::istringstream in("SEND\n\n\0SEND\n\n\0"s);
    frame_grammar grammar;
    int calls = 0;
    EXPECT_THROW(grammar.parse(
                     in,
                     [&](stomp_frame const&) {
                         ++calls;
                         throw std::runtime_error("handler failed");
                     },
                     mode::server),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

TEST(frame_grammar, leaves_first_after_the_last_frame) {
    std::istringstream in("SEND\n\n\0\n\nbad"s);
    // A stream iterator can be read only once; multi_pass buffers what it reads, so the grammar
    // can go back over it. Copies of the iterator share that buffer.
    auto first = boost::spirit::make_default_multi_pass(std::istreambuf_iterator<char>(in));
    auto const last = boost::spirit::make_default_multi_pass(std::istreambuf_iterator<char>());
    frame_grammar grammar;
    // parse moves the caller's iterator past the frame and the two line ends after it.
    auto const end = grammar.parse(first, last, [](stomp_frame const&) {}, mode::server);
    EXPECT_EQ(end.frames, 1u);
    EXPECT_TRUE(end.bad_frame);
    // Nothing of "bad" is lost, although the grammar had to look at it to find that it is no
    // command.
    EXPECT_EQ(std::string(first, last), "bad");
}

TEST(frame_grammar, delivered_frames_do_not_stay_buffered) {
    std::string input;
    // Each pass adds 33 to 35 octets, depending on the digits of the number.
    for (int i = 0; i < 1000; ++i)
        input += "SEND\ndestination:/queue/" + std::to_string(i) + "\n\nbody\0\n"s;
    // Ends the input with an octet that forms no frame; the 1000 frames before it must still be
    // counted.
    input += "x";
    std::istringstream in(input);
    // Made here and not through read(), because the callback looks into the buffer behind this
    // iterator.
    auto first = boost::spirit::make_default_multi_pass(std::istreambuf_iterator<char>(in));
    auto const last = boost::spirit::make_default_multi_pass(std::istreambuf_iterator<char>());
    frame_grammar grammar;
    std::size_t most_buffered = 0;
    int frames = 0;
    EXPECT_EQ(grammar.parse(
                  first, last,
                  [&](stomp_frame const&) {
                      ++frames;
                      // Measured at each delivery, as the buffer is fullest with a frame just
                      // read. If delivered frames were never released, it would grow to nearly
                      // 35,000 octets by the last one.
                      most_buffered = std::max(most_buffered, first.shared()->queued_elements.size());
                  },
                  mode::server)
                  .frames,
              1000u);
    EXPECT_EQ(frames, 1000);
    // A frame here is under 40 octets; what is kept stays within a frame or two.
    EXPECT_LT(most_buffered, 100u);
}


// Of a frame that cannot be read, the header lines read before the fault,
// decoded: the server answers the receipt of the frame it drops.
struct fault_case {
    char const* name;
    std::string input;
    // The expected headers in the order of their lines, with escapes decoded where they are
    // defined.
    header_list read;
};

void PrintTo(fault_case const& c, std::ostream* os) {
    *os << c.name;
}

class bad_frame_headers : public testing::TestWithParam<fault_case> {};

TEST_P(bad_frame_headers, are_those_before_the_fault) {
    auto const& c = GetParam();
    // Server mode for all cases, so the inputs must use commands that a client sends.
    auto got = read(c.input, S);
    EXPECT_TRUE(got.end.bad_frame);
    EXPECT_EQ(got.end.bad_frame_headers, c.read);
}

// A line that cannot be read ends the list, and what follows it is not searched:
// receipt_after_the_fault gives nothing. A fault in the body leaves all headers in, as with length
// 1 and body "xy", where "y" stands in place of the NUL. An undefined escape or a bad length is in
// a line that could be read, so that header is listed too, with its text as it came. The list
// starts anew with each frame: only_the_bad_frame holds "h" and not the "g" of the good one.
INSTANTIATE_TEST_SUITE_P(
    cases, bad_frame_headers,
    testing::Values(
        fault_case{"bad_command", "FOO\nreceipt:r\n\n\0"s, {}},
        fault_case{"line_without_colon", "SEND\nreceipt:r\nbad\nid:1\n\n\0"s, {{"receipt", "r"}}},
        fault_case{"receipt_after_the_fault", "SEND\nbad\nreceipt:r\n\n\0"s, {}},
        fault_case{"decoded_with_raw_colons",
                   "SEND\nreceipt:a\\cb:c\ncontent-length:1\n\nxy\0"s,
                   {{"receipt", "a:b:c"}, {"content-length", "1"}}},
        fault_case{
            "value_over_budget", "SEND\nreceipt:r\nx:"s + std::string(2048, 'v') + "\n\n\0"s, {{"receipt", "r"}}},
        fault_case{"cut_by_the_end", "SEND\nreceipt:r\n\nno nul"s, {{"receipt", "r"}}},
        fault_case{"only_the_bad_frame", "SEND\nreceipt:g\n\n\0SEND\nreceipt:h\nbad\n\n\0"s, {{"receipt", "h"}}},
        fault_case{"undefined_escape", "SEND\nreceipt:r\nx:\\t\n\n\0"s, {{"receipt", "r"}, {"x", "\\t"}}},
        fault_case{"bad_length",
                   "SEND\nreceipt:r\ncontent-length:abc\n\nx\0"s,
                   {{"receipt", "r"}, {"content-length", "abc"}}}),
    [](auto const& info) { return std::string(info.param.name); });

// Why a frame could not be read, for the sender's ERROR and the log.
struct reason_case {
    char const* name;
    std::string input;
    mode m;
    // Compared as a whole, so a changed wording in the grammar has to be changed here too.
    std::string reason;
};

void PrintTo(reason_case const& c, std::ostream* os) { *os << c.name; }

class bad_frame_reason : public testing::TestWithParam<reason_case> {};

TEST_P(bad_frame_reason, names_the_fault) {
    auto const& c = GetParam();
    auto got = read(c.input, c.m);
    EXPECT_TRUE(got.end.bad_frame);
    EXPECT_EQ(got.end.bad_frame_reason, c.reason);
    // Holds after a good frame as well: after_a_good_frame counts one frame and still names the
    // fault of the second.
    EXPECT_EQ(got.end.frames, got.frames.size());
}

// The same limit that frame_budget tests from both sides.
std::string const over_budget = "frame over the budget of 2048 octets";

// "SENDX" is an unknown command, not a SEND with a bad header. A frame over the budget is named as
// such even if its NUL would follow. In length_digits_then_text the rest would fit a length of 2
// exactly, two NULs and the closing one, so only a check of the whole value refuses "2x". The
// value in length_beyond_64_bits is above 2^64 - 1 and so counts as no number, unlike the largest
// 64-bit value, which is read as one.
INSTANTIATE_TEST_SUITE_P(
    cases, bad_frame_reason,
    testing::Values(
        reason_case{"unknown_command", "FOO\n\n\0"s, S, "unknown command"},
        reason_case{"text_after_command", "SENDX\n\n\0"s, S, "unknown command"},
        reason_case{"client_command_in_client_mode", "CONNECT\n\n\0"s, C, "unknown command"},
        reason_case{"after_a_good_frame", "SEND\n\n\0FOO\n\n\0"s, S, "unknown command"},
        reason_case{"header_without_colon", "SEND\nabc\n\n\0"s, S, "bad header line"},
        reason_case{"lone_cr_in_a_header", "SEND\na:b\rc\n\n\0"s, S, "bad header line"},
        reason_case{"value_over_budget", "SEND\nx:"s + std::string(2049, 'v') + "\n\n\0"s, S, over_budget},
        reason_case{"body_over_budget", "SEND\n\n"s + std::string(2049, 'b') + "\0"s, S, over_budget},
        reason_case{"body_longer_than_length", "SEND\ncontent-length:2\n\nabc\0"s, S, "no NUL where the body ends"},
        reason_case{"no_nul_at_the_end", "SEND\n\nabc"s, S, "no NUL where the body ends"},
        // STOMP 1.2: undefined escapes and lengths that are no number are fatal.
        reason_case{"tab_escape", "SEND\nx:a\\tb\n\n\0"s, S, "undefined escape in a header"},
        reason_case{"escape_in_a_name", "SEND\n\\x:v\n\n\0"s, S, "undefined escape in a header"},
        reason_case{"backslash_at_the_end", "SEND\nx:v\\\n\n\0"s, S, "undefined escape in a header"},
        reason_case{"escape_read_by_a_client", "MESSAGE\nx:\\q\n\n\0"s, C, "undefined escape in a header"},
        reason_case{"length_not_a_number", "SEND\ncontent-length:abc\n\nx\0"s, S, "content-length is not a number"},
        reason_case{"length_digits_then_text", "SEND\ncontent-length:2x\n\n\0\0\0"s, S,
                    "content-length is not a number"},
        reason_case{"blank_before_digits", "SEND\ncontent-length: 1\n\nabc\0"s, S, "content-length is not a number"},
        reason_case{"length_beyond_64_bits", "SEND\ncontent-length:99999999999999999999999\n\nab\0"s, S,
                    "content-length is not a number"},
        reason_case{"empty_length", "SEND\ncontent-length:\n\nab\0"s, S, "content-length is not a number"}),
    [](auto const& info) { return std::string(info.param.name); });

// CONNECT, STOMP and CONNECTED are not escaped: a backslash there is text.
TEST(frame_grammar, handshake_frames_take_any_backslash) {
    // The "\t" that is fatal in a SEND passes here. CONNECTED is read in client mode, as a server
    // sends it. The pairs in the braced list must all have one type, so each input needs the s
    // suffix.
    for (auto const& [input, m] :
         {std::pair{"CONNECT\nlogin:dom\\user\npasscode:\\t\n\n\0"s, S}, std::pair{"STOMP\nlogin:dom\\user\n\n\0"s, S},
          std::pair{"CONNECTED\nserver:a\\b\n\n\0"s, C}}) {
        auto got = read(input, m);
        // Prints the reason with the input, since one loop covers all three frames and the failing
        // one would not be known otherwise.
        EXPECT_FALSE(got.end.bad_frame) << input << ": " << got.end.bad_frame_reason;
        EXPECT_EQ(got.frames.size(), 1u) << input;
    }
}

} // namespace
