/*
 * Checks the clock readings a moment carries, how named clocks are registered, replaced and
 * removed, and how a synchronizer waits for a target time. The engine tests add a reader function
 * under a name with register_framepulse(); get_framepulse() gives back a function that looks the
 * name up at each call and returns the clock's id with its reading. A moment stores its readings
 * by id, so a test first calls that function to learn which id to look for. The remaining tests
 * use a clock manager or a synchronizer on its own, without an engine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "engine_fixture.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/synchronizer.hpp"
#include "sequencer/timecode_clock_manager.hpp"

namespace tollary::schedule::testing {
namespace {

using timecode::location;

class engine_clock : public engine_fixture {};

TEST_F(engine_clock, moment_carries_the_internal_clock_and_the_base_time) {
    moment now = seq.get_timer()->now();
    EXPECT_EQ(now.system(), clock->now());
    auto const* codes = now.all_timecodes().map();
    ASSERT_NE(codes, nullptr);
    ASSERT_EQ(codes->size(), 1u);
    location internal = codes->begin()->second;
    // The start time is midnight, which the internal clock counts as 24 hours and not as 0: 24 *
    // 3600 * 25 = 2160000 frames, printed below as 24:00:00:00.
    EXPECT_EQ(internal.get_position(), 2160000u);
    EXPECT_EQ(internal.get_frequency(), 25.0);

    auto reading = seq.get_framepulse(sequencer::internal_framepulse_name)();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->first, codes->begin()->first);

    std::ostringstream text;
    text << now;
    EXPECT_EQ(text.str(), "2024-01-01T00:00:00.000000000Z(24:00:00:00)");

    clock->advance(kerrow::timedelta::seconds(3));
    EXPECT_EQ(engine->time().system(), start_time() + kerrow::timedelta::seconds(3));
}

TEST_F(engine_clock, registered_clocks_are_read_at_every_moment) {
    // The reader captures this variable by reference, so the change to 250 shows that a new moment
    // calls the reader again and does not reuse the 100.
    std::uint32_t frames = 100;
    seq.register_framepulse("card", [&] { return location(frames, 50.0); });
    auto card = seq.get_framepulse("card")();
    ASSERT_TRUE(card);
    frames = 250;
    moment now = engine->time();
    ASSERT_EQ(now.all_timecodes().map()->size(), 2u);
    EXPECT_EQ(now.timecode(card->first)->get_position(), 250u);
}

TEST_F(engine_clock, registering_a_name_again_draws_a_new_id_and_replaces_the_reader) {
    seq.register_framepulse("card", [] { return location(1, 25.0); });
    auto first = seq.get_framepulse("card")();
    seq.register_framepulse("card", [] { return location(2, 25.0); });
    auto second = seq.get_framepulse("card")();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->first, second->first);
    EXPECT_EQ(second->second.get_position(), 2u);
    // The internal clock and one "card" make two; a leftover reading under the first id would make
    // three.
    EXPECT_EQ(engine->time().all_timecodes().map()->size(), 2u);
}

TEST_F(engine_clock, framepulse_reader_follows_registration) {
    // The function may be fetched before its clock exists. It answers with nothing until the name
    // is registered and again after it is removed.
    auto reader = seq.get_framepulse("virtual");
    EXPECT_FALSE(reader());
    seq.register_framepulse("virtual", [] { return location(42, 25.0); });
    ASSERT_TRUE(reader());
    EXPECT_EQ(reader()->second.get_position(), 42u);
    seq.unregister_framepulse("virtual");
    EXPECT_FALSE(reader());
    seq.unregister_framepulse("never registered");
}

TEST_F(engine_clock, reader_keeps_the_clock_manager_alive) {
    auto reader = seq.get_framepulse(sequencer::internal_framepulse_name);
    // The handle and the fixture's pointer both own the engine, so both must go before it is
    // destroyed. The reader can still be called afterwards because it holds the clock manager
    // itself.
    seq = sequencer();
    engine.reset();
    // The engine took its internal clock away as it went.
    EXPECT_FALSE(reader());
}

TEST(timecode_clock_manager, reading_while_clocks_come_and_go) {
    // Plug-ins register on the engine thread while other threads read the
    // engine clock.
    auto clocks = std::make_shared<timecode_clock_manager>();
    system_timer_with_timecodes timer(kerrow::get_system_timer(), clocks);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            moment m = timer.now();
            // At most 20 clocks are registered at a time, so 40 is a loose bound; the point is to
            // walk into the map while it changes.
            if (m.all_timecodes().map()->size() <= 40) ++reads;
        }
    });
    for (int round = 0; round < 200; ++round) {
        // Each reader takes i by value because it outlives the loop step that made it.
        for (int i = 0; i < 20; ++i)
            clocks->register_clock("clock " + std::to_string(i), [i] { return location(i, 25.0); });
        for (int i = 0; i < 20; ++i) clocks->unregister_clock("clock " + std::to_string(i));
    }
    // The reader thread loops until it sees this flag, so it must be set before the join.
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(clocks->get_all_clocks().empty());
}

TEST(timecode_clock_manager, copies_hold_the_same_readers) {
    timecode_clock_manager a;
    a.register_clock("x", [] { return location(5, 25.0); });
    // The copy has its own table of names, so removing "x" from the first manager does not reach
    // it.
    timecode_clock_manager b = a;
    a.unregister_clock("x");
    EXPECT_FALSE(a.get_clock("x"));
    ASSERT_TRUE(b.get_clock("x"));
    EXPECT_EQ(b.get_clock("x")->second.get_position(), 5u);
}

TEST(standard_synchronizer, target_already_passed_takes_one_reading) {
    kerrow::manual_clock timer;
    standard_synchronizer sync;
    // The result is the number of times the timer was read. A target equal to the present time
    // counts as reached.
    EXPECT_EQ(sync.wait_until(timer, timer.now()), 1);
    EXPECT_EQ(sync.wait_until(timer, timer.now() - kerrow::timedelta::seconds(1)), 1);
}

TEST(standard_synchronizer, spins_until_the_timer_reaches_the_target) {
    kerrow::manual_clock timer;
    standard_synchronizer sync;
    kerrow::time target = timer.now() + kerrow::timedelta::milliseconds(5);
    // A manual clock stands still by itself, so another thread has to move it or the wait would
    // not end.
    std::thread mover([&] { timer.advance(kerrow::timedelta::milliseconds(5)); });
    int readings = sync.wait_until(timer, target);
    mover.join();
    // If the mover is done before the wait begins, one reading is enough; otherwise the count
    // depends on how the threads are scheduled.
    EXPECT_GE(readings, 1);
    EXPECT_GE(timer.now(), target);
}

} // namespace
} // namespace tollary::schedule::testing
