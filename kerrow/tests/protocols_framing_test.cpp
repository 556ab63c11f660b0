/*
 * Checks the line protocol's framing in both directions: bytes decoded into fields, and fields
 * encoded as bare words or counted chunks. Input goes to the decoder piece by piece; it passes
 * field bytes to the installed parser, often an accumulator, which hands a whole message to its
 * consumer. The caller must drop the bytes that parse reports as consumed and call complete_line
 * after each complete line. Tables of cases cover cuts at any place, limits and broken lines,
 * after which the next line must still be read. Further tests follow the parser calls themselves.
 */
#include "kerrow/protocols/field_decoder.hpp"
#include "kerrow/protocols/framing.hpp"
#include "kerrow/protocols/message.hpp"
#include "kerrow/protocols/message_accumulator.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using fields_t = std::vector<std::string>;
using kerrow::field_decoder;

struct recorder : kerrow::message_consumer {
    std::vector<fields_t> messages;
    void message_received(fields_t const& fields) override { messages.push_back(fields); }
};

struct decoded {
    std::vector<fields_t> messages;
    std::vector<std::string> errors;
};

// Drives a decoder the way the line protocol does, feeding `input` in the
// given pieces.
decoded decode(std::vector<std::string_view> const& pieces, kerrow::framing_limits limits = {},
               std::size_t max_message = kerrow::message_accumulator::default_max_message) {
    recorder rec;
    field_decoder d(limits);
    // The accumulator keeps a plain pointer to the recorder, which is declared before the decoder
    // and so outlives it.
    d.install(std::make_shared<kerrow::message_accumulator>(&rec, max_message));
    decoded out;
    for (auto piece : pieces) {
        // One piece may hold several lines, and parse stops after each complete one, so it is
        // called until the piece is used up.
        while (!piece.empty()) {
            auto r = d.parse(piece);
            piece.remove_prefix(r.consumed);
            // Finding the end of a line does not deliver it; complete_line does. Without this call
            // the consumer would get no message.
            if (r.what == field_decoder::outcome::line_complete) d.complete_line();
            // Nothing more is done about a broken line here, as the decoder itself skips the rest
            // of it during the next calls.
            if (r.what == field_decoder::outcome::bad_framing) out.errors.push_back(r.text);
        }
    }
    // An error comes only if the input stopped inside a line or a chunk; blanks alone at the end,
    // as in "closed_after_blanks", give none.
    if (auto e = d.end_of_input()) out.errors.push_back(*e);
    out.messages = rec.messages;
    return out;
}

struct framing_case {
    char const* name;
    std::string input;
    std::vector<fields_t> messages;
    std::vector<std::string> error_starts; // each error text starts so
};

// Holds NUL, CR, LF, blanks and braces, the bytes that framing could trip over. It must stand
// before the table below, which uses it, since variables of one source file are initialised in
// order.
std::string const all_bytes = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}();

