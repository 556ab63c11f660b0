/*
 * Checks how sarkel elements find, match and rename their template, and how they keep identity,
 * author and description on the document node. A simple element names its template with a
 * "template" attribute and child, a four-layer one with a "master_template" child. Both kinds are
 * used through the simple type and read the node live, so two objects on one node see the same
 * data. Most tests share the document in TREE and build their elements with make(), which already
 * writes to the node. The last tests cover the filter and the renaming of templates.
 */
#include "element_library/sarkel_elements.hpp"

#include <gtest/gtest.h>

#include "element_library/element_filter.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

using testing::memory_logger;
using testing::test_document;

// The s nodes carry the simple form and the f nodes the four-layer form, with gaps on purpose: s2
// has only the attribute, f3 names an entry that is not there, and f4 names nothing. The relative
// "tpl" has a matching entry next to the elements, /show/tpl.
std::string const TREE = R"(<entry><entry name="templates"><entry name="news"><entry name="lt"/></entry></entry>)"
                         R"(<entry name="show"><entry name="tpl"/>)"
                         R"(<element name="s1" template="tpl"><entry name="template">tpl</entry></element>)"
                         R"(<element name="s2" template="x"/>)"
                         R"(<element name="s3" template="lt"><entry name="template">/templates/news/lt</entry></element>)"
                         R"(<element name="f1"><entry name="master_template">/templates/news/lt</entry></element>)"
                         R"(<element name="f2"><entry name="master_template">tpl</entry></element>)"
                         R"(<element name="f3"><entry name="master_template">/templates/news/gone</entry></element>)"
                         R"(<element name="f4"/>)"
                         R"(</entry></entry>)";

// The flag alone picks the class, whatever form the node has, so a test can open f1 as a simple
// element. Constructing either kind fills in a missing guid and "updated" on the node.
std::shared_ptr<sarkel_simple_element> make(test_document const& d, std::string const& name, bool four_layer) {
    trevo::node n = d.at("/show/" + name);
    if (four_layer) return std::make_shared<sarkel_4layer_element>(n, nullptr, "", nullptr);
    return std::make_shared<sarkel_simple_element>(n, nullptr, "", nullptr);
}

// Each row gives the expected path and id, then a list of template names with the answer for each.
// A match needs a template entry that exists and either its id or its full absolute path. For s3,
// "lt" and "/templates/news/lt" match, but the parent path "/templates/news" does not.
TEST(sarkel_elements, template_paths_ids_and_matches) {
    test_document d(TREE);
    struct row {
        char const* node;
        bool four_layer;
        char const* path;
        char const* id;
        std::vector<std::pair<char const*, bool>> matches;
    };
    row const rows[] = {
        {"s1", false, "/show/tpl", "tpl", {{"tpl", true}, {"/show/tpl", true}, {"/templates/news/lt", false}}},
        // No template child: no absolute id matches, and an id alone is
        // not enough without the template's entry.
        {"s2", false, "", "x", {{"/", false}, {"/show/tpl", false}, {"x", false}, {"", false}}},
        {"s3", false, "/templates/news/lt", "lt", {{"lt", true}, {"/templates/news/lt", true}, {"/templates/news", false}}},
        {"f1", true, "/templates/news/lt", "lt", {{"lt", true}, {"/templates/news/lt", true}, {"news/lt", false}}},
        // A path without "/" is its own id (and is looked up as it is).
        {"f2", true, "tpl", "tpl", {{"tpl", false}, {"/show/tpl", false}}},
        // The template's entry does not exist.
        {"f3", true, "/templates/news/gone", "gone", {{"gone", false}, {"/templates/news/gone", false}}},
        {"f4", true, "", "", {{"", false}, {"/", false}}},
    };
    for (row const& r : rows) {
        auto e = make(d, r.node, r.four_layer);
        EXPECT_EQ(e->get_master_template_path(), r.path) << r.node;
        EXPECT_EQ(e->get_template_id(), r.id) << r.node;
        for (auto const& [id, expected] : r.matches) EXPECT_EQ(e->matches_template(id), expected) << r.node << " " << id;
        // The visitor must see the class that was built, even though the object is held by a
        // pointer to the simple type.
        EXPECT_EQ(testing::visited_kind(*e), r.four_layer ? "sarkel_4layer" : "sarkel_simple") << r.node;
    }
}

TEST(sarkel_elements, a_detached_element_finds_no_relative_template) {
    test_document d(TREE);
    // Repeats the markup of s1, which does match "tpl", but the element is never put into the
    // tree. Without a parent there is nothing to resolve the relative path against, so the
    // difference in result comes from the missing parent alone.
    trevo::node n = d.doc->create_element("element");
    n->set_attribute("template", "tpl");
    trevo::node child = d.doc->create_element("entry");
    child->set_attribute("name", "template");
    child->insert_before(d.doc->create_text_node("tpl"), trevo::node());
    n->insert_before(child, trevo::node());
    sarkel_simple_element e(n, nullptr, "", nullptr);
    EXPECT_FALSE(e.matches_template("tpl"));
    EXPECT_FALSE(e.matches_template(e.get_master_template_path()));
}

