// The nodes below a top by a key of their own, kept by the tree's changes:
// each lookup answers what a walk of the subtree answers now.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kerrow/testing/test_log.hpp"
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

// Pieces of a removal made small, for the scope of a test.
struct small_pieces {
    small_pieces() {
        subtree_index_pieces.at_once = 16;
        subtree_index_pieces.steps_per_look = 8;
        subtree_index_pieces.piece_time = std::chrono::microseconds(0);
    }
    ~small_pieces() { subtree_index_pieces = {}; }
    small_pieces(small_pieces const&) = delete;
    small_pieces& operator=(small_pieces const&) = delete;
};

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
// whose nodes change their keys again and again, or whose groups come and
// go, stays about the size of what it lists (50 nodes), and its lookups
// answer what a walk answers.
TEST(subtree_index, stale_entries_do_not_pile_up) {
    using round_of =
        std::function<void(tree & t, node const& top, node const& out, std::vector<node>& nodes, int round)>;
    // A group of 100 elements with ids of their own, built detached.
    auto const group = [](tree& t, int round) {
        node const g = t.element("g");
        for (int i = 0; i < 100; ++i)
            t.element("e", g)->set_attribute("id", "g" + std::to_string(round) + "." + std::to_string(i));
        return g;
    };
    struct row {
        char const* what;
        round_of round;
    } const rows[] = {
        {"every key given anew, a node passing",
         [](tree& t, node const& top, node const&, std::vector<node>& nodes, int round) {
             for (std::size_t i = 0; i < nodes.size(); ++i)
                 nodes[i]->set_attribute("id", "r" + std::to_string(round) + "." + std::to_string(i));
             node const passing = t.element("p", top);
             passing->set_attribute("id", "passing");
             top->remove_child(passing);
         }},
        {"a group inserted and removed",
         [&](tree& t, node const& top, node const&, std::vector<node>&, int round) {
             node const g = group(t, round);
             top->insert_before(g, node());
             top->remove_child(g);
         }},
        {"a group inserted and replaced",
         [&](tree& t, node const& top, node const&, std::vector<node>&, int round) {
             node const g = group(t, round);
             top->insert_before(g, node());
             top->replace_child(g, t.element("plain"));
             top->remove_child(node(top->last_child()));
         }},
        {"a group moved in and out again",
         [&](tree& t, node const& top, node const& out, std::vector<node>&, int round) {
             node const g = group(t, round);
             out->insert_before(g, node());
             top->insert_before(g, node());
             out->insert_before(g, node());
         }},
        {"a group inserted and moved to another tree",
         [&](tree& t, node const& top, node const&, std::vector<node>&, int round) {
             node const g = group(t, round);
             top->insert_before(g, node());
             t.element("elsewhere")->insert_before(g, node());
         }},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.what);
        tree t;
        node const top = t.element("top", t.root);
        node const out = t.element("out", t.root);
        std::vector<node> nodes;
        for (int i = 0; i < 50; ++i) {
            nodes.push_back(t.element("e", top));
            nodes.back()->set_attribute("id", "k" + std::to_string(i));
        }
        subtree_index ids(top, by_attribute("id"));
        ASSERT_TRUE(ids.build(whole));
        for (int round = 0; round < 200; ++round) r.round(t, top, out, nodes, round);
        EXPECT_LT(ids.entry_count(), 50u * 4) << "200 rounds";
        for (std::string const& id : {nodes[7]->get_attribute("id"), std::string("g199.7"), std::string("passing")}) {
            std::vector<node> walked;
            walk(
                top,
                [&](node const& n) { return n->type() == node_types::element_node && n->get_attribute("id") == id; },
                walked);
            EXPECT_EQ(paths(ids.find(id)), paths(walked)) << id;
        }
    }
}

