// The card library over the simulator: one reader per port, the open and
// initialisation steps and their failures, which interrupts count, the
// tuple of a register read, callbacks and closing while interrupts run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avpcl_boards/simulator.hpp"
#include "avpcl_boards/timecode_reader.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/testing/temp_dir.hpp"

namespace tollary::plugin::avpcl {
namespace {

using kerrow::testing::scoped_capture;
using namespace std::chrono_literals;

// A gate the interrupt thread waits at inside a callback.
struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    // Called on the interrupt thread. It waits with a predicate, so a release that came first is
    // not missed. The gate stays open once released, and later calls pass straight through.
    void enter_and_wait() {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    bool wait_entered() {
        std::unique_lock lock(m);
        // The limit makes a lost interrupt fail the test instead of hanging it.
        return cv.wait_for(lock, 20s, [this] { return entered; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

// Captures std::clog and std::cerr, where the reader writes its messages, and clears the shared
// simulator before and after each test so that no card carries over.
struct boards : ::testing::Test {
    scoped_capture log{std::clog};
    scoped_capture err{std::cerr};
    simulator& sim = simulator::instance();

    void SetUp() override { sim.clear(); }
    void TearDown() override { sim.clear(); }

    simulated_card card_at(int port, std::uint32_t board = 0) {
        simulated_card c;
        c.port_id = port;
        c.board_type = board;
        c.interval_ms = 0;
        return c;
    }
};

// create hands back the same shared reader while one lives, so the driver opens the card once.
// Leaving the inner block drops both pointers, which destroys the reader and closes the card
// before the checks that follow.
TEST_F(boards, two_creates_of_a_port_share_one_reader_and_one_card) {
    sim.add_card(card_at(0x1000));
    {
        auto a = timecode_reader::create(0x1000);
        auto b = timecode_reader::create(0x1000);
        EXPECT_EQ(a, b);
        EXPECT_EQ(sim.opens(0x1000), 1);
        EXPECT_EQ(a->name(), "[0x1000]");
        EXPECT_EQ(sim.mask(0x1000), 0x0001u);
    }
    EXPECT_FALSE(sim.is_open(0x1000));
    EXPECT_EQ(log.text(), "\n[0x1000]: AV-PCL card open\n"
                          "[0x1000]: Initialize complete. Interrupt processing started\n"
                          "[0x1000]: AV-PCL card closed\n");
    auto again = timecode_reader::create(0x1000);
    EXPECT_EQ(sim.opens(0x1000), 2) << "opened afresh after the last reader went";
}

// With no card in the simulator, open fails with -2. The first message comes from the table in
// error_text; once the simulator has its own text for -2, that one is used instead. Port 11 shows
// that the name is in hex.
TEST_F(boards, a_missing_card_is_a_driver_error) {
    try {
        (void)timecode_reader::create(0x1000);
        FAIL() << "no error";
    } catch (driver_error const& e) {
        EXPECT_STREQ(e.what(), "[0x1000]: pcl hardware not found");
    }
    sim.set_error_text(-2, "no card in slot");
    EXPECT_THROW(
        {
            try {
                (void)timecode_reader::create(11);
            } catch (driver_error const& e) {
                EXPECT_STREQ(e.what(), "[0xb]: no card in slot");
                // Rethrown for EXPECT_THROW, which also catches the case that create does not
                // throw at all.
                throw;
            }
        },
        driver_error);
    EXPECT_EQ(sim.open_cards(), 0);
}

// Version 5.11 is 5 * 256 + 11 = 1291, one below the 0x050C = 1292 that initialise asks for. It
// returns before it touches the mask or the handler, so the caller gets a reader, but the queued
// interrupt brings it no timecode.
TEST_F(boards, an_old_library_version_leaves_the_card_without_interrupts) {
    simulated_card c = card_at(0x1000);
    c.version = 5 * 256 + 11;
    sim.add_card(c);
    auto r = timecode_reader::create(0x1000);
    EXPECT_EQ(err.text(), "WARN: avpcl: [0x1000]:   Version of DLL is 5.11, but has to be 5.12 or higher.\n");
    EXPECT_EQ(sim.mask(0x1000), 0u);
    sim.queue_interrupt(0x1000, {1, 0x10000000, 0});
    EXPECT_THROW((void)r->get_current_timecode(), not_started);
    try {
        (void)r->get_current_timecode();
    } catch (not_started const& e) {
        EXPECT_STREQ(e.what(), "Did not receive any timecode yet");
    }
}

struct interrupt_case {
    char const* what;
    std::uint32_t board;
    simulated_interrupt interrupt;
    bool counts;
    // The register passed to the callback. -1 is the start value of seen, so it stands for a
    // callback that was not called.
    int register_code;
};

// Each case runs on a fresh card and checks both results of on_interrupt: the register given to
// the callback and the stored timecode. An interrupt that does not count must leave both
// untouched.
TEST_F(boards, which_interrupts_are_read) {
    // 257 is 256 + 1; register_of compares the whole value and so rejects it. The last case has
    // accepted flags, and only its third field makes the handler drop it.
    std::vector<interrupt_case> const cases = {
        {"mixed", 0, {1, 0x10000000, 0}, true, 0},
        {"ancillary LTC", 68, {256, 0x10000001, 0}, true, 17},
        {"ancillary VITC", 120, {512, 0x10000002, 0}, true, 18},
        {"flags 2048 on an ATC card", 68, {2048, 0x10000003, 0}, false, -1},
        {"two flags at once", 68, {257, 0x10000004, 0}, false, -1},
        {"a third field of 1", 0, {1, 0x10000005, 1}, false, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        sim.clear();
        sim.add_card(card_at(0x1000, c.board));
        auto r = timecode_reader::create(0x1000);
        std::atomic<int> seen{-1};
        auto handle = r->add_callback([&](timecode_tuple const&, int reg) { seen = reg; });
        sim.queue_interrupt(0x1000, c.interrupt);
        ASSERT_TRUE(sim.wait_delivered());
        EXPECT_EQ(seen.load(), c.register_code);
        if (c.counts)
            EXPECT_EQ(r->get_current_timecode(), timecode_tuple(c.interrupt.word, 25, false));
        else
            EXPECT_THROW((void)r->get_current_timecode(), not_started);
    }
    // The log is not cleared between the cases, so this finds the message of any ATC board among
    // them.
    EXPECT_NE(log.text().find("[0x1000]: Detected support for Ancillary Timecodes (ATC).\n"), std::string::npos);
}

struct rate_case {
    std::uint32_t rate_code;
    bool drop;
    int rate;
};

// The rate code goes through frame_rate_of, while the drop flag is carried on its own: 176 with
// drop gives 30 and true, and the unknown 99 gives rate 0 but keeps its drop flag.
TEST_F(boards, the_tuple_of_a_register_read) {
    std::vector<rate_case> const cases = {
        {36, false, 24}, {37, false, 25}, {48, false, 30}, {176, true, 30}, {0, false, 0}, {99, true, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rate_code);
        sim.clear();
        simulated_card card = card_at(0x1000);
        card.rate_code = c.rate_code;
        card.drop_frame = c.drop;
        sim.add_card(card);
        auto r = timecode_reader::create(0x1000);
        sim.queue_interrupt(0x1000, {1, 0x10203012, 0});
        ASSERT_TRUE(sim.wait_delivered());
        EXPECT_EQ(r->get_current_timecode(), timecode_tuple(0x10203012, c.rate, c.drop));
    }
}

TEST_F(boards, the_mask_of_an_atc_card) {
    sim.add_card(card_at(0x1000, 104));
    auto r = timecode_reader::create(0x1000);
    EXPECT_EQ(sim.mask(0x1000), 0x7B01u);
}

struct failing_case {
    char const* operation;
    char const* message; // on std::cerr
    bool complete;       // the initialisation still completes
};

// One driver operation fails per case. The first four end initialise early, so "Initialize
// complete" is missing; priority and vitc come after interrupts are enabled and only warn. create
// returns a reader each time. The mask operation has its own test below.
TEST_F(boards, failing_steps_are_reported) {
    std::vector<failing_case> const cases = {
        {"version", "WARN: avpcl: [0x1000]: get version info: error in device driver while ioctl", false},
        {"board", "WARN: avpcl: [0x1000]: get special version special: error in device driver while ioctl", false},
        {"reset", "WARN: avpcl: [0x1000]: reset: error in device driver while ioctl", false},
        {"handler", "WARN: avpcl: [0x1000]: set interrupt handler: error in device driver while ioctl", false},
        {"priority", "WARN: avpcl: [0x1000]: set priority: error in device driver while ioctl", true},
        {"vitc", "WARN: avpcl: [0x1000]: vitc setup: error in device driver while ioctl", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.operation);
        sim.clear();
        log.clear();
        // Captured text builds up, so without this a message from an earlier case could satisfy
        // the check of a later one.
        err.clear();
        simulated_card card = card_at(0x1000);
        card.failing.insert(c.operation);
        sim.add_card(card);
        auto r = timecode_reader::create(0x1000);
        EXPECT_NE(err.text().find(c.message), std::string::npos) << err.text();
        EXPECT_EQ(log.text().find("Initialize complete") != std::string::npos, c.complete);
        EXPECT_TRUE(sim.is_open(0x1000)) << "the card stays open";
    }
}

// initialise and release both set the mask, so one failing operation gives two warnings. In the
// second half only close fails, with -4, which error_text turns into "invalid handle".
TEST_F(boards, a_failed_mask_clear_and_close_are_reported) {
    simulated_card card = card_at(0x1000);
    card.failing = {"mask"};
    sim.add_card(card);
    timecode_reader::create(0x1000).reset();
    EXPECT_NE(err.text().find("WARN: avpcl: [0x1000]: clear interrupt: error in device driver while ioctl"),
              std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find("WARN: avpcl: [0x1000]: clear interrupt on destruct: error"), std::string::npos);
    sim.clear();
    err.clear();
    card.failing = {"close"};
    card.failure_code = -4;
    sim.add_card(card);
    timecode_reader::create(0x1000).reset();
    EXPECT_NE(err.text().find("WARN: avpcl: While closing: invalid handle\n"), std::string::npos) << err.text();
    EXPECT_FALSE(sim.is_open(0x1000));
}

// on_interrupt returns on the failed read before it stores anything or sets started, so the reader
// still throws not_started although the interrupt was delivered.
TEST_F(boards, a_register_read_failure_drops_the_interrupt) {
    simulated_card card = card_at(0x1000);
    card.failing = {"register"};
    card.failure_code = -8;
    sim.add_card(card);
    auto r = timecode_reader::create(0x1000);
    sim.queue_interrupt(0x1000, {1, 0x10000000, 0});
    ASSERT_TRUE(sim.wait_delivered());
    EXPECT_NE(err.text().find("ERR: avpcl interrupt get register: [0x1000]: invalid register number\n"),
              std::string::npos)
        << err.text();
    EXPECT_THROW((void)r->get_current_timecode(), not_started);
}

// A callback stays until the last copy of its handle goes. Word 1 gives a1 and b1; first.reset()
// leaves copy, so word 2 still gives a2 and b2; after copy.reset() word 3 gives just b3.
TEST_F(boards, callbacks_in_registration_order_until_released) {
    sim.add_card(card_at(0x1000));
    auto r = timecode_reader::create(0x1000);
    std::mutex m;
    std::vector<std::string> calls;
    auto first = r->add_callback([&](timecode_tuple const& t, int) {
        std::lock_guard lock(m);
        calls.push_back("a" + std::to_string(std::get<0>(t)));
    });
    auto second = r->add_callback([&](timecode_tuple const& t, int) {
        std::lock_guard lock(m);
        calls.push_back("b" + std::to_string(std::get<0>(t)));
    });
    auto copy = first;
    sim.queue_interrupt(0x1000, {1, 1, 0});
    ASSERT_TRUE(sim.wait_delivered());
    first.reset();
    sim.queue_interrupt(0x1000, {1, 2, 0});
    ASSERT_TRUE(sim.wait_delivered());
    copy.reset();
    sim.queue_interrupt(0x1000, {1, 3, 0});
    ASSERT_TRUE(sim.wait_delivered());
    std::lock_guard lock(m);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a2", "b2", "b3"}));
}

// on_interrupt holds callback_mutex while callbacks run, so the handle's deleter, on its own
// thread, blocks until the gate opens. After that the entry is gone and the second interrupt finds
// nothing to call.
TEST_F(boards, a_callback_released_during_an_interrupt_waits_and_is_not_called_again) {
    sim.add_card(card_at(0x1000));
    auto r = timecode_reader::create(0x1000);
    gate g;
    std::atomic<int> calls{0};
    auto handle = r->add_callback([&](timecode_tuple const&, int) {
        // Only the first call waits; a wrong second call would raise the count to 2 instead of
        // blocking.
        if (++calls == 1) g.enter_and_wait();
    });
    sim.queue_interrupt(0x1000, {1, 1, 0});
    ASSERT_TRUE(g.wait_entered());
    auto released = std::async(std::launch::async, [&] { handle.reset(); });
    EXPECT_EQ(released.wait_for(50ms), std::future_status::timeout) << "the removal waits for the callback lock";
    g.release();
    released.get();
    sim.queue_interrupt(0x1000, {1, 2, 0});
    ASSERT_TRUE(sim.wait_delivered());
    EXPECT_EQ(calls.load(), 1);
}

// The handler has raised in_flight, so release unregisters the card and then waits. The driver's
// close follows only after the gate has let the callback return, which is why the card still
// counts as open before that.
TEST_F(boards, the_last_reader_closed_during_an_interrupt_waits_for_it) {
    sim.add_card(card_at(0x1000));
    auto r = timecode_reader::create(0x1000);
    gate g;
    auto handle = r->add_callback([&](timecode_tuple const&, int) { g.enter_and_wait(); });
    sim.queue_interrupt(0x1000, {1, 1, 0});
    ASSERT_TRUE(g.wait_entered());
    auto closed = std::async(std::launch::async, [&] { r.reset(); });
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout) << "the close waits for the handling";
    EXPECT_TRUE(sim.is_open(0x1000));
    g.release();
    closed.get();
    // The handle outlives the reader here; its deleter reaches the card only through a weak
    // pointer.
    handle.reset();
    EXPECT_FALSE(sim.is_open(0x1000));
}

// Each round opens the card, adds and releases callbacks between interrupts, and closes it again.
// What counts is that no round hangs and the card ends up closed; the number of calls depends on
// timing and is not checked.
TEST_F(boards, closing_while_interrupts_run_and_callbacks_come_and_go) {
    simulated_card card = card_at(0x1000);
    card.clock = true;
    sim.add_card(card);
    for (int round = 0; round < 20; ++round) {
        auto r = timecode_reader::create(0x1000);
        std::atomic<int> calls{0};
        std::vector<std::shared_ptr<void>> handles;
        for (int k = 0; k < 5; ++k) {
            handles.push_back(r->add_callback([&](timecode_tuple const&, int) { ++calls; }));
            sim.queue_interrupt(0x1000, {1, static_cast<std::uint32_t>(k), 0});
            // An odd k drops the oldest handle: after k = 1 callback 1 is left, after k = 3
            // callbacks 2 and 3, and at the end 2, 3 and 4.
            if (k % 2) handles.erase(handles.begin());
        }
        sim.wait_delivered();
        // Each release waits for callbacks running on the card, so none of them uses calls after
        // this line.
        handles.clear();
        r.reset();
        EXPECT_FALSE(sim.is_open(0x1000));
    }
}

// Runs without the boards fixture and so clears the simulator itself; a driver text left by
// another test would hide the table. -17, 2 and 0 are not in the table and give the generic text
// with the number.
TEST(error_text, the_librarys_own_texts) {
    std::vector<std::pair<int, char const*>> const cases = {
        {1, "no new data received"},
        {-1, "invalid port id"},
        {-2, "pcl hardware not found"},
        {-3, "no free handle found"},
        {-4, "invalid handle"},
        {-5, "handle not opened by pclOpen()"},
        {-6, "null pointer assignment"},
        {-7, "timeout while waiting for pcl ready"},
        {-8, "invalid register number"},
        {-9, "invalid transmit bank number"},
        {-10, "parameter out of range"},
        {-11, "can't initialize library"},
        {-12, "error in device driver while ioctl"},
        {-13, "version of dll and sys different"},
        {-14, "function not supported"},
        {-15, "unknown command"},
        {-16, "can't open WinDriver lib"},
        {-17, "PCL error code: -17"},
        {2, "PCL error code: 2"},
        {0, "PCL error code: 0"},
    };
    simulator::instance().clear();
    for (auto const& [code, text] : cases) EXPECT_EQ(error_text(code), text) << code;
    simulator::instance().set_error_text(-12, "");
    EXPECT_EQ(error_text(-12), "error in device driver while ioctl") << "an empty driver text is not used";
    simulator::instance().set_error_text(-12, "driver says no");
    EXPECT_EQ(error_text(-12), "driver says no");
    simulator::instance().clear();
}

// The good lines take effect although load_file returns false because of the two bad ones. Board
// 68 makes the card an ATC card, rate code 176 with drop=yes gives 30 and true, and port 4096 is
// 0x1000 in decimal.
TEST_F(boards, the_simulator_file) {
    kerrow::testing::temp_dir dir{"avpcl-sim"};
    std::string const file = (dir / "cards.txt").string();
    std::ofstream(file) << "# a card and four frames\n"
                           "card port=4096 version=5.12 board=68 rate=176 drop=yes interval_ms=0\n"
                           "words port=4096 flags=1 from=10000028 count=4\n"
                           "interrupt port=4096 flags=512 word=23595929\n"
                           "card port=abc\n"
                           "bogus port=1\n";
    EXPECT_FALSE(sim.load_file(file));
    EXPECT_NE(err.text().find(":5: bad line ignored"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find(":6: bad line ignored"), std::string::npos);
    auto r = timecode_reader::create(4096);
    sim.queue_interrupt(4096, {1, 0, 1}); // ignored (third field), but after the file's
    ASSERT_TRUE(sim.wait_delivered());
    EXPECT_EQ(r->get_current_timecode(), timecode_tuple(0x23595929, 30, true)) << "the last one, read from VITC";
}

} // namespace
} // namespace tollary::plugin::avpcl

#include <sstream>

#include "avpcl_boards/preferred_register.hpp"

namespace tollary::plugin::avpcl {
namespace {

// A code is taken when it is at least as high as the current one: 0, 0 and 5 pass, the next 0 is
// refused, 17 and 18 pass, 17 is refused and 18 passes again.
TEST(preferred_register, rises_with_each_higher_register_and_drops_lower_ones) {
    struct step {
        int code;
        bool taken;
        char const* line;
    };
    std::vector<step> const steps = {
        {0, true, "AV-PCL is using time code register: 'MIXED' as preferred timecode signal.\n"},
        {0, true, ""},
        {5, true, "AV-PCL is using time code register: 'Unknown' as preferred timecode signal.\n"},
        {0, false, ""},
        {17, true, "AV-PCL is using time code register: 'ATC LTC' as preferred timecode signal.\n"},
        {18, true, "AV-PCL is using time code register: 'ATC VITC' as preferred timecode signal.\n"},
        {17, false, ""},
        {18, true, ""},
    };
    preferred_register p;
    for (auto const& s : steps) {
        std::ostringstream log;
        EXPECT_EQ(p.offer(s.code, log), s.taken) << s.code;
        EXPECT_EQ(log.str(), s.line) << s.code;
    }
    EXPECT_EQ(p.code(), 18);
}

} // namespace
} // namespace tollary::plugin::avpcl

#include "avpcl_boards/clock_location.hpp"

namespace tollary::plugin::avpcl {
namespace {

struct location_case {
    std::uint32_t word;
    int rate;
    bool drop;
    char const* ndf;      // the location's non-drop-frame text, "" when it is the zero fallback
    double frequency;
};

// Each hex digit of the word is one decimal digit of the timecode, so 0x10203012 reads
// 10:20:30:12. A rate of 0, or a word that is no timecode such as 0xFFFFFFFF, falls back to zero
// at 25 frames per second. Drop-frame 30 becomes 30 / 1.001, about 29.97.
TEST(location_of, words_and_rates) {
    std::vector<location_case> const cases = {
        {0x10203012, 25, false, "10:20:30:12", 25.0},
        {0x10203012, 24, false, "10:20:30:12", 24.0},
        {0x10203012, 30, false, "10:20:30:12", 30.0},
        {0x10203012, 30, true, "", 30 / 1.001}, // the drop-frame text is checked below
        {0x10203012, 0, false, "00:00:00:00", 25.0},
        {0x10203012, 0, true, "00:00:00:00", 25.0},
        {0xFFFFFFFF, 25, false, "00:00:00:00", 25.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        timecode::location const l = location_of(timecode_tuple(c.word, c.rate, c.drop), nullptr);
        EXPECT_DOUBLE_EQ(l.get_frequency(), c.frequency);
        if (*c.ndf) EXPECT_EQ(l.ndf_timecode(), c.ndf);
    }
    EXPECT_EQ(location_of(timecode_tuple(0x10203012, 30, true), nullptr).df_timecode(), "10:20:30;12");
}

// The last digit of 0x0000000A is A, which no decimal frame number can contain. The message shows
// the word with all eight hex digits.
TEST(location_of, a_bad_word_is_logged_at_level_20) {
    auto target = std::make_shared<kerrow::memory_log_target>();
    auto logger = std::make_shared<kerrow::line_logger>("clock");
    logger->set_log_target(target);
    (void)location_of(timecode_tuple(0x0000000A, 0, false), logger);
    logger->flush();
    EXPECT_NE(target->text().find("Bad value for timecode: 0x0000000a\n"), std::string::npos) << target->text();
}

// Codes are matched exactly: 176 gives 30, but its neighbour 177 is unknown and gives 0.
TEST(frame_rate_of, rate_codes) {
    EXPECT_EQ(frame_rate_of(36), 24);
    EXPECT_EQ(frame_rate_of(37), 25);
    EXPECT_EQ(frame_rate_of(48), 30);
    EXPECT_EQ(frame_rate_of(176), 30);
    EXPECT_EQ(frame_rate_of(0), 0);
    EXPECT_EQ(frame_rate_of(177), 0);
}

} // namespace
} // namespace tollary::plugin::avpcl
