// framepulse in a real engine over the simulated card: the clock named
// after its entry, removed with it, the port it opens (shared with avpcl),
// what the clock reads before and after timecode, and the timecode filter
// showing an item's moment on it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "avpcl_boards/simulator.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using avpcl::simulated_card;
using avpcl::simulator;
using schedule::testing::plugin_test_host;

// The simulator is one instance for the whole process, so cards outlive a test unless they are
// cleared. The host is optional so that a test can start several engines in turn.
struct framepulse_fixture : ::testing::Test {
    simulator& sim = simulator::instance();
    std::optional<plugin_test_host> host;

    void SetUp() override { sim.clear(); }
    void TearDown() override {
        // The engine goes first, so that its actors let go of their cards before the simulator is
        // emptied.
        host.reset();
        sim.clear();
    }
    // Cards must be added before start, because the actor opens its card when it is built and
    // registers no clock if that fails.
    void add_card(int port_id, std::uint32_t rate_code = 37, bool drop = false) {
        simulated_card c;
        c.port_id = port_id;
        c.rate_code = rate_code;
        c.drop_frame = drop;
        c.interval_ms = 0;
        sim.add_card(c);
    }
    // Puts the handlers under /scheduler and adds an empty /show for items. The log level has to
    // let the plug-in's lines at level 20 through, since several tests look for them.
    void start(std::string const& handlers, std::vector<std::string> plugins = {"framepulse"}) {
        // The old engine is ended before the next one is built, so two never hold the cards at
        // once.
        host.reset();
        host.emplace("<entry><scheduler><log_level>50</log_level>" + handlers + "</scheduler><show/></entry>",
                     plugins);
        host->start();
        host->run_until_idle();
    }
    static std::string entry(std::string const& name, std::string const& port) {
        return R"(<handler type="framepulse" name=")" + name + R"("><avpcl_port>)" + port + "</avpcl_port></handler>";
    }
    // The clock's present reading, or "" when there is no such clock.
    std::string reading(std::string const& name) {
        return host->with_document([&](trevo::node) -> std::string {
            // The function fetched for an unknown name can still be called; it gives an empty
            // result. That is how "no clock" differs from a clock without timecode, which reads
            // 00:00:00:00.
            auto const r = host->engine().get_framepulse(name)();
            return r ? r->second.ndf_timecode() : std::string();
        });
    }
};

TEST_F(framepulse_fixture, a_clock_named_after_its_entry_and_removed_with_it) {
    add_card(0x1000);
    start(entry("studio", "0"));
    EXPECT_EQ(reading("studio"), "00:00:00:00") << "no timecode yet";
    // Each hex digit of the word is one decimal digit of the timecode: 0x10203012 reads as
    // 10:20:30:12.
    sim.queue_interrupt(0x1000, {1, 0x10203012, 0});
    // The reading below is only meaningful once the interrupt has been delivered.
    ASSERT_TRUE(sim.wait_delivered());
    EXPECT_EQ(reading("studio"), "10:20:30:12");
    host->with_document([&](trevo::node root) {
        trevo::node const e = trevo::treeutil::get_entry(root, "/scheduler/studio");
        e->parent()->remove_child(e);
        return 0;
    });
    // The removal takes effect as the engine works through it, so the checks wait until it is
    // idle.
    host->run_until_idle();
    EXPECT_EQ(reading("studio"), "");
    // The clock function shares ownership of the reader. The card can close only when the engine
    // has dropped that function too, not just the actor.
    EXPECT_FALSE(sim.is_open(0x1000)) << "the card closed with its last user";
}

