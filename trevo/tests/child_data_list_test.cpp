#include "trevo/child_data_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "trevo/node_data.hpp"

namespace {

using tollary::trevo::child_data_list;
using tollary::trevo::const_node_data_ptr;
using tollary::trevo::node_data;

void expect_same(child_data_list const& list, std::vector<const_node_data_ptr> const& ref) {
    ASSERT_EQ(list.size(), ref.size());
    EXPECT_EQ(list.empty(), ref.empty());
    std::size_t i = 0;
    for (auto const& c : list) EXPECT_EQ(c, ref[i++]);
    if (!ref.empty()) {
        EXPECT_EQ(list.front(), ref.front());
        EXPECT_EQ(list.back(), ref.back());
        EXPECT_EQ(*list.rbegin(), ref.back());
    }
}

std::vector<const_node_data_ptr> text_contents(int count) {
    std::vector<const_node_data_ptr> contents;
    for (int i = 0; i < count; ++i) contents.push_back(node_data::create_text(nullptr));
    return contents;
}

// Seeded inserts (front, middle, end), erases, replacements and copies,
// across the change from the inline child to the array and back down,
// checked after every step against a vector; the contents' use counts show
// that no handle is lost or doubled.
TEST(child_data_list, keeps_order_and_handles_like_a_vector_through_many_changes) {
    std::mt19937 rng(29);
    std::vector<const_node_data_ptr> const pool = text_contents(8);
    {
        child_data_list list;
        std::vector<const_node_data_ptr> ref;
        for (int step = 0; step < 3000; ++step) {
            const_node_data_ptr const& c = pool[rng() % pool.size()];
            switch (rng() % 5) {
            case 0:
            case 1: {
                if (ref.size() > 40) break;
                std::size_t const at = ref.empty() ? 0 : rng() % (ref.size() + 1);
                list.insert(at, c);
                ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            }
            case 2:
                if (ref.empty()) break;
                {
                    std::size_t const at = rng() % ref.size();
                    list.erase(at);
                    ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            case 3:
                if (ref.empty()) break;
                {
                    std::size_t const at = rng() % ref.size();
                    list.replace(at, c);
                    ref[at] = c;
                }
                break;
            default: {
                child_data_list const copy(list);
                expect_same(copy, ref);
                break;
            }
            }
            expect_same(list, ref);
            long held = 0;
            for (auto const& p : pool) held += p.use_count() - 1;
            ASSERT_EQ(held, static_cast<long>(2 * ref.size())) << "step " << step;
        }
    }
    for (auto const& p : pool) EXPECT_EQ(p.use_count(), 1);
}

// A list kept in chunks, copied before every change (as a snapshot's
// content keeps its copy): the change is right, and every copy taken
// before it still holds what it held, for changes at the first child, at
// both sides of chunk boundaries, in the middle and at the end, including
// the ones that open a new chunk or empty the last.
struct boundary_case {
    char op; // 'i'nsert before, 'e'rase, 'r'eplace
    std::size_t at;
};

TEST(child_data_list, chunked_copies_keep_their_children_through_changes_at_chunk_boundaries) {
    constexpr std::size_t chunk = child_data_list::chunk_size;
    std::size_t const start = child_data_list::flat_limit + 2 * chunk; // whole chunks
    std::vector<const_node_data_ptr> const pool = text_contents(16);
    child_data_list list;
    std::vector<const_node_data_ptr> ref;
    for (std::size_t i = 0; i < start; ++i) {
        list.insert(i, pool[i % pool.size()]);
        ref.push_back(pool[i % pool.size()]);
    }
    ASSERT_TRUE(list.is_chunked());
    std::size_t const last_chunk = start - chunk;
    std::vector<boundary_case> const cases{
        {'i', start},          {'e', start},          // a new chunk opened, then emptied again
        {'i', 0},              {'e', 0},              {'r', 0},
        {'i', chunk - 1},      {'i', chunk},          {'i', chunk + 1},
        {'e', chunk - 1},      {'e', chunk},          {'e', chunk + 1},
        {'r', chunk - 1},      {'r', chunk},          {'r', start / 2},
        {'i', last_chunk},     {'e', last_chunk - 1}, {'r', start - 1},
        {'e', start - 2},      {'i', start - 3},
    };
    std::vector<std::unique_ptr<child_data_list>> copies;
    std::vector<std::vector<const_node_data_ptr>> copied;
    int step = 0;
    for (auto const& c : cases) {
        copies.push_back(std::make_unique<child_data_list>(list, child_data_list::shared));
        copied.push_back(ref);
        auto const& value = pool[static_cast<std::size_t>(step) % pool.size()];
        std::size_t const at = std::min(c.at, c.op == 'i' ? ref.size() : ref.size() - 1);
        auto const pos = ref.begin() + static_cast<std::ptrdiff_t>(at);
        if (c.op == 'i') {
            list.insert(at, value);
            ref.insert(pos, value);
        } else if (c.op == 'e') {
            list.erase(at);
            ref.erase(pos);
        } else {
            list.replace(at, value);
            *pos = value;
        }
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << c.op << " at " << at);
        expect_same(list, ref);
        for (std::size_t k = 0; k < copies.size(); ++k) expect_same(*copies[k], copied[k]);
        ++step;
    }
    // Positions read through the iterators as through [].
    std::size_t i = 0;
    for (auto it = list.begin(); it != list.end(); ++it, ++i) ASSERT_EQ(*it, list[i]);
    EXPECT_EQ(list.end() - list.begin(), static_cast<std::ptrdiff_t>(list.size()));
    copies.clear();
    copied.clear();
    long held = 0;
    for (auto const& p : pool) held += p.use_count() - 1;
    EXPECT_EQ(held, static_cast<long>(2 * ref.size()));
}

// Seeded changes of a list that grows past the flat limit and shrinks
// again, a copy kept every few steps: no copy ever sees another's change,
// and no handle is lost or doubled.
TEST(child_data_list, chunked_copies_stay_apart_through_many_changes) {
    std::mt19937 rng(41);
    std::vector<const_node_data_ptr> const pool = text_contents(8);
    {
        child_data_list list;
        std::vector<const_node_data_ptr> ref;
        std::vector<std::pair<std::unique_ptr<child_data_list>, std::vector<const_node_data_ptr>>> kept;
        std::size_t const most = child_data_list::flat_limit + 3 * child_data_list::chunk_size;
        for (int step = 0; step < 20000; ++step) {
            const_node_data_ptr const& c = pool[rng() % pool.size()];
            bool const growing = (step / 5000) % 2 == 0;
            unsigned const r = rng() % 8;
            bool const insert = growing ? r < 6 && ref.size() < most : r == 0;
            if (ref.empty() || insert) {
                std::size_t const at = rng() % (ref.size() + 1);
                list.insert(at, c);
                ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(at), c);
            } else if (r < 7) {
                std::size_t const at = rng() % ref.size();
                list.erase(at);
                ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                std::size_t const at = rng() % ref.size();
                list.replace(at, c);
                ref[at] = c;
            }
            if (step % 997 == 0) {
                kept.emplace_back(std::make_unique<child_data_list>(list, child_data_list::shared), ref);
                if (kept.size() > 4) kept.erase(kept.begin());
            }
            if (step % 251 == 0) {
                expect_same(list, ref);
                for (auto const& [copy, held] : kept) expect_same(*copy, held);
            }
        }
        expect_same(list, ref);
        for (auto const& [copy, held] : kept) expect_same(*copy, held);
    }
    for (auto const& p : pool) EXPECT_EQ(p.use_count(), 1);
}

} // namespace
