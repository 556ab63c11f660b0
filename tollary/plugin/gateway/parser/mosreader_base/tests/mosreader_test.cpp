// Both MOS parsers over byte streams cut into given reads.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "gateway_net_support.hpp"
#include "mosreader.hpp"
#include "mosreader_ext.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "plexogateway/message.hpp"
#include "trevo/node.hpp"

namespace {

using namespace plexogateway;
using gateway_test::utf16be;
namespace trevo = tollary::trevo;

// A stream that hands out the given reads one by one: in_avail is what is
// left of the current read; after the last, -1 (no byte will come).
class chunk_buf : public std::streambuf {
public:
    // Loads the first read at once, so in_avail already gives its size before anything has been
    // taken from the stream. With no non-empty read the get area stays null and in_avail is -1
    // from the start.
    explicit chunk_buf(std::vector<std::string> reads) : reads_(std::move(reads)) { load(); }
    std::size_t asked = 0; // the size of the last sgetn

protected:
    // in_avail asks here once the get area is used up. A result of 0 says that reads are still
    // queued, which keeps drain going; -1 stops it.
    std::streamsize showmanyc() override {
        if (gptr() < egptr()) return egptr() - gptr();
        return next_ < reads_.size() ? 0 : -1;
    }
    // The one place after construction that moves on to the next read. xsgetn never gets here, so
    // the reader has to peek at the stream to start the next read.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (!load()) return traits_type::eof();
        return traits_type::to_int_type(*gptr());
    }
    // Stops at the end of the current read and returns a short count, where the standard sgetn
    // would go on into the next read through underflow. That keeps the cuts between reads visible
    // to the parser. The requested size goes into asked even when fewer bytes are handed over.
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        asked = static_cast<std::size_t>(n);
        std::streamsize got = 0;
        while (got < n && gptr() < egptr()) {
            std::streamsize const take = std::min<std::streamsize>(n - got, egptr() - gptr());
            std::copy(gptr(), gptr() + take, s + got);
            gbump(static_cast<int>(take));
            got += take;
        }
        return got;
    }

private:
    // Makes the next non-empty read the get area. Empty reads are skipped because an area of
    // length zero would make underflow read past its end. With nothing left the pointers are
    // nulled, so that showmanyc falls through to -1.
    bool load() {
        while (next_ < reads_.size()) {
            current_ = reads_[next_++];
            if (current_.empty()) continue;
            setg(current_.data(), current_.data(), current_.data() + current_.size());
            return true;
        }
        setg(nullptr, nullptr, nullptr);
        return false;
    }
    std::vector<std::string> reads_;
    std::size_t next_ = 0;
    // Backs the get area: the stream's pointers point into this string, so it may change only
    // together with a setg, as load does.
    std::string current_;
};

// Keeps the extracts beyond the callback, so a tree attached to them lives on too. Tests that
// build trees let go of these entries while holding a document_lock.
struct delivered {
    std::string text;
    extractlist_ptr extracts;
};

// Records deliveries and refusals in two separate lists. Each list keeps its own order, but the
// order between a delivery and a refusal is not recorded.
struct recorder : parsercallback {
    std::vector<delivered> got;
    std::vector<delivered> refused; // the reason as text
    void message_parsed(std::string const& text, extractlist_ptr extracts) override { got.push_back({text, extracts}); }
    void message_refused(std::string const& reason, extractlist_ptr extracts) override {
        refused.push_back({reason, extracts});
    }
};

// The reader gets a bare pointer to properties held by a local variable here, so it has to take
// what it needs from them while it is being constructed.
std::unique_ptr<mosreader> make_reader(std::string const& encoding = "") {
    auto p = make_properties();
    p->set("message_encoding", encoding);
    return std::make_unique<mosreader>(p.get());
}

// Feeds until the stream has ended (bounded); true when every feed was.
bool drain(parser_base& p, chunk_buf& in) {
    bool all = true;
    // feed stands before && so that it runs even after an earlier failure; the other way round,
    // the first false would end the feeding. An in_avail of 0 counts as more to come, and the
    // bound of 10000 stops the loop if a parser takes no bytes.
    for (int i = 0; i < 10000 && in.in_avail() >= 0; ++i) all = p.feed(in) && all;
    return all;
}

// Feeds every read; the results in order.
std::vector<bool> feed_all(parser_base& p, chunk_buf& in, std::size_t reads) {
    // Relies on one feed using up one whole read. Where a feed can leave a byte behind, as with
    // odd counts in UTF-16, the tests use drain instead. A feed too many would return false for
    // the end of input.
    std::vector<bool> out;
    for (std::size_t i = 0; i < reads; ++i) out.push_back(p.feed(in));
    return out;
}

// Written in the form the reader gives back, with a start and an end tag for each element and no
// escapes, so tests can compare the delivered text with the input itself.
char const* const ro_create =
    "<mos><mosID>M</mosID><ncsID>N</ncsID><messageID>7</messageID><roCreate><roID>R</roID><roSlug>S</roSlug>"
    "</roCreate></mos>";

