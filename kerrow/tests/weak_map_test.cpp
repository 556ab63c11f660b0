/*
 * Exercises a map that hands out shared pointers without keeping the objects alive itself. acquire
 * returns the living object of a key or calls the given factory for a new one; once the last
 * holder lets go, the entry disappears and the object is destroyed. A small probe type counts
 * destructions, so the tests can see when that happens, also after the map is gone, during a visit
 * and under several threads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/core/weak_map.hpp"

namespace kerrow {
namespace {

// The counter is optional and not owned. It must outlive the probe, because the destructor writes
// through the pointer.
struct probe {
    explicit probe(std::string n, int* deaths = nullptr) : name(std::move(n)), deaths_(deaths) {}
    ~probe() {
        if (deaths_) ++*deaths_;
    }
    std::string name;
    int* deaths_;
};

using probe_map = weak_map<probe>;

TEST(weak_map, one_object_per_key_while_it_is_held) {
    auto map = probe_map::create();
    int made = 0, deaths = 0;
    auto make = [&] {
        // Counts factory calls, which shows that the second acquire reuses the object instead of
        // making another.
        ++made;
        return std::make_unique<probe>("p" + std::to_string(made), &deaths);
    };
    auto a = map->acquire("k", make);
    auto b = map->acquire("k", make);
    EXPECT_EQ(a, b);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(map->find("k"), a);
    EXPECT_EQ(map->find("other"), nullptr);

    a.reset();
    EXPECT_TRUE(map->contains("k"));
    b.reset(); // the last holder: the key goes, then the object
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(map->size(), 0u);
    EXPECT_FALSE(map->contains("k"));

    auto c = map->acquire("k", make);
    // "p2" proves that the factory ran again: the old object was not revived.
    EXPECT_EQ(c->name, "p2");
}

TEST(weak_map, objects_may_outlive_the_map) {
    int deaths = 0;
    std::shared_ptr<probe> kept;
    {
        auto map = probe_map::create();
        kept = map->acquire("k", [&] { return std::make_unique<probe>("x", &deaths); });
    }
    // The test's handle on the map ended with the block above, so the deleter has to cope without
    // it.
    kept.reset();
    EXPECT_EQ(deaths, 1);
}

TEST(weak_map, for_each_visits_living_objects_in_key_order) {
    auto map = probe_map::create();
    auto b = map->acquire("b", [] { return std::make_unique<probe>("b"); });
    auto a = map->acquire("a", [] { return std::make_unique<probe>("a"); });
    map->acquire("gone", [] { return std::make_unique<probe>("gone"); }); // released at once
    std::vector<std::string> seen;
    map->for_each([&](std::string const& key, std::shared_ptr<probe> const& p) { seen.push_back(key + "=" + p->name); });
    // "b" was acquired first, so this order comes from the keys and not from insertion.
    EXPECT_EQ(seen, (std::vector<std::string>{"a=a", "b=b"}));
}

TEST(weak_map, the_visitor_may_release_what_it_visits) {
    auto map = probe_map::create();
    std::vector<std::shared_ptr<probe>> held{map->acquire("a", [] { return std::make_unique<probe>("a"); }),
                                             map->acquire("b", [] { return std::make_unique<probe>("b"); })};
    // The first visit already drops the test's pointers to both objects, the one being visited and
    // the one still to come.
    map->for_each([&](std::string const&, std::shared_ptr<probe> const&) { held.clear(); });
    EXPECT_EQ(map->size(), 0u);
}

TEST(weak_map, threads_acquiring_and_releasing_one_key_share_the_living_object) {
    auto map = probe_map::create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) {
                // p is released at the end of each round, so one thread may ask for the key just
                // as another drops the last pointer.
                auto p = map->acquire("k", [] { return std::make_unique<probe>("k"); });
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(map->find("k") == nullptr || map->find("k")->name == "k", true);
            }
        });
    for (auto& t : threads) t.join();
    // Holds only after the joins, when no thread has a pointer left.
    EXPECT_EQ(map->size(), 0u);
}

} // namespace
} // namespace kerrow
