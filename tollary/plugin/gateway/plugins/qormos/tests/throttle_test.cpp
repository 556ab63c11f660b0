// The throttle on an injected clock, and the version texts.

#include "qormos/throttle.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "gateway_test_support.hpp"

namespace {

namespace q = tollary::gateway::qormos;

// A clock that moves only when a test adds to now or the throttler sleeps, so the expected sleeps
// are exact and no real time passes.
struct fake_time {
    std::int64_t now = 1000000000;
    std::vector<std::int64_t> slept;
    q::message_throttler make(std::string const& rate) {
        // Both callbacks capture this, so the fake_time has to outlive the throttler made here and
        // must not be copied or moved in the meantime.
        return q::message_throttler(
            rate, [this] { return now; }, [this](std::int64_t us) {
                slept.push_back(us);
                // Sleeping advances the clock too, as a real sleep would; later elapsed times
                // include it.
                now += us;
            });
    }
};

TEST(qormos_throttle, sleeps_what_is_left_of_the_interval) {
    // The rate is in messages per second: "4" gives an interval of 250000 us, so 100000 us passed
    // leaves 150000 to sleep, and 300000 leaves nothing.
    struct row {
        char const* rate;
        std::int64_t passed; // since the previous message completed
        std::vector<std::int64_t> slept;
        bool logs;
    } const rows[] = {
        {"4", 100000, {150000}, true},
        {"4", 300000, {}, true},
        // Idle for 2^32 us and a little (some 72 minutes): no wrap in the
        // elapsed time, so no sleep.
        {"4", 4294967296 + 100000, {}, true},
        {"1", 4294967296 - 500000, {}, true},
        {"1", 1500000, {}, true},
        {"-2", 0, {}, true},
        {"0", 0, {}, false},
        {"", 0, {}, false},
        {"4x", 0, {}, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.rate);
        // A new scope for each row, since a line logged for an earlier rate would spoil the rows
        // that expect none.
        gateway_test::registry_scope registry;
        fake_time t;
        auto throttle = t.make(r.rate);
        throttle.after_message();
        t.now += r.passed;
        throttle.before_message("roCreate", "R1");
        EXPECT_EQ(t.slept, r.slept);
        // The remaining time is logged even when nothing is slept, as for "-2"; only the rates
        // "0", "" and "4x" leave the line out.
        EXPECT_EQ(registry.log().find("message_throttler: remaining time is") != std::string::npos, r.logs)
            << registry.log();
    }
}

TEST(qormos_throttle, a_message_that_threw_does_not_move_last) {
    gateway_test::registry_scope registry;
    fake_time t;
    auto throttle = t.make("4");
    throttle.after_message();
    t.now += 100000;
    throttle.before_message("roCreate", "R1"); // sleeps 150000, then throws: no after_message
    t.now += 50000;
    throttle.before_message("roCreate", "R2"); // 300000 passed since last
    // Had the first before_message moved last to the end of its sleep, only 50000 us would have
    // passed here and a second sleep of 200000 would follow.
    EXPECT_EQ(t.slept, std::vector<std::int64_t>{150000});
}

TEST(qormos_throttle, the_sleep_line_names_the_message_by_its_running_id) {
    gateway_test::registry_scope registry;
    fake_time t;
    auto throttle = t.make("4");
    throttle.after_message();
    plexogateway::message const m("NCS-MOS-server", "", "<mos/>", "NCS1", "n.mos", "", "RO7", "127.0.0.1",
                                  "roCreate");
    throttle.before_message(m);
    // No time passes after after_message, so the whole interval is slept.
    EXPECT_EQ(t.slept, std::vector<std::int64_t>{250000});
    std::string const line = "qormos: message_throttler slept for: '250000' micro seconds before processing "
                             "'roCreate' [" + std::to_string(m.id()) + "].\n";
    EXPECT_NE(registry.log().find(line), std::string::npos) << registry.log();
    EXPECT_EQ(registry.log().find("[RO7]"), std::string::npos) << "not the running order's id";
}

TEST(qormos_version, texts) {
    // Anything but three numeric parts falls back to 2.6.0 as a whole: "2.8" does not keep its
    // minor 8.
    struct row {
        char const* text;
        int major, minor, revision;
    } const rows[] = {
        {"2.8.1", 2, 8, 1}, {"3.0.4", 3, 0, 4}, {"2.8", 2, 6, 0},   {"2.x.1", 2, 6, 0},
        {"2.8.1.5", 2, 6, 0}, {"", 2, 6, 0},    {"..", 2, 6, 0},
    };
    for (auto const& r : rows) {
        auto v = q::parse_mos_version(r.text);
        EXPECT_EQ(v.major, r.major) << r.text;
        EXPECT_EQ(v.minor, r.minor) << r.text;
        EXPECT_EQ(v.revision, r.revision) << r.text;
    }
}

} // namespace
