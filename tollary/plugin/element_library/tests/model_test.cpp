// The element model: the base element's defaults, the collection's three
// checked operations, the error family and the `updated` upkeep.

#include <gtest/gtest.h>

#include "element_library/element_collection.hpp"
#include "element_library/errors.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

using testing::make_test_element;
using testing::test_document;

// A kind that overrides only get_attribute.
class described_element : public testing::test_element {
public:
    using test_element::test_element;
    // The base get_description is expected to read through this virtual method, so overriding the
    // one method is enough to change the description, even though the node itself says "told".
    std::string get_attribute(std::string const& name) const override {
        return name == "description" ? "from the kind" : test_element::get_attribute(name);
    }
};

// Answers find_element from a fixed node, counting calls.
class fixed_collection : public element_collection {
public:
    // The node must not be null, because find_element dereferences it without a check.
    explicit fixed_collection(trevo::node n) : n_(std::move(n)) {}
    std::vector<std::string> get_ids() override { return {}; }
    void add_element(std::shared_ptr<generic_element>) override {}
    void update_element(std::shared_ptr<generic_element>, std::shared_ptr<generic_element>) override {}
    void remove_element(std::string const&) override {}
    std::vector<std::shared_ptr<generic_element>> get_elements() override { return {}; }
    std::string get_collection_type() override { return "Fixed"; }
    std::string get_updated() override { return {}; }
    void reset_iteration() override {}
    trevo::node get_node() override { return {}; }
    // The counter goes up before any outcome, so a test can prove that no lookup took place. An
    // empty id deliberately matches a node without a name: if get_element passed "" on, it would
    // find something instead of failing by chance.
    std::shared_ptr<generic_element> find_element(std::string const& id) override {
        ++finds;
        if (id == "raise") throw element_collection_error("bad");
        if (id == n_->get_attribute("name") || (id.empty() && n_->get_attribute("name").empty()))
            return make_test_element(n_);
        return nullptr;
    }
    std::shared_ptr<generic_element> find_next_element(std::string const&) override {
        ++nexts;
        return nullptr;
    }
    int finds = 0;
    int nexts = 0;

private:
    trevo::node n_;
};

// Catches the not-found error alone. Any other exception leaves the function and fails the calling
// test, so a wrong error type cannot pass as a wrong text.
std::string what_of(std::function<void()> const& f) {
    try {
        f();
    } catch (element_collection_not_found const& e) {
        return e.what();
    }
    return "(nothing raised)";
}

TEST(element_model, base_element_defaults_and_attributes) {
    test_document d(R"(<entry><element name="a" description="told"/></entry>)");
    auto const e = make_test_element(d.at("/a"));
    EXPECT_EQ(e->get_description(), "told");
    EXPECT_EQ(e->get_author(), "Unknown Author");
    EXPECT_EQ(e->get_attribute("missing"), "");
    EXPECT_EQ(e->get_path(), "/a");
    e->set_attribute("channel", "A");
    EXPECT_EQ(d.at("/a")->get_attribute("channel"), "A");
    // This check has to come before the first get_updated call below, which leaves a stamp in the
    // node when there was none.
    EXPECT_EQ(d.at("/a")->get_attribute("updated"), "") << "set_attribute does not touch";
    EXPECT_FALSE(e->get_updated().empty());
    EXPECT_EQ(e->get_updated(), d.at("/a")->get_attribute("updated"));

    auto const k = std::make_shared<described_element>(d.at("/a"), std::make_shared<qor_action_command_map>(),
                                                       std::string(), nullptr);
    EXPECT_EQ(k->get_description(), "from the kind");
}

TEST(element_model, remove_takes_the_node_out_and_a_detached_node_is_left_alone) {
    test_document d(R"(<entry><playlist name="p"><elements><element name="a"/></elements></playlist></entry>)");
    auto const e = make_test_element(d.at("/p/elements/a"));
    // Removing an element counts as a change of the playlist around it: p gets the stamp, while
    // the elements wrapper between them is passed over.
    e->remove();
    EXPECT_FALSE(d.at("/p/elements/a"));
    EXPECT_FALSE(d.at("/p")->get_attribute("updated").empty());
    EXPECT_EQ(d.at("/p/elements")->get_attribute("updated"), "");
    // By now the node has no parent, so a second remove has nothing to do and must not throw.
    EXPECT_NO_THROW(e->remove());
    EXPECT_EQ(e->get_node()->get_attribute("name"), "a") << "the object keeps its detached node";
}

