/*
 * Runs small writing programs against xml_ostream and compares the exact bytes that reach an
 * ostringstream. A table of cases goes through two parameterized tests, one writing straight
 * through and one holding output behind a filler, so both paths answer to the same expected text.
 * Single tests then cover copies, a change of target, unknown encodings, unwinding and a missing
 * target. The last tests derive from the stream and bracket each virtual piece, which shows how
 * the operations are put together.
 */
#include "kerrow/xml/xml_ostream.hpp"

#include "xml_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

using kerrow::xml::scoped_element;
using kerrow::xml::xml_ostream;

// A case's write function gets a stream in state 0 and must leave it there, so whatever it opens
// has to be closed when it returns.
struct ostream_case {
    char const* label;
    std::function<void(xml_ostream&)> write;
    std::string expected;
};

// Most cases close nothing by hand: the scoped_element destructor ends an open attribute value,
// start tag or element, and the expected text includes what it writes. The test names come from
// the labels, and googletest wants them distinct.
std::vector<ostream_case> const cases = {
    {"element with nothing inside", [](xml_ostream& x) { scoped_element e(x, "e"); }, "<e/>"},
    {"element whose only content is an empty text",
     [](xml_ostream& x) {
         scoped_element e(x, "e");
         // Empty text does not close the start tag, so the element still ends as <e/> and not as
         // <e></e>.
         x.write_text("");
     },
     "<e/>"},
    {"two attributes, no content",
     [](xml_ostream& x) {
         scoped_element e(x, "e");
         x.start_attribute("a");
         x.write_text("1");
         x.end_attribute();
         x.attribute("b");
         x.write_text("2");
     },
     "<e a=\"1\" b=\"2\"/>"},
    {"empty attribute value",
     [](xml_ostream& x) {
         scoped_element e(x, "e");
         x.start_attribute("a");
         // Inside an attribute the quotes have to appear even for empty text, which gives a="" and
         // not a bare name.
         x.write_text("");
     },
     "<e a=\"\"/>"},
    {"two start_attribute in a row close the first value",
     [](xml_ostream& x) {
         scoped_element e(x, "e");
         x.start_attribute("a");
         x.write_text("1");
         x.start_attribute("b");
         x.write_text("2");
         // Ends the value of b as well as the tag, so the text that follows is content and not
         // part of the value.
         x.close_start_tag();
         x.write_text("t");
     },
     "<e a=\"1\" b=\"2\">t</e>"},
    {"nested empty element",
     [](xml_ostream& x) {
         scoped_element o(x, "o");
         // Locals are destroyed in reverse order, so i ends first as <i/> and o then gets its full
         // end tag.
         scoped_element i(x, "i");
     },
     "<o><i/></o>"},
    {"markup on a fresh stream", [](xml_ostream& x) { x.write_markup("<?xml version=\"1.0\"?>"); },
     "<?xml version=\"1.0\"?>"},
    {"markup in an open start tag closes it",
     [](xml_ostream& x) {
         scoped_element e(x, "e");
         // Markup counts as content: the tag is closed before it, and the element needs </e>
         // afterwards.
         x.write_markup("<!-- m -->");
     },
     "<e><!-- m --></e>"},
    {"markup characters are escaped in content and attribute values",
     [](xml_ostream& x) {
         scoped_element e(x, "e");
         x.start_attribute("a");
         x.write_text("<&\">");
         x.close_start_tag();
         x.write_text("<&\">");
     },
     "<e a=\"&lt;&amp;&quot;&gt;\">&lt;&amp;&quot;&gt;</e>"},
    {"text without markup characters is written byte for byte",
     [](xml_ostream& x) {
         scoped_element e(x, "e");
         x.write_text("caf\xC3\xA9 'x'");
     },
     "<e>caf\xC3\xA9 'x'</e>"},
    {"encoding 1 escapes characters above 127",
     [](xml_ostream& x) {
         // With encoding 1 the UTF-8 bytes are decoded to a code point and written as a decimal
         // reference. C3 A9 gives 3 * 64 + 41 = 233, and E2 82 AC gives 2 * 4096 + 2 * 64 + 44 =
         // 8364. The markup character < keeps its named form.
         x.encoding = 1;
         scoped_element e(x, "e");
         x.start_attribute("a");
         x.write_text("\xC3\xA9");
         x.close_start_tag();
         x.write_text("\xE2\x82\xAC<");
     },
     "<e a=\"&#233;\">&#8364;&lt;</e>"},
    {"write_number",
     [](xml_ostream& x) {
         scoped_element e(x, "n");
         x.write_number(-42);
     },
     "<n>-42</n>"},
    {"end_element in each state",
     [](xml_ostream& x) {
         // The three elements end from an open attribute value, an open start tag and written
         // content. The first two end in />, only the third in an end tag. Three elements side by
         // side also show that the stream does not insist on a single root.
         x.start_element("a");
         x.start_attribute("v");
         x.write_text("1");
         x.end_element("a");
         x.start_element("b");
         x.end_element("b");
         x.start_element("c");
         x.write_text("t");
         x.end_element("c");
     },
     "<a v=\"1\"/><b/><c>t</c>"},
    {"raw writing through stream() closes the start tag",
     [](xml_ostream& x) {
         scoped_element e(x, "e");
         // What goes through stream() bypasses escaping, so the & arrives as it is.
         x.stream() << "raw & " << 7;
     },
     "<e>raw & 7</e>"},
};

