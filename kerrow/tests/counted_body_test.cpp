#include "kerrow/core/counted_body.hpp"

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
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

// The last strong release frees the storage at once when no weak handle is
// left; a weak handle made by the dying object itself keeps the block (and
// its storage) until it goes.
struct keeps_weak_of_itself : kerrow::counted_body {
    explicit keeps_weak_of_itself(kerrow::weak_intrusive_ptr<keeps_weak_of_itself>* out) : out(out) {}
    ~keeps_weak_of_itself() override { *out = kerrow::weak_intrusive_ptr<keeps_weak_of_itself>(this); }
    kerrow::weak_intrusive_ptr<keeps_weak_of_itself>* out;
};

TEST(counted_body, weak_handle_made_while_dying_outlives_the_object) {
    kerrow::weak_intrusive_ptr<keeps_weak_of_itself> weak;
    boost::intrusive_ptr<keeps_weak_of_itself> p(new keeps_weak_of_itself(&weak));
    kerrow::count_block* block = p->get_count_block();
    p.reset();
    ASSERT_EQ(weak.block(), block);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(weak.try_lock_adopt(), nullptr);
    weak = {}; // AddressSanitizer checks the block was readable until here, and is freed
}

TEST(counted_body, last_strong_and_last_weak_released_on_two_threads_at_once) {
    constexpr int rounds = 3000;
    std::atomic<int> deaths{0};
    struct counted : kerrow::counted_body {
        explicit counted(std::atomic<int>* d) : deaths(d) {}
        ~counted() override { deaths->fetch_add(1, std::memory_order_relaxed); }
        std::atomic<int>* deaths;
    };
    boost::intrusive_ptr<counted> strong;
    kerrow::weak_intrusive_ptr<counted> weak;
    std::atomic<int> locked{0};
    std::barrier sync(2);
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            sync.arrive_and_wait(); // both handles made
            // Lock (while the strong one may be going) and drop the weak handle.
            if (counted* c = weak.try_lock_adopt()) {
                locked.fetch_add(1, std::memory_order_relaxed);
                boost::intrusive_ptr<counted> keep(c, false);
            }
            weak = {};
            sync.arrive_and_wait(); // round over
        }
    });
    for (int i = 0; i < rounds; ++i) {
        strong.reset(new counted(&deaths));
        weak = kerrow::weak_intrusive_ptr<counted>(strong.get());
        sync.arrive_and_wait();
        strong.reset();
        sync.arrive_and_wait();
        ASSERT_EQ(deaths.load(), i + 1);
    }
    other.join();
    EXPECT_LE(locked.load(), rounds);
}

} // namespace