// A field is a bare word, or one or more chunks of the form {n} followed by n bytes. Chunks that
// touch form one field, so "{3}<a>{4}</a>" is "<a></a>", while a blank starts the next. After a
// chunk only another chunk, a blank or a line end may follow: in "{2}abc" the c breaks the line.
// In "closed_inside_chunk" 3 of 10 bytes came, hence the 7 in its error.
std::vector<framing_case> const framing_cases = {
    {"bare", "1 get /a/b\r\n", {{"1", "get", "/a/b"}}, {}},
    {"lone_lf", "1 get\n2 set x\n", {{"1", "get"}, {"2", "set", "x"}}, {}},
    {"counted_with_blanks", "1 set {5}a b c\r\n", {{"1", "set", "a b c"}}, {}},
    {"empty_field_between", "1 {0} x\r\n", {{"1", "", "x"}}, {}},
    {"empty_field_last", "1 x {0}\r\n", {{"1", "x", ""}}, {}},
    {"only_an_empty_field", "{0}\n", {{""}}, {}},
    {"chunks_form_one_field", "* xml {3}<a>{4}</a>\r\n", {{"*", "xml", "<a></a>"}}, {}},
    {"empty_chunks_in_a_field", "1 {0}{2}ab{0}\r\n", {{"1", "ab"}}, {}},
    {"line_ends_inside_counts", "1 {4}a\r\nb\r\n", {{"1", "a\r\nb"}}, {}},
    {"all_bytes", "1 {256}" + all_bytes + "\r\n", {{"1", all_bytes}}, {}},
    {"utf8", "1 {13}h\xc3\xa9llo w\xc3\xb6rld\r\n", {{"1", "h\xc3\xa9llo w\xc3\xb6rld"}}, {}},
    {"trailing_blank_after_chunks", "* ev {2}ab \r\n", {{"*", "ev", "ab"}}, {}},
    {"extra_blanks", "  1   ok \n", {{"1", "ok"}}, {}},
    {"empty_lines_skipped", "\r\n\n  \r\n1 ok\n", {{"1", "ok"}}, {}},
    {"braces_inside_bare", "1 a{b}c\n", {{"1", "a{b}c"}}, {}},
    {"lone_cr_inside_bare", "1 a\rb\n", {{"1", "a\rb"}}, {}},
    {"bad_count_letters", "1 {x}abc\r\n2 ok\r\n", {{"2", "ok"}}, {"bad count"}},
    {"bad_count_empty", "1 {}\r\n2 ok\n", {{"2", "ok"}}, {"bad count"}},
    {"bad_count_too_many_digits", "1 {12345678901}\r\n2 ok\n", {{"2", "ok"}}, {"bad count"}},
    {"bad_count_over_limit", "1 {67108865}\r\n2 ok\n", {{"2", "ok"}}, {"bad count: more than 67108864"}},
    {"count_cut_by_line_end", "1 {12\n2 ok\n", {{"2", "ok"}}, {"bad count"}},
    {"chunk_longer_than_count", "1 {2}abc\r\n2 ok\r\n", {{"2", "ok"}}, {"counted chunk not followed"}},
    {"cr_after_chunk_without_lf", "1 {1}a\rb\n2 ok\n", {{"2", "ok"}}, {"counted chunk not followed"}},
    {"earlier_lines_kept", "1 ok\n2 {q}\n3 ok\n", {{"1", "ok"}, {"3", "ok"}}, {"bad count"}},
    {"closed_inside_chunk", "1 ok\n2 {10}abc", {{"1", "ok"}}, {"connection closed inside a counted chunk (7 bytes"}},
    {"closed_inside_line", "1 ok\n2 abc", {{"1", "ok"}}, {"connection closed inside a line"}},
    {"closed_after_blanks", "1 ok\n   ", {{"1", "ok"}}, {}},
};

class framing : public ::testing::TestWithParam<framing_case> {};

void expect_result(decoded const& got, framing_case const& c) {
    EXPECT_EQ(got.messages, c.messages);
    // A fatal check, since the loop below indexes both lists with one counter. It leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(got.errors.size(), c.error_starts.size());
    for (std::size_t i = 0; i < got.errors.size(); ++i)
        EXPECT_EQ(got.errors[i].rfind(c.error_starts[i], 0), 0u) << got.errors[i];
}

// Reads may cut the input anywhere: every cut gives the same result.
TEST_P(framing, same_result_for_every_cut) {
    auto const& c = GetParam();
    // The pieces below are views into the case's own string, which lives as long as the table.
    std::string_view in = c.input;
    {
        SCOPED_TRACE("whole");
        expect_result(decode({in}), c);
    }
    // Both halves have at least one byte: the 12 bytes of "1 get /a/b\r\n" are cut in 11 ways,
    // among them between CR and LF and inside a word.
    for (std::size_t cut = 1; cut < in.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        expect_result(decode({in.substr(0, cut), in.substr(cut)}), c);
    }
    // Single bytes put a cut everywhere at once, which tests state that must last over many calls
    // and not just one.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < in.size(); ++i) bytes.push_back(in.substr(i, 1));
    SCOPED_TRACE("byte by byte");
    expect_result(decode(bytes), c);
}

INSTANTIATE_TEST_SUITE_P(cases, framing, ::testing::ValuesIn(framing_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(framing_limits, line_limit_counts_framing_bytes_not_chunks) {
    kerrow::framing_limits limits;
    // The first line has 11 bytes besides its chunk: "1 ", "{100}" and " ok\n". That fits in 16,
    // though the whole line is 111 bytes long. In the second line the bare word alone has 20
    // bytes, and these do count.
    limits.max_line = 16;
    std::string const chunk(100, 'x');
    auto got = decode({"1 {100}" + chunk + " ok\n"}, limits);
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0][1], chunk);

    got = decode({"1 " + std::string(20, 'a') + " {3}abc\r\n2 ok\r\n"}, limits);
    EXPECT_EQ(got.messages, (std::vector<fields_t>{{"2", "ok"}}));
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0], "line longer than 16 bytes");
}

