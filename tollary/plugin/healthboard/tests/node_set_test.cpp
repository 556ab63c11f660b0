// The walk's set of nodes against std::set over many insertions and
// erasures, its array grown and refilled with erased entries.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "healthboard/node_set.hpp"

namespace tollary::plugin::healthboard {
namespace {

TEST(node_set, holds_what_a_set_holds_through_insertions_and_erasures) {
    std::vector<std::uint64_t> pool(5000);
    std::mt19937 random(7);
    for (int reserved : {0, 4000}) {
        node_set s;
        if (reserved) s.reserve(static_cast<std::size_t>(reserved));
        std::set<void const*> model;
        for (int k = 0; k < 200000; ++k) {
            void const* p = &pool[random() % pool.size()];
            if (random() % 3 == 0) {
                ASSERT_EQ(s.erase(p), model.erase(p) == 1);
            } else {
                ASSERT_EQ(s.insert(p), model.insert(p).second);
            }
            ASSERT_EQ(s.size(), model.size());
        }
        for (auto const& q : pool) ASSERT_EQ(s.contains(&q), model.count(&q) == 1);
        s.clear();
        EXPECT_EQ(s.size(), 0u);
        EXPECT_FALSE(s.contains(&pool[0]));
        EXPECT_TRUE(s.insert(&pool[0]));
    }
}

} // namespace
} // namespace tollary::plugin::healthboard
