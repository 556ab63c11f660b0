// The group document of one element: goldens for the ways the design is
// found, the fields, the kinds that give no values, what gives nothing, and
// texts that need escaping (checked by xmllint).

#include "itemdriver/ticker_group_xml.hpp"

#include <string>

#include "kerrow/testing/xmllint.hpp"
#include "ticker_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

// Held apart from the goldens because every non-empty result begins with it. The group tag follows
// with no line break, so the comparison is exact to the byte.
std::string const declaration = R"(<?xml version="1.0" encoding="UTF-8" ?>)";

// Templates below /lib, elements below /show.
std::string const library = R"(<lib>
  <entry name="crawl"><plexo><location>Crawl/Main</location></plexo><data><entry name="t">default</entry></data></entry>
  <entry name="bare"><data/></entry>
</lib>)";

// One row of the table. The last two fields work as switches too: the test reads their first
// character to choose between its checks, so a row gives "" for "nothing", not a null pointer.
struct group_case {
    char const* name;
    char const* element;  // below /show, named "e"
    char const* expected; // after the declaration and group start tag; "" for nothing
    char const* logged;   // a level-20 line, or nothing
};

// Empty on purpose: ticker_test brings the host and its document, WithParamInterface brings
// GetParam().
class group_xml : public ticker_test, public ::testing::WithParamInterface<group_case> {};

// The item is created for /show while the element is passed by itself, as a child of that item's
// element. The text is copied out of the document callback, so the checks run after document
// access has ended.
TEST_P(group_xml, golden) {
    group_case const& c = GetParam();
    // The library goes in beside <show>, so that an absolute template path such as /lib/crawl
    // resolves from the element.
    begin("", library + "<show>" + c.element + "</show>");
    // begin() has already run the host for a while. Lines logged during that time would otherwise
    // count in the log checks below.
    host->clear_log();
    std::string text;
    host->with_document([&](trevo::node const& root) {
        schedule::item const item = host->engine().create_context(trevo::treeutil::get_entry(root, "/show"));
        text = build_ticker_group_xml(item, trevo::treeutil::get_entry(root, "/show/e"), "handler_1", logger());
    });
    // True when the golden has at least one character; "" means that the builder has to return an
    // empty string, without even the declaration or an empty group.
    if (*c.expected) {
        EXPECT_EQ(text, declaration + "<group name=\"handler_1\">" + c.expected + "</group>");
        // The golden alone would accept wrong escaping if the same mistake stood in the expected
        // text. xmllint judges the document independently of it.
        EXPECT_EQ(kerrow::testing::xmllint_errors(text), "");
    } else {
        EXPECT_EQ(text, "");
    }
    if (*c.logged) {
        EXPECT_TRUE(host->log_contains(c.logged)) << host->log();
    } else {
        // The first letter is left off so that both "element" and "Element" match, as in the
        // "Invalid element!" messages.
        EXPECT_FALSE(host->log_contains("lement")) << host->log();
    }
}

