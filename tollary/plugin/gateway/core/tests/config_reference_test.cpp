#include "plexogateway/config_reference.hpp"

#include <gtest/gtest.h>

#include "gateway_test_support.hpp"

namespace {

using namespace plexogateway;
namespace trevo = tollary::trevo;

char const* const config_xml = R"(<entry name="config">
  <entry name="network"><entry name="port" value="10540"/><entry name="b.c" value="dotted"/></entry>
  <entry name="custom"><entry name="port" value="hidden"/></entry>
  <entry name="empty"><entry name="novalue"/></entry>
</entry>)";

struct reference_case {
    char const* value;
    char const* expected;
};

TEST(config_attribute, resolves_references_and_keeps_plain_values) {
    gateway_test::registry_scope scope;
    gateway_test::xml_document doc(config_xml);
    trevo::document_lock lock(doc.doc());
    trevo::node config = doc.root();
    trevo::node element = doc.doc()->create_element("setting");
    for (auto c : {reference_case{"", ""}, reference_case{"a", "a"}, reference_case{"@@", "@@"},
                   reference_case{"@@network.port@@@", "@@network.port@@@"},
                   reference_case{"x@@@network.port@@@", "x@@@network.port@@@"},
                   reference_case{"@@@network.port@@@", "10540"},
                   reference_case{"@@@network.port@@@trailing text", "10540"},
                   reference_case{"@@@network.b.c@@@", "dotted"}, reference_case{"@@@", ""},
                   reference_case{"@@@networkport@@@", ""}, reference_case{"@@@network.port", ""},
                   reference_case{"@@@empty.novalue@@@", ""}}) {
        element->set_attribute("port", c.value);
        EXPECT_EQ(get_config_attribute(element, "port", config), c.expected) << c.value;
    }
    EXPECT_EQ(get_config_attribute(element, "absent", config), "");
    EXPECT_EQ(get_config_attribute(trevo::node::null, "port", config), "");
    EXPECT_EQ(scope.count("Warning"), 0u) << scope.log();
}

TEST(config_attribute, the_custom_map_is_refused_in_any_letter_case) {
    gateway_test::registry_scope scope;
    gateway_test::xml_document doc(config_xml);
    trevo::document_lock lock(doc.doc());
    auto children_before = doc.root()->number_of_children();
    trevo::node element = doc.doc()->create_element("setting");
    for (char const* value : {"@@@custom.port@@@", "@@@Custom.port@@@", "@@@CUSTOM.missing@@@"}) {
        scope.clear();
        element->set_attribute("port", value);
        EXPECT_EQ(get_config_attribute(element, "port", doc.root()), "") << value;
        EXPECT_EQ(scope.count("ERROR: get_from_config_map tried to look up custom node.\n\n"), 1u) << scope.log();
    }
    EXPECT_EQ(doc.root()->number_of_children(), children_before);
    EXPECT_FALSE(trevo::treeutil::find_child_element(doc.root(), "Custom"));
}

TEST(config_attribute, a_missing_map_is_created_empty_with_the_warning) {
    gateway_test::registry_scope scope;
    gateway_test::xml_document doc(config_xml);
    trevo::document_lock lock(doc.doc());
    EXPECT_EQ(get_from_config_map("nowhere", "port", doc.root()), "");
    trevo::node created = trevo::treeutil::find_child_element(doc.root(), "nowhere");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->number_of_children(), 0u);
    EXPECT_EQ(scope.log(), "Warning: failed to find value for key: port in config map: nowhere.\n");
    EXPECT_EQ(scope.target()->messages().at(0).level, 30);

    scope.clear();
    EXPECT_EQ(get_from_config_map("network", "missing", doc.root()), "");
    EXPECT_EQ(scope.log(), "Warning: failed to find value for key: missing in config map: network.\n");
}

TEST(read_properties, reads_each_child_with_references_and_later_names_win) {
    gateway_test::registry_scope scope;
    gateway_test::xml_document doc(R"(<entry name="root">
      <entry name="config"><entry name="network"><entry name="port" value="10540"/></entry></entry>
      <entry name="properties">
        <entry name="port" value="@@@network.port@@@"/>
        <entry name="mode" value="one"/>
        <entry name="mode" value="two"/>
        <entry name="bare"/>
      </entry>
    </entry>)");
    trevo::document_lock lock(doc.doc());
    auto props = make_properties();
    read_properties(trevo::treeutil::get_entry(doc.root(), "properties"),
                    trevo::treeutil::get_entry(doc.root(), "config"), *props);
    EXPECT_EQ(props->get("port"), "10540");
    EXPECT_EQ(props->get("bare"), "");
    // The tree keeps entry names unique among siblings ("mode", "mode#2"),
    // so both values stay readable.
    EXPECT_EQ(props->get("mode"), "one");
    EXPECT_EQ(props->get("mode#2"), "two");
    read_properties(trevo::node::null, doc.root(), *props);
}

} // namespace