class xml_ostream_writes : public testing::TestWithParam<ostream_case> {};

TEST_P(xml_ostream_writes, expected_text) {
    std::ostringstream out;
    xml_ostream x(out);
    GetParam().write(x);
    EXPECT_EQ(out.str(), GetParam().expected);
    // State 0 means that nothing is left open. The check comes after write has returned, when the
    // scoped elements are gone.
    EXPECT_EQ(x.state, 0);
}

// Holding output collects the pieces in 64 KiB blocks, written by the
// operations themselves while a whole operation fits: the same bytes
// whatever the fill of the block when an operation comes, pieces that are
// longer than a block included.
TEST_P(xml_ostream_writes, held_output_gives_the_same_bytes_at_every_fill_of_the_block) {
    constexpr std::size_t block = 64 * 1024;
    std::vector<std::size_t> fills = {0, 1, block / 2};
    // Adds the fills from 65536 down to 65488, so the case's pieces meet the end of the block at
    // 49 neighbouring offsets, a full block included.
    for (std::size_t back = 0; back <= 48; ++back) fills.push_back(block - back);
    for (std::size_t fill : fills) {
        std::string const filler(fill, 'f');
        std::ostringstream out;
        {
            // The inner scope matters: destroying x hands over what is still held, and out is
            // complete only after that.
            xml_ostream x(out);
            ASSERT_TRUE(x.hold_output());
            // Markup in state 0 is written unchanged and opens nothing, so the filler moves the
            // fill without changing what the case sees.
            x.write_markup(filler);
            GetParam().write(x);
            EXPECT_EQ(x.state, 0);
        }
        ASSERT_EQ(out.str(), filler + GetParam().expected) << "fill " << fill;
    }
}

INSTANTIATE_TEST_SUITE_P(table, xml_ostream_writes, testing::ValuesIn(cases),
                         [](auto const& info) { return xml_test::case_name(info.param.label); });

TEST(xml_ostream, held_pieces_longer_than_a_block_and_a_copy_that_holds_nothing) {
    // 70 KiB is more than the 64 KiB block, so the names, the value and the content each exceed a
    // block on their own.
    std::string const big(70 * 1024, 'b');
    std::string const big_escaped = [&] {
        std::string s(big);
        // One character to escape inside the long value forces it to be written in parts: 100
        // bytes, the reference, then the rest from index 101.
        s[100] = '&';
        return s;
    }();
    std::ostringstream out;
    xml_ostream x(out);
    ASSERT_TRUE(x.hold_output());
    x.start_element(big);
    x.start_attribute(big);
    x.write_text(big_escaped);
    x.close_start_tag();
    x.write_text(big);
    // Copied while x is holding and its element is open. If the copy took the held bytes along,
    // they could reach the target twice.
    xml_ostream copy(x);
    x.end_element(big);
    // Must come before the copy writes: both share one target, and the exclamation mark is
    // expected after everything x held.
    x.release_held();
    std::string const amp_form = big_escaped.substr(0, 100) + "&amp;" + big_escaped.substr(101);
    std::string const expected = "<" + big + " " + big + "=\"" + amp_form + "\">" + big + "</" + big + ">";
    EXPECT_EQ(out.str(), expected);
    // The copy writes straight to the same target.
    copy.write_markup("!");
    EXPECT_EQ(out.str(), expected + "!");
}

// After stop_holding what was held is out, and each later piece reaches the
// target as it is written, a target that raises included.
TEST(xml_ostream, stop_holding_hands_over_and_writes_through_again) {
    std::ostringstream out;
    xml_ostream x(out);
    ASSERT_TRUE(x.hold_output());
    x.start_element("a");
    x.end_element("a");
    EXPECT_EQ(out.str(), "");
    x.stop_holding();
    EXPECT_EQ(out.str(), "<a/>");
    x.start_element("b");
    // The tag shows up without its > because it stays open for attributes until something closes
    // it.
    EXPECT_EQ(out.str(), "<a/><b");
    x.end_element("b");

    std::ostringstream raising;
    raising.exceptions(std::ios_base::badbit);
    // The target is changed in state 0, so no element is split between the two streams.
    x.target = &raising;
    x.write_markup("c");
    EXPECT_EQ(raising.str(), "c");
}

