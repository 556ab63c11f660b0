// The "timecode" filter in a real engine: the item's moment on a named
// clock, in both text forms; unknown clocks and moments without a location
// give the empty text.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "timecode/location.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

struct timecode_filter : ::testing::Test {
    plugin_test_host host{"<entry><show/></entry>", {"timecode_sieve"}};
    // What the clock LTC shows when it is read (frames at 25 fps).
    std::shared_ptr<std::atomic<std::uint32_t>> reading = std::make_shared<std::atomic<std::uint32_t>>(900000);

    void SetUp() override {
        host.start();
        host.with_document([&](trevo::node) {
            auto r = reading;
            host.engine().register_framepulse("LTC", [r] { return timecode::location(r->load(), 25.0); });
            return 0;
        });
    }
    // The engine clock now, plus `seconds`: with a location on every clock.
    moment now_plus(double seconds) {
        moment m = host.engine().get_timer()->now();
        m += kerrow::timedelta::from_seconds(seconds);
        return m;
    }
    // Flattens <timecode ATTRS>CONTENT</timecode> for an item at `when`.
    std::string flatten(std::string const& xml, moment const& when) {
        trevo::node const e = host.insert("/show", xml);
        return host.with_document([&](trevo::node root) {
            item const i(host.engine(), trevo::treeutil::get_entry(root, "show"), when);
            return i.flatten(e);
        });
    }
};

TEST_F(timecode_filter, the_items_moment_on_the_named_clock) {
    moment const m = now_plus(2.2); // 10:00:00:00 plus 2 s and 5 frames
    reading->store(990000);         // the clock moves on: not what is shown
    EXPECT_EQ(flatten("<timecode>LTC</timecode>", m), "10:00:02:05");
    EXPECT_EQ(flatten(R"(<timecode drop_frame="no">LTC</timecode>)", m), "10:00:02:05");
    EXPECT_EQ(flatten(R"(<timecode drop_frame="yes">LTC</timecode>)", m),
              timecode::location("10:00:02:05", 25.0).df_timecode());
}

TEST_F(timecode_filter, drop_frame_text_at_30000_1001) {
    host.with_document([&](trevo::node) {
        host.engine().register_framepulse("VITC", [] { return timecode::location("10:20:30;12", 30 / 1.001); });
        return 0;
    });
    moment const m = now_plus(0);
    EXPECT_EQ(flatten(R"(<timecode drop_frame="yes">VITC</timecode>)", m), "10:20:30;12");
}

TEST_F(timecode_filter, unknown_clocks_and_moments_without_locations_give_nothing) {
    EXPECT_EQ(flatten("<timecode>NOPE</timecode>", now_plus(0)), "");
    EXPECT_EQ(flatten("<timecode></timecode>", now_plus(0)), "");
    EXPECT_EQ(flatten("<timecode>LTC</timecode>", host.at(0)), "") << "a moment made without the clocks";
    moment const before = now_plus(0);
    host.with_document([&](trevo::node) {
        host.engine().register_framepulse("LATE", [] { return timecode::location(0u, 25.0); });
        return 0;
    });
    EXPECT_EQ(flatten("<timecode>LATE</timecode>", before), "") << "registered after the moment was taken";
}

TEST_F(timecode_filter, the_clock_name_is_the_flattened_content) {
    moment const m = now_plus(0);
    EXPECT_EQ(flatten("<timecode>L<![CDATA[T]]>C</timecode>", m), "10:00:00:00");
}

} // namespace
} // namespace tollary::schedule::testing