TEST(mosreader, one_message_text_and_extracts) {
    auto p = make_reader();
    recorder r;
    p->set_callback(&r);
    chunk_buf in({ro_create});
    EXPECT_TRUE(p->feed(in));
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].text, ro_create);
    auto const& e = *r.got[0].extracts;
    // The last five keys belong to nothing in ro_create: get answers with an empty string for
    // them, so a missing value and an empty one look the same here.
    struct kv {
        char const* key;
        char const* value;
    } const want[] = {{"mosid", "M"},      {"ncsid", "N"},     {"messageid", "7"},   {"ro_id", "R"},
                      {"ro_slug", "S"},    {"message_type", "roCreate"}, {"ro_channel", ""}, {"ro_ed_dur", ""},
                      {"ro_ed_start", ""}, {"ro_trigger", ""}, {"ro_air", ""}};
    for (auto const& w : want) EXPECT_EQ(e.get(w.key), w.value) << w.key;
}

struct message_case {
    char const* name;
    std::string input;
    std::string text;         // the first message's text
    std::string message_type; // its type
    std::string key, value;   // one more extract
};

class mosreader_messages : public ::testing::TestWithParam<message_case> {};

TEST_P(mosreader_messages, text_type_and_extract) {
    auto const& c = GetParam();
    auto p = make_reader();
    recorder r;
    p->set_callback(&r);
    chunk_buf in({c.input});
    EXPECT_TRUE(p->feed(in)) << p->get_error();
    // Has to stop the test on failure, since the checks below index the first delivery. Later
    // deliveries are not looked at.
    ASSERT_FALSE(r.got.empty());
    EXPECT_EQ(r.got[0].text, c.text);
    EXPECT_EQ(r.got[0].extracts->get("message_type"), c.message_type);
    // A row with an empty key has no further extract to check.
    if (!c.key.empty()) {
        EXPECT_EQ(r.got[0].extracts->get(c.key), c.value) << c.key;
    }
}

// The delivered text is rebuilt, not copied: <a/> becomes <a></a>, CDATA becomes escaped text,
// comments and mosMsgNum disappear, white space stays. Extracts hold the unescaped value, so
// &lt;q&gt; reads as <q>. With roID given as A<b/>x and then as A, the x after the child is not
// taken and the second value is appended, which gives AA. Without an ncsID the type stays empty.
// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, mosreader_messages,
    ::testing::Values(
        message_case{"msg_num_left_out",
                     "<mos><mosID>M</mosID><ncsID>N</ncsID><mosMsgNum>5</mosMsgNum><heartbeat/></mos>",
                     "<mos><mosID>M</mosID><ncsID>N</ncsID><heartbeat></heartbeat></mos>", "heartbeat", "", ""},
        message_case{"no_ncs_id_no_type", "<mos><mosID>M</mosID><messageID>3</messageID><roAck/></mos>",
                     "<mos><mosID>M</mosID><messageID>3</messageID><roAck></roAck></mos>", "", "messageid", "3"},
        message_case{"escaped_text_raw_extracts",
                     "<mos><mosID>a&amp;b</mosID><ncsID>N</ncsID><roAck a=\"x&quot;&lt;\"><roID>&lt;q&gt;</roID>"
                     "</roAck></mos>",
                     "<mos><mosID>a&amp;b</mosID><ncsID>N</ncsID><roAck a=\"x&quot;&lt;\"><roID>&lt;q&gt;</roID>"
                     "</roAck></mos>",
                     "roAck", "ro_id", "<q>"},
        message_case{"ro_id_twice_and_after_child",
                     "<mos><mosID>M</mosID><ncsID>N</ncsID><roCreate><roID>A<b/>x</roID><roID>A</roID></roCreate></mos>",
                     "<mos><mosID>M</mosID><ncsID>N</ncsID><roCreate><roID>A<b></b>x</roID><roID>A</roID></roCreate>"
                     "</mos>",
                     "roCreate", "ro_id", "AA"},
        message_case{"other_top_level", "<other><mosID/></other>", "<other><mosID></mosID></other>", "", "mosid",
                     ""},
        message_case{"cdata_and_comments", "<mos><mosID><![CDATA[<x>]]></mosID><!-- c --><ncsID>N</ncsID><a/></mos>",
                     "<mos><mosID>&lt;x&gt;</mosID><ncsID>N</ncsID><a></a></mos>", "a", "mosid", "<x>"},
        message_case{"line_ends_kept", "<mos>\n<mosID>M</mosID>\n<ncsID>N</ncsID>\n<roAck/>\n</mos>",
                     "<mos>\n<mosID>M</mosID>\n<ncsID>N</ncsID>\n<roAck></roAck>\n</mos>", "roAck", "ncsid", "N"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(mosreader, messages_split_anywhere_or_several_per_read) {
    std::string const two = std::string(ro_create) + "\n " + ro_create;
    // Piece sizes of 1, 8, 15 and so on: the first goes byte by byte, and as cut stays below the
    // whole size there are always at least two reads.
    for (std::size_t cut = 1; cut < two.size(); cut += 7) {
        std::vector<std::string> reads;
        for (std::size_t at = 0; at < two.size(); at += cut) reads.push_back(two.substr(at, cut));
        auto p = make_reader();
        recorder r;
        p->set_callback(&r);
        chunk_buf in(reads);
        // A read that ends in the middle of a message is no error; the feed returns true and the
        // message waits for the rest.
        for (bool ok : feed_all(*p, in, reads.size())) EXPECT_TRUE(ok);
        ASSERT_EQ(r.got.size(), 2u) << cut;
        EXPECT_EQ(r.got[0].text, ro_create);
        // White space between two messages is not dropped but becomes the start of the next
        // message's text.
        EXPECT_EQ(r.got[1].text, std::string("\n ") + ro_create);
        // Each message gets a list of its own, so a callback may keep one without the next message
        // changing it.
        EXPECT_NE(r.got[0].extracts, r.got[1].extracts);
    }
}

TEST(mosreader, a_letter_between_messages_fails_that_feed_only) {
    auto p = make_reader();
    recorder r;
    p->set_callback(&r);
    chunk_buf in({std::string(ro_create) + "x" + ro_create, ro_create});
    // A false result does not mean that nothing was delivered: both messages around the letter
    // arrive during this feed. The failure does not stick either, as the next feed returns true.
    EXPECT_FALSE(p->feed(in));
    EXPECT_EQ(p->get_error(), "Got character data on root level.");
    EXPECT_EQ(r.got.size(), 2u);
    EXPECT_TRUE(p->feed(in));
    EXPECT_EQ(r.got.size(), 3u);
}

TEST(mosreader, declarations_byte_order_marks_and_nul_in_utf8) {
    // The rows with a NUL give their length (6 + 1 + 6 = 13 and 5 + 1 + 6 = 12), because a string
    // made from the bare literal would end at the NUL. A declaration is refused even at the very
    // start of the input, and a byte order mark counts as character data outside a message.
    struct row {
        char const* name;
        std::string input;
        std::string error_start;
    } const rows[] = {
        {"declaration", "<?xml version=\"1.0\"?><mos/>", "mosreader: XML parser error: "},
        {"bom", "\xEF\xBB\xBF<mos/>", "Got character data on root level."},
        {"nul_between", std::string("<mos/>\0<mos/>", 13), "mosreader: XML parser error: "},
        {"nul_inside", std::string("<mos>\0</mos>", 12), "mosreader: XML parser error: "},
    };
    for (auto const& c : rows) {
        auto p = make_reader();
        chunk_buf in({c.input});
        EXPECT_FALSE(p->feed(in)) << c.name;
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the text is free to vary.
        EXPECT_EQ(p->get_error().rfind(c.error_start, 0), 0u) << c.name << ": " << p->get_error();
    }
    // An XML error drops its message: the next read is read afresh.
    auto p = make_reader();
    recorder r;
    p->set_callback(&r);
    chunk_buf in({"<mos></x>", ro_create});
    EXPECT_FALSE(p->feed(in));
    std::string const first = p->get_error();
    // The quoted buffer closes the error text, and shows the read with the offending tag included.
    EXPECT_NE(first.find(", buffer: <mos></x>)"), std::string::npos) << first;
    EXPECT_TRUE(p->feed(in)) << p->get_error();
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].text, ro_create);
}

