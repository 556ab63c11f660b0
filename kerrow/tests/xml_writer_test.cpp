/*
 * Checks the XML writers and tree filters by sending short event lists through chains of real
 * consumers and comparing the resulting text or events. The events come from parsing a document or
 * from hand-written lists; write turns them into text, with the base-64 encoder in front if asked,
 * and read_back parses text through the whitespace filter and the decoder into a recorder. Two
 * parameterized suites run tables through these helpers, one of documents and one of event lists,
 * and single tests cover layout, names, depth and each filter alone. Stages point to the next one,
 * so chains are built from the last stage back.
 */
#include "kerrow/xml/b64_tree_filter.hpp"
#include "kerrow/xml/whitespace_ignoring_filter.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow/xml/xml_writer.hpp"

#include "xml_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kerrow::xml;
using xml_test::join;
using xml_test::parse;
using xml_test::recorder;
using xml_test::replay;
using events = std::vector<std::string>;

// Replays the events into a fresh Writer and returns its text. With encode set they enter at the
// encoder, which passes its output to the same writer.
template <class Writer>
std::string write(events const& source, bool encode = false) {
    std::ostringstream out;
    xml_ostream stream(out);
    Writer writer(stream);
    b64_encoding_tree_filter encoder(&writer);
    // The cast gives both branches the common type tree_consumer&; without it the two unrelated
    // class types have no common reference for the conditional.
    replay(source, encode ? static_cast<tree_consumer&>(encoder) : writer);
    // The text is taken while stream and writer still exist, so a writer that held back output
    // until its destructor ran would fail these tests.
    return out.str();
}

// Uses the real filter, so expected events lose exactly the texts that read_back loses.
events without_whitespace(events const& source) {
    recorder r;
    whitespace_ignoring_filter ws(&r);
    replay(source, ws);
    return r.events;
}

// Parses as the document tree will: whitespace filter, then base-64 decoding.
events read_back(std::string const& xml) {
    recorder r;
    b64_decoding_tree_filter decoder(&r);
    whitespace_ignoring_filter ws(&decoder);
    // With a stage given, the parser feeds that stage and the list parse returns stays empty, so
    // it is ignored; the events arrive in r by way of ws and decoder.
    parse(xml, &ws);
    return r.events;
}

TEST(xml_writer, compact_layout) {
    // An empty pair such as <d></d> gives the same events as <d/>, so the writer can only pick one
    // form, the short one.
    events e = parse("<a x=\"1\">\n <b/>t<c>u</c><d></d></a>");
    // Line ends in text are written as references, so that they read back
    // exactly in attribute values and text alike.
    EXPECT_EQ(write<compact_xml_writer>(e), "<a x=\"1\">&#10; <b/>t<c>u</c><d/></a>");
}

TEST(xml_writer, pretty_layout) {
    events e = parse("<a x=\"1\"><b/><c>u</c><d><e/></d><f></f></a>");
    // Without announcements the writer learns of text only when it arrives: b, before the t, still
    // gets its own line, while c and the end tag of a, after it, do not. The element c holds no
    // text itself, so its child d is indented again.
    EXPECT_EQ(write<pretty_xml_writer>(e),
              "<a x=\"1\">\n  <b/>\n  <c>u</c>\n  <d>\n    <e/>\n  </d>\n  <f/>\n</a>\n");
    // Nothing is added inside an element that holds text.
    EXPECT_EQ(write<pretty_xml_writer>(parse("<a><b/>t<c><d/></c></a>")),
              "<a>\n  <b/>t<c>\n    <d/>\n  </c></a>\n");
    // Announced text keeps the whole element as it is.
    events announced = {"sd", "se a", "ic b", "it t", "sb", "se b", "sb", "ee b", "ch t", "ee a", "ed"};
    // Here "it t" comes before the body starts, so the writer already knows about the text when b
    // arrives and leaves out the line break before it.
    EXPECT_EQ(write<pretty_xml_writer>(announced), "<a><b/>t</a>\n");
    // A text at the top level is written alone, as the text of a node is.
    EXPECT_EQ(write<pretty_xml_writer>({"sd", "ch QUJD", "ed"}), "QUJD");
}