TEST(framing_limits, message_over_accumulator_limit_is_refused_and_skipped_by_its_framing) {
    // The refused message's counted bytes contain a line end: skipping by
    // framing (not to the next LF) keeps the next message intact.
    auto got = decode({"1 {11}abc\ndefghi", "j 3 4\n2 ok\n"}, {}, 8);
    // The 11 counted bytes are "abc\ndefghij", and the pieces are cut just before the j. Skipping
    // to the first line end instead would have read "defghij 3 4" as a message.
    EXPECT_EQ(got.messages, (std::vector<fields_t>{{"2", "ok"}}));
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0], "message longer than 8 bytes");
}

TEST(framing_limits, a_line_given_up_is_reported_once) {
    // Over the message limit first, then a bad count in the same line.
    auto got = decode({"1 {11}abc\ndefghij {x} 3\n2 ok\n"}, {}, 8);
    // The {x} would be a bad count in a line still being read; here the line is already given up,
    // so it adds no second error and the skip still ends at the right line end.
    EXPECT_EQ(got.messages, (std::vector<fields_t>{{"2", "ok"}}));
    EXPECT_EQ(got.errors, (std::vector<std::string>{"message longer than 8 bytes"}));
}

TEST(message_accumulator, limit_holds_per_message_when_a_subclass_ends_lines_itself) {
    // Like a protocol that dispatches some lines itself without the base.
    struct own_ending : kerrow::message_accumulator {
        using message_accumulator::message_accumulator;
        std::vector<fields_t> dispatched;
        // Does the whole end of a line without calling the base, so the base gets no chance here
        // to start its size count afresh. The clears are needed because a moved-from string or
        // vector has no promised content.
        void last_field_ended() override {
            fields.push_back(std::move(current_field));
            current_field.clear();
            dispatched.push_back(std::move(fields));
            fields.clear();
        }
    };
    // No consumer is needed, as the override keeps the messages itself. Each line has 6 field
    // bytes, under the limit of 8; a count carried from one line to the next would reach 12 at the
    // second.
    auto acc = std::make_shared<own_ending>(nullptr, 8);
    field_decoder d;
    d.install(acc);
    std::string_view in = "1 abcde\n2 abcde\n3 abcde\n";
    while (!in.empty()) {
        auto r = d.parse(in);
        ASSERT_EQ(r.what, field_decoder::outcome::line_complete) << r.text;
        in.remove_prefix(r.consumed);
        d.complete_line();
    }
    EXPECT_EQ(acc->dispatched.size(), 3u);
}

struct encoding_case {
    std::string field;
    std::string wire;
};

TEST(message, encodes_bare_and_counted_fields) {
    // A field goes bare if it is not empty and has only bytes from 0x21 to 0x7e other than braces.
    // Counts are in bytes, so the two-byte \xc3\xa9 is written with {2}.
    std::vector<encoding_case> const cases = {
        {"abc", "abc"},          {"", "{0}"},       {"a b", "{3}a b"},       {"{", "{1}{"},
        {"}", "{1}}"},           {"x{y", "{3}x{y"}, {"\x7f", "{1}\x7f"},     {"!~", "!~"},
        {"\t", "{1}\t"},         {"\r\n", "{2}\r\n"}, {"\xc3\xa9", "{2}\xc3\xa9"},
    };
    for (auto const& c : cases) {
        kerrow::message m("7");
        m.add_field(c.field);
        EXPECT_EQ(m.text(), "7 " + c.wire) << c.wire;
    }
    kerrow::message m;
    // Starting again drops what the message held, so one object can be used for many lines: after
    // the second start the field count is 2 and not 5.
    m.start("*")("protocol")("scrollwire");
    EXPECT_EQ(m.text(), "* protocol scrollwire");
    m.start("1").add_field("ok");
    EXPECT_EQ(m.text(), "1 ok");
    EXPECT_EQ(m.field_count(), 2u);
}

