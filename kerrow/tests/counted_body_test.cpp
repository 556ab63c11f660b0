#include "kerrow/core/counted_body.hpp"

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct probe : kerrow::counted_body {
    explicit probe(int* deaths) : deaths(deaths) {}
    ~probe() override { ++*deaths; }
    int* deaths;
};

TEST(counted_body, last_strong_release_deletes_and_weak_lock_fails_with_text) {
    int deaths = 0;
    kerrow::weak_intrusive_ptr<probe> weak;
    {
        boost::intrusive_ptr<probe> p(new probe(&deaths));
        EXPECT_EQ(p->use_count(), 1);
        weak = kerrow::weak_intrusive_ptr<probe>(p.get());
        boost::intrusive_ptr<probe> again(weak.lock_adopt(), false);
        EXPECT_EQ(again.get(), p.get());
        EXPECT_EQ(p->use_count(), 2);
    }
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(weak.expired());
    try {
        weak.lock_adopt();
        FAIL() << "locking a dead object must throw";
    } catch (kerrow::bad_weak_intrusive_ptr const& e) {
        EXPECT_STREQ(e.what(), "kerrow::bad_weak_intrusive_ptr");
    }
    EXPECT_EQ(weak.try_lock_adopt(), nullptr);
}

TEST(counted_body, null_weak_locks_to_null) {
    kerrow::weak_intrusive_ptr<probe> weak;
    EXPECT_EQ(weak.lock_adopt(), nullptr);
}

TEST(counted_body, object_never_counted_frees_its_block) {
    int deaths = 0;
    { probe on_stack(&deaths); }
    EXPECT_EQ(deaths, 1); // and LeakSanitizer sees no lost count block
}

// A probe whose constructor argument makes another counted object with
// new: both end with counts of their own.
struct holder : kerrow::counted_body {
    explicit holder(boost::intrusive_ptr<probe> inner) : inner(std::move(inner)) {}
    boost::intrusive_ptr<probe> inner;
    probe member{nullptr};
};

TEST(counted_body, blocks_of_objects_made_every_way_count_alone_and_outlive_them) {
    int deaths = 0;
    // Made with new while another new runs in its argument, with a counted
    // member: three objects, three blocks.
    boost::intrusive_ptr<holder> h(new holder(boost::intrusive_ptr<probe>(new probe(&deaths))));
    kerrow::count_block* outer = h->get_count_block();
    kerrow::count_block* inner = h->inner->get_count_block();
    kerrow::count_block* member = h->member.get_count_block();
    EXPECT_NE(outer, inner);
    EXPECT_NE(outer, member);
    EXPECT_NE(inner, member);
    kerrow::weak_intrusive_ptr<holder> weak_outer(h.get());
    kerrow::weak_intrusive_ptr<probe> weak_inner(h->inner.get());
    h->member.deaths = &deaths;
    h.reset();
    EXPECT_EQ(deaths, 2);
    // The blocks stay readable while the weak handles live.
    EXPECT_TRUE(weak_outer.expired());
    EXPECT_TRUE(weak_inner.expired());
    EXPECT_EQ(weak_outer.try_lock_adopt(), nullptr);
    EXPECT_EQ(weak_outer.block(), outer);

    // Never counted, deleted directly; in an array; on the stack after a new
    // whose storage it must not take.
    delete new probe(&deaths);
    delete[] new probe[2]{probe(&deaths), probe(&deaths)};
    EXPECT_EQ(deaths, 5);
    { boost::intrusive_ptr<probe> p(new probe(&deaths)); }
    EXPECT_EQ(deaths, 6); // LeakSanitizer checks that no storage or block is lost
}

TEST(counted_body, concurrent_copies_and_weak_locks_keep_counts_exact) {
    int deaths = 0;
    boost::intrusive_ptr<probe> p(new probe(&deaths));
    kerrow::weak_intrusive_ptr<probe> weak(p.get());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                boost::intrusive_ptr<probe> copy = p;
                boost::intrusive_ptr<probe> locked(weak.lock_adopt(), false);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(p->use_count(), 1);
    p.reset();
    EXPECT_EQ(deaths, 1);
}

} // namespace
