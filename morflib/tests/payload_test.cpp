/*
 * Checks the field and payload value types in memory, without reading or writing a whole document.
 * A field holds text, parsed XML or a list of payloads, and setting text or XML switches its type.
 * The XML helpers copy a field's value into a document that the caller supplies. A payload owns
 * its fields and finds them by name, so the tests also cover duplicate names, copying, assignment
 * and moving.
 */
#include <gtest/gtest.h>

#include "morflib/payload.hpp"

namespace morflib {
namespace {

TEST(Field, EmptyField) {
    field f("f", false);
    EXPECT_EQ(f.get_type(), fielddef_type::none);
    EXPECT_FALSE(f.has_content());
    EXPECT_EQ(f.get_value(), "");
    EXPECT_EQ(f.get_xml_value(), "");
    EXPECT_EQ(f.get_label(), "");
    EXPECT_EQ(f.get_mediatype(), "");
    EXPECT_EQ(f.get_language(), "");
    EXPECT_EQ(f.get_default_value(), "");
    EXPECT_TRUE(f.get_publishing_variables().empty());
    EXPECT_TRUE(f.get_indexing_variables().empty());
    EXPECT_FALSE(f.requires_unique_list_payloads());
    EXPECT_TRUE(f.get_default_list_payloads().empty());

    // Even an empty vector makes this a list field that has content, unlike the plain field above.
    field list("l", std::vector<payload>());
    EXPECT_EQ(list.get_type(), fielddef_type::listdef);
    EXPECT_TRUE(list.has_content());
}

TEST(Field, Values) {
    field f("f", false);
    ASSERT_EQ(f.set_xml_value("<a xmlns='N'><b/></a>"), parse_status::ok);
    EXPECT_EQ(f.get_type(), fielddef_type::xml_value);
    EXPECT_EQ(f.get_value(), "");
    EXPECT_TRUE(f.has_content());
    // The getter prints the parsed XML anew, with two-space indentation and double quotes, so it
    // need not match the string that was set.
    EXPECT_EQ(f.get_xml_value(), "<a xmlns=\"N\">\n  <b />\n</a>\n");

    // A failed parse, here from mismatched tags or empty input, leaves the type and XML of the
    // earlier call in place.
    EXPECT_EQ(f.set_xml_value("<a><b></a>"), parse_status::syntax_error);
    EXPECT_EQ(f.set_xml_value(""), parse_status::syntax_error);
    EXPECT_EQ(f.get_type(), fielddef_type::xml_value);
    EXPECT_EQ(f.get_xml_value(), "<a xmlns=\"N\">\n  <b />\n</a>\n");

    // Text replaces the XML and is held unescaped: a&b stays three characters.
    f.set_value("a&b");
    EXPECT_EQ(f.get_type(), fielddef_type::value);
    EXPECT_EQ(f.get_xml_value(), "");
    EXPECT_EQ(f.get_value(), "a&b");

    pugi::xml_document doc;
    get_xml_document_for_field(f, doc);
    ASSERT_EQ(doc.first_child().type(), pugi::node_pcdata);
    EXPECT_STREQ(doc.first_child().value(), "a&b");
    EXPECT_FALSE(doc.first_child().next_sibling());
    field empty("e", false);
    // doc still holds the text node from the call before, and an empty field must clear it
    // although it has nothing to add.
    get_xml_document_for_field_ptr(&empty, doc);
    EXPECT_FALSE(doc.first_child());
    EXPECT_FALSE(get_ns_xml_node_for_field(empty, doc).get_pugi_node());

    ASSERT_EQ(f.set_xml_value("<g:a xmlns:g='G'/>"), parse_status::ok);
    auto node = get_ns_xml_node_for_field_ptr(&f, doc);
    EXPECT_EQ(node.get_namespace_uri(), "G");
    EXPECT_EQ(node.get_local_name(), "a");
    // The node belongs to doc, which is a copy, so the new child must not show up in the field.
    node.get_pugi_node().append_child("changed");
    EXPECT_EQ(f.get_xml_value(), "<g:a xmlns:g=\"G\" />\n");

    f.set_error("e1");
    EXPECT_EQ(f.get_error(), "e1");
}

TEST(Field, SubfieldsFirstOfTwoKept) {
    field f("f", false);
    auto first = std::make_unique<field>("s", false);
    first->set_value("first");
    auto second = std::make_unique<field>("s", false);
    second->set_value("second");
    f.add_subfield(std::move(first));
    f.add_subfield(std::move(second));
    f.add_subfield(std::make_unique<field>("a", false));
    // The second s is discarded, which leaves s and a.
    EXPECT_EQ(f.get_subfields().size(), 2u);
    EXPECT_EQ(f.get_subfield_by_name("s")->get_value(), "first");
    EXPECT_TRUE(f.does_subfield_exist("a"));
    f.remove_subfield("a");
    // Removing an unknown name does nothing.
    f.remove_subfield("none");
    EXPECT_FALSE(f.does_subfield_exist("a"));
    EXPECT_EQ(f.get_subfield_by_name("a"), nullptr);
}

TEST(Payload, CopiesAreIndependent) {
    payload p;
    p.set_model_url("http://m/1");
    auto f = std::make_unique<field>("a", false);
    f->set_value("1");
    f->add_subfield(std::make_unique<field>("s", false));
    p.add_field(std::move(f));
    auto foreign = std::make_shared<pugi::xml_document>();
    foreign->load_string("<x:e xmlns:x='X'/>");
    p.get_data().add_foreign_xml_document(foreign);
    p.get_data().get_ns_map()["x"] = "X";

    payload copy(p);
    EXPECT_EQ(copy.get_model_url(), "http://m/1");
    EXPECT_EQ(copy.get_field_by_name("a")->get_value(), "1");
    EXPECT_TRUE(copy.get_field_by_name("a")->does_subfield_exist("s"));
    ASSERT_EQ(copy.get_data().get_foreign_xml_elements().size(), 1u);
    // Fields are cloned, but foreign nodes are shared: the copy points at the same node of the
    // same document.
    EXPECT_EQ(copy.get_data().get_foreign_xml_elements()[0].node, foreign->document_element());
    // The namespace map stays behind when a payload is copied.
    EXPECT_TRUE(copy.get_data().get_ns_map().empty());
    copy.get_field_by_name("a")->set_value("2");
    EXPECT_EQ(p.get_field_by_name("a")->get_value(), "1");

    payload assigned;
    assigned.add_field(std::make_unique<field>("z", false));
    assigned = p;
    // Assignment replaces the fields instead of merging them, so z goes.
    EXPECT_FALSE(assigned.does_field_exist("z"));
    EXPECT_TRUE(assigned.does_field_exist("a"));
    const payload& self = assigned;
    // Self-assignment must not lose the fields.
    assigned = self;
    EXPECT_TRUE(assigned.does_field_exist("a"));

    payload moved(std::move(assigned));
    EXPECT_TRUE(moved.does_field_exist("a"));
    EXPECT_EQ(p.get_model(), nullptr);
    EXPECT_EQ(p.get_schema_language(), "");
}

TEST(Payload, FirstOfTwoFieldsKept) {
    payload p;
    auto first = std::make_unique<field>("a", false);
    first->set_value("first");
    p.add_field(std::move(first));
    p.add_field(std::make_unique<field>("a", true));
    EXPECT_EQ(p.get_fields().size(), 1u);
    // The later a is dropped whole and does not overwrite the value.
    EXPECT_EQ(p.get_field_by_name("a")->get_value(), "first");
    EXPECT_EQ(p.get_field_by_name("b"), nullptr);
}

} // namespace
} // namespace morflib