// Whatever a peer sends, an error text is one log line of bounded size:
// the peer's bytes escaped (no line end, no NUL), a long value cut with
// its size.
TEST(mosreader, errors_quote_the_peer_escaped_and_cut) {
    std::string const forged = "\r\n2026-12-30 12:00:00.000  20 [gateway] FORGED utf-8 LINE\r\n";
    std::string junk;
    // As 37 is odd, i * 37 + 11 runs through all 256 byte values in every 256 steps (11, 48, 85
    // and so on), so the junk holds NUL, CR and LF as well.
    for (std::size_t i = 0; junk.size() < 100000; ++i) junk.push_back(static_cast<char>((i * 37 + 11) % 256));
    // An error quotes both the message text so far and the raw read. In UTF-16 the message part is
    // decoded, with CR LF turned into a single LF as XML demands, while the buffer part shows the
    // wire bytes with a \0 before each ASCII character. In the last row the message is 5 + 7 +
    // 5000 = 5012 bytes, and the buffer 4 more for </x>.
    struct row {
        char const* name;
        std::string encoding;
        std::string input;
        std::vector<std::string> shown; // in the error text, as escaped
    } const rows[] = {
        {"line ends in a message", "", "<mos><roReq>" + forged + "</x>",
         {"\\n2026-12-30 12:00:00.000  20 [gateway] FORGED utf-8 LINE\\r\\n</x>"}},
        {"line ends in utf-16", "UTF-16", utf16be("<mos><roReq>" + forged + "</x>"),
         {"message: <mos><roReq>\\n2026-12-30 12:00:00.000  20 [gateway] FORGED utf-8 LINE\\n, buffer: ",
          "\\0\\r\\0\\n\\02\\00\\02\\06"}},
        {"nul bytes", "", "<mos>" + std::string(853, '\0'), {"<mos>\\0\\0\\0"}},
        {"100 KB of junk", "", junk, {"... (100000 bytes))"}},
        {"a long message, then a bad tag", "", "<mos><roReq>" + std::string(5000, 'm') + "</x>",
         {"message: <mos><roReq>mmm", "m... (5012 bytes), buffer: <mos><roReq>mmm", "m... (5016 bytes))"}},
    };
    for (auto const& r : rows) {
        auto p = make_reader(r.encoding);
        chunk_buf in({r.input});
        EXPECT_FALSE(p->feed(in)) << r.name;
        std::string const error = p->get_error();
        // The explicit length of 3 puts the NUL into the set of searched characters; without it
        // the set would end after the line feed.
        EXPECT_EQ(error.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << r.name << ": " << error;
        // The fixed part, and two quotes of a bounded number of bytes, each
        // escaped to at most 4.
        EXPECT_LE(error.size(), 200u + 2 * (4 * mosreader_base::shown_peer_bytes + 30)) << r.name;
        for (auto const& s : r.shown) EXPECT_NE(error.find(s), std::string::npos) << r.name << ": " << s << " in " << error;
    }
}

// 100 KB of junk in the reads a socket hands out: the error texts of all
// the feeds come to a small part of it.
TEST(mosreader, a_flood_of_junk_gives_a_bounded_error_text_per_read) {
    std::vector<std::string> reads;
    // The bytes run from 0x80 to 0x8C, which in UTF-8 can only continue a character, never start
    // one, so the input is invalid from its first byte.
    for (int k = 0; k < 13; ++k) reads.push_back(std::string(8192, static_cast<char>(0x80 + k)));
    auto p = make_reader();
    chunk_buf in(reads);
    std::size_t errors = 0;
    for (std::size_t k = 0; k < reads.size(); ++k)
        if (!p->feed(in)) errors += p->get_error().size();
    // The input is 13 * 8192 = 106496 bytes, so all the error texts together may take 10649, or
    // about 819 for each read.
    EXPECT_LE(errors, 13 * 8192 / 10) << "error bytes for " << 13 * 8192 << " bytes of input";
}

TEST(mosreader, end_of_input_and_empty_reads) {
    auto p = make_reader();
    chunk_buf empty({});
    // The stream answers -1 at once, and the reader reports that as an error rather than as a feed
    // with nothing to do.
    EXPECT_FALSE(p->feed(empty));
    EXPECT_EQ(p->get_error(), "mosreader: Reached end of input.");
    EXPECT_EQ(make_reader()->get_error(), "");
}

TEST(mosreader, utf16_reads_even_counts_and_restarts_after_nul) {
    auto p = make_reader("UTF-16");
    EXPECT_EQ(p->get_encoding(), "UTF-16");
    recorder r;
    p->set_callback(&r);
    std::string const m = utf16be(ro_create);
    // Reads of 5 bytes, 1 byte and the rest, so that the third UTF-16 unit is torn apart between
    // the first two reads.
    chunk_buf in({m.substr(0, 5), m.substr(5, 1), m.substr(6)});
    EXPECT_TRUE(p->feed(in));
    // Of the 5 bytes available the reader asks for 4, the largest even count, and leaves the fifth
    // in the stream.
    EXPECT_EQ(in.asked, 4u);
    EXPECT_TRUE(p->feed(in)); // the fifth byte alone
    // With 1 byte available it still asks for a whole unit of 2, and the stream hands over just
    // the one. The reader has to keep that half and join it with the first byte of the next read.
    EXPECT_EQ(in.asked, 2u);
    EXPECT_TRUE(drain(*p, in));
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].text, ro_create); // reported as UTF-8
    EXPECT_EQ(r.got[0].extracts->get("ro_id"), "R");

    // U+0000 between messages: both delivered; several in a row too.
    auto q = make_reader("UTF-16");
    recorder r2;
    q->set_callback(&r2);
    // Two zero bytes are one U+0000 and six are three in a row. Between UTF-16 messages they are
    // accepted, unlike the NUL between UTF-8 messages, which is an XML error.
    chunk_buf nul({m + std::string(2, '\0') + m + std::string(6, '\0') + m});
    EXPECT_TRUE(q->feed(nul)) << q->get_error();
    EXPECT_EQ(r2.got.size(), 3u);

    // Inside a message: false, the message is dropped, the next is read.
    auto f = make_reader("UTF-16");
    recorder r4;
    f->set_callback(&r4);
    chunk_buf inside({utf16be("<mos>") + std::string(2, '\0') + utf16be("</mos>"), m});
    EXPECT_FALSE(f->feed(inside));
    // One refusal for the whole message: the </mos> after the U+0000 does not count as a second
    // one.
    EXPECT_EQ(r4.refused.size(), 1u);
    EXPECT_TRUE(f->feed(inside)) << f->get_error();
    ASSERT_EQ(r4.got.size(), 1u);
    EXPECT_EQ(r4.got[0].extracts->get("ro_id"), "R");

    // An odd count at the end: the lone byte waits for its partner.
    auto o = make_reader("UTF-16");
    recorder r3;
    o->set_callback(&r3);
    // The first read ends one and a half units into the second message, so its size is odd and
    // drain needs more feeds than there are reads.
    chunk_buf odd({m + m.substr(0, 3), m.substr(3)});
    EXPECT_TRUE(drain(*o, odd));
    EXPECT_EQ(r3.got.size(), 2u);
}

