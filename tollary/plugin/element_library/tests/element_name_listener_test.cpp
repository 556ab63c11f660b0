// Free numeric names below a node.

#include <gtest/gtest.h>

#include "element_library/element_name_listener.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using testing::test_document;

// Each call attaches again and returns whatever attach wrote into name. The tests therefore ask
// the listener the way a caller would, and a repeated call also covers the attach on a node that
// has a listener already.
std::string free_name(trevo::node const& n, std::string const& proposed) {
    std::string name;
    element_name_listener::attach(name, n, proposed);
    return name;
}

// The name is set before the insert, so a listener on the parent finds the new child already named
// when it hears of it.
void add_child(test_document& d, std::string const& parent, std::string const& tag, std::string const& name) {
    trevo::node c = d.doc->create_element(tag);
    c->set_attribute("name", name);
    d.at(parent)->insert_before(c, trevo::node());
}

char const* const numbered = R"(<entry><list name="l">
  <element name="1"/><element name="2"/><element name="3"/><element name="5"/><element name="x"/>
  <group name="g"><element name="7"/></group>
</list></entry>)";

// A taken number moves up to the next free one: "2" meets 2 and 3, and 4 is free. 7 is taken
// inside the group, so "7" gives 8. "007" counts as 7 and gives "8", while 6 is free and "006"
// keeps its zeros.
TEST(element_name_listener, proposes_the_number_after_the_taken_run) {
    test_document d(numbered);
    trevo::node const l = d.at("/l");
    struct {
        char const* proposed;
        char const* result;
    } const cases[] = {{"2", "4"}, {"1", "4"}, {"5", "6"}, {"4", "4"}, {"x", "x"}, {"7", "8"}, {"8", "8"},
                       {"007", "8"}, {"006", "006"}, {"", ""}, {"-2", "-2"}, {" 2", " 2"}};
    for (auto const& c : cases) EXPECT_EQ(free_name(l, c.proposed), c.result) << c.proposed;
}

TEST(element_name_listener, follows_inserts_renames_and_removals) {
    test_document d(numbered);
    trevo::node const l = d.at("/l");
    EXPECT_EQ(free_name(l, "4"), "4");
    // Not reserved: asked again without an insert, the same name.
    EXPECT_EQ(free_name(l, "4"), "4");
    add_child(d, "/l", "element", "4");
    // With 4 inserted, 1 to 5 are all taken, so the first free number is 6.
    EXPECT_EQ(free_name(l, "1"), "6");

    // A rename has two effects: 2 becomes free and 9 becomes taken.
    d.at("/l/2")->set_attribute("name", "9");
    EXPECT_EQ(free_name(l, "2"), "2");
    EXPECT_EQ(free_name(l, "9"), "10");

    // A group inserted later is watched too.
    add_child(d, "/l", "group", "h");
    add_child(d, "/l/h", "element", "20");
    EXPECT_EQ(free_name(l, "20"), "21");

    trevo::node const g = d.at("/l/g");
    l->remove_child(g);
    // Removing the group frees the 7 inside it, for both spellings.
    EXPECT_EQ(free_name(l, "7"), "7");
    EXPECT_EQ(free_name(l, "007"), "007");
    // The removed group is no longer watched.
    g->insert_before(d.doc->create_element("element"), trevo::node());
    g->first_child()->set_attribute("name", "30");
    EXPECT_EQ(free_name(l, "30"), "30");
}

TEST(element_name_listener, second_attach_reuses_the_installed_listener) {
    test_document d(numbered);
    trevo::node const l = d.at("/l");
    free_name(l, "1");
    kerrow::body const* installed = l->get_component("element_name_listener");
    ASSERT_NE(installed, nullptr);
    free_name(l, "1");
    EXPECT_EQ(l->get_component("element_name_listener"), installed);
}

TEST(element_name_listener, the_name_after_the_largest_number_does_not_wrap) {
    test_document d(R"(<entry><list name="l"><element name="4294967294"/><element name="4294967295"/></list></entry>)");
    trevo::node const l = d.at("/l");
    // Both numbers are taken, so the answer is one above the largest 32-bit value. Counting in 32
    // bits would come round to 0 here.
    EXPECT_EQ(free_name(l, "4294967294"), "4294967296");
    // Beyond 32 bits a name is no number: returned as it is.
    EXPECT_EQ(free_name(l, "4294967296"), "4294967296");
}

TEST(element_name_listener, leaves_the_nodes_when_its_components_are_dropped) {
    test_document d(numbered);
    trevo::node const l = d.at("/l");
    free_name(l, "1");
    l->remove_component("element_name_listener");
    // Changes after that reach no listener that is gone (ASan would tell).
    add_child(d, "/l", "element", "11");
    add_child(d, "/l/g", "element", "12");
    // The names 11 and 12 were added while no listener was installed. This call installs a new
    // one, which has to collect the names already in the tree, including the 12 inside the group.
    EXPECT_EQ(free_name(l, "12"), "13");
}

} // namespace
} // namespace tollary::plugin