TEST_F(framepulse_fixture, no_clock_without_a_usable_port) {
    struct bad_case {
        char const* port;
        char const* lines;
    };
    // The cases cover no port, text that is no number, a number with a trailing letter, one too
    // large for 32 bits, and a good number without a card: 3 + 0x1000 = 0x1003.
    std::vector<bad_case> const cases = {
        {"", "Cannot register clock: studio\n"},
        {"abc", "Bad format for avpcl_port. Expecting an integer"},
        {"1x", "Bad format for avpcl_port. Expecting an integer"},
        {"99999999999", "Bad format for avpcl_port. Expecting an integer"},
        {"3", "Error opening avpcl card: [0x1003]: pcl hardware not found\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.port);
        // A new host for each case also means a new log, so a line from an earlier case cannot
        // satisfy this one.
        start(entry("studio", c.port));
        EXPECT_TRUE(host->log_contains(c.lines)) << host->log();
        EXPECT_TRUE(host->log_contains("Cannot register clock: studio\n")) << host->log();
        EXPECT_EQ(reading("studio"), "");
    }
}

// framepulse adds 0x1000 to its port, so 11 opens 4096 + 11 = 4107. avpcl opens card 11 under that
// very number, but its port 0 is 0x1000, the card framepulse uses as well; hence a single open.
TEST_F(framepulse_fixture, port_0_shares_the_card_of_avpcl_port_0_and_11_opens_4107) {
    add_card(0x1000);
    add_card(4107);
    add_card(11);
    start(entry("studio", "0") + entry("eleven", "11") +
              R"(<handler type="avpcl" name="avpcl"><port>0</port></handler>)"
              R"(<handler type="avpcl" name="card11"><port>11</port></handler>)",
          {"framepulse", "avpcl"});
    host->with_document([&](trevo::node) {
        (void)host->engine().find_actor("avpcl", "card11");
        return 0;
    });
    EXPECT_EQ(sim.opens(0x1000), 1);
    EXPECT_TRUE(sim.is_open(4107));
    EXPECT_TRUE(sim.is_open(11));
    // No timecode was sent to this card, so any text at all shows that the clock exists.
    EXPECT_NE(reading("eleven"), "");
}

TEST_F(framepulse_fixture, drop_frame_at_30) {
    add_card(0x1000, 176, true);
    start(entry("studio", "0"));
    sim.queue_interrupt(0x1000, {1, 0x10203012, 0});
    ASSERT_TRUE(sim.wait_delivered());
    auto const r = host->with_document([&](trevo::node) { return host->engine().get_framepulse("studio")(); });
    ASSERT_TRUE(r);
    // A nominal 30 with the drop-frame flag means 30 / 1.001, about 29.97 frames a second, and the
    // text has a semicolon before the frames.
    EXPECT_DOUBLE_EQ(r->second.get_frequency(), 30 / 1.001);
    EXPECT_EQ(r->second.df_timecode(), "10:20:30;12");
}

TEST_F(framepulse_fixture, a_card_rate_of_0_reads_zero_at_25_and_says_so) {
    add_card(0x1000, 99);
    start(entry("studio", "0"));
    sim.queue_interrupt(0x1000, {1, 0x10203012, 0});
    ASSERT_TRUE(sim.wait_delivered());
    // The same word reads 10:20:30:12 on a card with a usable rate. Here the clock stays
    // registered but gives zero, and the log names the word it could not use.
    EXPECT_EQ(reading("studio"), "00:00:00:00");
    EXPECT_TRUE(host->log_contains("Bad value for timecode: 0x10203012\n")) << host->log();
}

TEST_F(framepulse_fixture, the_timecode_filter_shows_an_items_moment_on_the_card_clock) {
    add_card(0x1000);
    start(entry("LTC", "0"), {"framepulse", "timecode_sieve"});
    sim.queue_interrupt(0x1000, {1, 0x10000000, 0});
    ASSERT_TRUE(sim.wait_delivered());
    trevo::node const e = host->insert("/show", "<timecode>LTC</timecode>");
    std::string const text = host->with_document([&](trevo::node root) {
        schedule::moment m = host->engine().get_timer()->now();
        // The card stands at 10:00:00:00 and the item lies 2.2 seconds ahead. At 25 frames a
        // second the 0.2 seconds are 5 frames, which gives 10:00:02:05.
        m += kerrow::timedelta::from_seconds(2.2);
        return schedule::item(host->engine(), trevo::treeutil::get_entry(root, "show"), m).flatten(e);
    });
    EXPECT_EQ(text, "10:00:02:05");
}

} // namespace
} // namespace tollary::plugin
