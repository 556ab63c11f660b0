// The commandsheet filter: the control list of a playlist.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

char const* const playlist = R"(<entry>
  <scheduler><log_level>50</log_level></scheduler>
  <library><element name="lib"><entry name="master_template">/t/lower</entry>
    <entry name="data"><entry name="title">from library</entry><entry name="sub">lib sub</entry></entry></element></library>
  <playlist name="pl"><elements>
    <element name="e1"><entry name="master_template">/t/lower</entry>
      <entry name="data"><entry name="title">one</entry><entry name="sub">first</entry></entry></element>
    <element name="e2"><entry name="master_template">/t/full</entry>
      <entry name="data"><entry name="title">two</entry></entry></element>
    <video name="v"/>
    <ref name="r">/library/lib</ref>
    <group name="g"/>
    <element name="e3"><entry name="master_template">/other/path/lower</entry>
      <entry name="data"><entry name="title">three</entry></entry></element>
  </elements></playlist>
  <scratch/>
</entry>)";

char const* const definition = R"(<source_elements><with_template_id>lower</with_template_id></source_elements>
  <extract_fields>
    <field><source>title</source><target>Title</target></field>
    <field><source>sub</source><target>Line</target></field>
    <field><source>title</source><target>Line</target></field>
  </extract_fields>)";

std::string compact(std::string const& xml) { return std::regex_replace(xml, std::regex("\n *"), ""); }

struct commandsheet_test : ::testing::Test {
    plugin_test_host host{playlist, {"commandsheet"}};

    void SetUp() override { host.start(); }

    std::string flatten(std::string const& body, std::string const& cuecard_path) {
        trevo::node const holder = host.insert("/scratch", "<entry><commandsheet>" + body + "</commandsheet></entry>");
        return host.with_document([&](trevo::node) {
            item const parent(host.engine(), holder, host.at(host.now()));
            if (!cuecard_path.empty()) parent.set_variable("cuecard_path", cuecard_path);
            item const i(parent, holder);
            return compact(i.flatten_children());
        });
    }
};

TEST_F(commandsheet_test, lists_the_matching_entries_in_playlist_order) {
    EXPECT_EQ(flatten(definition, "/pl/elements/e2"),
              "<xml><entry>"
              "<element><entry name=\"data\"><entry name=\"Title\">one</entry><entry name=\"Line\">first</entry>"
              "<entry name=\"Line\">one</entry></entry></element>"
              "<element><entry name=\"data\"><entry name=\"Title\">from library</entry><entry name=\"Line\">lib sub</entry>"
              "<entry name=\"Line\">from library</entry></entry></element>"
              "<element><entry name=\"data\"><entry name=\"Title\">three</entry><entry name=\"Line\"></entry>"
              "<entry name=\"Line\">three</entry></entry></element>"
              "</entry></xml>");
    EXPECT_EQ(host.log_count("Failed to generate control list"), 0);
}

TEST_F(commandsheet_test, no_match_gives_an_empty_list_even_with_bad_fields) {
    EXPECT_EQ(flatten("<source_elements><with_template_id>none</with_template_id></source_elements>"
                      "<extract_fields><field/></extract_fields>",
                      "/pl/elements/e1"),
              "<xml><entry /></xml>");
}

TEST_F(commandsheet_test, bad_definitions_give_the_empty_list_and_a_log_line) {
    std::string const fields = "<extract_fields><field><source>title</source><target>T</target></field></extract_fields>";
    std::string const source = "<source_elements><with_template_id>lower</with_template_id></source_elements>";
    struct {
        std::string body;
        char const* cuecard_path;
        char const* details;
    } const cases[] = {
        {definition, "", "The 'cuecard_path' context variable must be specified."},
        {definition, "/pl/elements/nothing", "Could not find the first sibling of: '/pl/elements/nothing'."},
        {fields, "/pl/elements/e1", "Could not find the 'source_elements' definition."},
        {"<source_elements/>" + fields, "/pl/elements/e1",
         "A 'with_template_id' node must be specified in the 'source_elements' definition."},
        {source, "/pl/elements/e1", "Could not find the 'extract_fields' definition."},
        {source + "<extract_fields><field><target>T</target></field></extract_fields>", "/pl/elements/e1",
         "Could not find the 'source' field name in the extract_fields definition."},
        {source + "<extract_fields><field><source>title</source></field></extract_fields>", "/pl/elements/e1",
         "Could not find the 'target' field name in the extract_fields definition."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.details);
        host.clear_log();
        EXPECT_EQ(flatten(c.body, c.cuecard_path), "<xml><entry /></xml>");
        EXPECT_TRUE(host.log_contains(std::string("Failed to generate control list. Details: '") + c.details +
                                      "'. Returning an empty control list.\n"))
            << host.log();
    }
}

} // namespace
} // namespace tollary::schedule::testing
