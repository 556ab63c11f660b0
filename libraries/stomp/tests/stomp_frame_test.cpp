/*
 * Checks STOMP frames without a connection: how a frame is written to a stream, how header text is
 * escaped and decoded, and how accept-version lists are read and narrowed to what is supported.
 * Frames are built by the constructor, which decodes header text, and written out again by the
 * writer, so the writer's table exercises both directions. The tables pair an input with its exact
 * result, and the tests share no state.
 */
#include "stomp/stomp_frame.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace tollary::plugin::stomp;

// The returned string keeps embedded NULs, so comparisons cover the NUL that ends the frame too.
std::string wire(stomp_frame const& frame) {
    std::ostringstream out;
    out << frame;
    return out.str();
}

struct writer_case {
    char const* name;
    stomp_frame frame;
    // Needs the s suffix on its literals: converted from a plain literal, the string would stop at
    // the first NUL and lose the frame's end.
    std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the type
// it prints.
void PrintTo(writer_case const& c, std::ostream* os) {
    *os << c.name;
}

class frame_writer : public testing::TestWithParam<writer_case> {};

TEST_P(frame_writer, writes_exact_octets) {
    EXPECT_EQ(wire(GetParam().frame), GetParam().bytes);
}

// A content-length is added only for a body that is not empty and when no header has exactly that
// name; it counts octets, so "a\0b" gives 3. One already there stays even if wrong: 99 with a body
// of 2. CONNECT and CONNECTED go out unescaped: a\cb is held as a:b and written as a:b, where
// MESSAGE writes a\cb again.
INSTANTIATE_TEST_SUITE_P(
    cases, frame_writer,
    testing::Values(
        // Header text given to the constructor is escaped text: "\\c" is ':'.
        writer_case{"message_escaped_with_length",
                    stomp_frame(stomp_command::MESSAGE, {{"destination", "/a\\cb"}}, "xyz"),
                    "MESSAGE\ndestination:/a\\cb\ncontent-length:3\n\nxyz\0"s},
        writer_case{"empty_body_no_length", stomp_frame(stomp_command::MESSAGE, {{"destination", "/a\\cb"}}, ""),
                    "MESSAGE\ndestination:/a\\cb\n\n\0"s},
        writer_case{"connected_unescaped", stomp_frame(stomp_command::CONNECTED, {{"version", "1.2"}, {"x", "a\\cb"}}, ""),
                    "CONNECTED\nversion:1.2\nx:a:b\n\n\0"s},
        writer_case{"connect_unescaped", stomp_frame(stomp_command::CONNECT, {{"p", "a\\nb"}}, ""),
                    "CONNECT\np:a\nb\n\n\0"s},
        writer_case{"existing_length_kept_as_is",
                    stomp_frame(stomp_command::SEND, {{"content-length", "99"}}, "ab"),
                    "SEND\ncontent-length:99\n\nab\0"s},
        writer_case{"length_name_is_case_sensitive",
                    stomp_frame(stomp_command::SEND, {{"Content-Length", "99"}}, "ab"),
                    "SEND\nContent-Length:99\ncontent-length:2\n\nab\0"s},
        writer_case{"body_with_nul_counted", stomp_frame(stomp_command::MESSAGE, {}, "a\0b"s),
                    "MESSAGE\ncontent-length:3\n\na\0b\0"s},
        writer_case{"error_escapes_all", stomp_frame(stomp_command::ERROR, {{"message", "x\\ny\\\\z\\rq\\c"}}, ""),
                    "ERROR\nmessage:x\\ny\\\\z\\rq\\c\n\n\0"s},
        writer_case{"headers_in_order", stomp_frame(stomp_command::RECEIPT, {{"b", "2"}, {"a", "1"}, {"b", "3"}}, ""),
                    "RECEIPT\nb:2\na:1\nb:3\n\n\0"s}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(frame_writer, every_command_text) {
    std::vector<std::string> texts;
    // Relies on the enumerators running from 0 without gaps and on UNSUBSCRIBE being the last; a
    // command added behind it would not be checked.
    for (int c = 0; c <= static_cast<int>(stomp_command::UNSUBSCRIBE); ++c)
        texts.emplace_back(command_text(static_cast<stomp_command>(c)));
    EXPECT_EQ(texts, (std::vector<std::string>{"ABORT", "ACK", "BEGIN", "COMMIT", "CONNECT", "CONNECTED",
                                                "DISCONNECT", "ERROR", "MESSAGE", "NACK", "RECEIPT", "SEND",
                                                "STOMP", "SUBSCRIBE", "UNSUBSCRIBE"}));
}

TEST(frame_writer, failed_stream_stops_the_frame) {
    std::ostringstream out;
    // Set before the first octet, so not even the command may appear.
    out.setstate(std::ios::badbit);
    out << stomp_frame(stomp_command::SEND, {{"a", "b"}}, "body");
    EXPECT_EQ(out.str(), "");
}

// With a repeated header the first one counts, and an absent name gives nullopt rather than an
// empty string.
TEST(stomp_frame, get_header_finds_the_first_exact_name) {
    stomp_frame f(stomp_command::SEND, {{"id", "1"}, {"ID", "2"}, {"id", "3"}}, "");
    EXPECT_EQ(f.get_header("id"), "1");
    EXPECT_EQ(f.get_header("ID"), "2");
    EXPECT_EQ(f.get_header("Id"), std::nullopt);
}

TEST(stomp_frame, constructor_decodes_names_and_values) {
    stomp_frame f(stomp_command::SEND, {{"a\\cb", "c\\nd"}}, "\\c");
    EXPECT_EQ(f.headers(), (header_list{{"a:b", "c\nd"}}));
    // The body is never decoded: backslash and c stay two characters.
    EXPECT_EQ(f.body(), "\\c");
}

struct escape_case {
    std::string escaped;
    std::string decoded;
};

// Prints the text quoted and escaped, so control characters show up in a failure message.
void PrintTo(escape_case const& c, std::ostream* os) {
    *os << testing::PrintToString(c.escaped);
}

class header_decoding : public testing::TestWithParam<escape_case> {};

TEST_P(header_decoding, resolves_escapes_left_to_right) {
    // A copy, because decoding changes the string in place and the parameter is const.
    std::string text = GetParam().escaped;
    decode_header_text(text);
    EXPECT_EQ(text, GetParam().decoded);
}

// One pass, whose output is not looked at again: backslash, backslash, n becomes backslash, n and
// not a line feed. Undefined escapes and a lone backslash at the end stay as they are, though the
// session tests expect a client's frame holding one to be refused.
INSTANTIATE_TEST_SUITE_P(cases, header_decoding,
                         testing::Values(escape_case{"a\\cb", "a:b"}, escape_case{"\\\\n", "\\n"},
                                         escape_case{"\\N", "\n"}, escape_case{"\\n", "\n"},
                                         escape_case{"\\r\\R\\c\\C", "\r\r::"}, escape_case{"\\t", "\\t"},
                                         escape_case{"x\\", "x\\"}, escape_case{"\\\\\\\\", "\\\\"},
                                         escape_case{"\\x\\n", "\\x\n"}, escape_case{"plain", "plain"},
                                         escape_case{"", ""}));

TEST(header_encoding, escapes_backslash_line_ends_and_colon) {
    EXPECT_EQ(encode_header_text("a\\b\nc\rd:e"), "a\\\\b\\nc\\rd\\ce");
    EXPECT_EQ(encode_header_text("/a:b"), "/a\\cb");
    // The backslash must not be escaped after the other characters: a line feed would become \n,
    // then \\n, and decode to backslash, n.
    for (std::string s : {"a:b\\\n\r", "\\n", "::", "\\c"}) {
        std::string round = encode_header_text(s);
        decode_header_text(round);
        EXPECT_EQ(round, s);
    }
}

struct accept_version_case {
    std::string text;
    std::vector<version> versions;
};

void PrintTo(accept_version_case const& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class accept_version : public testing::TestWithParam<accept_version_case> {};

TEST_P(accept_version, reads_the_items_it_can) {
    EXPECT_EQ(parse_accept_version(GetParam().text), GetParam().versions);
}

// An item is read from its front after ASCII blanks, and text behind the second number is ignored:
// "1.2.3" gives 1.2. An item that does not start as number, dot, number, or whose number is too
// large, is dropped without affecting the others. The \xA0 literal is split because the hex escape
// would otherwise take in the following 1.
INSTANTIATE_TEST_SUITE_P(cases, accept_version,
                         testing::Values(accept_version_case{"1.0,1.1, 1.2", {{1, 0}, {1, 1}, {1, 2}}},
                                         accept_version_case{"1.2,x", {{1, 2}}},
                                         accept_version_case{"1 .2", {}}, accept_version_case{"x", {}},
                                         accept_version_case{"", {}}, accept_version_case{"1.1,", {{1, 1}}},
                                         accept_version_case{" 1.1 , 1.2 ", {{1, 1}, {1, 2}}},
                                         accept_version_case{"\t1.1\n,\r\v\f1.2", {{1, 1}, {1, 2}}},
                                         accept_version_case{"1.1,\xA0" "1.2", {{1, 1}}},
                                         accept_version_case{"+1.-2", {{1, -2}}},
                                         accept_version_case{"1.2.3", {{1, 2}}},
                                         accept_version_case{"99999999999.1", {}},
                                         accept_version_case{"1.1 1.2", {{1, 1}}}));

TEST(versions, negotiation_helpers) {
    auto list = parse_accept_version("1.2,1.0,1.1,1.1");
    sort_versions(list);
    EXPECT_EQ(list, (std::vector<version>{{1, 0}, {1, 1}, {1, 1}, {1, 2}}));
    // Unsupported 1.0 goes and the repeated 1.1 is reduced to one.
    EXPECT_EQ(intersect_versions(list), (std::vector<version>{{1, 1}, {1, 2}}));
    EXPECT_EQ(intersect_versions({{1, 0}}), std::vector<version>{});
    // The session tests expect this same text at the end of the ERROR for a client with no common
    // version.
    EXPECT_EQ(join_versions(supported_versions), "1.1 1.2");
    EXPECT_EQ(join_versions({{1, 2}}), "1.2");
}

} // namespace