// Every byte value at every place of fields longer than one scan step: a
// single byte that cannot go bare counts the field wherever it stands.
TEST(message, one_byte_anywhere_in_a_long_field_decides_its_framing) {
    // The lengths lie at and around multiples of 16, 32 and 64, so the odd byte also falls into
    // the remainder that a scan in wide steps must handle apart.
    for (std::size_t size : {15u, 16u, 17u, 31u, 33u, 63u, 64u, 65u, 130u}) {
        for (std::size_t at = 0; at < size; ++at) {
            for (int b = 0; b < 256; ++b) {
                std::string field(size, 'x');
                field[at] = static_cast<char>(b);
                bool const bare = b >= 0x21 && b <= 0x7e && b != '{' && b != '}';
                ASSERT_EQ(kerrow::field_needs_count(field), !bare) << size << " " << at << " " << b;
            }
        }
    }
    // The tilde, 0x7e, is the highest byte that may go bare, so a megabyte of it needs no count;
    // one blank at the very end changes that.
    EXPECT_FALSE(kerrow::field_needs_count(std::string(1u << 20, '~')));
    std::string late(1u << 20, 'x');
    late.back() = ' ';
    EXPECT_TRUE(kerrow::field_needs_count(late));
}

TEST(message, round_trips_through_the_decoder) {
    fields_t const fields = {"12", "", "bare", "two words", all_bytes, "{}", "h\xc3\xa9", std::string(5000, 'z'), ""};
    kerrow::message m(fields[0]);
    for (std::size_t i = 1; i < fields.size(); ++i) m(fields[i]);
    // The message's text has no line end of its own, so the decoder would not see a complete line
    // without the one added here.
    auto got = decode({m.text() + "\r\n"});
    EXPECT_TRUE(got.errors.empty());
    EXPECT_EQ(got.messages, std::vector<fields_t>{fields});
}

// A parser that records what it is told; it may hand the following fields
// to another parser.
struct tracing_parser : kerrow::message_parser_interface {
    std::vector<std::string> events;
    std::shared_ptr<tracing_parser> hand_over; // returned after field `hand_over_after`
    // Compared with the number of fields ended before the current one: 0 hands over after the
    // first field, 1 after the second. The start value -1 matches nothing, so the parser keeps the
    // line.
    int hand_over_after = -1;
    int ended = 0;

    void field_bytes_received(char const* b, std::size_t n) override {
        events.push_back("bytes:" + std::string(b, n));
    }
    kerrow::message_parser_ptr field_ended() override {
        events.push_back("field_ended");
        if (ended++ == hand_over_after) return hand_over;
        // A null pointer means that the same parser gets the next field too.
        return {};
    }
    void last_field_ended() override {
        events.push_back("last_field_ended");
        ended = 0;
    }
    void message_aborted() override {
        events.push_back("aborted");
        ended = 0;
    }
};

TEST(field_decoder, streams_chunks_and_hands_fields_to_the_returned_parser) {
    auto first = std::make_shared<tracing_parser>();
    auto xml = std::make_shared<tracing_parser>();
    first->hand_over = xml;
    first->hand_over_after = 1; // after field 1
    field_decoder d;
    d.install(first);

    // The piece stops 3 bytes into a chunk of 5; the "</" that begins the next piece completes it.
    auto r = d.parse("1 newref {0} {5}<a>");
    EXPECT_EQ(r.what, field_decoder::outcome::more);
    // The empty field gives no bytes; the tail's first bytes are already
    // with the XML parser before the line is complete.
    EXPECT_EQ(xml->events, (std::vector<std::string>{"field_ended", "bytes:<a>"}));
    r = d.parse("</{1}a{1}>\r\n2 next\n");
    ASSERT_EQ(r.what, field_decoder::outcome::line_complete);
    d.complete_line();
    // After handing over, the first parser hears nothing more of this line, not even its end; that
    // goes to the parser which holds the last field.
    EXPECT_EQ(first->events, (std::vector<std::string>{"bytes:1", "field_ended", "bytes:newref", "field_ended"}));
    EXPECT_EQ(xml->events, (std::vector<std::string>{"field_ended", "bytes:<a>", "bytes:</", "bytes:a", "bytes:>",
                                                     "last_field_ended"}));

    // The next line goes to the installed parser again.
    first->events.clear();
    // The same text already stood behind the line end in the piece before, but parse had stopped
    // there, so it has to be given again.
    r = d.parse("2 next\n");
    ASSERT_EQ(r.what, field_decoder::outcome::line_complete);
    d.complete_line();
    EXPECT_EQ(first->events, (std::vector<std::string>{"bytes:2", "field_ended", "bytes:next", "last_field_ended"}));
}

