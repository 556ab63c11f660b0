/*
 * Pins down the behaviour of the in-memory model: how a definition gets its kind, who owns it,
 * what its default content is and what copying does to it. Tests build definitions with value_def,
 * hand them over as unique_ptr, and look them up again by name. Lookups return raw pointers, and
 * comparing those pointers shows whether two containers share a definition. Several tests change
 * the kind of one definition step by step, so their statements depend on the order in which they
 * stand.
 */
#include <gtest/gtest.h>

#include "morflib/model.hpp"
#include "morflib/payload.hpp"

namespace morflib {
namespace {

// Returned as unique_ptr because add_field and add_subfield take over the definition. With the
// default arguments the result is an optional text/plain value without a label.
std::unique_ptr<fielddef> value_def(const std::string& name, const std::string& label = "",
                                    const std::string& mediatype = "text/plain", bool mandatory = false) {
    return std::make_unique<fielddef>(name, label, "en", mediatype, "xsd:string", "", mandatory);
}

TEST(Fielddef, KindFromMediatype) {
    // The kind depends on the part before the first semicolon: it must end in exactly "+xml" to
    // give xml_value. "application/x+xml ;charset=utf-8" leaves a trailing space before the
    // semicolon, so it is a plain value, and "a/b;c/d+xml" is judged by "a/b" alone.
    // "application/xml" ends in "/xml" and is a value too. An empty mediatype gives none.
    const std::vector<std::pair<std::string, fielddef_type>> rows = {
        {"text/plain", fielddef_type::value},
        {"application/vnd.morvane.payload+xml", fielddef_type::xml_value},
        {"application/xml", fielddef_type::value},
        {"text/xml", fielddef_type::value},
        {"", fielddef_type::none},
        {"application/x+xml; charset=utf-8", fielddef_type::xml_value},
        {"application/x+xml ;charset=utf-8", fielddef_type::value},
        {"+xml", fielddef_type::xml_value},
        {"a/b;c/d+xml", fielddef_type::value},
    };
    for (const auto& [mediatype, kind] : rows) {
        fielddef def("f", "", "", mediatype, "", "", false);
        EXPECT_EQ(def.get_type(), kind) << mediatype;
    }
}

TEST(Model, DefinitionsInNameOrderFirstOfTwoKept) {
    model m;
    m.add_field(value_def("b"));
    m.add_field(value_def("a", "first"));
    m.add_field(value_def("c"));
    // The name is already taken, so this definition is dropped without any signal and the label
    // stays "first".
    m.add_field(value_def("a", "second"));
    std::vector<std::string> names;
    for (const auto& [name, def] : m.get_fielddefs()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_NE(m.get_fielddef_by_name("a"), nullptr);
    EXPECT_EQ(m.get_fielddef_by_name("a")->get_label(), "first");
    EXPECT_TRUE(m.does_fielddef_exist("c"));
    // Names are compared with their case: "A" does not find "a".
    EXPECT_FALSE(m.does_fielddef_exist("A"));
    EXPECT_EQ(m.get_fielddef_by_name("d"), nullptr);

    // Sub-definitions follow the same first-one-kept rule, so three additions leave two entries.
    fielddef parent("p", "", "", "", "", "", false);
    parent.add_subfield(value_def("y", "first"));
    parent.add_subfield(value_def("y", "second"));
    parent.add_subfield(value_def("x"));
    EXPECT_EQ(parent.get_subfielddefs().size(), 2u);
    EXPECT_EQ(parent.get_subfielddef_by_name("y")->get_label(), "first");
    EXPECT_TRUE(parent.does_subfielddef_exist("x"));
}

TEST(Model, CopiesAreIndependent) {
    model m;
    m.set_mastertemplate_href("http://t/1");
    m.set_schema_language("en");
    m.set_scene_path("scenes/a");
    m.add_visualization_entry({"h", "o"});
    m.add_field(value_def("a", "label"));
    model copy(m);
    EXPECT_EQ(copy.get_mastertemplate_href(), "http://t/1");
    EXPECT_EQ(copy.get_schema_language(), "en");
    EXPECT_EQ(copy.get_scene_path(), "scenes/a");
    // Visualization entries are the exception among the members set above: the copy starts without
    // them although m holds one.
    EXPECT_TRUE(copy.get_visualization_entries().empty());
    ASSERT_NE(copy.get_fielddef_by_name("a"), nullptr);
    // Different addresses for the same name show that the definition was cloned, not shared.
    EXPECT_NE(copy.get_fielddef_by_name("a"), m.get_fielddef_by_name("a"));
    copy.add_field(value_def("b"));
    copy.set_scene_path("other");
    EXPECT_FALSE(m.does_fielddef_exist("b"));
    EXPECT_EQ(m.get_scene_path(), "scenes/a");

    model assigned;
    assigned.add_field(value_def("z"));
    // Assignment replaces the old contents and does not merge them, so "z" disappears.
    assigned = m;
    EXPECT_FALSE(assigned.does_fielddef_exist("z"));
    EXPECT_TRUE(assigned.does_fielddef_exist("a"));
    // Both names refer to one object, so the next line is a self-assignment. An operator that
    // emptied its target before copying would lose "a" here.
    const model& self = assigned;
    assigned = self;
    EXPECT_TRUE(assigned.does_fielddef_exist("a"));

    model moved(std::move(assigned));
    EXPECT_TRUE(moved.does_fielddef_exist("a"));
    // The target was moved from just above; assigning to it must make it fully usable again.
    assigned = moved;
    EXPECT_TRUE(assigned.does_fielddef_exist("a"));

    moved.clear();
    EXPECT_TRUE(moved.get_fielddefs().empty());
    EXPECT_EQ(moved.get_scene_path(), "");
}

TEST(Fielddef, ListDefinitions) {
    model schema;
    schema.add_field(value_def("x"));
    // A list without default rows has no default content. Below, a single default-constructed
    // payload is enough to have some, even though nobody put a field into it.
    fielddef empty("l", "", "", schema, {}, true, true);
    EXPECT_EQ(empty.get_type(), fielddef_type::listdef);
    EXPECT_FALSE(empty.has_default_content());
    EXPECT_FALSE(empty.is_optional());
    EXPECT_TRUE(empty.requires_unique_list_payloads());
    EXPECT_TRUE(empty.get_list_schema().does_fielddef_exist("x"));
    fielddef one("l", "", "", schema, std::vector<payload>(1), false, false);
    EXPECT_TRUE(one.has_default_content());
    EXPECT_TRUE(one.is_optional());
    EXPECT_EQ(one.get_default_list_payloads().size(), 1u);

    // This changes the kind but leaves the stored row in place. has_default_content goes by the
    // kind as well, so it turns false while the row can still be counted.
    one.set_type_to_none();
    EXPECT_EQ(one.get_type(), fielddef_type::none);
    EXPECT_EQ(one.get_default_list_payloads().size(), 1u);
    EXPECT_FALSE(one.has_default_content());
    // Becoming a list again starts with no default rows; the row kept through the none state does
    // not come back.
    one.set_type_to_listdef(schema);
    EXPECT_TRUE(one.get_default_list_payloads().empty());
    EXPECT_FALSE(one.has_default_content());
}

TEST(Fielddef, DefaultRowIsBoundToTheSchema) {
    model schema;
    auto x = value_def("x");
    // Must come before add_field, which takes the pointer away.
    x->set_default_value("dx");
    schema.add_field(std::move(x));
    fielddef list("l", "", "", schema, {}, false, false);
    // The new row is filled from the list's schema: it has a field "x" already holding the default
    // "dx", with no binding error. The reference points at the row stored in the list, not at a
    // copy.
    payload& row = list.add_row_to_default_list();
    EXPECT_TRUE(list.has_default_content());
    ASSERT_NE(row.get_field_by_name("x"), nullptr);
    EXPECT_EQ(row.get_field_by_name("x")->get_value(), "dx");
    EXPECT_EQ(row.get_field_by_name("x")->get_binding_error(), "");
}

TEST(Fielddef, ChangingTheKind) {
    auto def = value_def("f");
    def->add_updateservice_href("http://u");
    // The sixth argument is the URI media range, which get_urimediarange reads back.
    fielddef other("f", "", "", "text/plain", "", "image/*", false);
    other.add_updateservice_href("http://u");
    // Switching to a value drops the media range and the update service along with the old types.
    other.set_type_to_value("text/html", "xsd:int", "");
    EXPECT_EQ(other.get_type(), fielddef_type::value);
    EXPECT_EQ(other.get_urimediarange(), "");
    EXPECT_EQ(other.get_updateservice_href(), "");
    EXPECT_EQ(other.get_mediatype(), "text/html");
    EXPECT_EQ(other.get_xsdtype(), "xsd:int");
    // A value definition counts as having default content even though no default was set here.
    EXPECT_TRUE(other.has_default_content());

    ASSERT_EQ(other.set_default_xml_value("<a><b/></a>"), parse_status::ok);
    // The XML default set just before survives this call, while the xsd type given earlier is
    // gone.
    other.set_type_to_xml_value("application/x+xml");
    EXPECT_EQ(other.get_type(), fielddef_type::xml_value);
    EXPECT_EQ(other.get_xsdtype(), "");
    // The XML value comes back pretty-printed: two spaces of indent, a space before "/>" and a
    // final newline.
    EXPECT_EQ(other.get_default_xml_value(), "<a>\n  <b />\n</a>\n");

    // Setting a text default turns the definition back into a value and discards the XML.
    other.set_default_value("x");
    EXPECT_EQ(other.get_type(), fielddef_type::value);
    EXPECT_EQ(other.get_default_value(), "x");
    EXPECT_EQ(other.get_default_xml_value(), "");
}

TEST(Fielddef, DefaultXmlValues) {
    fielddef def("f", "", "", "application/x+xml", "", "", false);
    // Makes the xml_value definition a plain value, which the two failing calls below must leave
    // alone. Empty text fails as well, with the same status as an unclosed element.
    def.set_default_value("keep");
    EXPECT_EQ(def.set_default_xml_value("<a>"), parse_status::syntax_error);
    EXPECT_EQ(def.set_default_xml_value(""), parse_status::syntax_error);
    EXPECT_EQ(def.get_type(), fielddef_type::value);
    EXPECT_EQ(def.get_default_value(), "keep");

    ASSERT_EQ(def.set_default_xml_value("<a><b/></a>"), parse_status::ok);
    EXPECT_EQ(def.get_type(), fielddef_type::xml_value);
    EXPECT_EQ(def.get_default_value(), "");
    EXPECT_TRUE(def.has_default_content());
    EXPECT_EQ(def.get_default_xml_value(), "<a>\n  <b />\n</a>\n");

    fielddef copy(def);
    EXPECT_EQ(copy.get_default_xml_value(), def.get_default_xml_value());
    // Replacing the XML in the copy must not reach the document held by def.
    ASSERT_EQ(copy.set_default_xml_value("<c/>"), parse_status::ok);
    EXPECT_EQ(def.get_default_xml_value(), "<a>\n  <b />\n</a>\n");

    pugi::xml_document out;
    // Content already in the target has to be removed first, or "junk" would remain beside "a".
    out.append_child("junk");
    get_default_xml_document_for_fielddef(def, out);
    EXPECT_STREQ(out.document_element().name(), "a");
    EXPECT_FALSE(out.document_element().next_sibling());
    fielddef none("n", "", "", "", "", "", false);
    // A definition of kind none still empties the target, which holds "a" from the call above.
    get_default_xml_document_for_fielddef_ptr(&none, out);
    EXPECT_FALSE(out.first_child());
}

TEST(Fielddef, CopyIsDeep) {
    auto def = value_def("p", "label");
    def->add_subfield(value_def("s"));
    def->add_publishing_variable("v");
    // Variables form a list, not a set: the repeated "v" is kept and copied.
    def->add_publishing_variable("v");
    def->add_indexing_variable("i");
    def->set_minimum("1");
    fielddef copy(*def);
    EXPECT_EQ(copy.get_label(), "label");
    EXPECT_EQ(copy.get_publishing_variables(), (std::vector<std::string>{"v", "v"}));
    EXPECT_EQ(copy.get_indexing_variables(), (std::vector<std::string>{"i"}));
    EXPECT_EQ(copy.get_minimum(), "1");
    EXPECT_NE(copy.get_subfielddef_by_name("s"), def->get_subfielddef_by_name("s"));
    copy.set_minimum("2");
    EXPECT_EQ(def->get_minimum(), "1");
}

TEST(Choice, AlternativeTypes) {
    alternative alt;
    EXPECT_EQ(alt.get_alternative_type(), alternative_type::empty);
    alt.set_content("c");
    EXPECT_EQ(alt.get_alternative_type(), alternative_type::content);
    subchoice sub;
    sub.set_label("s");
    alt.set_subchoice(sub);
    EXPECT_EQ(alt.get_alternative_type(), alternative_type::subchoice);
    // Choosing a subchoice changes the reported type but does not erase the content set earlier.
    EXPECT_EQ(alt.get_content(), "c");
    EXPECT_EQ(alt.get_subchoice().get_label(), "s");

    alternative copy(alt);
    alternative moved(std::move(alt));
    alt = copy; // assigning to a moved-from alternative makes its subchoice again
    EXPECT_EQ(alt.get_subchoice().get_label(), "s");

    choice c;
    EXPECT_EQ(c.get_choice_type(), choice_type::none);
    // Even an empty vector makes the choice a list; none means that alternatives were never set.
    c.set_alternatives({});
    EXPECT_EQ(c.get_choice_type(), choice_type::list);
    c.set_alternatives({copy, moved});
    EXPECT_EQ(c.get_alternatives().size(), 2u);
}

} // namespace
} // namespace morflib
