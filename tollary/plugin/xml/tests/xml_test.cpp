// The xml filter: a subtree of the document as XML text.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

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
    EXPECT_EQ(flatten(R"(<xml ref="/show/clip"/>)"),
              "<entry id=\"7\" name=\"clip\">\n  <title>News &amp; weather</title>\n</entry>\n");
    EXPECT_EQ(flatten(R"(<xml ref="../clip/title"/>)"), "<title>News &amp; weather</title>\n");
}

TEST_F(xml_filter, gives_nothing_without_a_target) {
    EXPECT_EQ(flatten(R"(<xml ref="/show/none"/>)"), "");
    EXPECT_EQ(flatten("<xml/>"), "");
}

TEST_F(xml_filter, without_ref_renders_only_the_first_child) {
    EXPECT_EQ(flatten(R"(<xml><a x="1"><b/></a><c/></xml>)"), "<a x=\"1\">\n  <b/>\n</a>\n");
    EXPECT_EQ(flatten(R"(<xml>lead<d/></xml>)"), "lead");
}

TEST_F(xml_filter, values_are_escaped_so_the_output_stays_well_formed) {
    host.with_document([&](trevo::node root) {
        trevo::node clip = trevo::treeutil::get_entry(root, "/show/clip");
        clip->set_attribute("note", "\"/><evil a='");
        trevo::treeutil::get_entry(clip, "title")->first_child()->value("</title><x>&");
    });
    EXPECT_EQ(flatten(R"(<xml ref="/show/clip"/>)"), "<entry id=\"7\" note=\"&quot;/&gt;&lt;evil a='\" name=\"clip\">\n"
                                                     "  <title>&lt;/title&gt;&lt;x&gt;&amp;</title>\n</entry>\n");
}

TEST_F(xml_filter, nested_xml_elements_are_left_out_and_logged_once_each) {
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

} // namespace
} // namespace tollary::schedule::testing