// Documents that exercise the writers; each must come back with the same
// events.
std::vector<std::string> const documents = {
    "<a>one<b/>two<c>three</c>four</a>",
    "<a x=\"&lt;&amp;&quot;&gt;'\" y=\"t&#9;n&#10;r&#13;\">&lt;&amp;&gt;\"'</a>",
    "<a>]]&gt; and &lt;![CDATA[</a>",
    "<a>1&#13;&#10;2&#13;</a>",
    "<ns:a xmlns:ns=\"urn:x\" ns:k=\"v\"><ns:b/></ns:a>",
    "<gr\xC3\xB6\xC3\x9F" "e \xC3\xA9t\xC3\xA9=\"\xE2\x82\xAC\">\xF0\x9F\x8E\xAC</gr\xC3\xB6\xC3\x9F" "e>",
    "<r><e name=\"x\" encoding=\"UTF-8\">plain</e><e attribute_encoding=\"other\"/></r>",
    "<a>  lead and trail  <b> </b></a>",
    "<!DOCTYPE a [<!ENTITY e \"ent\"><!ATTLIST a d CDATA \"def\">]><a>&e;</a>",
};

// The parameter is the text of one document.
class xml_writer_round_trip : public testing::TestWithParam<std::string> {};

TEST_P(xml_writer_round_trip, compact_output_is_well_formed_and_reads_back_identically) {
    events original = parse(GetParam());
    std::string xml = write<compact_xml_writer>(original);
    EXPECT_EQ(xml_test::xmllint_errors(xml), "") << xml;
    // Joining the events into one string shows both whole sequences when they differ.
    EXPECT_EQ(join(parse(xml)), join(original)) << xml;
}

TEST_P(xml_writer_round_trip, pretty_output_is_well_formed_and_reads_back_identically_but_for_whitespace) {
    events original = parse(GetParam());
    std::string xml = write<pretty_xml_writer>(original);
    EXPECT_EQ(xml_test::xmllint_errors(xml), "") << xml;
    // The filter runs on both sides: it removes the indentation the writer added, and also
    // whitespace-only text of the original, such as the blank inside <b> </b>, which cannot be
    // told from indentation.
    EXPECT_EQ(join(without_whitespace(parse(xml))), join(without_whitespace(original))) << xml;
}

TEST_P(xml_writer_round_trip, through_the_base64_filters_nothing_changes) {
    events original = parse(GetParam());
    std::string xml = write<compact_xml_writer>(original, true);
    // Parsed events carry no child announcements, so whitespace-only text is written plain and
    // dropped on reading; the expected side must drop it too.
    EXPECT_EQ(join(read_back(xml)), join(without_whitespace(original))) << xml;
}

// There is no name generator here, so cases are named by their index, and inserting a document
// shifts the names of those after it.
INSTANTIATE_TEST_SUITE_P(table, xml_writer_round_trip, testing::ValuesIn(documents));

// Event streams as the document tree's producers send them (announcements
// included), with values XML cannot hold.
struct tree_case {
    // Becomes the test name through case_name, which turns all but letters and digits into "_".
    // Labels must still differ after that, because gtest requires unique names.
    char const* label;
    // Written in the recorder's notation. To match what the parser sends back, a tag lists its ia
    // events first and then its aa events in the same order.
    events source;
    std::string compact; // with the encoding filter in front
};

