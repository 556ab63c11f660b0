// The nodes below a top by a key of their own, kept by the tree's changes:
// each lookup answers what a walk of the subtree answers now.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tree_test_support.hpp"
#include "trevo/subtree_index.hpp"

namespace {

using namespace trevo_test;

auto const whole = std::chrono::steady_clock::time_point::max();
auto const passed = std::chrono::steady_clock::time_point::min();

subtree_index::keys by_attribute(std::string const& attribute) {
    return {[attribute](node const& n) -> std::optional<std::string> {
                if (n->type() != node_types::element_node) return std::nullopt;
                std::string v = n->get_attribute(attribute);
                if (v.empty()) return std::nullopt;
                return v;
            },
            attribute};
}

subtree_index::keys by_text() {
    return {[](node const& n) -> std::optional<std::string> {
                if (n->type() != node_types::text_node) return std::nullopt;
                return n->value();
            },
            ""};
}

// The nodes strictly below `top` that `take` takes, pre-order.
void walk(node const& top, std::function<bool(node const&)> const& take, std::vector<node>& out) {
    for (node_impl* c = top->first_child(); c; c = c->next_sibling()) {
        node const n(c);
        if (take(n)) out.push_back(n);
        walk(n, take, out);
    }
}

std::vector<std::string> paths(std::vector<node> const& nodes) {
    std::vector<std::string> out;
    for (node const& n : nodes) {
        std::string p;
        for (node_impl const* x = n.get(); x && x->parent(); x = x->parent()) p = "/" + x->get_entry_name() + p;
        out.push_back(p);
    }
    return out;
}

TEST(subtree_index, lookups_answer_what_a_walk_answers_after_each_change) {
    tree t;
    node const top = t.element("top", t.root);
    node const out = t.element("out", t.root);
    auto const make = [&](char const* name, char const* id, node const& parent) {
        node const e = t.element("e", parent);
        e->set_attribute("name", name);
        if (*id) e->set_attribute("id", id);
        t.text(std::string("/shows/") + name + ".show", e);
        return e;
    };
    node const g = make("g", "G", top);
    make("a", "1", top);
    make("b", "2", g);
    make("c", "1", g);
    make("o", "1", out);
    make("plain", "", top);
    // Each change made after the lookups before it.
    std::vector<std::pair<char const*, std::function<void()>>> const changes{
        {"as made", [] {}},
        {"an id changed", [&] { top->child("a")->set_attribute("id", "2"); }},
        {"an id set back", [&] { top->child("a")->set_attribute("id", "1"); }},
        {"an id given", [&] { top->child("plain")->set_attribute("id", "3"); }},
        {"a text changed", [&] { top->child("a")->first_child()->value("/shows/zc.show"); }},
        {"a node from outside moved in first", [&] { top->insert_before(out->child("o"), top->first_child()); }},
        {"a deep node moved to the end", [&] { top->insert_before(g->child("c"), node()); }},
        {"a node moved out", [&] { out->insert_before(top->child("a"), node()); }},
        {"a detached subtree built and inserted",
         [&] {
             node const s = t.element("s");
             make("d", "1", s);
             make("e", "2", s);
             top->insert_before(s, g);
         }},
        {"a group removed", [&] { top->remove_child(g); }},
        {"a node replaced",
         [&] {
             node const r = t.element("r");
             r->set_attribute("id", "2");
             top->replace_child(node(top->child("plain")), r);
         }},
    };
    subtree_index ids(top, by_attribute("id"));
    subtree_index texts(top, by_text());
    ASSERT_TRUE(ids.build(whole));
    ASSERT_TRUE(texts.build(whole));
    for (auto const& [what, change] : changes) {
        change();
        for (std::string const id : {"1", "2", "3", "G", "none"}) {
            SCOPED_TRACE(std::string(what) + " id " + id);
            std::vector<node> walked;
            walk(top, [&](node const& n) { return n->type() == node_types::element_node && n->get_attribute("id") == id; },
                 walked);
            EXPECT_EQ(paths(ids.find(id)), paths(walked));
        }
        for (std::string const prefix : {"/shows/", "/shows/c", "/shows/z", "/shows/d.show", "x"}) {
            SCOPED_TRACE(std::string(what) + " prefix " + prefix);
            std::vector<node> walked;
            walk(top,
                 [&](node const& n) {
                     return n->type() == node_types::text_node && n->value().compare(0, prefix.size(), prefix) == 0;
                 },
                 walked);
            EXPECT_EQ(paths(texts.find_with_prefix(prefix)), paths(walked));
        }
    }
}

// Read in parts (64 nodes each, a deadline already passed), with another
// client changing the tree between two parts, before and behind where the
// reading goes on: the index then answers what a walk answers.
TEST(subtree_index, built_in_parts_it_answers_what_a_walk_answers) {
    using change_of = std::function<void(tree & t, node const& top, node const& out, node const& next)>;
    // `next`: the node the second part begins with (the 64th).
    struct row {
        char const* what;
        change_of change;
    } const rows[] = {
        {"nothing", [](tree&, node const&, node const&, node const&) {}},
        {"a node read moved behind",
         [](tree&, node const& top, node const&, node const&) { top->insert_before(node(top->first_child()), node()); }},
        {"a node not read moved before",
         [](tree&, node const& top, node const&, node const&) {
             top->insert_before(node(top->last_child()), node(top->first_child()));
         }},
        {"the next node moved before",
         [](tree&, node const& top, node const&, node const& next) { top->insert_before(next, node(top->first_child())); }},
        {"the next node moved out",
         [](tree&, node const&, node const& out, node const& next) { out->insert_before(next, node()); }},
        {"the next node removed",
         [](tree&, node const& top, node const&, node const& next) { top->remove_child(next); }},
        {"ids given before and behind",
         [](tree&, node const& top, node const&, node const& next) {
             top->first_child()->set_attribute("id", "k");
             top->last_child()->set_attribute("id", "k");
             next->set_attribute("id", "k");
         }},
        {"a node from outside moved in before",
         [](tree&, node const& top, node const& out, node const&) {
             top->insert_before(node(out->first_child()), node(top->first_child()));
         }},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        tree t;
        node const top = t.element("top", t.root);
        node const out = t.element("out", t.root);
        t.element("o", out)->set_attribute("id", "k");
        std::vector<node> groups;
        for (int g = 0; g < 10; ++g) {
            groups.push_back(t.element("g", top));
            for (int i = 0; i < 20; ++i)
                t.element("e", groups.back())->set_attribute("id", i % 5 ? "k" + std::to_string(g) : std::string("k"));
        }
        subtree_index ids(top, by_attribute("id"));
        ASSERT_FALSE(ids.build(passed)) << "one part read";
        // Pre-order: each group and its 20 children; the 64th is the 4th group.
        r.change(t, top, out, groups[3]);
        while (!ids.build(passed)) {}
        for (std::string const id : {"k", "k0", "k3", "k9"}) {
            std::vector<node> walked;
            walk(top, [&](node const& n) { return n->type() == node_types::element_node && n->get_attribute("id") == id; },
                 walked);
            EXPECT_EQ(paths(ids.find(id)), paths(walked)) << id;
        }
    }
}

// What changes leave behind is let go of as the changes go on: an index
// whose nodes change their keys again and again, or come and go, stays
// about the size of what it lists.
TEST(subtree_index, stale_entries_do_not_pile_up) {
    tree t;
    node const top = t.element("top", t.root);
    std::vector<node> nodes;
    for (int i = 0; i < 50; ++i) {
        nodes.push_back(t.element("e", top));
        nodes.back()->set_attribute("id", "k" + std::to_string(i));
    }
    subtree_index ids(top, by_attribute("id"));
    ASSERT_TRUE(ids.build(whole));
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 50; ++i)
            nodes[static_cast<std::size_t>(i)]->set_attribute("id", "r" + std::to_string(round) + "." + std::to_string(i));
        node const passing = t.element("p", top);
        passing->set_attribute("id", "passing");
        top->remove_child(passing);
    }
    EXPECT_LT(ids.entry_count(), 50u * 4) << "10,000 keys given, 200 nodes removed";
    EXPECT_EQ(paths(ids.find("r199.7")), paths({nodes[7]}));
    EXPECT_TRUE(ids.find("passing").empty());
}