// Goes 100000 levels down, where a parser that recursed once per level could run out of stack. The
// input is only 700000 bytes, well below the size limit, and a top element other than mos is
// delivered too.
TEST(mosreader, deep_nesting_is_no_crash) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    auto p = make_reader();
    recorder r;
    p->set_callback(&r);
    chunk_buf in({deep});
    EXPECT_TRUE(p->feed(in));
    EXPECT_EQ(r.got.size(), 1u);
}

// Past 64 MiB a message is dropped (its text let go), with its NACK where
// its roID was read; the rest of it is skipped and the next message read.
TEST(mosreader, a_message_past_64_mib_is_dropped_and_the_next_is_read) {
    auto p = make_reader();
    recorder r;
    p->set_callback(&r);
    std::vector<std::string> reads{"<mos><mosID>M</mosID><ncsID>N</ncsID><roCreate><roID>R9</roID><roSlug>"};
    std::string const mib(1 << 20, 'a');
    // 65 MiB of text inside one roSlug, which puts the message past the limit before its end tags
    // come.
    for (int i = 0; i < 65; ++i) reads.push_back(mib);
    // The tail of the dropped message and a good one share a read, so the skipping has to stop
    // exactly at the closing </mos>.
    reads.push_back(std::string("</roSlug></roCreate></mos>") + ro_create);
    chunk_buf in(reads);
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < reads.size(); ++i)
        if (!p->feed(in)) errors.push_back(p->get_error());
    // Exactly one feed fails, the one that passes the limit. The feeds that skip the remainder
    // return true.
    EXPECT_EQ(errors, std::vector<std::string>{"mosreader: Message too large."});
    ASSERT_EQ(r.refused.size(), 1u);
    // The reason handed to the callback comes without the "mosreader: " that get_error puts in
    // front.
    EXPECT_EQ(r.refused[0].text, "Message too large.");
    EXPECT_EQ(r.refused[0].extracts->get("ro_id"), "R9");
    EXPECT_LE(p->get_message_text().size(), mosreader_base::max_message_size);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].text, ro_create);
    // parse takes a whole message as a string and delivers it through the same callback; it works
    // normally after the drop.
    EXPECT_TRUE(p->parse(ro_create)) << p->get_error();
    EXPECT_EQ(r.got.size(), 2u);
}

