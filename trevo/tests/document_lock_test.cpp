#include "trevo/document_lock.hpp"
#include "trevo/lock_turns.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "kerrow/testing/test_log.hpp"
#include "tree_test_support.hpp"
#include "trevo/freed_under_lock.hpp"

namespace {

using namespace trevo_test;

bool free_for_other_threads(document const& doc) {
    bool got = false;
    std::thread([&] {
        got = doc->get_mutex().try_lock();
        if (got) doc->get_mutex().unlock();
    }).join();
    return got;
}

TEST(document_lock, nested_guards_hold_until_both_are_gone) {
    scoped_document s;
    {
        document_lock outer(s.document());
        {
            document_lock inner(s.document());
            EXPECT_TRUE(inner.is_locked());
        }
        EXPECT_FALSE(free_for_other_threads(s.document()));
    }
    EXPECT_TRUE(free_for_other_threads(s.document()));
}

TEST(document_lock, deferred_guard_holds_nothing_until_locked) {
    scoped_document s;
    {
        document_lock deferred(s.document(), boost::defer_lock);
        EXPECT_FALSE(deferred.is_locked());
    }
    EXPECT_TRUE(free_for_other_threads(s.document()));
    document_lock deferred(s.document(), boost::defer_lock);
    deferred.lock();
    EXPECT_TRUE(deferred.is_locked());
    EXPECT_FALSE(free_for_other_threads(s.document()));
}

void expect_lock_error(std::function<void()> const& call, char const* text, int code) {
    try {
        call();
        ADD_FAILURE() << "expected " << text;
    } catch (boost::lock_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << e.what();
        EXPECT_EQ(e.code().value(), code);
    }
}

TEST(document_lock, misuse_is_reported_as_unique_lock_does) {
    scoped_document s;
    document_lock guard(s.document());
    guard.unlock();
    EXPECT_FALSE(guard.is_locked());
    expect_lock_error([&] { guard.unlock(); }, "boost unique_lock doesn't own the mutex", EPERM);
    EXPECT_TRUE(free_for_other_threads(s.document())) << "unlock released exactly one level";
    EXPECT_TRUE(guard.try_lock());
    expect_lock_error([&] { guard.try_lock(); }, "boost unique_lock owns already the mutex", EDEADLK);
    expect_lock_error([&] { guard.lock(); }, "boost unique_lock owns already the mutex", EDEADLK);
    document_lock none(document(), boost::defer_lock);
    expect_lock_error([&] { none.lock(); }, "boost unique_lock has no mutex", EPERM);
    expect_lock_error([&] { none.try_lock(); }, "boost unique_lock has no mutex", EPERM);
}

TEST(document_lock, try_lock_from_another_thread_fails_at_once) {
    scoped_document s;
    document_lock guard(s.document());
    bool got = true;
    std::thread([&] {
        document_lock other(s.document(), boost::defer_lock);
        got = other.try_lock();
    }).join();
    EXPECT_FALSE(got);
}

TEST(document_lock, blocked_thread_reports_each_second_until_it_gets_the_lock) {
    scoped_document s;
    kerrow::testing::test_log log;
    std::atomic<pid_t> waiter_tid{0};
    std::atomic<bool> acquired{false};
    auto holder = std::make_unique<document_lock>(s.document());
    std::thread waiter([&] {
        kerrow::scoped_logger_context context(log.logger);
        waiter_tid = ::gettid();
        document_lock l(s.document());
        acquired = true;
    });
    // Hold the lock until the waiter has reported a failed attempt.
    ASSERT_TRUE(log.wait_for("can't get document lock.", 1, std::chrono::milliseconds(60000)));
    EXPECT_FALSE(acquired);
    holder.reset();
    waiter.join();
    EXPECT_TRUE(acquired);
    // Every report is a line of its own at level 20, through the logger.
    std::string const expected = "Thread " + std::to_string(waiter_tid.load()) + " can't get document lock.\n";
    auto const messages = log.target->messages();
    ASSERT_FALSE(messages.empty());
    for (auto const& m : messages) {
        EXPECT_EQ(m.text, expected);
        EXPECT_EQ(m.level, 20);
    }
}

// What a thread under a lock_wait_stop gets from lock(), by when its flag
// is set: a wait already going on ends, a later wait ends at once, a free
// lock is taken whatever the flag says, and an unset flag waits as before.
TEST(document_lock, a_stopped_thread_gives_up_its_wait_and_only_then) {
    enum class when { never, during_the_wait, before_the_wait, lock_free };
    struct row {
        char const* name;
        when set;
        bool abandoned;
    };
    for (row r : {row{"flag never set", when::never, false}, row{"set while waiting", when::during_the_wait, true},
                  row{"set before the wait", when::before_the_wait, true},
                  row{"set but the lock is free", when::lock_free, false}}) {
        SCOPED_TRACE(r.name);
        scoped_document s;
        std::atomic<bool> give_up{r.set == when::before_the_wait || r.set == when::lock_free};
        auto holder = std::make_unique<document_lock>(s.document(), boost::defer_lock);
        if (r.set != when::lock_free) holder->lock();
        std::atomic<int> outcome{0}; // 1 got the lock, 2 gave up
        std::thread waiter([&] {
            lock_wait_stop stop(give_up);
            try {
                document_lock l(s.document());
                outcome = 1;
            } catch (lock_wait_abandoned const&) {
                outcome = 2;
            }
        });
        if (r.set == when::during_the_wait || r.set == when::never) {
            document_lock probe(s.document(), boost::defer_lock);
            while (!probe.others_waiting()) std::this_thread::yield();
            if (r.set == when::during_the_wait) give_up = true;
        }
        if (r.set != when::during_the_wait && r.set != when::before_the_wait) holder.reset();
        waiter.join();
        EXPECT_EQ(outcome.load(), r.abandoned ? 2 : 1);
        EXPECT_EQ(free_for_other_threads(s.document()), holder == nullptr || !holder->is_locked());
    }
}

TEST(document_lock, a_thread_knows_whether_it_holds_a_lock) {
    scoped_document s;
    EXPECT_FALSE(this_thread_holds_a_document_lock());
    {
        document_lock outer(s.document());
        document_lock inner(s.document());
        EXPECT_TRUE(this_thread_holds_a_document_lock());
        inner.unlock();
        EXPECT_TRUE(this_thread_holds_a_document_lock());
        bool other = true;
        std::thread([&] { other = this_thread_holds_a_document_lock(); }).join();
        EXPECT_FALSE(other);
    }
    EXPECT_FALSE(this_thread_holds_a_document_lock());
    document_lock tried(s.document(), boost::defer_lock);
    ASSERT_TRUE(tried.try_lock());
    EXPECT_TRUE(this_thread_holds_a_document_lock());
    tried.unlock();
    EXPECT_FALSE(this_thread_holds_a_document_lock());
}

// A logger whose every line throws, as one out of memory would.
class throwing_logger final : public kerrow::logger_base {
public:
    bool should_log(int) const override { return true; }
    int get_accepted_level() const override { return 100; }
    std::shared_ptr<kerrow::logger_base> create_sublogger(std::string const&, int) override {
        return shared_from_this();
    }
    void write(int, std::string, bool) override {
        ++written;
        throw std::runtime_error("no line");
    }
    std::atomic<int> written{0};
};

// A wait that ends by a throw (its report could not be written, its wait
// given up) leaves the document without a waiter: a holder's lock turns
// would otherwise pause for a waiter that never comes.
TEST(document_lock, a_wait_ended_by_a_throw_counts_no_waiter_after_it) {
    struct row {
        char const* name;
        bool report_throws;
    };
    for (row r : {row{"the report throws", true}, row{"the wait is given up", false}}) {
        SCOPED_TRACE(r.name);
        scoped_document s;
        auto logger = std::make_shared<throwing_logger>();
        std::atomic<bool> give_up{false};
        document_lock holder(s.document());
        std::atomic<bool> threw{false};
        std::thread waiter([&] {
            kerrow::scoped_logger_context context(logger);
            std::optional<lock_wait_stop> stop;
            if (!r.report_throws) stop.emplace(give_up);
            try {
                document_lock l(s.document());
            } catch (...) {
                threw = true;
            }
        });
        while (!holder.others_waiting()) std::this_thread::yield();
        if (!r.report_throws) give_up = true;
        waiter.join();
        EXPECT_TRUE(threw);
        EXPECT_EQ(logger->written.load() > 0, r.report_throws);
        EXPECT_FALSE(holder.others_waiting());
    }
}

// What a process does at exit with the lock: exits 0 when sound. Each runs
// in a process of its own (the statics and thread-locals of this one are
// not at their end).
[[noreturn]] void exit_with_a_static_that_takes_the_lock() {
    // Its destructor disposes the document under the lock, after the
    // thread-locals of this thread have gone.
    static scoped_document held;
    { document_lock first(held.document()); }
    std::exit(0);
}

[[noreturn]] void exit_with_work_parked_for_the_next_locker() {
    document doc(new memory_document());
    {
        document_lock holder(doc);
        std::atomic<bool> give_up{true};
        std::thread([&] {
            lock_wait_stop stop(give_up);
            // Parked: this thread cannot have the lock. Code that may be
            // unloaded by the exit must not run there, nor without the lock.
            do_under_lock(doc, "a test's work", [] {
                if (!this_thread_holds_a_document_lock()) std::_Exit(3);
            });
        }).join();
    }
    std::exit(0);
}

TEST(document_lock, the_exit_writes_no_freed_memory_and_runs_nothing_parked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        char const* name;
        void (*run)();
    } const rows[] = {
        {"a static that takes the lock as it goes", exit_with_a_static_that_takes_the_lock},
        {"work parked for the next locker", exit_with_work_parked_for_the_next_locker},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EXIT(r.run(), ::testing::ExitedWithCode(0), "");
    }
}

