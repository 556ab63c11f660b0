#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tree_test_support.hpp"
#include "trevo/node_data.hpp"

namespace {

using namespace trevo_test;

// A parent's children and the order they should be in.
struct family : tree {
    std::vector<node> model;
    int made = 0;

    explicit family(int n) {
        for (int k = 0; k < n; ++k) model.push_back(fresh());
        for (node const& c : model) root->insert_before(c, node::null);
    }
    node fresh() {
        node c = doc->create_element("c");
        c->set_attribute("name", "c" + std::to_string(made++));
        return c;
    }
    node at(std::size_t k) const { return k < model.size() ? model[k] : node(); }

    // The parent's content as it stands; its children's contents.
    parent_data const& content() const { return static_cast<parent_data const&>(*root->create_snapshot()); }
};

enum class kind { insert, remove, move, replace, change };

struct operation {
    kind what;
    std::size_t a; // the child it works on (insert: the place, move: the child moved)
    std::size_t b; // move: the child it goes before (model size: the end)
};

// Each operation on the tree and on the model, then every child's place is
// checked against a plain scan of the children.
TEST(child_place, insert_remove_move_and_replace_keep_every_childs_place) {
    std::vector<operation> const table = {
        {kind::insert, 0, 0},  {kind::insert, 3, 0},  {kind::insert, 8, 0},  {kind::change, 4, 0},
        {kind::remove, 0, 0},  {kind::remove, 2, 0},  {kind::change, 5, 0},  {kind::remove, 5, 0},
        {kind::move, 4, 0},    {kind::move, 0, 5},    {kind::move, 1, 3},    {kind::move, 3, 1},
        {kind::replace, 2, 0}, {kind::replace, 0, 0}, {kind::change, 0, 0},  {kind::insert, 1, 0},
        {kind::move, 5, 1},    {kind::change, 5, 0},  {kind::replace, 5, 0}, {kind::remove, 1, 0},
        {kind::insert, 0, 0},  {kind::insert, 0, 0},  {kind::change, 6, 0},  {kind::move, 2, 7},
    };
    family f(6);
    for (std::size_t step = 0; step < table.size(); ++step) {
        operation const op = table[step];
        auto& m = f.model;
        switch (op.what) {
        case kind::insert: {
            node c = f.fresh();
            f.root->insert_before(c, f.at(op.a));
            m.insert(m.begin() + static_cast<long>(op.a), c);
            break;
        }
        case kind::remove:
            f.root->remove_child(m[op.a]);
            m.erase(m.begin() + static_cast<long>(op.a));
            break;
        case kind::move: {
            node c = m[op.a];
            node before = f.at(op.b);
            f.root->insert_before(c, before);
            m.erase(m.begin() + static_cast<long>(op.a));
            auto const to = before ? std::find(m.begin(), m.end(), before) : m.end();
            m.insert(to, c);
            break;
        }
        case kind::replace: {
            node c = f.fresh();
            f.root->replace_child(m[op.a], c);
            m[op.a] = c;
            break;
        }
        case kind::change: {
            // Under a snapshot: the child's content is copied and put in
            // its place.
            const_node_data_ptr const held = f.root->create_snapshot();
            m[op.a]->set_attribute("v", std::to_string(step));
            break;
        }
        }
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<node_impl*> const scan = f.root->children();
        ASSERT_EQ(scan.size(), m.size());
        for (std::size_t k = 0; k < m.size(); ++k) ASSERT_EQ(scan[k], m[k].get()) << "child " << k;
        for (std::size_t k = 0; k < m.size(); ++k) {
            EXPECT_EQ(m[k]->next_sibling(), f.at(k + 1).get()) << "after child " << k;
            EXPECT_EQ(m[k]->previous_sibling(), k > 0 ? m[k - 1].get() : nullptr) << "before child " << k;
        }
        parent_data const& content = f.content();
        auto const& kids = content.get_children();
        for (std::size_t k = 0; k < kids.size(); ++k) {
            EXPECT_EQ(content.index_of(kids[k].get()), k) << "content of child " << k;
            EXPECT_EQ(content.index_of(kids[k].get(), m[k].get()), k) << "child " << k << " as holder";
        }
        node const stranger = f.fresh();
        EXPECT_EQ(content.index_of(stranger->create_snapshot().get()), kids.size()) << "not a child";
    }
}

// Changes of children in a long list: each finds its place without a pass
// over its siblings; after an insertion at the front moved every place,
// one pass sets them all right again.
TEST(child_place, a_change_reads_no_sibling_while_the_places_hold) {
    family f(2000);
    (void)f.content().index_of(f.content().get_children().back().get()); // the places are known
    std::uint64_t const passes = parent_data::place_passes();
    for (std::size_t k = 0; k < f.model.size(); k += 7) {
        const_node_data_ptr const held = f.root->create_snapshot();
        f.model[(k * 13) % f.model.size()]->set_attribute("v", std::to_string(k));
    }
    EXPECT_EQ(parent_data::place_passes(), passes);
    for (std::size_t k = 0; k < f.model.size(); ++k)
        ASSERT_EQ(f.model[k]->next_sibling(), f.at(k + 1).get()) << "after child " << k;
    EXPECT_EQ(parent_data::place_passes(), passes);

    node first = f.fresh();
    f.root->insert_before(first, f.model.front());
    f.model.insert(f.model.begin(), first);
    for (std::size_t k = 1; k < f.model.size(); k += 3) {
        const_node_data_ptr const held = f.root->create_snapshot();
        f.model[k]->set_attribute("v", "moved");
    }
    EXPECT_EQ(parent_data::place_passes(), passes + 1);
    for (std::size_t k = 0; k < f.model.size(); ++k)
        ASSERT_EQ(f.model[k]->next_sibling(), f.at(k + 1).get()) << "after child " << k;
}

// Emptied from its front, a parent (below large_list and past it) finds each
// first child where it is without a pass over the siblings behind it, whose
// places all moved; the rest keep their places.
TEST(child_place, a_parent_emptied_from_its_front_reads_no_sibling) {
    for (std::size_t n : {std::size_t{300}, parent_data::large_list + 300}) {
        SCOPED_TRACE(n);
        family f(static_cast<int>(n));
        (void)f.model.back()->previous_sibling(); // the places are known
        std::uint64_t const passes = parent_data::place_passes();
        for (std::size_t k = 0; k < 200; ++k) {
            ASSERT_EQ(f.root->first_child(), f.model[k].get());
            EXPECT_EQ(f.model[k]->previous_sibling(), nullptr);
            f.root->remove_child(f.model[k]);
        }
        EXPECT_EQ(parent_data::place_passes(), passes) << "no removal read the siblings";
        std::vector<node_impl*> const scan = f.root->children();
        ASSERT_EQ(scan.size(), n - 200);
        for (std::size_t k = 0; k < scan.size(); ++k) ASSERT_EQ(scan[k], f.model[k + 200].get()) << "child " << k;
        for (std::size_t k = 200; k + 1 < n; k += 31) EXPECT_EQ(f.model[k]->next_sibling(), f.model[k + 1].get());
    }
}

} // namespace