// A message that does not parse is dropped with what was read of it (its
// type and ids, for the NACK), and the next message is read: whichever
// parser, encoding and cut into reads, the good one in the same read or a
// later one.
struct malformed_case {
    char const* name;
    std::string bad;
    bool refused;             // a message had begun: reported as refused
    std::string type, ro_id;  // what was read of it
};

// A row counts as refused once its <mos> start tag was accepted; the duplicate attribute breaks
// that very tag, so nothing has begun. The unclosed rows hold no error of their own: they turn bad
// when the <mos> of good_message arrives while they are still open.
// bad_and_good_messages_in_one_read picks the first two rows by index, so those must keep their
// places.
malformed_case const malformed_cases[] = {
    {"end tag of another name", "<mos><mosID>M</mosID><ncsID>N</ncsID><messageID>4</messageID><reqMachInfo></mos2>",
     true, "reqMachInfo", ""},
    {"unclosed story",
     "<mos><mosID>M</mosID><ncsID>N</ncsID><messageID>9</messageID><roCreate><roID>R9</roID><story></roCreate>"
     "</mos>",
     true, "roCreate", "R9"},
    {"junk between messages", "<<>>&", false, "", ""},
    {"a bad start tag", "<mos a='1' a='2'><mosID>M</mosID></mos>", false, "", ""},
    {"a bad character", "<mos><mosID>M</mosID><ncsID>N</ncsID><heartbeat>\x01</heartbeat></mos>", true, "heartbeat",
     ""},
    {"a bad start tag inside", "<mos><mosID>M</mosID><ncsID>N</ncsID><roReq><roID>R2</roID><x y></roReq></mos>", true,
     "roReq", "R2"},
    {"an end tag at the top", "</mos>", false, "", ""},
    {"an unclosed message", "<mos><mosID>M</mosID><ncsID>N</ncsID><messageID>4</messageID><reqMachInfo/>", true,
     "reqMachInfo", ""},
    {"an unclosed running order", "<mos><mosID>M</mosID><ncsID>N</ncsID><roCreate><roID>R3</roID><roSlug>s", true,
     "roCreate", "R3"},
    {"an unclosed envelope", "<mos><mosID>M</mosID><ncsID>N", true, "", ""},
    {"a declaration late", "<?xml version='1.0'?>", false, "", ""},
};

// Already in the rebuilt form, so the delivered text must equal it byte for byte.
std::string const good_message = "<mos><mosID>M</mosID><ncsID>N</ncsID><heartbeat></heartbeat></mos>";

std::unique_ptr<mos_layer> make_layer(bool extended, std::string const& encoding, trevo::document const& doc) {
    auto p = make_properties();
    p->set("message_encoding", encoding);
    // heartbeat is listed so that good_message gets a tree, and roCreate so that refused messages
    // of a listed type can be shown to carry none.
    p->set("build_element_for_message_types", "roCreate, heartbeat");
    if (extended) return std::make_unique<mosreader_ext>(p.get(), doc);
    return std::make_unique<mosreader>(p.get());
}