// A thread that holds more documents than it can count gets an error and
// holds that one no longer; the others it keeps.
TEST(document_lock, a_thread_holding_too_many_documents_is_told) {
    std::vector<std::unique_ptr<scoped_document>> docs;
    std::vector<std::unique_ptr<document_lock>> held;
    bool refused = false;
    while (!refused && docs.size() < 1000) {
        docs.push_back(std::make_unique<scoped_document>());
        auto guard = std::make_unique<document_lock>(docs.back()->document(), boost::defer_lock);
        try {
            guard->lock();
            held.push_back(std::move(guard));
        } catch (boost::lock_error const&) {
            refused = true;
            EXPECT_TRUE(free_for_other_threads(docs.back()->document()));
        }
    }
    EXPECT_TRUE(refused);
    ASSERT_FALSE(held.empty());
    EXPECT_FALSE(free_for_other_threads(docs.front()->document()));
    held.clear();
    EXPECT_FALSE(this_thread_holds_a_document_lock());
}

} // namespace

// Long work under the lock lets a waiting thread in at its pauses, once
// the slice has passed, and holds the lock again afterwards.
TEST(lock_turns, a_waiting_thread_gets_in_at_a_pause_after_the_slice) {
    scoped_document s;
    document_lock lock(s.document());
    tollary::trevo::lock_turns turns(lock, std::chrono::microseconds(0), std::chrono::microseconds(200));
    std::atomic<bool> waiting{false}, got_in{false};
    std::thread other([&] {
        waiting = true;
        document_lock theirs(s.document());
        got_in = true;
    });
    while (!waiting) std::this_thread::yield();
    // Generous: a loaded machine may wake the other thread late.
    for (int n = 0; n < 50000 && !got_in; ++n) turns.pause();
    other.join();
    EXPECT_TRUE(got_in);
    EXPECT_TRUE(lock.is_locked());
    EXPECT_FALSE(free_for_other_threads(s.document()));
    EXPECT_GE(turns.turns(), 1);
}