TEST(xml_ostream, unknown_encoding_throws_after_closing_the_start_tag_also_when_held) {
    std::ostringstream out;
    {
        xml_ostream x(out);
        ASSERT_TRUE(x.hold_output());
        x.encoding = 7;
        x.start_element("e");
        // The start tag is closed before the encoding is looked at, and no part of the text is
        // written. The held <e> still comes out when x is destroyed.
        EXPECT_THROW(x.write_text("t"), std::runtime_error);
    }
    EXPECT_EQ(out.str(), "<e>");
}

TEST(xml_ostream, unknown_encoding_throws_after_closing_the_start_tag) {
    std::ostringstream out;
    xml_ostream x(out);
    x.encoding = 2;
    x.start_element("e");
    try {
        x.write_text("t");
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "encoding implementation missing");
    }
    EXPECT_EQ(out.str(), "<e>");
    // The unknown encoding matters only when there is text to encode, so the same stream accepts
    // an empty text after the failure.
    EXPECT_NO_THROW(x.write_text("")) << "an empty text writes nothing";
}

TEST(xml_ostream, scoped_element_closes_while_an_exception_passes) {
    std::ostringstream out;
    xml_ostream x(out);
    try {
        scoped_element outer(x, "outer");
        scoped_element inner(x, "inner");
        x.write_text("partial");
        // Unwinding destroys inner before outer, so both end tags are written in the right order
        // before the handler runs.
        throw std::runtime_error("stop");
    } catch (std::runtime_error const&) {
    }
    EXPECT_EQ(out.str(), "<outer><inner>partial</inner></outer>");
}

TEST(xml_ostream, without_a_target_writes_nothing_and_stream_is_refused) {
    xml_ostream x;
    {
        scoped_element e(x, "e");
        x.write_text("t");
    }
    // Elements and text can be dropped without a target, but stream() has no ostream to give out
    // and so throws.
    EXPECT_THROW(x.stream(), std::logic_error);
    std::ostringstream out;
    x.target = &out;
    x.write_markup("m");
    EXPECT_EQ(out.str(), "m");
}

// A derived stream sees every piece through the virtual operations.
class bracketing_ostream : public xml_ostream {
public:
    using xml_ostream::xml_ostream;
    // The overrides write through put, which adds no brackets of its own, so each piece shows up
    // once, marked with its kind.
    void write_tag_open() override { put("[<]"); }
    void write_tag_name(std::string_view n) override { wrap("name", n); }
    void write_tag_close() override { put("[>]"); }
    void write_end_tag(std::string_view n) override { wrap("end", n); }
    void write_empty_tag_close() override { put("[/>]"); }
    void write_space() override { put("[ ]"); }
    void write_content(std::string_view t) override { wrap("text", t); }
    void write_raw(std::string_view t) override { wrap("raw", t); }
    void write_attribute_name(std::string_view n) override { wrap("attr", n); }
    void write_quote() override { put("[\"]"); }
    void write_equals() override { put("[=]"); }
    // The value arrives already escaped: v& is seen here as v&amp;.
    void write_attribute_value(std::string_view t) override { wrap("value", t); }

private:
    void wrap(char const* what, std::string_view t) {
        put("[");
        put(what);
        put(":");
        put(t);
        put("]");
    }
};

TEST(xml_ostream, operations_are_built_from_the_virtual_pieces) {
    std::ostringstream out;
    bracketing_ostream x(out);
    {
        scoped_element a(x, "a");
        x.start_attribute("k");
        x.write_text("v&");
        {
            scoped_element b(x, "b");
        }
        // A number passes through write_content like text, while markup goes to write_raw.
        x.write_number(5);
        x.write_markup("m");
    }
    EXPECT_EQ(out.str(),
              "[<][name:a][ ][attr:k][=][\"][value:v&amp;][\"][>][<][name:b][/>][text:5][raw:m][end:a]");
}

TEST(xml_ostream, a_derived_stream_that_holds_still_sees_every_piece) {
    std::ostringstream out;
    {
        bracketing_ostream x(out);
        ASSERT_TRUE(x.hold_output());
        // Declared after x and so destroyed before it, which puts the end tag among the held
        // pieces. When the base destructor hands them over the overrides no longer apply, so the
        // brackets must already be in the held bytes.
        scoped_element a(x, "a");
        x.start_attribute("k");
        x.write_text("v");
        x.close_start_tag();
        x.write_text("t");
    }
    EXPECT_EQ(out.str(), "[<][name:a][ ][attr:k][=][\"][value:v][\"][>][text:t][end:a]");
}

} // namespace