// The mark stands in the start tag, ahead of the text, so the encoder depends on the "it" events
// to choose it. Bytes 01 02 become AQI=. A mark covers all text directly in its element: in the
// mixed case the harmless "tail" becomes dGFpbA== because x\x01 needs encoding, while the child b
// is decided separately and stays plain. Attributes work the same way, except that name stays
// readable: z=plain becomes cGxhaW4= beside k, but name=entry is unchanged.
std::vector<tree_case> const tree_cases = {
    {"text only base-64 can carry",
     {"sd", "se a", "it \x01\x02", "sb", "ch \x01\x02", "ee a", "ed"},
     "<a encoding=\"base-64\">AQI=</a>"},
    {"bytes that are not UTF-8 and U+FFFE",
     {"sd", "se a", "it \xFF\xFEok\xEF\xBF\xBE", "sb", "ch \xFF\xFEok\xEF\xBF\xBE", "ee a", "ed"},
     "<a encoding=\"base-64\">//5va++/vg==</a>"},
    {"mixed content of a marked element",
     {"sd", "se a", "it x\x01", "ic b", "it tail", "sb", "ch x\x01", "se b", "it plain", "sb", "ch plain", "ee b",
      "ch tail", "ee a", "ed"},
     "<a encoding=\"base-64\">eAE=<b>plain</b>dGFpbA==</a>"},
    {"attributes only base-64 can carry; name and plain marks",
     {"sd", "se e", "ia k=v\x1B", "ia z=plain", "ia name=entry", "aa k=v\x1B", "aa z=plain", "aa name=entry", "sb", "ee e", "ed"},
     "<e attribute_encoding=\"base-64\" k=\"dhs=\" z=\"cGxhaW4=\" name=\"entry\"/>"},
    {"marks already present are decided again",
     {"sd", "se e", "ia encoding=base-64", "ia attribute_encoding=", "aa encoding=base-64",
      "aa attribute_encoding=", "sb", "ch text", "ee e", "ed"},
     "<e>text</e>"},
    {"a plain encoding attribute stays",
     {"sd", "se e", "ia encoding=UTF-8", "aa encoding=UTF-8", "sb", "ch text", "ee e", "ed"},
     "<e encoding=\"UTF-8\">text</e>"},
};

class xml_tree_events : public testing::TestWithParam<tree_case> {};

TEST_P(xml_tree_events, encoding_filter_output) {
    EXPECT_EQ(write<compact_xml_writer>(GetParam().source, true), GetParam().compact);
}

// Removes the marks a source brought along. The encoder replaces them with its own decision and
// the decoder consumes that one, so they do not come back. Whole events are compared, so
// encoding=UTF-8 stays.
events without_marks(events const& source) {
    events out;
    for (auto const& e : source)
        if (e != "ia encoding=base-64" && e != "aa encoding=base-64" && e != "ia attribute_encoding=" &&
            e != "aa attribute_encoding=")
            out.push_back(e);
    return out;
}

TEST_P(xml_tree_events, read_back_through_both_writers) {
    recorder expected_r;
    replay(GetParam().source, expected_r);
    // Takes out what a round trip cannot return: child announcements, whitespace-only texts and
    // marks.
    events expected = without_marks(without_whitespace(expected_r.without_child_announcements()));
    for (std::string xml : {write<compact_xml_writer>(GetParam().source, true),
                            write<pretty_xml_writer>(GetParam().source, true)}) {
        EXPECT_EQ(xml_test::xmllint_errors(xml), "") << xml;
        EXPECT_EQ(join(read_back(xml)), join(expected)) << xml;
    }
}

INSTANTIATE_TEST_SUITE_P(table, xml_tree_events, testing::ValuesIn(tree_cases),
                         [](auto const& info) { return xml_test::case_name(info.param.label); });

TEST(xml_writer, adjacent_texts_of_a_marked_element_become_one) {
    events source = {"sd", "se a", "it \x01", "it \x02", "sb", "ch \x01", "ch \x02", "ee a", "ed"};
    std::string xml = write<compact_xml_writer>(source, true);
    // The two texts are encoded as one value; separately they would give AQ==Ag==, with padding in
    // the middle.
    EXPECT_EQ(xml, "<a encoding=\"base-64\">AQI=</a>");
    EXPECT_EQ(join(read_back(xml)), "sd|se a|sb|ch \x01\x02|ee a|ed");
}

