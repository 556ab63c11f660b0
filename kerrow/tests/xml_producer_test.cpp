/*
 * Feeds XML to xml_producer, either as a stream through parse or as chunks between start_parse and
 * end_parse, and compares the events heard or the exception thrown with what is expected. Tables
 * of good and bad documents run through both forms. outcome_of folds events and error text into
 * one string, which lets later tests check that a parser kept by a thread carries nothing into the
 * next parse. parse_for_sink does the same for a sink, with pipeline settings or without, and the
 * parse without them is the reference. The second thread is detected by counting the entries of
 * /proc/self/task.
 */
#include "kerrow/xml/xml_producer.hpp"

#include "xml_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <typeinfo>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using kerrow::xml::parse_error;
using kerrow::xml::xml_producer;
using xml_test::recorder;

// The document is a std::string and not a char pointer because UTF-16 text contains NUL bytes, so
// its length has to be kept.
struct document_case {
    char const* label;
    std::string xml;
    std::string events;
};

// An element gives se, one ia per attribute, then one aa per attribute, sb, its content and ee.
// Text broken only by references, CDATA or comments is one ch. A literal line break or tab in an
// attribute becomes a space, while &#10; and &#9; keep the character. The UTF-16 case gives its
// size, 18 bytes, because the literal contains NULs. Some literals are split, as in "\x9F" "e",
// because a hex escape would otherwise take the following letter as a digit.
std::vector<document_case> const documents = {
    {"mixed content", "<a>one<b/>two<c>three</c>four</a>",
     "sd|se a|sb|ch one|se b|sb|ee b|ch two|se c|sb|ch three|ee c|ch four|ee a|ed"},
    {"attributes in document order, announced first", "<a z=\"1\" b=\"2\"><c/></a>",
     "sd|se a|ia z=1|ia b=2|aa z=1|aa b=2|sb|se c|sb|ee c|ee a|ed"},
    {"escaped attribute values", "<a x=\"&lt;&amp;&quot;&gt;\" y=\"t&#9;n&#10;r&#13;\" z='it&apos;s'/>",
     "sd|se a|ia x=<&\">|ia y=t\tn\nr\r|ia z=it's|aa x=<&\">|aa y=t\tn\nr\r|aa z=it's|sb|ee a|ed"},
    {"attribute value normalisation", "<a x=\"l1\nl2\tl3\"/>", "sd|se a|ia x=l1 l2 l3|aa x=l1 l2 l3|sb|ee a|ed"},
    {"references, CDATA and comments make one text", "<a>x&amp;y<![CDATA[<z>]]><!--c-->w&#x263A;&#65;</a>",
     "sd|se a|sb|ch x&y<z>w\xE2\x98\xBA" "A|ee a|ed"},
    {"line ends", "<a>1\r\n2\r3</a>", "sd|se a|sb|ch 1\n2\n3|ee a|ed"},
    {"names with prefixes and letters beyond ASCII", "<ns:a.b-c xmlns:ns=\"u\" gr\xC3\xB6\xC3\x9F" "e=\"1\"/>",
     "sd|se ns:a.b-c|ia xmlns:ns=u|ia gr\xC3\xB6\xC3\x9F" "e=1|aa xmlns:ns=u|aa gr\xC3\xB6\xC3\x9F" "e=1|sb|ee ns:a.b-c|ed"},
    {"internal entity and default attribute",
     "<!DOCTYPE a [<!ENTITY e \"hello\"><!ATTLIST a d CDATA \"def\">]><a>&e; &e;</a>",
     "sd|se a|ia d=def|aa d=def|sb|ch hello hello|ee a|ed"},
    {"declared ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", "sd|se a|sb|ch \xC3\xA9|ee a|ed"},
    {"UTF-16 with byte order mark", std::string("\xFF\xFE<\0a\0>\0\xAC\x20<\0/\0a\0>\0", 18),
     "sd|se a|sb|ch \xE2\x82\xAC|ee a|ed"},
    {"prolog, epilog and whitespace text", "<?xml version='1.0'?>\n<?pi x?>\n<!-- c -->\n<a> </a>\n<!-- d -->\n",
     "sd|se a|sb|ch  |ee a|ed"},
    {"empty text and empty element forms", "<a></a>", "sd|se a|sb|ee a|ed"},
    {"byte order mark and supplementary characters", "\xEF\xBB\xBF<a>\xF0\x9F\x8E\xAC</a>",
     "sd|se a|sb|ch \xF0\x9F\x8E\xAC|ee a|ed"},
};

class xml_producer_documents : public testing::TestWithParam<document_case> {};

TEST_P(xml_producer_documents, give_the_expected_events) {
    recorder r;
    xml_producer p(&r);
    std::istringstream in(GetParam().xml);
    p.parse(in);
    EXPECT_EQ(r.joined(), GetParam().events);
}

