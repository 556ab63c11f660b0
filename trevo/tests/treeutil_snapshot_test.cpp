#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "treeutil_test_support.hpp"
#include "trevo/document_lock.hpp"

namespace {

using namespace trevo_test;
namespace snap = tollary::trevo::treeutil::snapshot;

// root: a (b (text "t"), text "u", c), d
struct snapshot_tree : tree {
    node a = element("a", root);
    node b = element("b", a);
    node bt = text("t", b);
    node at = text("u", a);
    node c = element("c", a);
    node d = element("d", root);
};

struct lookup_case {
    char const* title;
    std::string path;
    std::function<node(snapshot_tree&)> expected; // null: the empty pointer
};

class snapshot_lookups : public testing::TestWithParam<lookup_case> {};

TEST_P(snapshot_lookups, follow_entry_names_only) {
    snapshot_tree t;
    const_node_data_ptr const root = t.root->create_snapshot();
    node const expected = GetParam().expected(t);
    const_node_data_ptr const wanted = expected ? expected->create_snapshot() : nullptr;
    EXPECT_EQ(snap::get_entry(root, GetParam().path), wanted);
}

INSTANTIATE_TEST_SUITE_P(cases, snapshot_lookups,
                         testing::Values(lookup_case{"names", "a/b", [](auto& t) { return t.b; }},
                                         lookup_case{"empty_pieces_dropped", "a//b/", [](auto& t) { return t.b; }},
                                         lookup_case{"leading_slash_is_no_root", "/d", [](auto& t) { return t.d; }},
                                         lookup_case{"empty_path", "", [](auto& t) { return t.root; }},
                                         lookup_case{"slash_alone", "/", [](auto& t) { return t.root; }},
                                         lookup_case{"text_child", "a/b/_", [](auto& t) { return t.bt; }},
                                         lookup_case{"dots_are_names", "..", [](auto&) { return node(); }},
                                         lookup_case{"dot_is_a_name", "a/./b", [](auto&) { return node(); }},
                                         lookup_case{"missing", "a/x", [](auto&) { return node(); }},
                                         lookup_case{"below_a_text", "a/b/_/x", [](auto&) { return node(); }}),
                         [](auto const& info) { return std::string(info.param.title); });

TEST(snapshot_lookups, see_the_old_tree_after_changes) {
    snapshot_tree t;
    const_node_data_ptr const before = t.root->create_snapshot();
    t.bt->value("changed");
    t.b->set_attribute("name", "renamed");
    t.element("added", t.a);
    t.root->remove_child(t.d);

    EXPECT_EQ(snap::simple_flatten(snap::get_entry(before, "a/b")), "t");
    EXPECT_TRUE(snap::get_entry(before, "d"));
    EXPECT_FALSE(snap::get_entry(before, "a/renamed"));
    EXPECT_FALSE(snap::get_entry(before, "a/added"));

    const_node_data_ptr const after = t.root->create_snapshot();
    EXPECT_EQ(snap::simple_flatten(snap::get_entry(after, "a/renamed")), "changed");
    EXPECT_FALSE(snap::get_entry(after, "a/b"));
    EXPECT_FALSE(snap::get_entry(after, "d"));
}

TEST(snapshot_lookups, read_on_another_thread_while_the_tree_changes) {
    snapshot_tree t;
    const_node_data_ptr snapshot;
    {
        document_lock lock(t.doc);
        snapshot = t.root->create_snapshot();
    }
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (snap::simple_flatten(snap::get_entry(snapshot, "a/b")) != "t") ++wrong;
            if (snap::get_name(snap::get_first_child_of(snap::get_entry(snapshot, "a"))) != "b") ++wrong;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        document_lock lock(t.doc);
        t.bt->value("v" + std::to_string(i));
        node extra = t.element("x", t.a);
        t.a->remove_child(extra);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(snapshot_lookups, children_names_and_texts) {
    snapshot_tree t;
    const_node_data_ptr const a = t.a->create_snapshot();
    EXPECT_EQ(snap::get_child_of(a, "c"), t.c->create_snapshot());
    EXPECT_EQ(snap::get_child_of(a, "nothing"), nullptr);
    EXPECT_EQ(snap::get_child_of(t.bt->create_snapshot(), "x"), nullptr) << "a text has no children";
    EXPECT_EQ(snap::get_first_child_of(a), t.b->create_snapshot());
    EXPECT_EQ(snap::get_first_child_of(t.c->create_snapshot()), nullptr);
    EXPECT_EQ(snap::get_first_child_of(nullptr), nullptr);
    EXPECT_EQ(snap::get_entry(nullptr, ""), nullptr);

    EXPECT_EQ(snap::simple_flatten(a), "u") << "texts of the children only, elements skipped";
    EXPECT_EQ(snap::simple_flatten(nullptr), "");
    node const mixed = t.element("mixed", t.root);
    add_children(t, mixed, "t:a,e,t:b");
    EXPECT_EQ(snap::simple_flatten(mixed->create_snapshot()), "ab");

    EXPECT_EQ(snap::get_name(a), "a");
    EXPECT_EQ(snap::get_name(t.bt->create_snapshot()), "_");
    EXPECT_EQ(snap::get_name(nullptr), "");
    node const nameless = t.element("tag_only");
    nameless->set_attribute("name", "");
    EXPECT_EQ(snap::get_name(nameless->create_snapshot()), "tag_only");
    EXPECT_EQ(snap::get_name(node_data::create_text(nullptr)), "") << "text with empty entry name";
}

TEST(snapshot_leaves, visited_depth_first_in_document_order) {
    snapshot_tree t;
    const_node_data_ptr const root = t.root->create_snapshot();
    std::vector<std::string> asked;
    std::vector<std::string> visited;
    auto record_visit = [&](const_node_data_ptr const& s) {
        visited.push_back(s->can_have_children() ? snap::get_name(s) : s->get_value());
    };

    snap::for_each_leaf(
        root,
        [&](const_node_data_ptr const& s) {
            asked.push_back(snap::get_name(s));
            return !s->can_have_children();
        },
        record_visit);
    EXPECT_EQ(visited, (std::vector<std::string>{"t", "u"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"root", "a", "b", "_", "_", "c", "d"}));

    visited.clear();
    snap::for_each_leaf(root, [](const_node_data_ptr const&) { return true; }, record_visit);
    EXPECT_EQ(visited, std::vector<std::string>{"root"});

    // Elements without element children as leaves; texts then drop out.
    visited.clear();
    snap::for_each_leaf(
        root,
        [](const_node_data_ptr const& s) {
            if (!s->can_have_children()) return false;
            for (auto const& child : s->get_children())
                if (child->can_have_children()) return false;
            return true;
        },
        record_visit);
    EXPECT_EQ(visited, (std::vector<std::string>{"b", "c", "d"}));

    EXPECT_THROW(snap::for_each_leaf(root, {}, record_visit), std::bad_function_call);
    EXPECT_THROW(snap::for_each_leaf(root, [](const_node_data_ptr const&) { return true; }, {}),
                 std::bad_function_call);
}

} // namespace
