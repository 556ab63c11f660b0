#include "kerrow/xml/xml_producer.hpp"

#include "xml_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

using kerrow::xml::parse_error;
using kerrow::xml::xml_producer;
using xml_test::recorder;

struct document_case {
    char const* label;
    std::string xml;
    std::string events;
};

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
    for (std::size_t cut = 0; cut <= xml.size(); ++cut) {
        recorder r;
        xml_producer p(&r);
        p.start_parse();
        p.parse_chunk(xml.data(), cut);
        p.parse_chunk(xml.data() + cut, xml.size() - cut);
        p.end_parse();
        EXPECT_EQ(r.joined(), GetParam().events) << "cut at " << cut;
    }
    recorder bytewise;
    xml_producer p(&bytewise);
    p.start_parse();
    for (char c : xml) p.parse_chunk(&c, 1);
    p.end_parse();
    EXPECT_EQ(bytewise.joined(), GetParam().events) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(table, xml_producer_documents, testing::ValuesIn(documents),
                         [](auto const& info) { return xml_test::case_name(info.param.label); });

struct bad_case {
    char const* label;
    std::string xml;
};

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

std::string quadratic_blowup() {
    std::string big(20000, 'x');
    std::string doc = "<!DOCTYPE a [<!ENTITY big \"" + big + "\">]><a>";
    for (int i = 0; i < 3000; ++i) doc += "&big;";
    return doc + "</a>";
}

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
    EXPECT_NE(r.events.empty() ? "" : r.events.back(), "ed");
}

TEST_P(xml_producer_bad_input, throws_parse_error_when_fed_in_chunks) {
    std::string const& xml = GetParam().xml;
    std::size_t step = std::max<std::size_t>(1, xml.size() / 7);
    for (std::size_t cut = 0; cut <= xml.size(); cut += step) {
        recorder r;
        xml_producer p(&r);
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
    xml_producer p;
    std::istringstream in("<a>\n<b></a>");
    try {
        p.parse(in);
        FAIL() << "no error";
    } catch (parse_error const& e) {
        EXPECT_STREQ(e.what(), "XML parse error: mismatched tag (line 2, column 6)");
    }
    std::istringstream laughs(billion_laughs());
    try {
        p.parse(laughs);
        FAIL() << "no error";
    } catch (parse_error const& e) {
        EXPECT_NE(std::string(e.what()).find("amplification"), std::string::npos) << e.what();
    }
}

TEST(xml_producer, moderate_entity_use_stays_within_the_limits) {
    std::string doc = "<!DOCTYPE a [<!ENTITY e \"" + std::string(1000, 'y') + "\">]><a>";
    for (int i = 0; i < 100; ++i) doc += "&e;";
    doc += "</a>";
    auto events = xml_test::parse(doc);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[3], "ch " + std::string(100000, 'y'));
}

// External files stay unread: no default attribute or entity of an external
// subset, no content of an external entity reaches the events.
TEST(xml_producer, never_reads_external_files) {
    xml_test::temp_dir dir;
    auto dtd = dir.path() / "ext.dtd";
    auto secret = dir.path() / "secret.txt";
    std::ofstream(dtd) << "<!ATTLIST a leaked CDATA \"yes\"><!ENTITY e \"leaked\">";
    std::ofstream(secret) << "leaked";
    std::string uri = "file://" + dtd.string();

    auto events = xml_test::parse("<!DOCTYPE a SYSTEM \"" + uri + "\"><a/>");
    EXPECT_EQ(xml_test::join(events), "sd|se a|sb|ee a|ed");
    // An external parameter entity is skipped, and so are the declarations
    // after it.
    events = xml_test::parse("<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + uri + "\"> %p;<!ATTLIST a x CDATA \"1\">]><a/>");
    EXPECT_EQ(xml_test::join(events), "sd|se a|sb|ee a|ed");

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
    p.parse_chunk(std::string_view("<a><b"));
    EXPECT_THROW(p.parse_chunk(std::string_view("ad/>")), std::domain_error);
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
    in.exceptions(std::ios::failbit | std::ios::badbit);
    recorder r;
    xml_producer p(&r);
    p.parse(in);
    ASSERT_EQ(r.events.size(), 6u);
    EXPECT_EQ(r.events[3].size(), 3u + 200000u);
}

// A long token fed in small chunks must not be rescanned for every chunk.
// (No timing is asserted: with rescanning this takes minutes, not
// milliseconds, and the test would time out.)
TEST(xml_producer, long_token_in_small_chunks) {
    std::string doc = "<a v=\"" + std::string(16 << 20, 'x') + "\"><!--" + std::string(4 << 20, 'c') + "--></a>";
    recorder r;
    xml_producer p(&r);
    p.start_parse();
    for (std::size_t i = 0; i < doc.size(); i += 4096)
        p.parse_chunk(doc.data() + i, std::min<std::size_t>(4096, doc.size() - i));
    p.end_parse();
    ASSERT_EQ(r.events.size(), 7u);
    EXPECT_EQ(r.events[2].size(), 5u + (16u << 20));
}

TEST(xml_producer, calls_without_a_parse_are_refused) {
    xml_producer p;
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
    ASSERT_EQ(events.size(), 2u + 3u * depth + 1u);
    EXPECT_EQ(events[1 + 2 * depth], "ch x");
    EXPECT_EQ(events.back(), "ed");
}

// Deeper input would overflow the stack of whoever walks or releases the
// tree built from it; it must fail as bad input, whole or in chunks.
TEST(xml_producer, nesting_past_the_limit_is_a_parse_error) {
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

} // namespace