// Chunks may be cut anywhere: inside a tag, a reference, a UTF-8 or UTF-16
// sequence, the byte order mark or the declaration.
TEST_P(xml_producer_documents, incremental_parse_equals_whole_parse_for_every_split) {
    std::string const& xml = GetParam().xml;
    // Both ends are included, so at cut 0 and at the full size one chunk is empty. An empty chunk
    // must neither fail nor count as the end of the input.
    for (std::size_t cut = 0; cut <= xml.size(); ++cut) {
        recorder r;
        xml_producer p(&r);
        p.start_parse();
        p.parse_chunk(xml.data(), cut);
        p.parse_chunk(xml.data() + cut, xml.size() - cut);
        p.end_parse();
        // The events must not show where the cut was: text or a name that spans two chunks still
        // arrives as one event.
        EXPECT_EQ(r.joined(), GetParam().events) << "cut at " << cut;
    }
    recorder bytewise;
    xml_producer p(&bytewise);
    p.start_parse();
    // The byte is a copy that lives for one iteration, so the producer must have taken all it
    // needs from a chunk by the time parse_chunk returns.
    for (char c : xml) p.parse_chunk(&c, 1);
    p.end_parse();
    EXPECT_EQ(bytewise.joined(), GetParam().events) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(table, xml_producer_documents, testing::ValuesIn(documents),
                         [](auto const& info) { return xml_test::case_name(info.param.label); });

// Only the exception type is checked for these documents; the texts of some errors are checked in
// tests of their own.
struct bad_case {
    char const* label;
    std::string xml;
};

// Each entity is ten references to the one before: lol1 stands for 30 characters, lol2 for 300 and
// lol9 for 3,000,000,000, all from a document of less than 1 KiB.
std::string billion_laughs() {
    std::string dtd = "<!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i <= 9; ++i)
        dtd += "<!ENTITY lol" + std::to_string(i) + " \"" +
               [&] {
                   std::string refs;
                   for (int k = 0; k < 10; ++k) refs += "&lol" + std::to_string(i - 1) + ";";
                   return refs;
               }() +
               "\">";
    return dtd + "]><lolz>&lol9;</lolz>";
}

// Needs no nesting: 3000 references to one entity of 20000 characters would give 60,000,000
// characters from about 35 KB of input.
std::string quadratic_blowup() {
    std::string big(20000, 'x');
    std::string doc = "<!DOCTYPE a [<!ENTITY big \"" + big + "\">]><a>";
    for (int i = 0; i < 3000; ++i) doc += "&big;";
    return doc + "</a>";
}

// Some faults, such as an empty or truncated document, show only at the end of the input, so the
// end of a parse has to be able to throw too. The NUL case gives its size, 8, because the literal
// would otherwise stop at the NUL and test a truncated element instead.
std::vector<bad_case> const bad_documents = {
    {"empty", ""},
    {"only whitespace", "  \n"},
    {"truncated start tag", "<a"},
    {"truncated element", "<a><b>text</b>"},
    {"truncated in an attribute", "<a x=\"1"},
    {"mismatched tag", "<a><b></a></b>"},
    {"repeated attribute", "<a x='1' x='2'/>"},
    {"undeclared entity", "<a>&nothing;</a>"},
    {"second root", "<a/><b/>"},
    {"text before the root", "text<a/>"},
    {"byte that is not UTF-8", "<a>\xFF</a>"},
    {"truncated UTF-8 sequence", "<a>\xC3</a>"},
    {"overlong UTF-8", "<a>\xC0\xAF</a>"},
    {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>"},
    {"not UTF-8 in a name", "<a\xFF/>"},
    {"unknown encoding", "<?xml version='1.0' encoding='KOI8-R'?><a/>"},
    {"control character", std::string("<a>\x01</a>")},
    {"NUL byte", std::string("<a>\0</a>", 8)},
    {"reference to a control character", "<a>&#1;</a>"},
    {"reference to U+FFFE", "<a>&#xFFFE;</a>"},
    {"external general entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>"},
    {"external entity in an attribute default",
     "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\"><!ATTLIST a x CDATA \"&e;\">]><a/>"},
    {"entity of an external subset", "<!DOCTYPE a SYSTEM \"file:///nonexistent.dtd\"><a>&e;</a>"},
    {"billion laughs", billion_laughs()},
    {"quadratic blowup", quadratic_blowup()},
    {"recursive entity", "<!DOCTYPE a [<!ENTITY e \"&f;\"><!ENTITY f \"&e;\">]><a>&e;</a>"},
    {"unterminated comment", "<a><!-- x</a>"},
    {"unterminated CDATA", "<a><![CDATA[x</a>"},
    {"misplaced declaration", "<a/><?xml version='1.0'?>"},
};

class xml_producer_bad_input : public testing::TestWithParam<bad_case> {};

TEST_P(xml_producer_bad_input, throws_parse_error) {
    recorder r;
    xml_producer p(&r);
    std::istringstream in(GetParam().xml);
    EXPECT_THROW(p.parse(in), parse_error);
    // A failed parse must not announce the end of the document. The empty check is needed because
    // some inputs may fail before any event, and back() on an empty vector is undefined.
    EXPECT_NE(r.events.empty() ? "" : r.events.back(), "ed");
}

TEST_P(xml_producer_bad_input, throws_parse_error_when_fed_in_chunks) {
    std::string const& xml = GetParam().xml;
    // Seven steps keep the large documents affordable: the 35038 bytes of the quadratic one give a
    // step of 5005 and eight cuts. The minimum of 1 is needed for short documents, where the
    // division gives 0 and the loop would never advance.
    std::size_t step = std::max<std::size_t>(1, xml.size() / 7);
    for (std::size_t cut = 0; cut <= xml.size(); cut += step) {
        recorder r;
        xml_producer p(&r);
        // The whole sequence sits inside the check because the cut decides which of the calls
        // meets the fault.
        EXPECT_THROW(
            {
                p.start_parse();
                p.parse_chunk(xml.data(), cut);
                p.parse_chunk(xml.data() + cut, xml.size() - cut);
                p.end_parse();
            },
            parse_error)
            << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(table, xml_producer_bad_input, testing::ValuesIn(bad_documents),
                         [](auto const& info) { return xml_test::case_name(info.param.label); });

TEST(xml_producer, error_text_names_the_fault_and_its_place) {
    // Without a target the producer still parses and still reports errors.
    xml_producer p;
    std::istringstream in("<a>\n<b></a>");
    try {
        p.parse(in);
        FAIL() << "no error";
    } catch (parse_error const& e) {
        // Lines and columns count from 1, and the place is that of the name in the end tag: in
        // <b></a> the a is the sixth character.
        EXPECT_STREQ(e.what(), "XML parse error: mismatched tag (line 2, column 6)");
    }
    std::istringstream laughs(billion_laughs());
    try {
        // The same producer goes straight into a second parse after the first one failed.
        p.parse(laughs);
        FAIL() << "no error";
    } catch (parse_error const& e) {
        EXPECT_NE(std::string(e.what()).find("amplification"), std::string::npos) << e.what();
    }
}

TEST(xml_producer, moderate_entity_use_stays_within_the_limits) {
    // The counterpart of the blowup documents: 100 references to 1000 characters expand to
    // 100,000, which must still be accepted.
    std::string doc = "<!DOCTYPE a [<!ENTITY e \"" + std::string(1000, 'y') + "\">]><a>";
    for (int i = 0; i < 100; ++i) doc += "&e;";
    doc += "</a>";
    auto events = xml_test::parse(doc);
    // The six events are sd, se, sb, ch, ee and ed, so all hundred expansions arrive as one text
    // at index 3.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[3], "ch " + std::string(100000, 'y'));
}

// External files stay unread: no default attribute or entity of an external
// subset, no content of an external entity reaches the events.
TEST(xml_producer, never_reads_external_files) {
    xml_test::temp_dir dir;
    auto dtd = dir.path() / "ext.dtd";
    auto secret = dir.path() / "secret.txt";
    // Both files really exist and are readable, so a producer that opened them would show it: the
    // attribute or the text would turn up in the events. The temporary ofstream closes the file at
    // the end of the statement, before any parse.
    std::ofstream(dtd) << "<!ATTLIST a leaked CDATA \"yes\"><!ENTITY e \"leaked\">";
    std::ofstream(secret) << "leaked";
    std::string uri = "file://" + dtd.string();

    auto events = xml_test::parse("<!DOCTYPE a SYSTEM \"" + uri + "\"><a/>");
    EXPECT_EQ(xml_test::join(events), "sd|se a|sb|ee a|ed");
    // An external parameter entity is skipped, and so are the declarations
    // after it.
    events = xml_test::parse("<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + uri + "\"> %p;<!ATTLIST a x CDATA \"1\">]><a/>");
    EXPECT_EQ(xml_test::join(events), "sd|se a|sb|ee a|ed");

    // Each of these documents refers to an entity whose declaration or content lies in an external
    // file. That must be an error and not an empty expansion, and the events before the error must
    // show nothing from the files.
    for (std::string doc : {"<!DOCTYPE a SYSTEM \"" + uri + "\"><a>&e;</a>",
                            "<!DOCTYPE a [<!ENTITY s SYSTEM \"file://" + secret.string() + "\">]><a>&s;</a>",
                            "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + uri + "\"> %p;]><a>&e;</a>"}) {
        recorder r;
        xml_producer p(&r);
        std::istringstream in(doc);
        EXPECT_THROW(p.parse(in), parse_error) << doc;
        for (auto const& e : r.events) EXPECT_EQ(e.find("leaked"), std::string::npos) << e;
    }
}

// Stands for a validating stage that refuses what it sees.
class refusing_consumer : public recorder {
public:
    void start_element(std::string const& n) override {
        // Records before it throws, so the refused element is the last event and any later event
        // would stand out.
        recorder::start_element(n);
        if (n == "bad") throw std::domain_error("refused <bad>");
    }
};

TEST(xml_producer, exception_of_the_target_passes_unchanged_and_the_producer_can_start_again) {
    refusing_consumer r;
    xml_producer p(&r);
    std::istringstream in("<a><bad/><after/></a>");
    EXPECT_THROW(p.parse(in), std::domain_error);
    EXPECT_EQ(r.joined(), "sd|se a|sb|se bad");

    r.events.clear();
    p.start_parse();
    // The name is cut in the middle, so the exception has to come out of the second chunk, the one
    // that completes the tag.
    p.parse_chunk(std::string_view("<a><b"));
    EXPECT_THROW(p.parse_chunk(std::string_view("ad/>")), std::domain_error);
    // The exception ended the parse, so end_parse is refused just as it is when no parse was
    // started.
    EXPECT_THROW(p.end_parse(), std::logic_error);

    r.events.clear();
    p.start_parse();
    p.parse_chunk(std::string_view("<ok/>"));
    p.end_parse();
    EXPECT_EQ(r.joined(), "sd|se ok|sb|ee ok|ed");
}

TEST(xml_producer, reads_a_stream_to_its_end_whatever_its_exception_mask) {
    std::string big = "<a>" + std::string(200000, 'x') + "</a>";
    std::istringstream in(big);
    // With this mask a stream throws from a read that comes up short, which is how a read loop
    // normally meets the end. That exception must not escape from parse.
    in.exceptions(std::ios::failbit | std::ios::badbit);
    recorder r;
    xml_producer p(&r);
    p.parse(in);
    ASSERT_EQ(r.events.size(), 6u);
    // The extra 3 is the length of the "ch " prefix.
    EXPECT_EQ(r.events[3].size(), 3u + 200000u);
}

// A long token fed in small chunks must not be rescanned for every chunk.
// (No timing is asserted: with rescanning this takes minutes, not
// milliseconds, and the test would time out.)
TEST(xml_producer, long_token_in_small_chunks) {
    // The value is 16 MiB and arrives in 4096 chunks of 4096 bytes. Scanning it from the start for
    // each chunk would read about 4096 * 4096 / 2 chunks, or 32 GiB.
    std::string doc = "<a v=\"" + std::string(16 << 20, 'x') + "\"><!--" + std::string(4 << 20, 'c') + "--></a>";
    recorder r;
    xml_producer p(&r);
    p.start_parse();
    for (std::size_t i = 0; i < doc.size(); i += 4096)
        p.parse_chunk(doc.data() + i, std::min<std::size_t>(4096, doc.size() - i));
    p.end_parse();
    // sd, se, ia, aa, sb, ee and ed: the comment gives no event. The 5 below is the length of "ia
    // v=".
    ASSERT_EQ(r.events.size(), 7u);
    EXPECT_EQ(r.events[2].size(), 5u + (16u << 20));
}

TEST(xml_producer, calls_without_a_parse_are_refused) {
    xml_producer p;
    // Misuse gives logic_error and not parse_error, so a caller can tell a wrong order of calls
    // from bad input.
    EXPECT_THROW(p.parse_chunk(std::string_view("<a/>")), std::logic_error);
    EXPECT_THROW(p.end_parse(), std::logic_error);
}

std::string nested(std::size_t depth) {
    std::string xml;
    for (std::size_t i = 0; i < depth; ++i) xml += "<d>";
    xml += "x";
    for (std::size_t i = 0; i < depth; ++i) xml += "</d>";
    return xml;
}

TEST(xml_producer, nesting_up_to_the_limit_is_read) {
    constexpr std::size_t depth = kerrow::xml::max_nesting_depth;
    auto events = xml_test::parse(nested(depth));
    // Each level gives se, sb and ee, and sd, ch and ed are added once. The text follows sd and
    // two events per level, hence index 1 + 2 * depth.
    ASSERT_EQ(events.size(), 2u + 3u * depth + 1u);
    EXPECT_EQ(events[1 + 2 * depth], "ch x");
    EXPECT_EQ(events.back(), "ed");
}

// Deeper input would overflow the stack of whoever walks or releases the
// tree built from it; it must fail as bad input, whole or in chunks.
TEST(xml_producer, nesting_past_the_limit_is_a_parse_error) {
    // The column is the start of the first tag past the limit: 1024 tags of three characters, then
    // column 3073. It is the same for both depths, since the parse stops there however much input
    // follows.
    std::string const too_deep = "XML parse error: XML nesting deeper than 1024 levels (line 1, column 3073)";
    for (std::size_t depth : {kerrow::xml::max_nesting_depth + 1, std::size_t(100000)}) {
        std::string const xml = nested(depth);
        recorder events;
        xml_producer whole(&events);
        std::istringstream in(xml);
        try {
            whole.parse(in);
            ADD_FAILURE() << depth << " levels were read";
        } catch (parse_error const& e) {
            EXPECT_EQ(e.what(), too_deep) << depth;
        }
        EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "se d"), 1024) << "no event past the limit";

        // Has no target, so the limit must not depend on anyone listening. Chunks of 100 bytes cut
        // through the three-character tags.
        xml_producer chunked;
        chunked.start_parse();
        EXPECT_THROW(
            {
                for (std::size_t at = 0; at < xml.size(); at += 100)
                    chunked.parse_chunk(xml.data() + at, std::min<std::size_t>(100, xml.size() - at));
                chunked.end_parse();
            },
            parse_error)
            << depth;
        // The failed parse is over; the next one starts at depth 0.
        chunked.start_parse();
        chunked.parse_chunk(std::string_view("<a><b/></a>"));
        EXPECT_NO_THROW(chunked.end_parse());
    }
}

// ---------------------------------------------------------------- parsers kept between parses

// What a parse gives: its events, then its failure's text if it failed.
std::string outcome_of(std::string const& xml, std::size_t chunk = 0) {
    // Both the recorder and the producer are new for each call, so whatever carries over between
    // calls can only come from the thread.
    recorder r;
    xml_producer p(&r);
    try {
        // A chunk size of 0 selects the stream form; otherwise it is the largest number of bytes
        // per chunk.
        if (chunk == 0) {
            std::istringstream in(xml);
            p.parse(in);
        } else {
            p.start_parse();
            for (std::size_t at = 0; at < xml.size(); at += chunk)
                p.parse_chunk(xml.data() + at, std::min(chunk, xml.size() - at));
            p.end_parse();
        }
    } catch (parse_error const& e) {
        // Only parse_error becomes part of the outcome. Other exceptions leave the function and
        // fail the test, or end the program when thrown on the thread started below.
        return r.joined() + " => " + e.what();
    }
    return r.joined();
}

// The first parse of a new thread, with a parser never used before.
std::string outcome_on_a_new_thread(std::string const& xml, std::size_t chunk) {
    std::string out;
    // Joined in the same statement, so the references to the locals stay valid for as long as the
    // thread runs.
    std::thread([&] { out = outcome_of(xml, chunk); }).join();
    return out;
}

// Documents that leave in a parser what the next one must not find:
// declarations, an encoding, a position, an unfinished or stopped parse.
std::vector<std::string> documents_in_a_row() {
    // The order matters, because a document often tests what the one before could leave behind:
    // the second uses an entity only the first declares, and the sixth has a byte that is valid
    // only under the encoding declared in the fourth. The tests also pick documents by index, so
    // new ones belong at the end.
    return {
        "<!DOCTYPE a [<!ENTITY e \"declared\"><!ATTLIST b d CDATA \"def\">]><a>&e;<b/></a>",
        "<a>&e;<b/></a>",
        "<a><b/></a>",
        "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>",
        "<a>\xC3\xA9</a>",
        "<a>\xE9</a>",
        std::string("\xFF\xFE<\0a\0/\0>\0", 10),
        "<a/>",
        "<a>\n<b></a>",
        "<a>\n\n  <b></a>",
        "<ns:a xmlns:ns=\"u\"><ns:b ns:x=\"1\"/></ns:a>",
        "<a><b>unfinished",
        "<a>after</a>",
        "<a><x>&#1;</x></a>",
        "<!DOCTYPE a [<!ENTITY s SYSTEM \"file:///etc/hostname\">]><a>&s;</a>",
        "<a>&s;</a>",
        billion_laughs(),
        "<a>&amp;&lt;</a>",
        nested(kerrow::xml::max_nesting_depth + 1),
        nested(3),
        "<a/><b/>",
        "<a x='1'>done</a>",
    };
}

// A thread keeps its parser for the next parse: each document, after any
// other, reads as it does with a new parser, whole and in small chunks.
TEST(xml_producer_kept_parser, every_document_reads_as_with_a_new_parser_whatever_came_before) {
    std::vector<std::string> const docs = documents_in_a_row();
    for (std::size_t chunk : {std::size_t(0), std::size_t(3)}) {
        std::vector<std::string> expected;
        for (std::string const& d : docs) expected.push_back(outcome_on_a_new_thread(d, chunk));
        // The second round lets the first document follow the last one as well.
        for (int round = 0; round < 2; ++round)
            for (std::size_t i = 0; i < docs.size(); ++i)
                EXPECT_EQ(outcome_of(docs[i], chunk), expected[i]) << "document " << i << ", chunk " << chunk;
    }
    // A few outcomes spelled out, so that the new thread's are no fault too.
    EXPECT_EQ(outcome_of(docs[1]), "sd|se a|sb => XML parse error: undefined entity (line 1, column 4)");
    EXPECT_EQ(outcome_of(docs[5]), "sd|se a|sb => XML parse error: not well-formed (invalid token) (line 1, column 4)");
    EXPECT_EQ(outcome_of(docs[9]), "sd|se a|sb|ch \n\n  |se b|sb => XML parse error: mismatched tag (line 3, column 8)");
    // Prefixes stay part of the names, and the xmlns declaration is reported like other
    // attributes.
    EXPECT_EQ(outcome_of(docs[10]), "sd|se ns:a|ia xmlns:ns=u|aa xmlns:ns=u|sb|se ns:b|ia ns:x=1|aa ns:x=1|sb|ee ns:b|ee ns:a|ed");
}

// A target that reads other XML on the same thread while it hears a parse.
class nesting_recorder : public recorder {
public:
    void characters(std::string const& t) override {
        recorder::characters(t);
        // Runs while the outer parser is in the middle of its document. One inner parse succeeds
        // and the next is left unfinished, so neither ending may disturb the outer one. In the
        // unfinished case the ten characters of <inner>one put the error at column 11.
        inner.push_back(outcome_of("<inner>" + t + "</inner>"));
        inner.push_back(outcome_of("<inner>" + t));
    }
    std::vector<std::string> inner;
};

TEST(xml_producer_kept_parser, a_parse_inside_another_parse_has_a_parser_of_its_own) {
    (void)outcome_of("<warm/>"); // a kept parser on this thread
    nesting_recorder r;
    xml_producer p(&r);
    p.start_parse();
    p.parse_chunk(std::string_view("<a>one<b/>"));
    p.parse_chunk(std::string_view("two</a>"));
    p.end_parse();
    EXPECT_EQ(r.joined(), "sd|se a|sb|ch one|se b|sb|ee b|ch two|ee a|ed");
    EXPECT_EQ(r.inner, (std::vector<std::string>{
                           "sd|se inner|sb|ch one|ee inner|ed",
                           "sd|se inner|sb => XML parse error: no element found (line 1, column 11)",
                           "sd|se inner|sb|ch two|ee inner|ed",
                           "sd|se inner|sb => XML parse error: no element found (line 1, column 11)",
                       }));
}

// Threads each keep their own parser: parsing at the same time, each reads
// every document as alone.
TEST(xml_producer_kept_parser, threads_parsing_at_once_read_as_alone) {
    std::vector<std::string> const docs = documents_in_a_row();
    std::vector<std::string> expected;
    for (std::string const& d : docs) expected.push_back(outcome_on_a_new_thread(d, 0));
    constexpr int threads = 4, rounds = 5;
    // Sized before the threads start, so each thread appends only to its own element and no lock
    // is needed.
    std::vector<std::vector<std::string>> seen(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            // Each thread starts at a different document, so at the same step the threads are not
            // all reading the same one.
            for (int r = 0; r < rounds; ++r)
                for (std::size_t i = 0; i < docs.size(); ++i) seen[t].push_back(outcome_of(docs[(i + t) % docs.size()]));
        });
    for (auto& t : running) t.join();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), rounds * docs.size());
        // Undoes the offset of the start: parse k of thread t read document (k + t) modulo the 22
        // documents, so parse 20 of thread 3 read document 1.
        for (std::size_t k = 0; k < seen[t].size(); ++k)
            EXPECT_EQ(seen[t][k], expected[(k % docs.size() + t) % docs.size()]) << "thread " << t << ", parse " << k;
    }
}

