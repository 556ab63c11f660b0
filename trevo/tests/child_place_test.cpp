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

} // namespace
