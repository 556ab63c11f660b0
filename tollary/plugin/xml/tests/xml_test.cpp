// The xml filter: a subtree of the document as XML text; in a set, a
// large one written off the loop from its snapshot of the instant read.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "sequencer/testing/set_around_a_change.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// Checks the exact text the xml filter gives for an element, down to indentation and the final
// newline. The fixture starts a fresh host with a small document for each test; its helpers insert
// an xml element below /show, find it again by its path and flatten it with its parent as the
// item's node. The last test builds a host of its own, with set and ref loaded too, and compares
// values read around a change of the tree.
struct xml_filter : ::testing::Test {
    plugin_test_host host{R"(<entry><show>
        <entry name="clip" id="7"><title>News &amp; weather</title></entry>
      </show></entry>)",
                          {"xml"}};
    void SetUp() override { host.start(); }

    std::string flatten_at(std::string const& path) {
        return host.with_document([&](trevo::node root) {
            trevo::node element = trevo::treeutil::get_entry(root, path);
            return item(host.engine(), element->parent(), host.at(host.now())).flatten(element);
        });
    }
    std::string flatten(std::string const& element_xml) {
        trevo::node element = host.insert("/show", element_xml);
        return flatten_at(trevo::treeutil::path(element));
    }
};

TEST_F(xml_filter, renders_the_entry_its_ref_names) {
    // The source writes name before id, yet the expected text has name last; the tests below rely
    // on the same order.
    EXPECT_EQ(flatten(R"(<xml ref="/show/clip"/>)"),
              "<entry id=\"7\" name=\"clip\">\n  <title>News &amp; weather</title>\n</entry>\n");
    // The relative ref starts at the xml element itself: ".." leads to /show, where it was
    // inserted, then down to clip/title.
    EXPECT_EQ(flatten(R"(<xml ref="../clip/title"/>)"), "<title>News &amp; weather</title>\n");
}

TEST_F(xml_filter, gives_nothing_without_a_target) {
    EXPECT_EQ(flatten(R"(<xml ref="/show/none"/>)"), "");
    EXPECT_EQ(flatten("<xml/>"), "");
}

TEST_F(xml_filter, without_ref_renders_only_the_first_child) {
    EXPECT_EQ(flatten(R"(<xml><a x="1"><b/></a><c/></xml>)"), "<a x=\"1\">\n  <b/>\n</a>\n");
    // A first child that is text comes out bare, with no newline after it, and d is dropped as c
    // is above.
    EXPECT_EQ(flatten(R"(<xml>lead<d/></xml>)"), "lead");
}

TEST_F(xml_filter, values_are_escaped_so_the_output_stays_well_formed) {
    host.with_document([&](trevo::node root) {
        trevo::node clip = trevo::treeutil::get_entry(root, "/show/clip");
        clip->set_attribute("note", "\"/><evil a='");
        // Sets the characters of the title's text node, not markup, so the closing tag in them
        // must come out escaped.
        trevo::treeutil::get_entry(clip, "title")->first_child()->value("</title><x>&");
    });
    EXPECT_EQ(flatten(R"(<xml ref="/show/clip"/>)"), "<entry id=\"7\" note=\"&quot;/&gt;&lt;evil a='\" name=\"clip\">\n"
                                                     "  <title>&lt;/title&gt;&lt;x&gt;&amp;</title>\n</entry>\n");
}

TEST_F(xml_filter, nested_xml_elements_are_left_out_and_logged_once_each) {
    // Three nested xml elements but two log lines: "skipped" is dropped whole, so "inside" is
    // never reached, and the one in keep is the second. With its only child gone, keep is written
    // as an empty element.
    std::string const out = flatten(R"(<xml><top>
        <xml name="skipped"><xml name="inside"/></xml>
        <keep><xml/></keep>
      </top></xml>)");
    EXPECT_EQ(out, "<top>\n  <keep/>\n</top>\n");
    std::string const line = "xml: Nested xml filter element was ignored.\n";
    std::string const log = host.std_log();
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << log;
}

TEST(xml_in_a_set, a_subtree_written_off_the_loop_is_that_of_the_instant_it_was_read) {
    plugin_test_host host{R"(<entry><data><entry name="tree" v="1"><a>one &amp; <b>two</b></a><xml/><c/></entry></data>
                             <runs/><out/></entry>)",
                          {"set", "ref", "xml"}};
    host.start();
    host.run_until_idle();
    // Drops what start-up wrote, so that the count at the end covers only the reads around the
    // change.
    host.clear_std_streams();
    auto const v = set_around_a_change(host, "xml", R"(<xml ref="/data/tree"/>)", [](trevo::node const& root) {
        trevo::node const tree = trevo::treeutil::get_entry(root, "/data/tree");
        tree->set_attribute("v", "2");
        // The last child is c, as the markup has no white space after it; the later text thus
        // differs in both v and c.
        tree->remove_child(trevo::node(tree->last_child()));
    });
    expect_values_of_the_instant_read(
        v, "<entry v=\"1\" name=\"tree\">\n  <a>one &amp; <b>two</b></a>\n  <c/>\n</entry>\n",
        "<entry v=\"2\" name=\"tree\">\n  <a>one &amp; <b>two</b></a>\n</entry>\n");
    // The nested xml element left out, said once by each of the four.
    std::string const log = host.std_log();
    std::size_t lines = 0;
    for (std::size_t at = log.find("xml: Nested xml filter element was ignored.\n"); at != std::string::npos;
         at = log.find("xml: Nested", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u) << log;
}

} // namespace
} // namespace tollary::schedule::testing
