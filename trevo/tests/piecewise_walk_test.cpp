// The one pre-order walk: a subtree in document order at once (entering or
// passing over nodes, within a budget, going on from a node), and a few
// nodes a step with the tree changed between steps.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tree_test_support.hpp"
#include "trevo/treeutil/piecewise_walk.hpp"
#include "trevo/treeutil/preorder.hpp"
#include "trevo/treeutil/relations.hpp"

namespace {

using namespace trevo_test;
using tollary::trevo::treeutil::piecewise_walk;

// The names of what a visit sees: entry names, texts by their value.
std::string label(node const& n) { return n->type() == node_types::text_node ? "'" + n->value() + "'" : nm(n); }

// top(a('x' b) c(d) 'y'), below a sibling that is no part of it.
node sample(tree& t) {
    node const top = t.element("top", t.root);
    node const a = t.element("a", top);
    t.text("x", a);
    t.element("b", a);
    node const c = t.element("c", top);
    t.element("d", c);
    t.text("y", top);
    t.element("outside", t.root);
    return top;
}

// Pre-order at once: what a visit sees by what it answers and the budget,
// and from where a walk goes on.
TEST(preorder_walk, visits_in_document_order_entering_what_it_is_told_within_the_budget) {
    namespace tu = tollary::trevo::treeutil;
    tree t;
    node const top = sample(t); // top(a('x' b) c(d) 'y')
    auto const label_of = [](node_impl* n) { return label(node(n)); };
    struct row {
        char const* what;
        std::size_t budget;
        std::function<bool(node_impl*)> enter;
        std::vector<std::string> seen;
        bool within;
    } const rows[] = {
        {"all", 100, [](node_impl*) { return true; }, {"top", "a", "'x'", "b", "c", "d", "'y'"}, true},
        {"a not entered",
         100,
         [](node_impl* n) { return n->get_entry_name() != "a"; },
         {"top", "a", "c", "d", "'y'"},
         true},
        {"the top not entered", 100, [](node_impl*) { return false; }, {"top"}, true},
        {"a budget of four", 4, [](node_impl*) { return true; }, {"top", "a", "'x'", "b"}, false},
        {"a budget of all", 7, [](node_impl*) { return true; }, {"top", "a", "'x'", "b", "c", "d", "'y'"}, true},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> seen;
        std::size_t budget = r.budget;
        bool const within = tu::walk_preorder(top.get(), budget, [&](node_impl* n) {
            seen.push_back(label_of(n));
            return r.enter(n);
        });
        EXPECT_EQ(seen, r.seen);
        EXPECT_EQ(within, r.within);
    }
    // From a node: the rest of the top's subtree, not beyond it.
    std::vector<std::string> rest;
    for (tu::preorder_walk w(top.get(), top->first_child()->last_child()); w; w.next())
        rest.push_back(label_of(w.get()));
    EXPECT_EQ(rest, (std::vector<std::string>{"b", "c", "d", "'y'"}));
    rest.clear();
    for (tu::preorder_walk w(top->first_child(), top->first_child()->first_child()); w; w.next())
        rest.push_back(label_of(w.get()));
    EXPECT_EQ(rest, (std::vector<std::string>{"'x'", "b"})) << "within a, from its first child";
}

TEST(piecewise_walk, visits_in_document_order_whatever_the_step) {
    tree t;
    node const top = sample(t);
    std::vector<std::string> whole;
    tollary::trevo::treeutil::execute_on_subtree(top, [&](node const& n) { whole.push_back(label(n)); });
    for (std::size_t const visits : {1u, 2u, 3u, 100u}) {
        SCOPED_TRACE(visits);
        piecewise_walk walk(top);
        std::vector<std::string> seen;
        int steps = 1;
        while (!walk.step(visits, [&](node const& n) { seen.push_back(label(n)); })) ++steps;
        EXPECT_EQ(seen, whole);
        EXPECT_TRUE(walk.done());
        EXPECT_EQ(steps, static_cast<int>((whole.size() + visits - 1) / visits));
    }
}

// Between steps: a node inserted ahead of the walk is visited; when the
// node the walk stopped at has left the subtree the walk starts again from
// the top; a subtree reduced to its top ends after it.
TEST(piecewise_walk, goes_on_soundly_after_a_change_between_steps) {
    struct case_t {
        char const* what;
        std::function<void(tree&, node const&)> change; // after the first 3 visits (top, a, 'x')
        std::vector<std::string> after;
    };
    auto at = [](node const& top, std::string const& path) {
        node n = top;
        for (std::size_t from = 0; from < path.size();) {
            std::size_t const slash = path.find('/', from);
            std::string const step = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            node_impl* c = n->first_child();
            while (c && c->get_entry_name() != step) c = c->next_sibling();
            n = node(c);
            from = slash == std::string::npos ? path.size() : slash + 1;
        }
        return n;
    };
    std::vector<case_t> const cases{
        {"an element inserted ahead",
         [&](tree& t, node const& top) { t.element("e", at(top, "c")); },
         {"b", "c", "d", "e", "'y'"}},
        {"the next node removed",
         [&](tree&, node const& top) { at(top, "a")->remove_child(at(top, "a/b")); },
         {"top", "a", "'x'", "c", "d", "'y'"}},
        {"the next node moved out",
         [&](tree& t, node const& top) { t.root->insert_before(at(top, "a/b"), node::null); },
         {"top", "a", "'x'", "c", "d", "'y'"}},
        {"everything below the top removed",
         [&](tree&, node const& top) {
             while (node_impl* c = top->first_child()) top->remove_child(node(c));
         },
         {"top"}},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        tree t;
        node const top = sample(t);
        piecewise_walk walk(top);
        std::vector<std::string> seen;
        auto const visit = [&](node const& n) { seen.push_back(label(n)); };
        ASSERT_FALSE(walk.step(3, visit));
        EXPECT_EQ(seen, (std::vector<std::string>{"top", "a", "'x'"}));
        seen.clear();
        k.change(t, top);
        while (!walk.step(2, visit)) {}
        EXPECT_EQ(seen, k.after);
    }
}

} // namespace
