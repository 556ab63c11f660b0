/*
 * Runs small Atom entries through the pruner and checks which nodes disappear, how the rest is
 * printed and what the errors say. Most tests wrap a body in a root that declares the needed
 * prefixes and compare only what comes back between the root's tags. The remover is also tried
 * alone with counting checkers, and the last tests cover the size limit of the indented printer,
 * both through the pruner and directly.
 */
#include "element_library/asset_entry_pruning.hpp"
#include "element_library/xml_printing.hpp"

#include <gtest/gtest.h>

namespace pr = tollary::plugin::util::asset_entry_pruning;

namespace {

std::string const NS = R"( xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/")"
                       R"( xmlns:core="http://www.morvane.com/schema/core" xmlns:dc="http://purl.org/dc/terms/")"
                       R"( xmlns:mam="http://www.morvane.com/schema/mam" xmlns:app="http://www.w3.org/2007/app")"
                       R"( xmlns:acl="http://www.morvane.com/schema/acl")";

// Returns the lines between the root's tags. The first ">\n" ends the root's start tag because
// each child begins on its own line, and the 2 skips those two characters. When one of the marks
// is missing, for example because the root was printed as an empty element, the whole output is
// returned so that a failure shows it.
std::string pruned_body(std::string const& body) {
    std::string out = pr::prune_asset_entry_xml("<entry" + NS + ">" + body + "</entry>");
    auto open_end = out.find(">\n");
    auto close = out.rfind("</entry>");
    if (open_end == std::string::npos || close == std::string::npos) return out;
    return out.substr(open_end + 2, close - open_end - 2);
}

} // namespace