TEST(element_model, checked_operations_of_a_collection) {
    test_document d(R"(<entry><element/><element name="b"/></entry>)");
    // The first child is the element without a name, the one node that fixed_collection would
    // return for an empty id.
    fixed_collection unnamed(d.root->first_child());
    EXPECT_EQ(what_of([&] { unnamed.get_element(""); }), "Requested element with empty id");
    EXPECT_EQ(unnamed.finds, 0) << "an empty id is refused before the lookup";
    fixed_collection c(d.at("/b"));
    EXPECT_EQ(what_of([&] { c.get_element("x"); }), "Could not find generic element for: x");
    EXPECT_FALSE(c.contains("x"));
    EXPECT_TRUE(c.contains("b"));
    // The id "raise" makes find_element throw the general collection error and not the not-found
    // one, so contains has to absorb more than a plain miss.
    EXPECT_FALSE(c.contains("raise")) << "an error counts as false";
    EXPECT_EQ(c.get_element("b")->get_node(), d.at("/b"));
    EXPECT_EQ(what_of([&] { c.next_element(""); }), "Iterated element with empty id");
    EXPECT_EQ(c.nexts, 0);
    // A null from find_next_element is passed on as the normal end of an iteration, whereas
    // get_element turns a null into the not-found error.
    EXPECT_EQ(c.next_element("b"), nullptr);
    EXPECT_EQ(c.nexts, 1);
}

// EXPECT_THROW also accepts derived types, so these lines pin the base classes that callers may
// catch, not the exact types.
TEST(element_model, error_family) {
    EXPECT_THROW(throw element_collection_not_implemented("n"), element_collection_error);
    EXPECT_THROW(throw invalid_element("n"), element_collection_error);
    EXPECT_THROW(throw invalid_element_filter("n"), element_collection_error);
    EXPECT_THROW(throw element_collection_not_found("n"), std::runtime_error);
    EXPECT_STREQ(element_builder_exception("text").what(), "text");
}

TEST(touch_ancestors, stops_at_the_collection_and_skips_elements) {
    test_document d(R"(<entry><show name="s"><playlist name="p"><elements>
        <group name="g"><element name="a"/></group></elements></playlist></show></entry>)");
    // The walk stamps a, then the group g, skips the elements wrapper, stamps the playlist p and
    // ends there. The show s above it must stay without a stamp.
    touch_ancestors(d.at("/s/p/elements/g/a"));
    EXPECT_FALSE(d.at("/s/p/elements/g/a")->get_attribute("updated").empty());
    EXPECT_FALSE(d.at("/s/p/elements/g")->get_attribute("updated").empty());
    EXPECT_EQ(d.at("/s/p/elements")->get_attribute("updated"), "");
    EXPECT_FALSE(d.at("/s/p")->get_attribute("updated").empty());
    EXPECT_EQ(d.at("/s")->get_attribute("updated"), "");
}

TEST(touch_ancestors, outside_any_collection_climbs_to_the_top_or_stops_after_quenbydb) {
    test_document d(R"(<entry><folder name="f"><quenbydb name="q"><entry name="x"><element name="a"/></entry>
        </quenbydb><entry name="y"><element name="b"/></entry></folder></entry>)");
    // b has no collection above it, so the walk goes up to the root. The quenbydb node is a
    // sibling of y and not an ancestor of b, so it does not stop the climb.
    touch_ancestors(d.at("/f/y/b"));
    for (char const* p : {"/f/y/b", "/f/y", "/f", "/"}) EXPECT_FALSE(d.at(p)->get_attribute("updated").empty()) << p;

    // A fresh document is needed because the walk above has already stamped f, which must be found
    // unstamped here.
    test_document e(R"(<entry><folder name="f"><quenbydb name="q"><entry name="x"><element name="a"/></entry>
        </quenbydb></folder></entry>)");
    // The quenbydb node is itself stamped and is the last one to be: x and q change, f does not.
    touch_ancestors(e.at("/f/q/x/a"));
    for (char const* p : {"/f/q/x/a", "/f/q/x", "/f/q"}) EXPECT_FALSE(e.at(p)->get_attribute("updated").empty()) << p;
    EXPECT_EQ(e.at("/f")->get_attribute("updated"), "");
    // A null node is accepted and ignored, so callers need not test for it first.
    EXPECT_NO_THROW(touch_ancestors(trevo::node()));
}

} // namespace
} // namespace tollary::plugin
