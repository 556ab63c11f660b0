/*
 * Checks how schedule items answer for variables and environment nodes through their chain of
 * parents, and what remains when an item or its link to a parent goes. The tests share a parent
 * and a child over one clip element: a table drives plain sequences of sets and gets, and separate
 * tests cover definitions read from XML, copied against shared nodes, and the release of a large
 * tree. A get can store its answer in the asking item, so the order of sets and gets within a test
 * is part of what it checks.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "engine_fixture.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::schedule::testing {
namespace {

class item_variables : public engine_fixture {
protected:
    void SetUp() override {
        e = add(root, "clip");
        // Both items start empty and are assigned here, the parent first because the child is
        // built from it. They stand on the same element, so different answers come from the parent
        // link alone.
        parent = item(seq, e, at(1));
        child = item(parent, e);
    }

    trevo::node e;
    item parent, child;
};

// One step of a variable scenario: who sets or asks, and what it sees.
struct variable_step {
    char who; // 'p' parent, 'c' child
    char what; // 's' set, 'g' get
    char const* name;
    char const* value; // set: the value; get: the expected answer
};

struct variable_case {
    // Becomes part of the test's name through the generator below, so it must be unique and made
    // of letters, digits and underscores.
    char const* name;
    std::vector<variable_step> steps;
};

class variable_inheritance : public item_variables, public ::testing::WithParamInterface<variable_case> {};

TEST_P(variable_inheritance, answers_stay_fixed_once_taken) {
    for (auto const& s : GetParam().steps) {
        // Letters other than 'p' and 's' fall to the child and to a get. Setting works through a
        // const item, so const does not keep the variables from changing.
        item const& i = s.who == 'p' ? parent : child;
        if (s.what == 's')
            i.set_variable(s.name, s.value);
        else
            EXPECT_EQ(i.variable(s.name), s.value) << s.who << " " << s.name;
    }
}

// In the first case the child's first get takes "1" from the parent and keeps it, so setting "2"
// later shows only in the parent. The second case shows the same for an empty answer, while two
// sets before the first get leave the child with "2".
INSTANTIATE_TEST_SUITE_P(
    cases, variable_inheritance,
    ::testing::Values(
        variable_case{"inherited_then_fixed", {{'p', 's', "a", "1"}, {'c', 'g', "a", "1"}, {'p', 's', "a", "2"},
                                               {'c', 'g', "a", "1"}, {'p', 'g', "a", "2"}}},
        variable_case{"unset_stays_empty", {{'c', 'g', "b", ""}, {'p', 's', "b", "x"}, {'c', 'g', "b", ""}}},
        variable_case{"not_asked_yet_follows_parent", {{'p', 's', "a", "1"}, {'p', 's', "a", "2"}, {'c', 'g', "a", "2"}}},
        variable_case{"own_value_hides_parent", {{'p', 's', "a", "p"}, {'c', 's', "a", "c"}, {'c', 'g', "a", "c"}}},
        variable_case{"empty_own_value_hides_parent", {{'p', 's', "a", "p"}, {'c', 's', "a", ""}, {'c', 'g', "a", ""}}},
        variable_case{"parent_does_not_see_child", {{'c', 's', "a", "c"}, {'p', 'g', "a", ""}}}),
    [](auto const& info) { return info.param.name; });

TEST_F(item_variables, grandchild_takes_the_nearest_ancestor) {
    item grandchild(child, e);
    parent.set_variable("a", "far");
    child.set_variable("a", "near");
    EXPECT_EQ(grandchild.variable("a"), "near");
    parent.set_variable("z", "q");
    EXPECT_EQ(grandchild.variable("z"), "q");
    // An item with no parent and no element answers with the empty string instead of failing.
    EXPECT_EQ(item().variable("a"), "");
}

TEST_F(item_variables, all_variables_lists_each_name_once_nearest_first) {
    parent.set_variable("a", "p");
    parent.set_variable("z", "q");
    child.set_variable("a", "c");
    // Comparing the whole map also demands that the items start without variables of their own.
    EXPECT_EQ(as_map(child.all_variables()), (std::map<std::string, std::string>{{"a", "c"}, {"z", "q"}}));

    // Called for its side effect: the empty answer is stored in the child and must then hide the
    // parent's "x" in the listing too.
    child.variable("b"); // asked before anyone set it
    parent.set_variable("b", "x");
    EXPECT_EQ(as_map(child.all_variables())["b"], "");
}

TEST_F(item_variables, update_all_variables_sets_each_entry) {
    stringmap m;
    m.set("x", "1");
    m.set("y", "2");
    child.update_all_variables(m);
    EXPECT_EQ(child.variable("x"), "1");
    EXPECT_EQ(child.variable("y"), "2");
}

TEST_F(item_variables, read_environment_takes_attributes_then_definitions) {
    trevo::node env = add(root, "env", {{"x", "1"}, {"y", "from attribute"}});
    trevo::node def = add(env, "def", {{"var", "y"}});
    add_text(def, "2");
    trevo::node def2 = add(env, "def", {{"var", "z"}});
    add_text(def2, "a");
    trevo::node wrapped = add(def2, "entry");
    add_text(wrapped, "b");
    // Replaces the earlier z as a whole; nothing of its text or its nested entry may remain in
    // front.
    trevo::node later = add(env, "def", {{"var", "z"}});
    add_text(later, "last wins");
    child.read_environment(env);
    EXPECT_EQ(child.variable("x"), "1");
    EXPECT_EQ(child.variable("y"), "2");
    EXPECT_EQ(child.variable("z"), "last wins");
}

TEST_F(item_variables, definition_text_goes_through_filters_with_the_item_variables) {
    // Returning nullopt declines an element. That happens for <unknown>, which then yields the
    // error text and the warning checked below.
    engine->filter = [](item const& i) -> std::optional<std::string> {
        if (i.element()->name() != "var") return std::nullopt;
        return i.variable(i.element()->get_attribute("ref"));
    };
    // The filter reads who while the definition is being expanded, so attributes must already be
    // set by then: "hello " and "world" join before the error text.
    trevo::node env = add(root, "env", {{"who", "world"}});
    trevo::node def = add(env, "def", {{"var", "greeting"}});
    add_text(def, "hello ");
    add(def, "var", {{"ref", "who"}});
    add(def, "unknown");
    captured_output out;
    child.read_environment(env);
    EXPECT_EQ(child.variable("greeting"), "hello world[error: no filter]");
    // rfind with position 0 is a prefix test, so more output may follow the expected line.
    EXPECT_EQ(out.err().rfind("Warning: No plugin support filters for <unknown>: \n", 0), 0u) << out.err();
}

TEST_F(item_variables, read_environment_refuses_other_elements) {
    // The name begins with "env", so matching only a prefix of the element name would wrongly
    // accept it.
    trevo::node env = add(root, "environment", {{"x", "1"}});
    captured_output out;
    child.read_environment(env);
    EXPECT_EQ(out.err().rfind("Environment node wasn't of type <env>:\n/clip ", 0), 0u) << out.err();
    EXPECT_EQ(as_map(child.all_variables()).count("x"), 0u);
}

TEST_F(item_variables, env_node_copies_env_node_ref_shares) {
    trevo::node shared = add(root, "look", {{"colour", "red"}});
    parent.set_env_node("look", shared);
    trevo::node stored = parent.env_node_ref("look");
    // Nodes compare by identity: the copy has the same colour and must still differ.
    EXPECT_NE(stored, shared); // a copy was stored
    EXPECT_EQ(stored->get_attribute("colour"), "red");
    EXPECT_EQ(parent.env_node_ref("look"), stored);
    trevo::node c1 = parent.env_node("look"), c2 = parent.env_node("look");
    EXPECT_NE(c1, c2);
    EXPECT_NE(c1, stored);
    EXPECT_EQ(c1->get_attribute("colour"), "red");

    // The child shares the parent's node through env_node_ref...
    EXPECT_EQ(child.env_node_ref("look"), stored);
    // ...and a grandchild asking with env_node stores its own copy.
    item grandchild(child, e);
    // The parent holds its node already and hands out a new copy per call. The grandchild has no
    // entry yet, so its first call returns the very node it stores.
    trevo::node own = grandchild.env_node("look");
    EXPECT_NE(own, stored);
    EXPECT_EQ(grandchild.env_node_ref("look"), own);
    // Must run before the parent gets the node, or the child would find it.
    EXPECT_FALSE(child.env_node("missing"));
    parent.set_env_node("missing", shared);
    EXPECT_FALSE(child.env_node_ref("missing")); // the empty answer stays
    EXPECT_FALSE(item().env_node("look"));
}

// A detached element of the item's document, built apart, is stored
// itself; anything else is copied as set_env_node does.
TEST_F(item_variables, adopt_env_node_keeps_a_detached_element_and_copies_anything_else) {
    trevo::node const built = doc()->create_element("look");
    built->set_attribute("colour", "red");
    parent.adopt_env_node("look", built);
    EXPECT_EQ(parent.env_node_ref("look"), built);
    EXPECT_EQ(child.env_node_ref("look"), built);

    trevo::document const other(new trevo::memory_document());
    // Declared between the document and the cases, so on leaving the test the nodes go first, then
    // the lock, then this handle to the document.
    trevo::document_lock const other_lock(other);
    struct copied_case {
        char const* name;
        trevo::node given;
    };
    // Each case breaks one condition for keeping the node itself: the first has a parent, the
    // second belongs elsewhere, the third is no element.
    std::vector<copied_case> const cases{
        {"in the tree", add(root, "look", {{"colour", "red"}})},
        {"of another document", other->create_element("look")},
        {"a text", doc()->create_text_node("red")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        parent.adopt_env_node("x", c.given);
        trevo::node const stored = parent.env_node_ref("x");
        ASSERT_TRUE(stored);
        EXPECT_NE(stored, c.given);
        EXPECT_EQ(stored->name(), c.given->name());
    }
    // The name still holds the copied text of the last round; a null node must replace it.
    parent.adopt_env_node("x", trevo::node());
    EXPECT_FALSE(parent.env_node_ref("x"));
}

// An environment node the item alone holds (a message's tree adopted for
// an action) goes after the item in pieces of the engine's loop: freed
// with the item, a tree of 10,000 objects held the engine thread for
// 20 ms. The tree another client changes between two pieces stays as it
// left it; a node of it somebody holds stays whole with them, and so does
// the whole node when somebody else holds it (a handler that kept its
// env_node_ref). The outcome is the one of the one-piece form.
TEST_F(item_variables, a_large_environment_node_goes_in_pieces_after_its_item) {
    namespace tu = trevo::treeutil;
    auto const xml = [](trevo::node const& n) {
        std::ostringstream out;
        trevo::write_compact_xml(n, out);
        return out.str();
    };
    struct outcome {
        bool alive_after_item = false; // the node, just after its item went
        // Counts calls of the between hook, so it stays 0 when nothing is released in pieces.
        std::size_t pieces = 0;
        std::string tree, held, kept;
    };
    auto const run = [&](bool in_pieces, bool kept_by_another) {
        outcome o;
        trevo::node big = doc()->create_element("data");
        for (int i = 0; i < 50; ++i) add_text(add(big, "o" + std::to_string(i)), "x");
        trevo::node const held(big->first_child()->next_sibling());
        trevo::weak_node const gone(big);
        std::optional<item> i(std::in_place, seq, e, at(1));
        i->adopt_env_node("data", big);
        // Without this the local handle would keep the tree alive and the item would not be its
        // only holder.
        big.reset();
        trevo::node kept = kept_by_another ? i->env_node_ref("data") : trevo::node();
        // The tree has 101 nodes (the root, 50 elements, 50 texts), far below 100000, so only the
        // limit of 0 forces pieces.
        tu::release_pieces.at_once = in_pieces ? 0 : 100000;
        tu::release_pieces.steps_per_look = 1;
        tu::release_pieces.piece_time = std::chrono::microseconds(0);
        tu::release_pieces.between = [&] {
            // Changes the document once, at the first gap between pieces.
            if (o.pieces++ == 0) root->set_attribute("k", "v");
        };
        i.reset();
        // Sampled before run_ready, which lets the queued pieces run.
        o.alive_after_item = !gone.expired();
        run_ready();
        // The settings are global and the hook refers to the local o, so they must be reset before
        // this function returns.
        tu::release_pieces = {};
        // Makes the same change when the hook never ran, so the trees of both forms can be
        // compared.
        if (o.pieces == 0) root->set_attribute("k", "v");
        if (kept) o.kept = xml(kept);
        kept.reset();
        // The held child o1 must not keep its former parent alive.
        EXPECT_TRUE(gone.expired());
        o.tree = xml(root);
        o.held = xml(held);
        root->set_attribute("k", "");
        return o;
    };
    for (bool const kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept by another" : "the item's alone");
        outcome const whole = run(false, kept);
        outcome const pieces = run(true, kept);
        EXPECT_EQ(whole.alive_after_item, kept);
        EXPECT_TRUE(pieces.alive_after_item) << "let go of with its item";
        // A tree that somebody else holds is not taken apart, so more than one gap is expected
        // only when the item was the sole holder.
        EXPECT_EQ(pieces.pieces > 1, !kept);
        EXPECT_EQ(pieces.tree, whole.tree);
        EXPECT_NE(whole.tree.find("k=\"v\""), std::string::npos) << whole.tree;
        EXPECT_EQ(pieces.held, "<o1>x</o1>");
        EXPECT_EQ(pieces.held, whole.held);
        EXPECT_EQ(pieces.kept, whole.kept);
        if (kept) {
            EXPECT_NE(pieces.kept.find("<o49>x</o49></data>"), std::string::npos) << pieces.kept;
        }
    }
}

TEST_F(item_variables, emancipate_keeps_what_the_item_saw) {
    parent.set_variable("a", "1");
    trevo::node look = add(root, "look", {{"colour", "red"}});
    parent.set_env_node("look", look);
    item grandchild(child, e);
    child.set_env_node("look_near", trevo::node());
    child.set_env_node("other", trevo::node());
    parent.set_env_node("other", look);
    // The grandchild has not been asked anything yet, so its later answers come from this call and
    // not from an earlier get.
    grandchild.emancipate();
    EXPECT_FALSE(grandchild.parent());
    EXPECT_EQ(grandchild.variable("a"), "1");
    parent.set_variable("a", "2");
    EXPECT_EQ(grandchild.variable("a"), "1");
    ASSERT_TRUE(grandchild.env_node_ref("look"));
    EXPECT_EQ(grandchild.env_node_ref("look")->get_attribute("colour"), "red");
    // A nearer null entry does not hide a farther node.
    ASSERT_TRUE(grandchild.env_node_ref("other"));
    EXPECT_FALSE(grandchild.env_node_ref("look_near"));
    // The two links once above it still count after the parent link is cut.
    EXPECT_EQ(grandchild->generation(), 2);
}

TEST_F(item_variables, flattening_joins_text_and_entries_without_filters) {
    trevo::node n = add(root, "text");
    add_text(n, "a");
    trevo::node inner = add(n, "entry");
    add_text(inner, "b");
    add_text(n, "c");
    // Text is joined in document order, with the nested entry's "b" between "a" and "c". No filter
    // is set here, and the entry still adds its text.
    EXPECT_EQ(child.flatten_children(n), "abc");
    EXPECT_EQ(child.flatten(trevo::node()), "");
    EXPECT_EQ(child.flatten_children(add(root, "empty")), "");
}

} // namespace
} // namespace tollary::schedule::testing