// A producer that keeps a tag's strings lets the encoder hold them by
// reference (as the tree's writer does): an attribute shown inspected and
// added as the same strings is decided once, wherever in a long value the
// character base-64 must carry sits; a different value under the same name
// is decided on its own.
TEST(xml_writer, borrowed_tag_events_are_marked_like_copied_ones) {
    // Moves the character that forces encoding through positions 0 to 20 of a 24-character value,
    // so a check that works in blocks and misses some offset would show up.
    for (std::size_t at = 0; at <= 20; ++at) {
        std::string const name = "k";
        std::string plain(24, 'v');
        std::string odd = plain;
        odd[at] = '\x01';
        std::string const text = std::string(at, 't') + "\x02";
        for (bool borrow : {false, true}) {
            std::ostringstream out;
            xml_ostream stream(out);
            compact_xml_writer writer(stream);
            b64_encoding_tree_filter encoder(&writer);
            // When borrowing, the encoder may keep references to attribute strings between calls.
            // The name and the values are therefore named variables that outlive it, not
            // temporaries.
            encoder.borrow_tag_events(borrow);
            encoder.start_document();
            encoder.start_element("e");
            encoder.inspect_child_characters(text);
            encoder.inspect_attribute(name, odd);
            encoder.add_attribute(name, odd);
            encoder.start_body();
            encoder.characters(text);
            encoder.start_element("f");
            encoder.inspect_attribute(name, plain);
            // The value added differs from the one inspected: the inspected one is plain, the
            // added one needs base-64. The tag must be marked for the added value.
            encoder.add_attribute(name, odd);
            encoder.start_body();
            encoder.end_element("f");
            encoder.start_element("g");
            // Follows a marked tag with a plain value under the same name, so a decision carried
            // over from f would wrongly encode it.
            encoder.inspect_attribute(name, plain);
            encoder.add_attribute(name, plain);
            encoder.start_body();
            encoder.end_element("g");
            encoder.end_element("e");
            encoder.end_document();
            std::string const xml = out.str();
            EXPECT_NE(xml.find("<e encoding=\"base-64\" attribute_encoding=\"base-64\" k="), std::string::npos) << xml;
            EXPECT_NE(xml.find("<f attribute_encoding=\"base-64\" k="), std::string::npos) << xml;
            EXPECT_NE(xml.find("<g k=\"" + plain + "\"/>"), std::string::npos) << xml;
            events const back = read_back(xml);
            // The parser reports an attribute once as ia and once as aa, both from the written
            // text. So f reads back with the odd value twice, although plain was inspected.
            auto attribute = [](std::string const& v) { return "ia k=" + v + "|aa k=" + v; };
            EXPECT_EQ(join(back), "sd|se e|" + attribute(odd) + "|sb|ch " + text + "|se f|" + attribute(odd) +
                                      "|sb|ee f|se g|" + attribute(plain) + "|sb|ee g|ee e|ed")
                << at << (borrow ? " borrowed" : " copied");
        }
    }
}

// Readers drop whitespace-only text as indentation; announced text of that
// kind is encoded so that it survives.
TEST(xml_writer, announced_whitespace_only_text_is_marked_and_reads_back) {
    // The text starts after the code and one blank, so this announces a blank and a line end,
    // bytes 20 0A, which encode to IAo=.
    events lone = {"sd", "se a", "it  \n", "sb", "ch  \n", "ee a", "ed"};
    EXPECT_EQ(write<compact_xml_writer>(lone, true), "<a encoding=\"base-64\">IAo=</a>");
    events mixed = {"sd", "se p", "it x", "ic b", "it  ", "sb", "ch x", "se b", "sb", "ee b", "ch  ", "ee p", "ed"};
    for (std::string xml : {write<compact_xml_writer>(mixed, true), write<pretty_xml_writer>(mixed, true)})
        EXPECT_EQ(join(read_back(xml)), "sd|se p|sb|ch x|se b|sb|ee b|ch  |ee p|ed") << xml;
    // Unannounced text (the parser's events) keeps its plain form.
    EXPECT_EQ(write<compact_xml_writer>({"sd", "se a", "sb", "ch  ", "ee a", "ed"}, true), "<a> </a>");
}

// Whatever the events, the writers give well-formed XML.
// A repeated attribute keeps its first value also past the sixteenth
// attribute of a tag and in the next tag; names of one size, valid and
// not, alternate (the writer remembers valid names by size).
TEST(xml_writer, repeated_attributes_and_names_of_one_size) {
    events source = {"sd", "se abc"};
    std::string expected = "<abc";
    for (int k = 0; k < 20; ++k) {
        // Adding 10 keeps the names n10 to n29 at three characters, the same size as "a c" and
        // "abc" below.
        std::string const name = "n" + std::to_string(k + 10);
        source.push_back("aa " + name + "=" + std::to_string(k));
        expected += " " + name + "=\"" + std::to_string(k) + "\"";
    }
    // Repeats the first and the twentieth attribute, then sends an invalid and a valid name in
    // turn, twice. The first pair is new and is written; the second pair is dropped as repeats.
    for (char const* repeat : {"aa n10=x", "aa n29=y", "aa a c=1", "aa abc=2", "aa a c=3", "aa abc=4"})
        source.push_back(repeat);
    expected += " a_SPACE_c=\"1\" abc=\"2\">";
    // The new tag accepts n10 again, with z as its first value, and the element names again
    // alternate between invalid and valid at the same size.
    source.insert(source.end(), {"sb", "se a b", "aa n10=z", "aa n10=w", "sb", "ee a b", "se abc", "sb", "ee abc",
                                 "se a b", "sb", "ee a b", "ee abc", "ed"});
    expected += "<a_SPACE_b n10=\"z\"/><abc/><a_SPACE_b/></abc>";
    EXPECT_EQ(write<compact_xml_writer>(source), expected);
}