// Each row's name becomes part of a test name, so it has to be unique and made of letters, digits
// and underscores. The sorted row shows that names compare by bytes: b, B, a come out as B, a, b,
// since capitals precede small letters. The weather_playlist row has a data entry, yet only its
// design is expected.
INSTANTIATE_TEST_SUITE_P(
    cases, group_xml,
    ::testing::Values(
        group_case{"own_plexo",
                   R"(<element name="e"><plexo><location>News/Crawl</location></plexo>
                      <data><entry name="headline">Rain</entry></data></element>)",
                   R"(<element key="1"><design>News/Crawl</design><value label="headline" attribute="control">Rain</value></element>)",
                   ""},
        group_case{"own_plexo_before_templates",
                   R"(<element name="e"><plexo><location>Own</location></plexo><templates><t>/lib/crawl</t></templates></element>)",
                   R"(<element key="1"><design>Own</design></element>)", ""},
        group_case{"a_templates_plexo",
                   R"(<element name="e"><templates><t>/lib/crawl</t></templates><data><entry name="t">x</entry></data></element>)",
                   R"(<element key="1"><design>Crawl/Main</design><value label="t" attribute="control">x</value></element>)",
                   ""},
        group_case{"fields_sorted_by_name",
                   R"(<element name="e"><plexo><location>L</location></plexo>
                      <data><entry name="b">2</entry><entry name="B">3</entry><entry name="a">1</entry></data></element>)",
                   R"(<element key="1"><design>L</design><value label="B" attribute="control">3</value>)"
                   R"(<value label="a" attribute="control">1</value><value label="b" attribute="control">2</value></element>)",
                   ""},
        group_case{"no_data", R"(<element name="e"><plexo><location>L</location></plexo></element>)",
                   R"(<element key="1"><design>L</design></element>)", ""},
        group_case{"escaped_values",
                   R"(<element name="e"><plexo><location>News &amp; Weather</location></plexo>
                      <data><entry name="a&quot;b">1 &lt; 2 &amp; "3"</entry></data></element>)",
                   R"(<element key="1"><design>News &amp; Weather</design>)"
                   R"(<value label="a&quot;b" attribute="control">1 &lt; 2 &amp; &quot;3&quot;</value></element>)",
                   ""},
        group_case{"not_graphic_gives_the_design_alone",
                   R"(<element name="e" type="weather_playlist"><plexo><location>Wx</location></plexo>
                      <data><entry name="a">1</entry></data></element>)",
                   R"(<element key="1"><design>Wx</design></element>)", ""},
        group_case{"empty_location", R"(<element name="e"><plexo><location/></plexo></element>)", "",
                   "Empty <location> entry. Invalid element!\n"},
        group_case{"missing_location", R"(<element name="e"><plexo/></element>)", "",
                   "Missing <location> entry. Invalid element!\n"},
        group_case{"no_template", R"(<element name="e"><data/></element>)", "",
                   "Error during parsing of ticker template. No templates found: /show/e\n"},
        // The prepare library takes no template without a plexo node.
        group_case{"template_without_plexo", R"(<element name="e"><templates><t>/lib/bare</t></templates></element>)",
                   "", "Error during parsing of ticker template. No templates found: /show/e\n"},
        // Only nodes named "element" are sent; the others give nothing,
        // silently.
        group_case{"a_group", R"(<group name="e"><plexo><location>L</location></plexo></group>)", "", ""},
        group_case{"a_video", R"(<video name="e"><plexo><location>L</location></plexo></video>)", "", ""},
        group_case{"a_reference", R"(<ref name="e">/show/x</ref>)", "", ""}),
    [](auto const& info) { return std::string(info.param.name); });

// The location mixes plain text with a reference: "Crawl/" stays as it is, <ref> gives the text of
// /desk, "Sport", and the design becomes "Crawl/Sport".
TEST_F(ticker_test, the_location_is_flattened_with_the_items_filters) {
    // A copy, so that adding the filter plug-in leaves the default list of the other tests
    // unchanged.
    std::vector<std::string> plugins = itemdriver_plugins;
    plugins.push_back("ref");
    begin("", R"(<desk>Sport</desk><show><element name="e"><plexo><location>Crawl/<ref>/desk</ref></location></plexo></element></show>)",
          plugins);
    std::string text;
    host->with_document([&](trevo::node const& root) {
        schedule::item const item = host->engine().create_context(trevo::treeutil::get_entry(root, "/show"));
        // Calls the element builder directly, which is why the expected text has neither the
        // declaration nor a group tag around it.
        text = build_ticker_element_xml(item, trevo::treeutil::get_entry(root, "/show/e"), logger());
    });
    EXPECT_EQ(text, R"(<element key="1"><design>Crawl/Sport</design></element>)");
}

// Both calls use the same prefix, so a difference between the results can only come from the id
// part.
TEST(ticker_group_name, is_the_prefix_and_a_new_unique_id) {
    std::string const a = make_ticker_group_name("handler");
    std::string const b = make_ticker_group_name("handler");
    // rfind with position 0 can match only at the start, which makes this a "begins with" check.
    EXPECT_EQ(a.rfind("handler_", 0), 0u);
    // Rules out an empty id after the underscore.
    EXPECT_GT(a.size(), std::string("handler_").size());
    EXPECT_NE(a, b);
}

} // namespace
} // namespace tollary::plugin::testing