TEST(mosreader, a_malformed_message_is_dropped_and_the_next_is_read) {
    // Declared outside the loops so that the document outlives every reader and every extract list
    // made in them.
    trevo::scoped_document scope;
    for (bool const extended : {false, true}) {
        for (std::string const encoding : {"", "UTF-16"}) {
            for (auto const& c : malformed_cases) {
                std::string const wire =
                    encoding.empty() ? c.bad + good_message : utf16be(c.bad) + utf16be(good_message);
                // Steps of 2 keep UTF-16 units whole here; torn units are the subject of
                // utf16_reads_even_counts_and_restarts_after_nul.
                std::size_t const step = encoding.empty() ? 1 : 2;
                // One read, then every cut into two reads, then a unit a read.
                std::vector<std::vector<std::string>> cuts{{wire}};
                for (std::size_t at = step; at < wire.size(); at += step)
                    cuts.push_back({wire.substr(0, at), wire.substr(at)});
                std::vector<std::string> units;
                for (std::size_t at = 0; at < wire.size(); at += step) units.push_back(wire.substr(at, step));
                cuts.push_back(units);
                for (auto const& reads : cuts) {
                    SCOPED_TRACE(std::string(extended ? "mosreader_ext " : "mosreader ") +
                                 (encoding.empty() ? "UTF-8 " : "UTF-16 ") + c.name + ", " +
                                 std::to_string(reads.size()) + " reads, the first of " +
                                 std::to_string(reads[0].size()));
                    // A fresh reader for each cut, so nothing left over from one run can help or
                    // harm the next.
                    auto p = make_layer(extended, encoding, scope.document());
                    recorder r;
                    p->set_callback(&r);
                    chunk_buf in(reads);
                    int failed = 0;
                    for (bool ok : feed_all(*p, in, reads.size())) failed += ok ? 0 : 1;
                    // At least one and not exactly one, since how many feeds report a failure may
                    // depend on the cut and on the row.
                    EXPECT_GE(failed, 1);
                    ASSERT_EQ(r.got.size(), 1u) << p->get_error();
                    EXPECT_EQ(r.got[0].text, good_message);
                    EXPECT_EQ(r.got[0].extracts->get("message_type"), "heartbeat");
                    if (extended) {
                        // Nodes belong to the shared document and are read under its lock. data is
                        // declared after the lock and so is released before it.
                        trevo::document_lock lock(scope.document());
                        trevo::node const data = r.got[0].extracts->get_data();
                        ASSERT_TRUE(data);
                        EXPECT_EQ(data->name(), "mos");
                    }
                    ASSERT_EQ(r.refused.size(), c.refused ? 1u : 0u);
                    if (c.refused) {
                        EXPECT_EQ(r.refused[0].extracts->get("message_type"), c.type);
                        EXPECT_EQ(r.refused[0].extracts->get("ro_id"), c.ro_id);
                        EXPECT_EQ(r.refused[0].extracts->get("mosid"), "M");
                        // No tree comes with a refused message, even for roCreate, which is on the
                        // list of types to build.
                        EXPECT_FALSE(r.refused[0].extracts->get_data());
                    }
                    // The lists may hold nodes, so they are dropped under the lock. It has to be
                    // done by hand: this lock is declared after r and would be gone by the time r
                    // is destroyed.
                    trevo::document_lock lock(scope.document());
                    r.got.clear();
                    r.refused.clear();
                }
            }
        }
    }
}

// Two bad messages and good ones between and after, in one read: each bad
// one dropped, each good one delivered once, in order.
TEST(mosreader, bad_and_good_messages_in_one_read) {
    auto p = make_reader();
    recorder r;
    p->set_callback(&r);
    std::string const a = "<mos><mosID>A</mosID><ncsID>N</ncsID><heartbeat/></mos>";
    std::string const b = "<mos><mosID>B</mosID><ncsID>N</ncsID><heartbeat/></mos>";
    // The order is bad, A, bad, B and a third bad message that ends the read, which makes two
    // deliveries and three refusals.
    chunk_buf in({malformed_cases[0].bad + a + malformed_cases[1].bad + "\n" + b + "<mos><x></mos>"});
    EXPECT_FALSE(p->feed(in));
    // All three bad messages fail with a mismatched tag, so this holds whichever of their errors
    // is the one kept.
    EXPECT_NE(p->get_error().find("mismatched tag"), std::string::npos) << p->get_error();
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(r.got[0].extracts->get("mosid"), "A");
    EXPECT_EQ(r.got[1].extracts->get("mosid"), "B");
    ASSERT_EQ(r.refused.size(), 3u);
    EXPECT_EQ(r.refused[1].extracts->get("ro_id"), "R9");
    // The callback's reason has neither the prefix nor the quoted bytes of get_error, so it is fit
    // to go into a NACK.
    EXPECT_EQ(r.refused[1].text, "XML parser error: mismatched tag");
}