// A subtree larger than `at_once` that leaves the top is not walked: a pass
// over the index takes out what it left, in pieces on the loop given, while
// another client changes the tree between them (keys given, a group
// inserted and removed, a node moved out, the top's last node removed).
// The index then holds about what is live and answers what a walk
// answers. A piece that throws ends its pass, logged once; the next large
// departure makes a pass of its own.
TEST(subtree_index, a_large_departure_is_let_go_of_in_pieces_while_the_tree_changes) {
    for (bool const throws : {false, true}) {
        SCOPED_TRACE(throws ? "a piece throws" : "every piece done");
        small_pieces const sizes;
        kerrow::testing::test_log log;
        kerrow::scoped_logger_context const context(log.logger);
        tree t;
        node const top = t.element("top", t.root);
        node const out = t.element("out", t.root);
        for (int i = 0; i < 50; ++i) t.element("e", top)->set_attribute("id", "k" + std::to_string(i));
        subtree_index ids(top, by_attribute("id"));
        ASSERT_TRUE(ids.build(whole));
        boost::asio::io_context io;
        ids.let_go_on(io);
        auto const group = [&](std::string const& name, int size) {
            node const g = t.element("g");
            for (int i = 0; i < size; ++i) t.element("e", g)->set_attribute("id", name + "." + std::to_string(i));
            top->insert_before(g, node(top->first_child()));
            return g;
        };
        int pieces = 0;
        subtree_index_pieces.between = [&] {
            ++pieces;
            if (throws && pieces == 2) throw std::runtime_error("a piece fails");
            switch (pieces % 4) {
            case 0: node(top->first_child())->set_attribute("id", "b" + std::to_string(pieces)); break;
            case 1: top->remove_child(group("c" + std::to_string(pieces), 30)); break;
            case 2: out->insert_before(node(top->first_child()), node()); break;
            default: top->remove_child(node(top->last_child())); break;
            }
        };
        top->remove_child(group("d0", 200));
        EXPECT_GT(ids.entry_count(), 200u) << "left to the pieces";
        io.run();
        if (throws) {
            EXPECT_EQ(log.count("Exception in a piece of a subtree index's pass in pieces: a piece fails"), 1u);
            EXPECT_GT(ids.entry_count(), 200u) << "the pass ended with its piece";
            io.restart();
            top->remove_child(group("d1", 200));
            io.run();
        }
        EXPECT_GT(pieces, 4);
        subtree_index_pieces.between = nullptr;
        std::vector<node> live;
        walk(
            top, [](node const& n) { return !n->get_attribute("id").empty(); }, live);
        EXPECT_LT(ids.entry_count(), 2 * live.size()) << live.size() << " live";
        for (std::string const id : {"k7", "k49", "d0.7", "d1.7", "c1.3", "b4"}) {
            std::vector<node> walked;
            walk(
                top, [&](node const& n) { return n->get_attribute("id") == id; }, walked);
            EXPECT_EQ(paths(ids.find(id)), paths(walked)) << id;
        }
    }
}

// A group that leaves the top and comes back in the same write, over and
// over, with keys that many of its nodes share (a bucket of more than a
// few), is listed once: the index holds what is live, with or without a
// loop for the pass over the index, whichever way the group leaves.
TEST(subtree_index, a_group_that_leaves_and_comes_back_is_listed_once) {
    enum class leaving { removed, moved_out };
    struct row {
        char const* name;
        bool loop;
        leaving how;
    } const rows[] = {
        {"removed and put back, no loop", false, leaving::removed},
        {"removed and put back, a pass in pieces", true, leaving::removed},
        {"moved out and back, no loop", false, leaving::moved_out},
        {"moved out and back, a pass in pieces", true, leaving::moved_out},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        small_pieces const sizes;
        tree t;
        node const top = t.element("top", t.root);
        node const out = t.element("out", t.root);
        node const g = t.element("g", top);
        // 100 of their own, 20 sharing one key, 20 sharing another.
        for (int i = 0; i < 140; ++i)
            t.element("e", g)->set_attribute("id", i < 100 ? "u" + std::to_string(i) : i < 120 ? "shared" : "other");
        std::size_t const live = 140;
        subtree_index ids(top, by_attribute("id"));
        ASSERT_TRUE(ids.build(whole));
        boost::asio::io_context io;
        if (r.loop) ids.let_go_on(io);
        for (int round = 0; round < 50; ++round) {
            if (r.how == leaving::removed)
                top->remove_child(g);
            else
                out->insert_before(g, node());
            top->insert_before(g, node());
            io.run();
            io.restart();
            ASSERT_EQ(ids.entry_count(), live) << "round " << round;
        }
        for (std::string const id : {"u7", "shared", "other"}) {
            std::vector<node> walked;
            walk(
                top, [&](node const& n) { return n->get_attribute("id") == id; }, walked);
            EXPECT_EQ(paths(ids.find(id)), paths(walked)) << id;
        }
    }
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
