/*
 * Checks the escaping of XML text and names against fixed tables and against what Expat reads
 * back. xml_test::parse turns a document into a list of event strings, and the large tests build
 * the expected list alongside the document. Text is escaped in two forms: one leaves non-ASCII
 * characters as UTF-8, the other takes the limit 127 and writes everything above it as a numeric
 * reference. Names cannot contain references, so characters not allowed there are spelt out as
 * words or hexadecimal codes.
 */
#include "kerrow/xml/escape.hpp"
#include "kerrow/xml/xmlutil.hpp"

#include "xml_test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Encodes one code point in one to four bytes: 0x20AC gives E2 82 AC. It does not check for
// surrogates, so the loops below skip the blocks from 0xD800 to 0xDFFF themselves.
std::string utf8(std::uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The characters XML 1.0 allows. There is no upper limit here, because the calling loop ends at
// 0x10FFFF.
bool is_xml_char(std::uint32_t cp) {
    return cp == 9 || cp == 10 || cp == 13 || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           cp >= 0x10000;
}

std::string const replacement = "\xEF\xBF\xBD";

// The two flags say whether escaping changes the text, without a limit and with the limit 127.
struct escape_case {
    std::string text;
    bool needs;
    std::string escaped;
    bool needs_7bit;
    std::string escaped_7bit;
};

TEST(xml_escape, texts) {
    // Tab and line ends become references because a parser would turn raw ones in an attribute
    // value into spaces. Broken UTF-8 gives one U+FFFD for each byte, while U+FFFE is well formed
    // but forbidden and gives one for its three bytes. 0x7F stays in both forms, as the limit 127
    // is inclusive.
    std::vector<escape_case> cases = {
        {"", false, "", false, ""},
        {"plain text, it's fine", false, "plain text, it's fine", false, "plain text, it's fine"},
        {"a<b>&\"c", true, "a&lt;b&gt;&amp;&quot;c", true, "a&lt;b&gt;&amp;&quot;c"},
        {"]]>", true, "]]&gt;", true, "]]&gt;"},
        {"t\tn\nr\r", true, "t&#9;n&#10;r&#13;", true, "t&#9;n&#10;r&#13;"},
        {"\xC3\xA9t\xC3\xA9", false, "\xC3\xA9t\xC3\xA9", true, "&#233;t&#233;"},
        {"\xF0\x9F\x8E\xAC", false, "\xF0\x9F\x8E\xAC", true, "&#127916;"},
        {std::string("a\0b\x01\x1F", 5), true, "a" + replacement + "b" + replacement + replacement, true,
         "a&#65533;b&#65533;&#65533;"},
        {"\xFF\xC3", true, replacement + replacement, true, "&#65533;&#65533;"},
        {"\xED\xA0\x80", true, replacement + replacement + replacement, true, "&#65533;&#65533;&#65533;"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", true, replacement + replacement, true, "&#65533;&#65533;"},
        {"\x7F", false, "\x7F", false, "\x7F"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(kerrow::needs_xml_escaping(c.text), c.needs) << c.text;
        EXPECT_EQ(kerrow::xml_escape_text(c.text), c.escaped) << c.text;
        EXPECT_EQ(kerrow::needs_xml_utf8_escaping(c.text, 127), c.needs_7bit) << c.text;
        EXPECT_EQ(kerrow::xml_escape_utf8_text(c.text, 127), c.escaped_7bit) << c.text;
        // The same characters replaced, the markup left for the caller.
        std::string replaced = "untouched";
        bool const any = kerrow::replace_non_xml_characters(c.text, replaced);
        // Works as a test because no input row contains U+FFFD itself.
        EXPECT_EQ(any, c.escaped.find(replacement) != std::string::npos) << c.text;
        if (any) EXPECT_EQ(kerrow::xml_escape_text(replaced), c.escaped) << c.text;
        // When nothing had to be replaced the output argument is left alone, so a caller must go
        // on using its own text.
        if (!any) EXPECT_EQ(replaced, "untouched") << c.text;
    }
}

// Every code point, escaped both ways, reads back through Expat as itself,
// or as U+FFFD where XML cannot hold it.
TEST(xml_escape, every_code_point_reads_back) {
    // One document for each 256 code points, so a failure names the block it happened in.
    for (std::uint32_t block = 0; block < 0x110000; block += 0x100) {
        if (block >= 0xD800 && block < 0xE000) continue;
        // Beyond the first plane, the first and last blocks of each plane.
        if (block >= 0x20000 && (block & 0xFFFF) != 0 && (block & 0xFFFF) != 0xFF00) continue;
        std::string plain = "<r>", seven_bit = "<r>";
        std::vector<std::string> expected = {"sd", "se r", "sb"};
        for (std::uint32_t cp = block; cp < block + 0x100; ++cp) {
            // The brackets keep the character away from the edges of the value and show its place
            // when it is replaced.
            std::string text = "[" + utf8(cp) + "]";
            plain += "<c v=\"" + kerrow::xml_escape_text(text) + "\">" + kerrow::xml_escape_text(text) + "</c>";
            seven_bit += "<c v=\"" + kerrow::xml_escape_utf8_text(text, 127) + "\">" +
                         kerrow::xml_escape_utf8_text(text, 127) + "</c>";
            std::string back = "[" + (is_xml_char(cp) ? utf8(cp) : replacement) + "]";
            // Each code point adds these six events. Those with "a" as second letter, and "ch ",
            // end in the text read back: for "A" the list gets "ia v=[A]", "aa v=[A]" and "ch
            // [A]", while the other three stay bare.
            for (auto const& e : {"se c", "ia v=", "aa v=", "sb", "ch ", "ee c"})
                expected.push_back(std::string(e) + (e[1] == 'a' || e[0] == 'c' ? back : ""));
        }
        expected.insert(expected.end(), {"ee r", "ed"});
        ASSERT_EQ(xml_test::parse(plain + "</r>"), expected) << std::hex << block;
        // The same list serves for both documents, so the two escaped forms must read alike.
        ASSERT_EQ(xml_test::parse(seven_bit + "</r>"), expected) << std::hex << block;
    }
}

TEST(xml_escape, names) {
    struct name_case {
        std::string name;
        std::string escaped;
    };
    // A name that is empty or starts with a digit or "-" gets a leading underscore. Other
    // forbidden characters become a word where there is one, else their code in at least four
    // digits, as in _x00A0_; a byte that is not UTF-8 keeps two, as in _xFF_. "#document" needs no
    // extra underscore, since _HASH_ already begins with one.
    for (auto const& c : std::vector<name_case>{
             {"tmp_root", "tmp_root"},
             {"a.b-c:d_9", "a.b-c:d_9"},
             {"gr\xC3\xB6\xC3\x9F" "e", "gr\xC3\xB6\xC3\x9F" "e"},
             {"", "_"},
             {"1abc", "_1abc"},
             {"-x", "_-x"},
             {"a b", "a_SPACE_b"},
             {"a/b/c", "a_SLASH_b_SLASH_c"},
             {"#document", "_HASH_document"},
             {"a\x01", "a_x0001_"},
             {"a\xFF", "a_xFF_"},
             {"a\xC2\xA0" "b", "a_x00A0_b"},
             {"\xF0\x9F\x8E\xAC", "_x1F3AC_"},
         }) {
        EXPECT_EQ(kerrow::xml_escape_non_valid_element_characters_with_special_words(c.name), c.escaped) << c.name;
        EXPECT_EQ(kerrow::xml_escape_non_valid_attribute_characters_with_special_words(c.name), c.escaped) << c.name;
    }
}

// Only a parse error counts as a refusal; any other exception leaves the function and fails the
// test.
bool expat_accepts(std::string const& doc) {
    try {
        xml_test::parse(doc);
        return true;
    } catch (kerrow::xml::parse_error const&) {
        return false;
    }
}

// Expat reads the text as exactly this element name.
bool expat_name(std::string const& name) {
    try {
        // Being accepted is not enough: "a " gives the well-formed "<a />", but the element read
        // is "a". The name is therefore compared with the event after the first one.
        return xml_test::parse("<" + name + "/>").at(1) == "se " + name;
    } catch (kerrow::xml::parse_error const&) {
        return false;
    }
}

// Escaped names are names to Expat, and a name is kept exactly when Expat
// reads it as that name, over the whole Basic Multilingual Plane.
TEST(xml_escape, names_agree_with_expat) {
    for (std::uint32_t block = 0; block < 0x10000; block += 0x100) {
        if (block >= 0xD800 && block < 0xE000) continue;
        std::string doc = "<r>";
        for (std::uint32_t cp = block; cp < block + 0x100; ++cp) {
            // Tries the code point both first and second, because some characters may continue a
            // name but not begin it: "a1" is kept, "1a" is not.
            for (std::string name : {utf8(cp) + "a", "a" + utf8(cp)}) {
                std::string escaped = kerrow::xml_escape_non_valid_element_characters_with_special_words(name);
                // Uses the escaped name for the element and for its attribute, so one parse of the
                // block tests both uses.
                doc += "<" + escaped + " " + escaped + "=\"\"/>";
                EXPECT_EQ(escaped == name, expat_name(name)) << "U+" << std::hex << cp << " in " << name;
            }
        }
        ASSERT_TRUE(expat_accepts(doc + "</r>")) << "escaped names refused in block " << std::hex << block;
    }
}

// Plain runs are scanned eight bytes at a time: a character that needs
// escaping is found at every position of such a run and after it, and
// escapes as it does on its own.
TEST(xml_escape, a_character_to_escape_is_found_at_every_position_of_a_long_run) {
    // Mixes characters that both forms escape, those that only the limit 127 affects (C3 A9 and E2
    // 82 AC), and two that neither touches (0x7F and the space).
    std::vector<std::string> const specials = {"&", "<", ">", "\"", "\t", "\n", "\x01", "\x1f", "\x7f",
                                               "\xC3\xA9", "\xE2\x82\xAC", "\xFF", "\xEF\xBF\xBF", " "};
    for (std::string const& special : specials) {
        // Lengths 0 to 24 put the character at each offset of three eight-byte steps and just
        // after them. The tails end before, at and after such a step.
        for (std::size_t before = 0; before <= 24; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9, 17}) {
                std::string const head(before, 'a');
                std::string const tail(after, 'z');
                std::string const text = head + special + tail;
                EXPECT_EQ(kerrow::xml_escape_text(text), head + kerrow::xml_escape_text(special) + tail)
                    << before << " " << after;
                EXPECT_EQ(kerrow::needs_xml_escaping(text), kerrow::needs_xml_escaping(special));
                EXPECT_EQ(kerrow::xml_escape_utf8_text(text, 127), head + kerrow::xml_escape_utf8_text(special, 127) + tail);
                EXPECT_EQ(kerrow::needs_xml_utf8_escaping(text, 127), kerrow::needs_xml_utf8_escaping(special, 127));
            }
        }
    }
}

} // namespace

namespace {

// With false the content goes in as it stands, which lets finished markup be nested. The last
// argument is written unescaped into the start tag after a space, and when it is empty no space
// appears. Empty content still gives a start and an end tag.
TEST(xml_escape, mkelm_escapes_the_content_only_when_asked) {
    using kerrow::xml::xmlutil::mkelm;
    EXPECT_EQ(mkelm("rows", "3", true, ""), "<rows>3</rows>");
    EXPECT_EQ(mkelm("v", "a<b>&", true, ""), "<v>a&lt;b&gt;&amp;</v>");
    EXPECT_EQ(mkelm("resultset", "<row/>", false, ""), "<resultset><row/></resultset>");
    EXPECT_EQ(mkelm("e", "", true, "k=\"1\""), "<e k=\"1\"></e>");
}

} // namespace