TEST(xml_writer, awkward_events_still_give_well_formed_output) {
    // Names are compared after escaping, so "a b" and a_SPACE_b collide and the first value, 1,
    // wins. An end event closes the innermost open element whatever its name: "ee wrong" closes
    // the nameless one, written as _, and "ee whatever" closes the root. The attribute late has no
    // open start tag and "ee extra" no open element, so both are ignored. Characters XML cannot
    // hold become U+FFFD.
    events source = {"sd",         "se bad name/1", "aa a b=1",  "aa a_SPACE_b=2", "aa x=1", "aa x=2",
                     "aa 9=\x01",  "sb",            "ch \x01\xFF<", "se ",       "ee wrong",      "aa late=1",
                     "se #text",   "sb",            "ee #text",  "ee whatever",    "ee extra", "ed"};
    for (std::string xml : {write<compact_xml_writer>(source), write<pretty_xml_writer>(source)}) {
        EXPECT_EQ(xml_test::xmllint_errors(xml), "") << xml;
        // Reading back gives the escaped names, not the original ones. The 40 characters reach
        // into the first attribute name.
        EXPECT_EQ(join(parse(xml)).substr(0, 40), "sd|se bad_SPACE_name_SLASH_1|ia a_SPACE_") << xml;
    }
    EXPECT_EQ(write<compact_xml_writer>(source),
              "<bad_SPACE_name_SLASH_1 a_SPACE_b=\"1\" x=\"1\" _9=\"\xEF\xBF\xBD\">\xEF\xBF\xBD\xEF\xBF\xBD&lt;<_/>"
              "<_HASH_text/></bad_SPACE_name_SLASH_1>");
}

TEST(xml_writer, deep_nesting_keeps_the_output_linear) {
    // As deep as the parser reads it back.
    constexpr std::size_t depth = kerrow::xml::max_nesting_depth;
    events source = {"sd"};
    for (std::size_t i = 0; i < depth; ++i) source.insert(source.end(), {"se d", "sb"});
    for (std::size_t i = 0; i < depth; ++i) source.push_back("ee d");
    source.push_back("ed");
    std::string xml = write<pretty_xml_writer>(source);
    // Allows 100 characters for each start and end tag. Two blanks per level without a limit would
    // add about 2 * depth * depth characters, so for depths above 100 this holds only if the
    // indentation is capped.
    EXPECT_LT(xml.size(), depth * 2 * 100);
    EXPECT_EQ(join(without_whitespace(parse(xml))), join(source));
}

TEST(xml_writer, set_ostream_moves_the_output) {
    std::ostringstream first, second;
    xml_ostream stream(first);
    compact_xml_writer writer(stream);
    replay({"sd", "se a", "sb", "ee a", "ed"}, writer);
    // Switched between two complete documents: the first stream must keep <a/> whole, and the
    // writer must start the second document with no state left over.
    writer.set_ostream(&second);
    replay({"sd", "se b", "sb", "ee b", "ed"}, writer);
    EXPECT_EQ(first.str(), "<a/>");
    EXPECT_EQ(second.str(), "<b/>");
}

TEST(b64_decoding_tree_filter, marks_seen_only_as_announcements_still_decode) {
    // A validating stage in front consumes the mark attributes and passes
    // on their announcements.
    recorder r;
    b64_decoding_tree_filter decoder(&r);
    // The marks come only as ia events and are not passed on. The value dg== decodes to v, while
    // name is left as it is. The text arrives as AQ and I=, which are not complete values singly,
    // so the decoder has to collect them before decoding. The child c has no mark of its own, and
    // its text passes unchanged.
    replay({"sd", "se e", "ia attribute_encoding=base-64", "ia encoding=base-64", "ia k=dg==", "ia name=n",
            "aa k=dg==", "aa name=n", "sb", "ch AQ", "ch I=", "se c", "sb", "ch plain", "ee c", "ee e", "ed"},
           decoder);
    EXPECT_EQ(r.joined(), "sd|se e|ia k=v|ia name=n|aa k=v|aa name=n|sb|ch \x01\x02|se c|sb|ch plain|ee c|ee e|ed");
}

