/*
 * Checks playlist elements against one small tree: how the master template path is read, compared
 * and written, and when the description attribute is rewritten. The tests parse their own document
 * from the same text, so changes to its nodes stay within one test. The elements are built
 * straight over nodes of that document, which is why a test can call the object and then look at
 * the node's attributes. The second element kind is there for contrast, since its description is
 * left alone.
 */
#include "element_library/playlist_elements.hpp"

#include <gtest/gtest.h>

#include "element_library/errors.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/element_to_xml.hpp"

namespace tollary::plugin {
namespace {

using testing::test_document;

// The elements differ in their template: a names one that exists, b names one that does not, c has
// no master_template entry and d has an empty one. Template lt selects the leaf t1, whose own f
// and g hold "F" and "G".
std::string const TREE = R"(<entry><entry name="leaves"><entry name="t1"><entry name="plexo"/>)"
                         R"(<entry name="data"><entry name="f">F</entry><entry name="g">G</entry></entry></entry></entry>)"
                         R"(<entry name="templates"><entry name="lt"><entry name="layers">)"
                         R"(<selector><ref>/leaves/t1</ref></selector></entry></entry></entry>)"
                         R"(<playlist name="pl"><entry name="elements">)"
                         R"(<element name="a" description="desc" author="Ann"><entry name="master_template">/templates/lt</entry>)"
                         R"(<entry name="data"><entry name="f">one</entry><entry name="g">two</entry></entry></element>)"
                         R"(<element name="b"><entry name="master_template">/templates/gone</entry></element>)"
                         R"(<element name="c"/><element name="d"><entry name="master_template"/></element>)"
                         R"(</entry></playlist></entry>)";

// Each call makes a new object over the same node, so what one object writes is seen by the next
// one made for that name.
template <class Kind> std::shared_ptr<Kind> make(test_document const& d, std::string const& name) {
    return std::make_shared<Kind>(d.at("/pl/elements/" + name), nullptr, "/pl", nullptr);
}

// Only collection errors are turned into text; another exception type goes through and fails the
// test. "<no error>" makes a missing exception show up as a failed comparison.
std::string error_of(std::function<void()> const& f) {
    try {
        f();
    } catch (element_collection_error const& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(playlist_elements, template_path_id_and_matches) {
    test_document d(TREE);
    auto a = make<playlist_element>(d, "a");
    EXPECT_EQ(a->get_master_template_path(), "/templates/lt");
    // The id is the path without its leading slash.
    EXPECT_EQ(a->get_template_id(), "templates/lt");
    EXPECT_TRUE(a->matches_template("/templates/lt"));
    // Another text naming the same entry.
    EXPECT_TRUE(a->matches_template("//templates//lt"));
    EXPECT_TRUE(a->matches_template("/templates/./lt"));
    EXPECT_FALSE(a->matches_template("/templates"));
    EXPECT_FALSE(a->matches_template("/nothing"));

    // Nothing named by either side counts as the same.
    auto b = make<playlist_element>(d, "b");
    // The comparison is between the entries found, not the texts. "/templates/gone" and "/nothing"
    // both lead to no entry and so match, while "/templates/lt" leads to one and does not.
    EXPECT_TRUE(b->matches_template("/nothing"));
    EXPECT_FALSE(b->matches_template("/templates/lt"));

    // The id must begin with a slash. Even "templates/lt", the form get_template_id returns, is
    // refused, so that result cannot be passed straight back in.
    for (char const* id : {"", "templates/lt", "lt"})
        EXPECT_EQ(error_of([&] { a->matches_template(id); }), "Playlist elements can only accept absolute template IDs.\n")
            << id;
}

TEST(playlist_elements, without_master_template_text) {
    test_document d(TREE);
    for (char const* name : {"c", "d"}) {
        auto e = make<playlist_element>(d, name);
        // A missing entry and an empty one are treated alike, and all three calls fail in the same
        // way instead of answering with an empty path.
        EXPECT_EQ(error_of([&] { e->get_master_template_path(); }), "Invalid master template path") << name;
        EXPECT_EQ(error_of([&] { e->get_template_id(); }), "Invalid master template path") << name;
        EXPECT_EQ(error_of([&] { e->matches_template("/templates/lt"); }), "Invalid master template path") << name;
    }
}

TEST(playlist_elements, description_rules) {
    test_document d(TREE);
    trevo::node n = d.at("/pl/elements/a");
    auto a = make<playlist_element>(d, "a");
    std::string const before = trevo::treeutil::element_to_xml(n);
    // Setting a description by hand has no effect; the node's XML is compared before and after to
    // prove it.
    a->set_description("other");
    EXPECT_EQ(trevo::treeutil::element_to_xml(n), before);
    EXPECT_EQ(a->get_name(), "desc");
    EXPECT_EQ(a->get_description(), "desc");
    // The node has author="Ann", but a playlist element does not report it.
    EXPECT_EQ(a->get_author(), "Unknown Author");
    // Nothing written when built: no identity attributes.
    EXPECT_EQ(n->get_attribute("guid"), "");
    EXPECT_EQ(testing::visited_kind(*a), "playlist");

    auto q = make<quenby_element>(d, "a");
    // The same call leaves the description alone for this kind and rewrites it for the other one
    // below.
    q->update_auto_description();
    EXPECT_EQ(n->get_attribute("description"), "desc");
    EXPECT_EQ(testing::visited_kind(*q), "playlist");

    a->update_auto_description();
    // The new text joins the data values of f and g with a slash, and the name follows it.
    EXPECT_EQ(n->get_attribute("description"), "one/two");
    EXPECT_EQ(a->get_name(), "one/two");
}

TEST(playlist_elements, set_payload_rewrites_the_description_of_playlist_kinds_only) {
    test_document d(TREE);
    morflib::payload p;
    auto f = std::make_unique<morflib::field>("f", true);
    f->set_value("new");
    p.add_field(std::move(f));
    // The same payload goes to both kinds in turn. The first write keeps the description, so the
    // change seen after the second belongs to the playlist kind.
    make<quenby_element>(d, "a")->set_payload(p, false);
    EXPECT_EQ(d.at("/pl/elements/a")->get_attribute("description"), "desc");
    make<playlist_element>(d, "a")->set_payload(p, false);
    // The payload has only f. The old "two" for g is gone, and the "G" of the leaf behind the
    // template takes its place.
    EXPECT_EQ(d.at("/pl/elements/a")->get_attribute("description"), "new/G");
}


TEST(playlist_elements, set_template_writes_the_master_template) {
    test_document d(TREE);
    auto c = make<playlist_element>(d, "c");
    c->set_template("/templates/lt");
    EXPECT_EQ(c->get_master_template_path(), "/templates/lt");
    EXPECT_EQ(c->get_template_id(), "templates/lt");
    EXPECT_TRUE(c->matches_template("/templates/lt"));
    auto b = make<playlist_element>(d, "b");
    b->set_template("/templates/lt");
    // b already had this child, and it is still an "entry" after the write. c had none, so there
    // it had to be created.
    EXPECT_EQ(trevo::node(d.at("/pl/elements/b")->child("master_template"))->name(), "entry");
    EXPECT_TRUE(b->matches_template("/templates/lt"));
}

} // namespace
} // namespace tollary::plugin