TEST(sarkel_elements, identity_author_and_description) {
    test_document d(TREE);
    auto e = make(d, "s1", false);
    trevo::node n = d.at("/show/s1");
    EXPECT_FALSE(n->get_attribute("guid").empty());
    EXPECT_FALSE(n->get_attribute("updated").empty());
    std::string const guid = n->get_attribute("guid");
    // A second object of the other kind is opened on the same node. The guid belongs to the node,
    // so it is kept and not made anew.
    make(d, "s1", true);
    EXPECT_EQ(n->get_attribute("guid"), guid);

    EXPECT_EQ(e->get_author(), "Unknown author");
    // The attribute is set on the node behind the object's back; the next call returns it, so the
    // author is not cached. "Unknown author" is the answer while it is unset.
    n->set_attribute("author", "Ann");
    EXPECT_EQ(e->get_author(), "Ann");
    EXPECT_EQ(e->get_name(), "s1");

    // Both times are blanked first, so a value found afterwards can only come from
    // set_description(). A change to an element also marks its parent, /show, as updated.
    n->set_attribute("updated", "");
    d.at("/show")->set_attribute("updated", "");
    e->set_description("about");
    EXPECT_EQ(e->get_description(), "about");
    EXPECT_FALSE(n->get_attribute("updated").empty());
    EXPECT_FALSE(d.at("/show")->get_attribute("updated").empty());
}

TEST(sarkel_elements, auto_description_from_data) {
    test_document d(R"(<entry><element name="e"><entry name="data"><entry name="a">one</entry>)"
                    R"(<entry name="b">two</entry></entry></element></entry>)");
    sarkel_4layer_element e(d.at("/e"), nullptr, "", nullptr);
    // The texts of the entries under "data" are joined with a slash in document order: "one" and
    // "two" give "one/two".
    e.update_auto_description();
    EXPECT_EQ(e.get_description(), "one/two");
}

TEST(sarkel_elements, simple_filter) {
    test_document d(R"(<entry><group name="g"/><group name="cursors"/><element name=".show"/>)"
                    R"(<element name="cursors"/><element name="Cursors"/><entry name="x"/><element/></entry>)");
    sarkel_simple_filter const f;
    // The last node has no name and is reached by its tag, as /element; lacking a name does not
    // exclude it. /x shows that the filter also lets an <entry> through.
    std::vector<std::pair<char const*, bool>> const cases = {{"/g", false},       {"/cursors", false},
                                                             {"/.show", false},   {"/Cursors", true},
                                                             {"/x", true},        {"/element", true}};
    for (auto const& [path, expected] : cases) {
        trevo::node n = d.at(path);
        // Stops the test when a path finds no node, so the filter is not handed an empty one.
        ASSERT_TRUE(n) << path;
        EXPECT_EQ(f.accepts(n), expected) << path;
    }
}


// A template named again: each kind keeps naming it its own way (and so
// stays the kind it was), and every form reads back the new template.
TEST(sarkel_elements, set_template_names_the_template_as_the_kind_does) {
    test_document d(TREE);
    auto simple = make(d, "s1", false);
    // The element moves from a relative path to an absolute one, and the id follows as the last
    // part of the path, "lt".
    simple->set_template("/templates/news/lt");
    EXPECT_EQ(simple->get_master_template_path(), "/templates/news/lt");
    EXPECT_EQ(simple->get_template_id(), "lt");
    // A simple element must not gain a master template by being renamed.
    EXPECT_FALSE(d.at("/show/s1")->child("master_template"));
    EXPECT_TRUE(simple->matches_template("lt"));
    EXPECT_FALSE(d.at("/show/s1")->get_attribute("updated").empty());

    auto four = make(d, "f2", true);
    // f2 had only a master_template child. Renaming updates that and also writes the simple form,
    // the id as the attribute and the full path as the child.
    four->set_template("/templates/news/lt");
    EXPECT_EQ(four->get_master_template_path(), "/templates/news/lt");
    EXPECT_EQ(four->get_template_id(), "lt");
    EXPECT_EQ(d.at("/show/f2")->get_attribute("template"), "lt");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::node(d.at("/show/f2")->child("template"))), "/templates/news/lt");

    // A simple element that also names a master template keeps the two
    // in step.
    auto both = make(d, "f1", false);
    // Had only one of the two names been changed, the element would name /show/tpl in one place
    // and /templates/news/lt in the other.
    both->set_template("/show/tpl");
    EXPECT_EQ(trevo::treeutil::simple_flatten(trevo::node(d.at("/show/f1")->child("master_template"))), "/show/tpl");
    EXPECT_EQ(both->get_master_template_path(), "/show/tpl");

    // A four-layer element without any template names gets all three.
    auto bare = make(d, "f4", true);
    bare->set_template("/show/tpl");
    // name() is the tag here: the new child is a <ref>, while those in TREE are <entry> nodes. The
    // getters below read the path and id from it just the same.
    EXPECT_EQ(trevo::node(d.at("/show/f4")->child("master_template"))->name(), "ref");
    EXPECT_EQ(bare->get_master_template_path(), "/show/tpl");
    EXPECT_EQ(bare->get_template_id(), "tpl");
    EXPECT_TRUE(bare->matches_template("/show/tpl"));
}

} // namespace
} // namespace tollary::plugin