TEST(b64_decoding_tree_filter, refuses_marked_values_that_are_not_base64) {
    // The first has characters outside the alphabet, and abc is not a multiple of four long. In
    // the last, each run of text between tags is a value of its own: QQ== is complete, but the QQ
    // after c lacks its padding.
    for (std::string doc : {"<e encoding=\"base-64\">not base64!</e>", "<e attribute_encoding=\"base-64\" k=\"abc\"/>",
                            "<e encoding=\"base-64\">QQ==<c/>QQ</e>"})
        EXPECT_THROW(read_back(doc), parse_error) << doc;
    // Other values of the two mark attributes make them ordinary attributes, which are passed on,
    // and abc is not decoded.
    EXPECT_EQ(join(read_back("<e encoding=\"UTF-8\" attribute_encoding=\"x\" k=\"abc\">abc</e>")),
              "sd|se e|ia encoding=UTF-8|ia attribute_encoding=x|ia k=abc|aa encoding=UTF-8|"
              "aa attribute_encoding=x|aa k=abc|sb|ch abc|ee e|ed");
}

TEST(whitespace_ignoring_filter, drops_only_whitespace_texts) {
    recorder r;
    whitespace_ignoring_filter ws(&r);
    // A text with other characters keeps its outer blanks, since the filter does not trim. The
    // empty text and the one outside the root are dropped as well.
    replay({"sd", "se a", "it  \t\r\n", "it  x ", "sb", "ch  \t\r\n", "ch ", "ch  x ", "ee a", "ch \n", "ed"}, ws);
    EXPECT_EQ(r.joined(), "sd|se a|it  x |sb|ch  x |ee a|ed");
}

// The document tree's consumer joins the no-op announcements with the
// interface as a virtual base; the protocol's writer wrapper holds a writer
// as an xml_stream_tree_consumer.
class building_consumer : public non_inspecting_tree_consumer, public virtual tree_consumer {
public:
    // A trace of the calls: start adds "<" and the name, text is added as it is, end adds ">".
    std::string seen;
    void start_document() override {}
    void end_document() override {}
    void start_element(std::string const& n) override { seen += "<" + n; }
    void end_element(std::string const&) override { seen += ">"; }
    void add_attribute(std::string const&, std::string const&) override {}
    void start_body() override {}
    void characters(std::string const& t) override { seen += t; }
};

TEST(tree_consumer, bases_combine) {
    building_consumer c;
    // This conversion compiles only if the object holds a single tree_consumer, which the virtual
    // base provides. The ia event below reaches a no-op and leaves nothing in seen.
    tree_consumer* as_interface = &c;
    replay({"sd", "se a", "ia k=v", "ch t", "ee a", "ed"}, *as_interface);
    EXPECT_EQ(c.seen, "<at>");

    std::ostringstream out;
    xml_ostream stream(&out);
    std::unique_ptr<xml_stream_tree_consumer> writer = std::make_unique<pretty_xml_writer>(&stream);
    // The filter gets a plain pointer while the unique_ptr keeps ownership, so it is declared
    // after the writer and destroyed before it.
    tree_filter filter(writer.get());
    replay({"sd", "se a", "sb", "ee a", "ed"}, filter);
    EXPECT_EQ(out.str(), "<a/>\n");
}

TEST(tree_filter, forwards_to_its_target_and_drops_without_one) {
    recorder r;
    tree_filter f;
    // Sent with no target: these events are dropped, not kept for later, so the recording below
    // starts with the second "sd".
    replay({"sd", "se a", "ed"}, f);
    f.set_target(&r);
    EXPECT_EQ(f.target(), &r);
    replay({"sd", "se a", "ic b", "it t", "ia k=v", "aa k=v", "sb", "ch t", "ee a", "ed"}, f);
    EXPECT_EQ(r.joined(), "sd|se a|ic b|it t|ia k=v|aa k=v|sb|ch t|ee a|ed");
}

} // namespace