// A turn hands the lock over: the waiter has had it when the pause returns,
// even with no gap to wait for a late waker (the mutex is not fair, and the
// holder would otherwise take it back first every time). A thread that also
// holds the lock through another guard cannot let it go: its pause ends
// after the gap, the waiter still out.
TEST(lock_turns, a_turn_lasts_until_a_waiting_thread_has_had_the_lock) {
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "held through another guard too" : "held through one guard");
        scoped_document s;
        document_lock lock(s.document());
        std::optional<document_lock> outer;
        if (nested) outer.emplace(s.document());
        tollary::trevo::lock_turns turns(lock, std::chrono::microseconds(0), std::chrono::microseconds(0));
        std::atomic<bool> got_in{false};
        std::thread other([&] {
            document_lock theirs(s.document());
            got_in = true;
        });
        while (!lock.others_waiting()) std::this_thread::yield();
        turns.pause();
        EXPECT_EQ(got_in, !nested);
        EXPECT_EQ(turns.turns(), 1);
        EXPECT_TRUE(lock.is_locked());
        lock.unlock();
        outer.reset();
        other.join();
        EXPECT_TRUE(got_in);
    }
}

TEST(lock_turns, no_turn_before_the_slice_has_passed) {
    scoped_document s;
    document_lock lock(s.document());
    tollary::trevo::lock_turns turns(lock, std::chrono::hours(1));
    for (int n = 0; n < 100; ++n) turns.pause();
    EXPECT_EQ(turns.turns(), 0);
    EXPECT_TRUE(lock.is_locked());
}

// Only the waiters of this document count: a thread that waits for another
// document, which a third thread keeps, neither shows as waiting here nor
// keeps a turn open. The other document is one whose mutex a table of
// waiters hashed by address would count with this one's.
TEST(lock_turns, a_waiter_for_another_document_takes_no_turn) {
    scoped_document mine;
    auto const slot = [](document const& d) { return (reinterpret_cast<std::uintptr_t>(&d->get_mutex()) >> 6) % 64; };
    std::vector<std::unique_ptr<scoped_document>> made;
    while (made.size() < 10000 && (made.empty() || slot(made.back()->document()) != slot(mine.document())))
        made.push_back(std::make_unique<scoped_document>());
    ASSERT_EQ(slot(made.back()->document()), slot(mine.document()));
    document const other = made.back()->document();
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        document_lock theirs(other);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    std::thread waiter([&] { document_lock theirs(other); });
    document_lock probe(other, boost::defer_lock);
    while (!probe.others_waiting()) std::this_thread::yield();

    document_lock lock(mine.document());
    tollary::trevo::lock_turns turns(lock, std::chrono::microseconds(0), std::chrono::microseconds(0));
    EXPECT_FALSE(lock.others_waiting());
    EXPECT_FALSE(turns.pause()) << "nobody waits for this document";
    EXPECT_EQ(turns.turns(), 0);
    EXPECT_TRUE(lock.is_locked());
    release = true;
    holder.join();
    waiter.join();
}
