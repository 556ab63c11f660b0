#include "element_library/auto_description.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "element_library/payload_texts.hpp"
#include "morflib/payload.hpp"

#include "test_support.hpp"

using namespace tollary::plugin;
using tollary::plugin::testing::test_document;

namespace {

std::string described(std::string const& element) {
    test_document d("<entry>" + element + "</entry>");
    update_auto_description(d.at("/e"));
    return d.at("/e")->get_attribute("description");
}

} // namespace

TEST(auto_description, joins_readable_field_values) {
    EXPECT_EQ(described("<element name='e'><entry name='data'><entry name='t'>a</entry><entry name='n'/>"
                        "<entry name='u'>https://host/img/pic.png?size=2</entry></entry></element>"),
              "a/ /pic.png");
    EXPECT_EQ(described("<element name='e'><entry name='data'><entry name='t'>two&#13;&#10;lines&#10;and&#13;more</entry>"
                        "<entry name='t.size'>12</entry></entry></element>"),
              "two lines and more");
}

TEST(auto_description, data_sequence_wins_even_when_empty) {
    EXPECT_EQ(described("<element name='e' description='old'><entry name='data_sequence'/>"
                        "<entry name='data'><entry name='t'>a</entry></entry></element>"),
              "");
}

TEST(auto_description, the_switch) {
    test_document d("<entry><element name='e' description='kept' showautodescription='false'>"
                    "<entry name='data'><entry name='t'>a</entry></entry></element>"
                    "<element name='f'><entry name='data'><entry name='t'>a</entry></entry></element>"
                    "<element name='g' showautodescription='yes'><entry name='data'/></element>"
                    "<element name='h' description='untouched'/></entry>");
    for (char const* n : {"/e", "/f", "/g", "/h"}) update_auto_description(d.at(n));
    EXPECT_EQ(d.at("/e")->get_attribute("description"), "kept");
    EXPECT_EQ(d.at("/e")->get_attribute("showautodescription"), "false");
    EXPECT_EQ(d.at("/f")->get_attribute("description"), "a");
    EXPECT_EQ(d.at("/f")->get_attribute("showautodescription"), "true");
    EXPECT_EQ(d.at("/g")->get_attribute("showautodescription"), "yes");
    EXPECT_EQ(d.at("/h")->get_attribute("description"), "untouched");
}

TEST(auto_description, xml_values_in_elements_and_text) {
    // A value held by an element below the field is that element's own
    // text; XML values held as text are read.
    EXPECT_EQ(described("<element name='e'><entry name='data'>"
                        "<entry name='a'><value>Clip</value>tail</entry>"
                        "<entry name='b'>&lt;fo:wrapper xmlns:fo='http://www.w3.org/1999/XSL/Format'>Hello "
                        "&lt;fo:inline>world&lt;/fo:inline>&lt;/fo:wrapper></entry>"
                        "<entry name='c'>&lt;entry xmlns='http://www.w3.org/2005/Atom'/></entry>"
                        "<entry name='d'>&lt;other/></entry></entry></element>"),
              "Clip/Hello world/ /<other/>");
}

TEST(auto_description, xml_value_text) {
    EXPECT_EQ(xml_value_text("<a:entry xmlns:a='http://www.w3.org/2005/Atom'><a:title>T</a:title></a:entry>"), "T");
    EXPECT_EQ(xml_value_text("<entry xmlns='http://www.w3.org/2005/Atom'/>"), " ");
    EXPECT_EQ(xml_value_text("<entry/>"), "");
    EXPECT_EQ(xml_value_text("not xml"), "");
    EXPECT_EQ(xml_value_text(""), "");
}

TEST(auto_description, short_resource_name) {
    struct row {
        char const* text;
        char const* name;
    } const rows[] = {
        {"https://host/img/pic.png?size=2", "pic.png"},
        {"http://host/dir/", "dir"},
        {"http://host", "FB"},
        {"http://host/", "FB"},
        {"http://", "FB"},
        {"https://host/?q", ""},
        {"HTTP://host/a", "FB"},
        {"\\\\server\\share\\clip.mxf", "clip.mxf"},
        {"C:\\media/stills\\pic.png", "pic.png"},
        {"C:\\media\\", "FB"},
        {"/usr/local/pic.png", "FB"},
        {"", "FB"},
        {"C", "FB"},
    };
    for (auto const& r : rows) EXPECT_EQ(short_resource_name(r.text, "FB"), r.name) << r.text;
}

// Texts worked out from a payload apart from the tree give the description
// the tree's own texts give: a part is taken only for an entry that holds
// exactly the worked-out text, however its text children split it.
TEST(auto_description, worked_out_payload_texts_give_what_the_tree_gives) {
    morflib::payload payload;
    auto add = [&](std::string const& name, std::string const& value) {
        auto f = std::make_unique<morflib::field>(name, false);
        f->set_value(value);
        payload.add_field(std::move(f));
    };
    std::string const xml = "<fo:wrapper xmlns:fo='http://www.w3.org/1999/XSL/Format'>Hi</fo:wrapper>";
    add("same", "http://h/a/b.png");
    add("changed", "before");
    add("split", "one\ntwo");
    add("held", "tail");
    add("xml", xml);
    add("empty", "");
    add("x.sub", "skipped");
    payload_texts const known(payload, nullptr);
    test_document d("<entry><element name='e'><entry name='data'>"
                    "<entry name='same'>http://h/a/b.png</entry><entry name='changed'>after</entry>"
                    "<entry name='split'>one</entry><entry name='held'><value>Clip</value>tail</entry>"
                    "<entry name='xml'>&lt;fo:wrapper xmlns:fo='http://www.w3.org/1999/XSL/Format'>Hi"
                    "&lt;/fo:wrapper></entry><entry name='empty'/><entry name='x.sub'>skipped</entry>"
                    "<entry name='unknown'>u</entry></entry></element></entry>");
    auto const e = d.at("/e");
    auto const split = d.at("/e/data/split");
    split->insert_before(e->get_document()->create_text_node("\ntwo"), tollary::trevo::node());
    update_auto_description(e);
    std::string const from_tree = e->get_attribute("description");
    EXPECT_EQ(from_tree, "b.png/after/one two/Clip/Hi/ /u");
    e->set_attribute("description", "");
    update_auto_description(e, &known);
    EXPECT_EQ(e->get_attribute("description"), from_tree);
    // What is not worked out: a video's text (it is pruned as written).
    EXPECT_EQ(*known.field_text("same", "image"), "http://h/a/b.png");
    EXPECT_EQ(known.field_text("same", "video"), nullptr);
    EXPECT_EQ(known.field_text("unknown", "image"), nullptr);
}