// A top that leaves the tree may change unheard: its index no longer holds,
// and acquiring it again reads the subtree anew. Small subtrees get none.
TEST(subtree_index, a_top_out_of_the_tree_is_read_again) {
    tree t;
    node const top = t.element("top", t.root);
    for (int i = 0; i < 20; ++i) t.element("e", top)->set_attribute("id", "k" + std::to_string(i));
    EXPECT_EQ(acquire_subtree_index(top, "ids", by_attribute("id")), nullptr) << "below the size";
    subtree_index* const index = acquire_subtree_index(top, "ids", by_attribute("id"), 10);
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(index->build(whole));
    EXPECT_EQ(acquire_subtree_index(top, "ids", by_attribute("id"), 10), index) << "kept";
    t.root->remove_child(top);
    EXPECT_EQ(acquire_subtree_index(top, "ids", by_attribute("id"), 10), nullptr) << "out of the tree";
    top->first_child()->set_attribute("id", "unheard");
    t.root->insert_before(top, node());
    subtree_index* const again = acquire_subtree_index(top, "ids", by_attribute("id"), 10);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->complete()) << "made anew";
    EXPECT_TRUE(again->build(whole));
    EXPECT_EQ(paths(again->find("unheard")), paths({node(top->first_child())}));
}

} // namespace