// The NACK of what a dropped message showed: a roAck for a running-order
// message whose roID was read, with its ids; nothing for the others.
TEST(mosreader, the_error_answer_of_a_refused_message) {
    // The messageID line is left out when the id is empty. Extracts hold unescaped text, so an
    // ro_id of R&lt; is taken literally and written as R&amp;lt;. No answer is built without a
    // roID, without a type, or for types such as roAck and roList even when a roID is there.
    struct row {
        char const* type;
        char const* ro_id;
        char const* message_id;
        char const* answer; // "" none
    } const rows[] = {
        {"roCreate", "R9", "9",
         "<mos>\n<mosID>M</mosID>\n<ncsID>N</ncsID>\n<messageID>9</messageID>\n<roAck><roID>R9</roID>\n"
         "<roStatus>NACK - XML parser error: mismatched tag</roStatus>\n</roAck>\n\n</mos>\n"},
        {"roStoryInsert", "R&lt;", "",
         "<mos>\n<mosID>M</mosID>\n<ncsID>N</ncsID>\n<roAck><roID>R&amp;lt;</roID>\n"
         "<roStatus>NACK - XML parser error: mismatched tag</roStatus>\n</roAck>\n\n</mos>\n"},
        {"roCreate", "", "9", ""},
        {"reqMachInfo", "", "4", ""},
        {"heartbeat", "R", "4", ""},
        {"roAck", "R", "4", ""},
        {"roList", "R", "4", ""},
        {"roListAll", "R", "4", ""},
        {"", "R", "", ""},
    };
    trevo::scoped_document scope;
    for (bool const extended : {false, true}) {
        auto p = make_layer(extended, "", scope.document());
        for (auto const& r : rows) {
            auto e = make_extractlist();
            e->add("mosid", "M");
            e->add("ncsid", "N");
            e->add("messageid", r.message_id);
            e->add("message_type", r.type);
            e->add("ro_id", r.ro_id);
            message_ptr const answer = p->error_answer(*e, "XML parser error: mismatched tag");
            // An expected answer of "" means that error_answer must return an empty pointer, and
            // there is nothing further to compare.
            if (!*r.answer) {
                EXPECT_FALSE(answer) << r.type << " " << r.ro_id;
                continue;
            }
            ASSERT_TRUE(answer) << r.type;
            EXPECT_EQ(answer->msg(), r.answer);
            EXPECT_EQ(answer->message_type(), "roAck");
            EXPECT_EQ(answer->ro_id(), r.ro_id);
        }
    }
}

// What a callback throws fails its message alone: the reader reports it
// as refused and reads on; only a given-up lock wait leaves the feed.
TEST(mosreader, an_exception_of_the_callback_fails_that_message_only) {
    struct throwing : recorder {
        int throws = 1;
        void message_parsed(std::string const& text, extractlist_ptr extracts) override {
            // Only the first call throws: 1 > 0 holds, then 0 > 0 does not, and later messages are
            // recorded as usual.
            if (throws-- > 0) throw std::logic_error("refused by the callback");
            recorder::message_parsed(text, std::move(extracts));
        }
    };
    auto p = make_reader();
    throwing r;
    p->set_callback(&r);
    chunk_buf in({std::string(ro_create) + ro_create});
    EXPECT_FALSE(p->feed(in));
    EXPECT_EQ(p->get_error(), "mosreader: Failed to read a message: refused by the callback");
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].text, "refused by the callback");
    // The message had been read to its end before the callback threw, so the refusal carries its
    // extracts.
    EXPECT_EQ(r.refused[0].extracts->get("ro_id"), "R");
    EXPECT_EQ(r.got.size(), 1u);

    struct stopping : recorder {
        void message_parsed(std::string const&, extractlist_ptr) override { throw trevo::lock_wait_abandoned(); }
    };
    auto q = make_reader();
    stopping s;
    q->set_callback(&s);
    chunk_buf again({ro_create});
    // The exception passes through feed to its caller, so code that feeds a reader has to be ready
    // for it.
    EXPECT_THROW(q->feed(again), trevo::lock_wait_abandoned);
}

// -- mosreader_ext ---------------------------------------------------------

TEST(mosreader_ext, type_list_grammar) {
    // Names are separated by commas, with spaces around them trimmed and spaces inside kept.
    // Reading stops at the first thing that does not fit, and what came before still counts:
    // "roCreate,,roDelete" gives roCreate alone, and the digit in "roCreate1" ends the name. The
    // parse fails only when not even a first name can be read.
    struct row {
        char const* text;
        bool ok;
        std::set<std::string> items;
    } const rows[] = {
        {"roCreate,roReplace,roStoryInsert", true, {"roCreate", "roReplace", "roStoryInsert"}},
        {" roCreate , roReplace ,roStoryInsert ", true, {"roCreate", "roReplace", "roStoryInsert"}},
        {"roCreate,,roDelete", true, {"roCreate"}},
        {"roCreate1", true, {"roCreate"}},
        {"ro Create", true, {"ro Create"}},
        {"", false, {}},
        {",roCreate", false, {}},
        {"1roCreate", false, {}},
    };
    for (auto const& r : rows) {
        std::set<std::string> got;
        EXPECT_EQ(mosreader_ext::parse_type_list(r.text, got), r.ok) << r.text;
        // After a failure the content of the set is left open, so it is compared only on success.
        if (r.ok) {
            EXPECT_EQ(got, r.items) << r.text;
        }
    }
}