TEST(asset_entry_pruning, what_goes_and_what_stays) {
    std::string const types = "http://www.morvane.com/schema/plexo/types";
    struct row {
        std::string node;
        bool removed;
    } const rows[] = {
        {R"(<link rel="edit" href="x"/>)", true},
        {R"(<link rel="mark-for-deletion" href="x"/>)", true},
        {R"(<link rel="edit-media" href="x"/>)", false},
        {R"(<link rel="alternate" href="x"/>)", false},
        {R"(<link href="x"/>)", false},
        {R"(<media:content type="application/vnd.morvane.nobrikindex"/>)", true},
        {R"(<media:content type="application/vnd.morvane.nobrik"/>)", true},
        {R"(<media:content type="video/mp4"/>)", false},
        {R"(<content type="application/vnd.morvane.nobrikindex"/>)", false},
        {R"(<category term="" scheme=")" + types + R"(/nobrin/asset/kind"/>)", true},
        {R"(<category scheme=")" + types + R"(/nobrin/asset/kind"/>)", true},
        {R"(<category term="x" scheme=")" + types + R"(/nobrin/asset/kind"/>)", false},
        {R"(<category term="x" scheme=")" + types + R"(/txstatus"/>)", true},
        {R"(<category term="x" scheme=")" + types + R"(/qcstatus"/>)", true},
        {R"(<category term="x" scheme=")" + types + R"(/txstatus/more"/>)", false},
        {"<core:created>1</core:created>", true},
        {"<dc:created>1</dc:created>", true},
        {"<created>1</created>", false},
        {"<dc:identifier>1</dc:identifier>", true},
        {"<mam:ingested>1</mam:ingested>", true},
        {"<mam:rotation>1</mam:rotation>", false},
        {"<acl:asset/>", true},
        {"<app:collection/>", true},
        {R"(<x:created xmlns:x="http://www.morvane.com/schema/core"/>)", true},
    };
    // The eight characters after the opening bracket, such as "link rel" or "core:cre", are enough
    // to spot the node, since the root's own declarations are already cut off. The id stands
    // beside each node to show that its neighbours survive and to keep the root from becoming
    // empty.
    for (auto const& r : rows) {
        std::string out = pruned_body("<id>i</id>" + r.node);
        EXPECT_EQ(out.find(r.node.substr(1, 8)) == std::string::npos, r.removed) << r.node << "\n" << out;
        EXPECT_NE(out.find("<id>i</id>"), std::string::npos);
    }
}

TEST(asset_entry_pruning, nested_blacklisted_elements_go_with_the_outer_one) {
    // The inner dc:created would be removed by itself too. Taking out core:modified must cope with
    // that and drop the whole subtree, including the harmless keep element.
    std::string nested = pruned_body("<id>i</id><core:modified><dc:created>x</dc:created><keep/></core:modified>");
    std::string outer = pruned_body("<id>i</id><core:modified><keep/></core:modified>");
    EXPECT_EQ(nested, outer);
    EXPECT_EQ(nested, "\t<id>i</id>\n");
    // A removed node inside a kept one.
    EXPECT_EQ(pruned_body("<media:group><media:content type=\"application/vnd.morvane.nobrik\"/>"
                          "<media:content type=\"video/mp4\"/></media:group>"),
              "\t<media:group>\n\t\t<media:content type=\"video/mp4\" />\n\t</media:group>\n");
}

TEST(asset_entry_pruning, output_is_tab_indented_without_declaration) {
    std::string out =
        pr::prune_asset_entry_xml("<?xml version=\"1.0\"?><entry xmlns=\"http://www.w3.org/2005/Atom\"><title>t</title>"
                                  "<link rel=\"edit\" href=\"e\"/></entry>");
    EXPECT_EQ(out, "<entry xmlns=\"http://www.w3.org/2005/Atom\">\n\t<title>t</title>\n</entry>\n");
}

TEST(asset_entry_pruning, errors_carry_the_input) {
    // The first text is well formed, but its root is app:collection, a name that the rows above
    // remove, so it gets a message of its own. The others do not parse. The empty text leaves just
    // the bare prefix as the message.
    struct row {
        std::string text;
        std::string error;
    } const rows[] = {
        {"<app:collection xmlns:app=\"http://www.w3.org/2007/app\"><x/></app:collection>", "Got an non-xml value: "},
        {"not xml at all", "Got an invalid asset entry xml: "},
        {"<entry><cut", "Got an invalid asset entry xml: "},
        {"", "Got an invalid asset entry xml: "},
    };
    for (auto const& r : rows) {
        try {
            pr::prune_asset_entry_xml(r.text);
            ADD_FAILURE() << r.text;
        } catch (pr::asset_entry_pruning_error const& e) {
            EXPECT_EQ(e.what(), r.error + r.text);
        }
    }
}

TEST(asset_entry_pruning, the_remover_asks_checkers_in_order) {
    struct counting : pr::blacklist_checker {
        // Counts calls from inside a const method, hence mutable.
        mutable int asked = 0;
        bool answer;
        explicit counting(bool a) : answer(a) {}
        bool is_blacklisted(kerrow::xml::expanded_name const&, pugi::xml_node const&) const override {
            ++asked;
            return answer;
        }
    };
    auto yes = std::make_shared<counting>(true);
    auto never = std::make_shared<counting>(false);
    pr::blacklist_node_remover remover({yes, never});
    pugi::xml_document doc;
    // The first checker that says yes settles the matter, so the second is not asked. An empty
    // name and an empty document will do, as both fakes ignore their arguments.
    EXPECT_TRUE(remover.matches({}, doc));
    EXPECT_EQ(yes->asked, 1);
    EXPECT_EQ(never->asked, 0);
    EXPECT_EQ(pr::default_checkers().size(), 4u);
}

namespace tollary::plugin {
namespace {

TEST(deep_asset_entries, are_refused_rather_than_printed_quadratically) {
    // Printed with tabs, 100,000 levels would take some ten gigabytes.
    std::string deep = R"(<atom:entry xmlns:atom="http://www.w3.org/2005/Atom">)";
    // The elements lie at depths 1 to 100,000, and twice their sum is 100,000 * 100,001, about ten
    // billion tabs. The text itself has only some 700,000 characters, for which print_tab_indented
    // allows roughly 22 million.
    for (int n = 0; n < 100000; ++n) deep += "<d>";
    for (int n = 0; n < 100000; ++n) deep += "</d>";
    deep += "</atom:entry>";
    try {
        util::asset_entry_pruning::prune_asset_entry_xml(deep);
        ADD_FAILURE() << "printed";
    } catch (util::asset_entry_pruning::asset_entry_pruning_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Got an invalid asset entry xml: " + deep);
    }
    // Ordinary depths print as before.
    std::string nested = R"(<atom:entry xmlns:atom="http://www.w3.org/2005/Atom">)";
    // Here the sum is 200 * 201 = 40,200, far below the 16 MiB that even an empty source is
    // allowed. The innermost element stands behind 200 tabs.
    for (int n = 0; n < 200; ++n) nested += "<d>";
    for (int n = 0; n < 200; ++n) nested += "</d>";
    nested += "</atom:entry>";
    EXPECT_NE(util::asset_entry_pruning::prune_asset_entry_xml(nested).find(std::string(200, '\t') + "<d />"),
              std::string::npos);
}

TEST(xml_printing, the_bound_counts_two_lines_per_node_by_depth) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<a><b><c/>text</b><d/></a>"));
    // a 0, b 1, c 2, text 2, d 1: twice 6.
    EXPECT_EQ(indentation_bound(doc), 12u);
    // A node without children needs no indentation, because the starting node itself is not
    // counted.
    EXPECT_EQ(indentation_bound(doc.child("a").child("d")), 0u);
    // The real output has only 4 tabs against the bound of 12: text after an element suppresses
    // line breaks, and empty elements take one line. The bound may be too high but must not be too
    // low.
    EXPECT_EQ(print_tab_indented(doc, 20), "<a>\n\t<b>\n\t\t<c />text</b>\n\t<d />\n</a>\n");
    pugi::xml_document empty;
    EXPECT_EQ(print_tab_indented(empty, 0), "");
}

} // namespace
} // namespace tollary::plugin