// ---------------------------------------------------------------- sink and pipeline

std::size_t thread_count() {
    std::size_t n = 0;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

// Writes down what it hears, and how many threads the process had then.
class sink_recorder : public kerrow::xml::xml_parse_sink {
public:
    explicit sink_recorder(bool drop_blanks = false, std::string refuse = "") : drop_(drop_blanks), refuse_(refuse) {}
    std::vector<std::string> calls;
    std::size_t most_threads = 0;

    void start_document() override { calls.push_back("sd"); }
    void start_element(std::string_view name, std::span<kerrow::xml::parsed_attribute const> attributes) override {
        // Listing the directory for every element would be slow, so only the start of the root is
        // measured: sd is the one call recorded before it, and two are recorded after it.
        if (calls.size() < 2) most_threads = std::max(most_threads, thread_count());
        // The views are copied into a string because the record has to outlast the call.
        std::string c = "se " + std::string(name);
        for (auto const& a : attributes) c += " " + std::string(a.name) + "=" + std::string(a.value);
        // Recorded before the refusal, so the refused element is the last call.
        calls.push_back(c);
        if (name == refuse_) throw std::domain_error("refused <" + refuse_ + ">");
    }
    void end_element() override { calls.push_back("ee"); }
    void characters(std::string_view text) override { calls.push_back("ch " + std::string(text)); }
    void end_document() override { calls.push_back("ed"); }
    // Only tells the producer what it may leave out. This class filters nothing, so a blank run
    // that is passed on gets recorded.
    bool drops_blank_text() const noexcept override { return drop_; }

private:
    bool drop_;
    std::string refuse_;
};

// The size is checked before each line is added, so the result goes past the requested bytes by at
// most one line and the closing tag. The line breaks and indentation between the elements are the
// blank runs that other tests count on.
std::string wide_document(std::size_t bytes) {
    std::string s = "<r>\n";
    for (int i = 0; s.size() < bytes; ++i)
        s += "  <e n=\"" + std::to_string(i) + "\" t='x&amp;y'>text " + std::to_string(i) + " &#65;<![CDATA[c]]></e>\n";
    return s + "</r>\n";
}

struct sink_outcome {
    std::vector<std::string> calls;
    std::string error;
    std::size_t most_threads = 0;
    std::streamoff stood_at = 0; // where the stream stood afterwards
};

sink_outcome parse_for_sink(std::string const& xml, std::optional<kerrow::xml::pipeline_settings> pipeline,
                            bool drop_blanks = false, std::string refuse = "") {
    sink_recorder r(drop_blanks, refuse);
    xml_producer p(&r);
    // nullopt asks for a parse without the pipeline, the reference the other results are compared
    // with.
    p.set_pipeline(pipeline);
    std::istringstream in(xml);
    sink_outcome o;
    try {
        p.parse(in);
    } catch (std::exception const& e) {
        // The type name is part of the text, so two failures are equal only if both type and
        // message agree. Catching std::exception covers a refusal by the sink as well as a parse
        // error.
        o.error = std::string(typeid(e).name()) + ": " + e.what();
    }
    o.calls = r.calls;
    o.most_threads = r.most_threads;
    // Asks the buffer, because tellg gives -1 once the stream has failed, as it has after a read
    // past the end. A zero offset from the current position moves nothing.
    o.stood_at = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
    return o;
}

std::vector<std::string> without_blank_runs(std::vector<std::string> calls) {
    std::erase_if(calls, [](std::string const& c) {
        // Position 3 is the first character after the "ch " prefix. Text that mixes blanks with
        // other characters is kept whole.
        return c.rfind("ch ", 0) == 0 && c.find_first_not_of(" \t\r\n", 3) == std::string::npos;
    });
    return calls;
}

TEST(xml_producer_pipeline, large_inputs_go_through_a_second_thread_and_small_ones_do_not) {
    kerrow::xml::pipeline_settings const usual;
    std::string const small = wide_document(60 * 1024);
    std::string const large = wide_document(400 * 1024);
    // The test needs this input below the threshold; if the default were lowered, this line would
    // say so.
    ASSERT_LE(small.size(), usual.threshold);
    // Once first: a sanitizer may start a thread of its own with the first.
    parse_for_sink(large, usual);
    // Taken after the first piped parse, so threads started by the environment are part of the
    // base count.
    std::size_t const alone = thread_count();

    sink_outcome s = parse_for_sink(small, usual);
    // Equal counts mean that no thread was added for the small input.
    EXPECT_EQ(s.most_threads, alone);
    EXPECT_EQ(s.calls, parse_for_sink(small, std::nullopt).calls);

    sink_outcome l = parse_for_sink(large, usual);
    EXPECT_EQ(l.most_threads, alone + 1);
    EXPECT_EQ(l.error, "");
    EXPECT_EQ(l.calls, parse_for_sink(large, std::nullopt).calls);
    // The parse thread is joined before parse returns.
    EXPECT_EQ(thread_count(), alone);
}

// The parse thread copies names and values as it measures them, into room
// it makes for a few dozen bytes, and takes longer ones in one piece: the
// sizes around that room, and values longer than a whole block (the block
// grows in the middle of a start tag), reach the sink unchanged.
TEST(xml_producer_pipeline, names_and_values_of_every_size_reach_the_sink_unchanged) {
    // Most sizes sit at or next to a power of two, where room for a copy is likely to run out; the
    // last one is longer than a 64 KiB block.
    std::size_t const sizes[] = {1, 2, 7, 8, 15, 16, 31, 32, 33, 63, 64, 65, 127, 128, 1000, 100 * 1024};
    kerrow::xml::pipeline_settings tiny_blocks;
    // With 16 bytes per block almost every element here outgrows its block.
    tiny_blocks.block_bytes = 16;
    for (std::size_t n : sizes) {
        std::string const name = "a" + std::string(n - 1, 'n');
        std::string const value(n, 'v');
        std::string const tag = "t" + std::string(n - 1, 'g');
        // The three attribute names have to differ, since a repeated one is a parse error: for n =
        // 1 they are a, b and ax. The empty value and the value one byte longer sit next to the
        // tested size in the same tag.
        std::string element = "<" + tag + " " + name + "='" + value + "' b='' " + name + "x='" + value + "w'>" + value +
                              "</" + tag + ">\n";
        std::string xml = "<r>\n";
        while (xml.size() < 200 * 1024) xml += element;
        xml += "</r>\n";
        std::vector<std::string> const here = parse_for_sink(xml, std::nullopt).calls;
        for (auto const& s : {kerrow::xml::pipeline_settings{}, tiny_blocks}) {
            sink_outcome const piped = parse_for_sink(xml, s);
            EXPECT_EQ(piped.error, "") << n;
            EXPECT_EQ(piped.calls, here) << n;
        }
    }
}

// Inputs that end within the first reads (above the threshold, below two
// reads), and those whose last read is short or full, parse the same on
// the second thread: the end of the input changes how blocks are cut.
TEST(xml_producer_pipeline, inputs_ending_anywhere_in_a_read_parse_the_same) {
    kerrow::xml::pipeline_settings const usual;
    // These are tied to the default settings and not written as numbers, so they stay at the edges
    // when the defaults change.
    std::size_t const sizes[] = {usual.threshold + 1, usual.threshold + 5000, 2 * usual.chunk_size - 1,
                                 2 * usual.chunk_size, 3 * usual.chunk_size + 1, 5 * usual.chunk_size - 100};
    for (std::size_t size : sizes) {
        // Padded inside the root so that the input has exactly `size` bytes.
        std::string xml = wide_document(size - 200);
        // wide_document goes past its argument by much less than the 200 bytes kept back, so the
        // difference is positive; below zero it would wrap to a huge count. The spaces extend the
        // last blank run and add no event.
        xml.insert(xml.rfind("</r>"), size - xml.size(), ' ');
        ASSERT_EQ(xml.size(), size);
        sink_outcome const piped = parse_for_sink(xml, usual);
        sink_outcome const here = parse_for_sink(xml, std::nullopt);
        EXPECT_EQ(piped.error, "") << size;
        EXPECT_EQ(piped.calls, here.calls) << size;
    }
}

TEST(xml_producer_pipeline, blank_runs_are_left_out_only_for_a_sink_that_drops_them) {
    std::string const large = wide_document(200 * 1024);
    kerrow::xml::pipeline_settings const usual;
    std::vector<std::string> const here = parse_for_sink(large, std::nullopt).calls;
    EXPECT_EQ(parse_for_sink(large, usual, false).calls, here);
    std::vector<std::string> const dropped = parse_for_sink(large, usual, true).calls;
    EXPECT_EQ(dropped, without_blank_runs(here));
    // Makes sure the document had blank runs at all; without them the comparison above would hold
    // for a sink that drops nothing.
    EXPECT_LT(dropped.size(), here.size());
}

TEST(xml_producer_pipeline, failures_come_in_the_order_of_one_thread) {
    std::string const large = wide_document(300 * 1024);
    std::string const middle = std::to_string(large.size() / 2);
    // The parse may run ahead of the sink, so a fault further on can be found before the sink has
    // refused an earlier element. What counts is document order: the earlier failure is the one
    // thrown. The truncated case loses its last ten bytes, which are the end tags of the last
    // element and of the root.
    struct failure_case {
        char const* label;
        std::string xml;
        std::string refuse;
        // The parse stopped the read, past the reads that chose the parse
        // thread: the stream stands where one thread leaves it.
        bool same_place;
    } const cases[] = {
        {"sink refuses before a parse error", "<r><no/>" + large.substr(3, large.size() / 2) + "<x a='1' a='2'/>", "no",
         false},
        {"parse error before the sink refuses", "<r>" + large.substr(3, large.size() / 2) + "</q><no/>", "no", true},
        {"truncated", large.substr(0, large.size() - 10), "", true},
        {"nested too deep", std::string(2000, ' ') + [] {
             std::string d;
             // 1100 levels are past the limit of 1024, so the parse fails before it comes to the
             // document appended behind them.
             for (int i = 0; i < 1100; ++i) d += "<d>";
             return d;
         }() + large, "", false},
    };
    kerrow::xml::pipeline_settings tight;
    // One block ahead and one byte per block are the tightest settings tried here, which makes the
    // two sides wait for each other most often.
    tight.blocks_ahead = 1;
    tight.block_bytes = 1;
    kerrow::xml::pipeline_settings growing; // 1, 2, 4, ... up to 64 KiB
    growing.first_block_bytes = 1;
    for (failure_case const& c : cases) {
        sink_outcome const here = parse_for_sink(c.xml, std::nullopt, false, c.refuse);
        // The reference itself has to fail, or the comparisons below would only compare two
        // successes.
        EXPECT_NE(here.error, "") << c.label;
        for (auto const& s : {kerrow::xml::pipeline_settings{}, tight, growing}) {
            sink_outcome const piped = parse_for_sink(c.xml, s, false, c.refuse);
            EXPECT_EQ(piped.error, here.error) << c.label;
            // The calls before the failure must match too: none lost in a block that was not
            // handed over, and none from beyond the failure.
            EXPECT_EQ(piped.calls, here.calls) << c.label;
            if (c.same_place) {
                EXPECT_EQ(piped.stood_at, here.stood_at) << c.label;
            }
        }
    }
}

TEST(xml_producer_pipeline, the_incremental_form_and_a_target_parse_on_the_calling_thread) {
    std::string const large = wide_document(200 * 1024);
    parse_for_sink(large, kerrow::xml::pipeline_settings{});
    std::size_t const alone = thread_count();
    sink_recorder r;
    xml_producer p(&r);
    // Chunks come from the caller, so the settings have no effect on this form, even though the
    // single chunk is as large as inputs that do use the second thread.
    p.set_pipeline(kerrow::xml::pipeline_settings{});
    p.start_parse();
    p.parse_chunk(large.data(), large.size());
    p.end_parse();
    EXPECT_EQ(r.most_threads, alone);

    recorder events;
    xml_producer q(&events);
    // The settings are accepted for a recorder target too, and the parse runs through to ed.
    q.set_pipeline(kerrow::xml::pipeline_settings{});
    std::istringstream in(large);
    q.parse(in);
    EXPECT_EQ(events.events.back(), "ed");
}

} // namespace