namespace {

// A parent past large_list: a removal and an insertion at the front (an
// item moved to the top) move every place behind them; the places are
// brought up to date from the parent's log, so no look-up reads the
// siblings, however many such moves come.
TEST(child_place, a_large_list_finds_moved_places_without_reading_the_siblings) {
    family f(static_cast<int>(parent_data::large_list) + 100);
    std::size_t const n = f.model.size();
    (void)f.model.back()->previous_sibling(); // the places are known
    std::uint64_t const passes = parent_data::place_passes();
    for (std::size_t round = 0; round < 50; ++round) {
        std::size_t const k = (round * 977 + 13) % n;
        node const moved = f.model[k];
        f.root->remove_child(moved);
        f.model.erase(f.model.begin() + static_cast<long>(k));
        f.root->insert_before(moved, f.model.front());
        f.model.insert(f.model.begin(), moved);
        // What a client's next steps read: the neighbours of the moved
        // child, a change and a removal far behind it.
        ASSERT_EQ(moved->next_sibling(), f.model[1].get());
        std::size_t const far = (round * 631 + 7) % n;
        ASSERT_EQ(f.model[far]->previous_sibling(), far > 0 ? f.model[far - 1].get() : nullptr) << round;
        const_node_data_ptr const held = f.root->create_snapshot();
        f.model[(far + 1) % n]->set_attribute("v", std::to_string(round));
    }
    EXPECT_EQ(parent_data::place_passes(), passes) << "no look-up read the siblings";
    std::vector<node_impl*> const scan = f.root->children();
    ASSERT_EQ(scan.size(), n);
    for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(scan[k], f.model[k].get()) << "child " << k;
    for (std::size_t k = 0; k + 1 < n; k += 97) EXPECT_EQ(f.model[k]->next_sibling(), f.model[k + 1].get());
}

// The counts of a large list's kinds (elements, runs of non-empty text)
// follow every change, empty texts and texts changed in place included;
// after each step they equal a count over the children.
TEST(child_place, a_large_list_keeps_its_counts_of_kinds) {
    tree t;
    node const e = t.root;
    auto text = [&](std::string const& s) { return t.doc->create_text_node(s); };
    for (std::size_t k = 0; k < parent_data::large_list; ++k)
        e->insert_before(k % 3 == 0 ? text(k % 2 ? "t" : "") : t.doc->create_element("x"), node::null);
    auto counted = [&] {
        parent_data::child_kinds k;
        bool last_text = false;
        for (node_impl* c = e->first_child(); c; c = c->next_sibling()) {
            if (c->type() == node_types::element_node) {
                ++k.elements;
                last_text = false;
            } else if (!c->value().empty()) {
                if (!last_text) ++k.text_runs;
                last_text = true;
            }
        }
        return k;
    };
    auto child = [&](std::size_t i) {
        node_impl* c = e->first_child();
        while (i-- > 0 && c) c = c->next_sibling();
        return node(c);
    };
    enum class op { insert_text, insert_empty, insert_element, remove, set_text, empty_text, snapshot_then_set };
    struct step {
        op what;
        std::size_t at;
    };
    std::vector<step> const table = {
        {op::insert_text, 0},    {op::insert_text, 1},       {op::insert_empty, 1},     {op::insert_element, 1},
        {op::remove, 1},         {op::remove, 0},            {op::set_text, 3},         {op::empty_text, 3},
        {op::insert_text, 4000}, {op::insert_empty, 4000},   {op::insert_text, 4000},   {op::remove, 4001},
        {op::remove, 4000},      {op::snapshot_then_set, 6}, {op::empty_text, 6},       {op::insert_element, 0},
        {op::set_text, 9},       {op::snapshot_then_set, 9}, {op::remove, 4095},        {op::insert_text, 4096},
    };
    const_node_data_ptr held;
    parent_data::child_kinds held_counts;
    for (std::size_t s = 0; s < table.size(); ++s) {
        auto const [what, at] = table[s];
        switch (what) {
        case op::insert_text: e->insert_before(text("new"), child(at)); break;
        case op::insert_empty: e->insert_before(text(""), child(at)); break;
        case op::insert_element: e->insert_before(t.doc->create_element("y"), child(at)); break;
        case op::remove: e->remove_child(child(at)); break;
        case op::set_text:
        case op::empty_text:
        case op::snapshot_then_set: {
            node c = child(at);
            while (c && c->type() != node_types::text_node) c = node(c->next_sibling());
            ASSERT_TRUE(c);
            if (what == op::snapshot_then_set) {
                held = e->create_snapshot();
                held_counts = counted();
            }
            c->value(what == op::empty_text ? "" : (c->value().empty() ? "filled" : ""));
            break;
        }
        }
        SCOPED_TRACE("step " + std::to_string(s));
        auto const& content = static_cast<parent_data const&>(*e->create_snapshot());
        auto const kept = content.count_child_kinds();
        auto const expected = counted();
        EXPECT_EQ(kept.elements, expected.elements);
        EXPECT_EQ(kept.text_runs, expected.text_runs);
        if (held) {
            // A snapshot keeps the counts it was taken with.
            auto const then = static_cast<parent_data const&>(*held).count_child_kinds();
            EXPECT_EQ(then.elements, held_counts.elements);
            EXPECT_EQ(then.text_runs, held_counts.text_runs);
        }
    }
}

} // namespace
