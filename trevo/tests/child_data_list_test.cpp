#include "trevo/child_data_list.hpp"

#include <gtest/gtest.h>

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

// Seeded inserts (front, middle, end), erases, replacements and copies,
// across the change from the inline child to the array and back down,
// checked after every step against a vector; the contents' use counts show
// that no handle is lost or doubled.
TEST(child_data_list, keeps_order_and_handles_like_a_vector_through_many_changes) {
    std::mt19937 rng(29);
    std::vector<const_node_data_ptr> pool;
    for (int i = 0; i < 8; ++i) pool.push_back(node_data::create_text(nullptr));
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

} // namespace