TEST(field_decoder, bad_framing_aborts_every_parser_of_the_line) {
    auto first = std::make_shared<tracing_parser>();
    auto xml = std::make_shared<tracing_parser>();
    first->hand_over = xml;
    first->hand_over_after = 0;
    field_decoder d;
    d.install(first);
    // The chunk "<a>" has reached the second parser before the bad count is seen, so both parsers
    // hold part of a broken line and both must be told to drop it.
    auto r = d.parse("1 {3}<a>{zz}\n");
    ASSERT_EQ(r.what, field_decoder::outcome::bad_framing);
    EXPECT_EQ(first->events.back(), "aborted");
    EXPECT_EQ(xml->events.back(), "aborted");
}

// A long counted field (with blanks, braces and line ends in it) read in
// 16 KiB pieces, as a connection reads it, arrives whole, and its room is
// made once, when its count comes: the field is never copied to a larger
// buffer while it arrives.
TEST(message_accumulator, a_long_counted_field_is_collected_in_one_buffer) {
    struct watching : kerrow::message_accumulator {
        using message_accumulator::message_accumulator;
        std::vector<char const*> buffers;
        void field_bytes_received(char const* b, std::size_t n) override {
            // The base must run first, so that the address noted is the buffer's after these bytes
            // were added.
            message_accumulator::field_bytes_received(b, n);
            buffers.push_back(current_field.data());
        }
    };
    recorder rec;
    auto acc = std::make_shared<watching>(&rec);
    field_decoder d;
    d.install(acc);
    std::string text;
    while (text.size() < (1u << 20)) text += "a b{c}\r\n\xc3\xa9 ";
    // The text holds blanks and line ends, so the message writes it as a counted field, and the
    // decoder learns its length before its first byte.
    std::string const line = kerrow::message("1")("set")("text")("/a")(text).text() + "\r\n";
    std::string_view in = line;
    while (!in.empty()) {
        auto piece = in.substr(0, 16 * 1024);
        in.remove_prefix(piece.size());
        while (!piece.empty()) {
            auto const r = d.parse(piece);
            ASSERT_NE(r.what, field_decoder::outcome::bad_framing) << r.text;
            piece.remove_prefix(r.consumed);
            if (r.what == field_decoder::outcome::line_complete) d.complete_line();
        }
    }
    ASSERT_EQ(rec.messages.size(), 1u);
    // Compared inside EXPECT_TRUE, so a failure does not print both texts of over a megabyte.
    EXPECT_TRUE(rec.messages[0] == (fields_t{"1", "set", "text", "/a", text}));
    ASSERT_GT(acc->buffers.size(), 64u);
    // The first entries belong to the short fields "1", "set", "text" and "/a", so only the last
    // 64 are compared. A buffer that grew on the way would show a second address.
    std::set<char const*> const distinct(acc->buffers.end() - 64, acc->buffers.end());
    EXPECT_EQ(distinct.size(), 1u) << "the field moved while it arrived";
}

TEST(message_accumulator, consumer_failure_leaves_it_clean_for_the_next_line) {
    struct throwing : kerrow::message_consumer {
        std::vector<fields_t> seen;
        void message_received(fields_t const& f) override {
            // The message is recorded before the throw, so the list shows that the failed line was
            // delivered once and not again with the next.
            seen.push_back(f);
            if (f[0] == "1") throw std::runtime_error("boom");
        }
    } consumer;
    field_decoder d;
    d.install(std::make_shared<kerrow::message_accumulator>(&consumer));
    std::string_view in = "1 a\n2 b\n";
    auto r = d.parse(in);
    ASSERT_EQ(r.what, field_decoder::outcome::line_complete);
    // The consumer's exception passes through complete_line to the caller, who can go on with the
    // next line: the consumed count was returned before the throw and still holds.
    EXPECT_THROW(d.complete_line(), std::runtime_error);
    in.remove_prefix(r.consumed);
    r = d.parse(in);
    ASSERT_EQ(r.what, field_decoder::outcome::line_complete);
    d.complete_line();
    EXPECT_EQ(consumer.seen, (std::vector<fields_t>{{"1", "a"}, {"2", "b"}}));
}

} // namespace