class mosreader_ext_fixture : public ::testing::Test {
protected:
    // Must stay above doc, which is initialised from it. Members are destroyed in reverse order,
    // so got and doc go before the scope does.
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    std::unique_ptr<mosreader_ext> make(std::string const& types, std::string const& encoding = "") {
        auto p = make_properties();
        p->set("message_encoding", encoding);
        // An empty types argument leaves the property unset instead of setting it to an empty
        // list.
        if (!types.empty()) p->set("build_element_for_message_types", types);
        return std::make_unique<mosreader_ext>(p.get(), doc);
    }
    ~mosreader_ext_fixture() override {
        got.got.clear();
    }
    recorder got;
};

TEST_F(mosreader_ext_fixture, builds_elements_for_listed_types_only) {
    auto p = make("roCreate, roReplace");
    p->set_callback(&got);
    std::string const ack = "<mos><mosID>M</mosID><ncsID>N</ncsID><roack/></mos>";
    std::string const num = "<mos><mosID>M</mosID><ncsID>N</ncsID><mosMsgNum>1</mosMsgNum><roCreate/></mos>";
    // Type names are compared with their case: rocreate is not the listed roCreate, so this
    // message is delivered without a tree.
    std::string const other_case = "<mos><mosID>M</mosID><ncsID>N</ncsID><rocreate/></mos>";
    chunk_buf in({std::string(ro_create) + ack + num + other_case});
    EXPECT_TRUE(p->feed(in));
    ASSERT_EQ(got.got.size(), 4u);
    {
        trevo::document_lock lock(doc);
        trevo::node data = got.got[0].extracts->get_data();
        ASSERT_TRUE(data);
        EXPECT_EQ(data->name(), "mos");
        EXPECT_TRUE(data->child("roCreate"));
        EXPECT_FALSE(got.got[1].extracts->get_data());
        EXPECT_TRUE(got.got[2].extracts->get_data()) << "a mosMsgNum before the type is skipped";
        EXPECT_FALSE(got.got[3].extracts->get_data());
    }
    EXPECT_EQ(got.got[0].extracts->get("ro_id"), "R");
    EXPECT_EQ(got.got[2].extracts->get("message_type"), "roCreate");
    EXPECT_EQ(got.got[2].text.find("mosMsgNum"), std::string::npos) << "left out, as mosreader does";
    {
        // Takes the lock again to let go of the trees; the string extracts in between are read
        // without it.
        trevo::document_lock lock(doc);
        for (auto& d : got.got) d.extracts.reset();
    }
}

// A running order the tree cannot hold (nested past the reader's limit)
// comes without data but with the reason, for the NACK to the NCS.
TEST_F(mosreader_ext_fixture, a_body_the_tree_refuses_carries_the_reason) {
    auto p = make("roCreate");
    p->set_callback(&got);
    std::string deep;
    // 1100 levels below mos and roCreate make 1102, past the tree's 1024. The message itself is
    // well formed, so the feed returns true and it is delivered, not refused.
    for (int i = 0; i < 1100; ++i) deep += "<d>";
    for (int i = 0; i < 1100; ++i) deep += "</d>";
    chunk_buf in({"<mos><mosID>M</mosID><ncsID>N</ncsID><roCreate><roID>R</roID><roSlug>S</roSlug>" + deep +
                  "</roCreate></mos>"});
    EXPECT_TRUE(p->feed(in));
    ASSERT_EQ(got.got.size(), 1u);
    EXPECT_EQ(got.got[0].extracts->get("message_type"), "roCreate");
    trevo::document_lock lock(doc);
    EXPECT_FALSE(got.got[0].extracts->get_data());
    EXPECT_NE(got.got[0].extracts->get("data_error").find("XML nesting deeper than 1024 levels"), std::string::npos)
        << got.got[0].extracts->get("data_error");
    for (auto& d : got.got) d.extracts.reset();
}

TEST_F(mosreader_ext_fixture, an_unset_list_is_an_error_until_the_first_input) {
    auto p = make("");
    // The constructor does not throw for a missing list; it leaves the error to be read from
    // get_error, and the next feed clears it.
    EXPECT_EQ(p->get_error(), "Extended mos parser failed to parse message types which require building of element.");
    p->set_callback(&got);
    chunk_buf in({ro_create});
    EXPECT_TRUE(p->feed(in));
    EXPECT_EQ(p->get_error(), "");
    ASSERT_EQ(got.got.size(), 1u);
    // With no list there is no type to build for, and the message still arrives with its text and
    // extracts.
    EXPECT_FALSE(got.got[0].extracts->get_data());
}

TEST_F(mosreader_ext_fixture, utf16_messages_with_elements) {
    auto p = make("roCreate", "UTF-16");
    p->set_callback(&got);
    chunk_buf in({utf16be(ro_create) + std::string(2, '\0') + utf16be(ro_create)});
    EXPECT_TRUE(p->feed(in));
    ASSERT_EQ(got.got.size(), 2u);
    trevo::document_lock lock(doc);
    // Looks at the second message, to show that elements are still built after the reader has
    // restarted at the U+0000.
    EXPECT_TRUE(got.got[1].extracts->get_data());
    for (auto& d : got.got) d.extracts.reset();
}

} // namespace
