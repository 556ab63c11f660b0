// The avpcl handler in a real engine over the simulated card: the port
// setting, the preferred register, samples reaching the children, two
// handlers on one card and a handler destroyed with tasks queued.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "avpcl_boards/simulator.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "timecode_reader/timecode_reader.hpp"

namespace tollary::plugin {
namespace {

using schedule::testing::plugin_test_host;
using avpcl::simulated_card;
using avpcl::simulator;

// The empty `show` is where `add_reader` later puts its elements.
std::string document(std::string const& handlers) {
    return "<entry><scheduler>" + handlers + "</scheduler><show/></entry>";
}

// The port goes in as plain text, so bad numbers and an empty setting reach the handler's own
// parsing.
std::string entry(std::string const& name, std::string const& port) {
    return R"(<handler type="avpcl" name=")" + name + R"("><port>)" + port + "</port></handler>";
}

// The simulator is one instance shared by all tests of the process, so each test clears it before
// and after. The host is optional because some tests build several in a row or destroy one early.
struct avpcl_fixture : ::testing::Test {
    simulator& sim = simulator::instance();
    std::optional<plugin_test_host> host;

    void SetUp() override { sim.clear(); }
    void TearDown() override {
        // The host goes first, since its handlers hold the card and a callback on it; only then
        // are the simulated cards removed.
        host.reset();
        sim.clear();
    }
    void add_card(int port_id, std::uint32_t board = 0) {
        simulated_card c;
        c.port_id = port_id;
        c.board_type = board;
        c.interval_ms = 0;
        sim.add_card(c);
    }
    void start(std::string const& handlers) {
        host.reset();
        host.emplace(document(handlers), std::vector<std::string>{"avpcl", "testplug"});
        host->start();
        host->run_until_idle();
    }
    // Has to come before the interrupts: the element is planned for the current moment and run, so
    // that its children are waiting for timecode when the samples arrive.
    trevo::node add_reader(std::string const& xml) {
        trevo::node element = host->insert("/show", xml);
        host->with_document([&](trevo::node) {
            schedule::item(host->engine(), element, host->at(host->now())).schedule();
            return 0;
        });
        host->run_until_idle();
        return element;
    }
    // Interrupts of one register, delivered and their tasks run.
    void interrupts(int port_id, std::uint32_t flags, std::vector<std::uint32_t> const& words) {
        // `flags` arrives as the register code and `w` as the timecode, two decimal digits to a
        // byte: 0x10000203 is 10:00:02:03.
        for (std::uint32_t w : words) sim.queue_interrupt(port_id, {flags, w, 0});
        // Delivery takes place on another thread and only queues engine tasks. Settling before it
        // has finished could miss tasks that are not queued yet. A failed assertion leaves this
        // helper only, and the calling test goes on.
        ASSERT_TRUE(sim.wait_delivered());
        host->settle();
    }
    // A child that has not run has an empty `run`, which `std::stoi` would reject with an
    // exception.
    int runs(std::string const& path) {
        std::string const v = host->attribute(path, "run");
        return v.empty() ? 0 : std::stoi(v);
    }
};

struct port_case {
    char const* port;
    char const* message; // on std::cerr, no card being there
};

TEST_F(avpcl_fixture, the_port_setting) {
    // The message shows the port id after mapping: 10 is the last number moved up to the first bus
    // (0x100a), and 11 passes unchanged as 0xb. -1 is huge when compared as unsigned, so it passes
    // too. 99999999999 does not fit into 32 bits and counts as a bad identifier.
    std::vector<port_case> const cases = {
        {"0", "\n[0x1000]: pcl hardware not found\n"},
        {"10", "\n[0x100a]: pcl hardware not found\n"},
        {"11", "\n[0xb]: pcl hardware not found\n"},
        {"4096", "\n[0x1000]: pcl hardware not found\n"},
        {"-1", "\n[0xffffffff]: pcl hardware not found\n"},
        {"+3", "\n[0x1003]: pcl hardware not found\n"},
        {"abc", "\nERR:  avpcl: Bad port identifier 'abc'\n"},
        {"1x", "\nERR:  avpcl: Bad port identifier '1x'\n"},
        {"99999999999", "\nERR:  avpcl: Bad port identifier '99999999999'\n"},
        {"", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.port);
        start(entry("avpcl", c.port));
        EXPECT_EQ(host->std_err(), c.message);
    }
    start("");
    EXPECT_EQ(host->text("/scheduler/avpcl/port"), "") << "made empty: no card";
    EXPECT_TRUE(host->exists("/scheduler/avpcl/port"));
    EXPECT_EQ(host->std_err(), "");
}

TEST_F(avpcl_fixture, card_samples_run_children_at_their_begin) {
    add_card(0x1000);
    start(entry("avpcl", "0"));
    EXPECT_TRUE(sim.is_open(0x1000));
    add_reader(R"(<avpcl name="r"><testplug name="a" begin="10:00:00:03"/></avpcl>)");
    // Frames 0 to 2, one short of the child's begin at frame 3. The next interrupt brings exactly
    // that frame.
    interrupts(0x1000, 1, {0x10000000, 0x10000001, 0x10000002});
    EXPECT_EQ(runs("/show/r/a"), 0);
    interrupts(0x1000, 1, {0x10000003});
    EXPECT_TRUE(host->settle_until([&] { return runs("/show/r/a") == 1; }));
    EXPECT_NE(host->std_log().find("AV-PCL is using time code register: 'MIXED' as preferred timecode signal.\n"),
              std::string::npos)
        << host->std_log();
}

TEST_F(avpcl_fixture, the_preferred_register_only_goes_up) {
    add_card(0x1000, 68);
    start(entry("avpcl", "0"));
    add_reader(R"(<avpcl name="r"><testplug name="mixed" begin="10:00:01:00"/>)"
               R"(<testplug name="vitc" begin="10:00:02:00"/></avpcl>)");
    interrupts(0x1000, 1, {0x10000000, 0x10000001});
    interrupts(0x1000, 512, {0x10000100, 0x10000101}); // VITC: a leap, accepted
    // Register 1 is below 512 by now. Had these words been taken, 0x10000200, which is
    // 10:00:02:00, would have started `vitc`.
    interrupts(0x1000, 1, {0x10000102, 0x10000200});    // mixed: dropped now
    EXPECT_EQ(runs("/show/r/vitc"), 0);
    interrupts(0x1000, 256, {0x10000200}); // LTC is below VITC: dropped too
    EXPECT_EQ(runs("/show/r/vitc"), 0);
    // The same word as in the two dropped attempts, now from the preferred register: the run shows
    // that the register made the difference and not the timecode.
    interrupts(0x1000, 512, {0x10000200});
    EXPECT_EQ(runs("/show/r/vitc"), 1);
    std::string const log = host->std_log();
    EXPECT_NE(log.find("register: 'MIXED' as preferred"), std::string::npos) << log;
    EXPECT_NE(log.find("register: 'ATC VITC' as preferred"), std::string::npos) << log;
    // A register that never became the preferred one is not announced.
    EXPECT_EQ(log.find("'ATC LTC'"), std::string::npos) << log;
}

TEST_F(avpcl_fixture, two_handlers_share_one_card_each_with_its_own_callback) {
    add_card(0x1000);
    start(entry("avpcl", "0") + entry("second", "0"));
    // Looks up the second handler before the opens are counted; the actor it returns is not
    // needed.
    host->with_document([&](trevo::node) {
        (void)host->engine().find_actor("avpcl", "second");
        return 0;
    });
    EXPECT_EQ(sim.opens(0x1000), 1);
    add_reader(R"(<avpcl name="r"><testplug name="a" begin="10:00:00:02"/></avpcl>)");
    // `instance` picks the handler entry by its name, so this reader listens to the second
    // handler's stream.
    add_reader(R"(<avpcl name="q" instance="second"><testplug name="b" begin="10:00:00:02"/></avpcl>)");
    interrupts(0x1000, 1, {0x10000000, 0x10000001, 0x10000002});
    EXPECT_EQ(runs("/show/r/a"), 1);
    EXPECT_EQ(runs("/show/q/b"), 1);
    // The first and the last place of the text are the same, so the opening is not logged twice.
    EXPECT_EQ(host->std_log().find("AV-PCL card open"), host->std_log().rfind("AV-PCL card open"));
}

TEST_F(avpcl_fixture, a_handler_destroyed_with_tasks_queued_drops_them) {
    add_card(0x1000);
    start(entry("avpcl", "0"));
    // Nothing settles the engine after these, so the callback has queued its tasks but the host is
    // destroyed before the test lets them run.
    for (std::uint32_t f = 0; f < 20; ++f) sim.queue_interrupt(0x1000, {1, 0x10000000 + f, 0});
    ASSERT_TRUE(sim.wait_delivered());
    host.reset(); // tasks still queued: the stream is gone when they would run
    // The handler held the only reader on this card, so its end also closes the card.
    EXPECT_FALSE(sim.is_open(0x1000));
}

} // namespace
} // namespace tollary::plugin
