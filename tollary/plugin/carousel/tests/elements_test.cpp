// Entry elements: durations at the carousel's frame rate, dynamic entries,
// who takes part, and the next moment that would lie in the past.

#include "carousel/carousel_element.hpp"
#include "carousel/carousel_settings.hpp"
#include "carousel_fixture.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::testing {
namespace {

class elements : public carousel_test {};

// The duration counts hours, minutes, seconds and frames, so a lasts 10 s, from 1 s to 11 s. No
// rate was given, and the rate that was used is written into the tree as a child of the carousel.
TEST_F(elements, a_timecode_duration_at_the_default_rate_creates_the_fps_setting) {
    start();
    carousel(entry("a", R"(duration="00:00:10:00")") + timed("b", 1));
    host->run_until(12);
    EXPECT_EQ(order({"a", "b"}), (names_t{"a@1", "b@11", "a@12"}));
    EXPECT_EQ(host->text("/work/c/fps"), "25.0");
}

// A text for the fps setting and the time that 12 frames last at the rate it yields, for example
// 12 / 50 = 0.24 s, or 12 / 25 = 0.48 s for the default.
struct rate_case {
    char const* name;
    char const* fps;
    double seconds; // of 12 frames
};

class frame_rates : public elements, public ::testing::WithParamInterface<rate_case> {};

TEST_P(frame_rates, time_the_frames_of_a_duration) {
    rate_case const& c = GetParam();
    start();
    carousel(std::string("<fps>") + c.fps + "</fps>" + entry("a", R"(duration="00:00:00:12")") + timed("b", 1));
    host->run_until(3);
    // a starts at 1 s and lasts the 12 frames, so the first start of b measures their length. At
    // 50 frames per second, b is due at 1.24 s.
    std::vector<double> const b = runs_of("/work/c/b");
    // The check below reads the first run, which must exist; a duration that never ended would
    // leave the list empty.
    ASSERT_FALSE(b.empty());
    // The probe stamps milliseconds.
    EXPECT_NEAR(b[0], 1 + c.seconds, 1e-3);
}

// Rates that are no finite number above 0 count as 25: "0" and "-1" are
// numbers, but frames of them would have no length.
INSTANTIATE_TEST_SUITE_P(cases, frame_rates,
                         ::testing::Values(rate_case{"fifty", "50", 0.24}, rate_case{"blanks", " 50 ", 0.24},
                                           rate_case{"fraction", "29.97", 12 / 29.97},
                                           rate_case{"zero", "0", 0.48}, rate_case{"negative", "-1", 0.48},
                                           rate_case{"letters", "fast", 0.48}, rate_case{"empty", "", 0.48},
                                           rate_case{"nan", "nan", 0.48}, rate_case{"infinite", "inf", 0.48}),
                         [](auto const& info) { return std::string(info.param.name); });

// An element gets a fixed duration if the entry has one, or else if the carousel has a default.
// Otherwise it is dynamic and its end is known only once its run is over.
TEST_F(elements, the_element_kind_follows_the_duration_texts) {
    start();
    host->with_document([&](trevo::node const& root) {
        trevo::node const work = trevo::treeutil::get_entry(root, "/work");
        // Creates the element in the document of /work and appends it there; a null reference node
        // means the end of the list.
        auto make = [&](std::string const& xml) {
            trevo::node const n = trevo::treeutil::xml_to_element(work->get_document(), xml);
            work->insert_before(n, trevo::node());
            return n;
        };
        trevo::node const plain = make("<carousel name=\"plain\"><x name=\"own\" duration=\"3\"/><x name=\"none\"/></carousel>");
        trevo::node const with_default =
            make("<carousel name=\"d\" default_carousel_duration=\"00:00:05:00\"><x name=\"none\"/></carousel>");
        auto const settings = std::make_shared<carousel_settings>(plain, host->logger());
        auto const timer = host->engine().get_timer();
        auto kind = [&](trevo::node const& carousel, std::string const& name) -> std::string {
            auto const e = create_carousel_element(trevo::treeutil::get_entry(carousel, name), carousel, settings,
                                                   host->logger(), timer);
            // A missing entry is passed on as a null node. The result is then a null element,
            // which has to be checked before the cast.
            if (!e) return "none";
            return dynamic_cast<carousel_element_with_duration*>(e.get()) ? "duration" : "dynamic";
        };
        EXPECT_EQ(kind(plain, "own"), "duration");
        EXPECT_EQ(kind(plain, "none"), "dynamic");
        EXPECT_EQ(kind(with_default, "none"), "duration");
        EXPECT_EQ(kind(plain, "missing"), "none");
        // The entry has no duration of its own, so the text comes from default_carousel_duration
        // on the carousel node.
        EXPECT_EQ(entry_duration_text(trevo::treeutil::get_entry(with_default, "none"), with_default), "00:00:05:00");
    });
}

// The hold of 2 s keeps a busy from 1 s to 3 s. The carousel learns of the end by a callback and
// starts b at that moment; b has a duration, so a can follow at 4 s by plan.
TEST_F(elements, a_dynamic_entry_hands_over_when_its_run_is_over) {
    start();
    carousel(entry("a", R"(hold="2")") + timed("b", 1));
    host->run_until(2);
    EXPECT_EQ(attr("/work/c/b", "run"), "");
    host->run_until(5);
    EXPECT_EQ(order({"a", "b"}), (names_t{"a@1", "b@3", "a@4"}));
    EXPECT_TRUE(host->log_contains("Dynamic duration callback received from sub node of /work/c\n"));
    // No end can be calculated for this run, so the log has the word dynamic in the place of an
    // end time.
    EXPECT_TRUE(host->log_contains("/work/c/a scheduled at 2024-01-01T00:00:01.000000000Z -> dynamic\n"));
}

TEST_F(elements, a_dynamic_entry_whose_carousel_is_gone_does_nothing_when_it_ends) {
    start();
    carousel(entry("a", R"(hold="2")") + timed("b", 1));
    host->run_until(2);
    // The engine ends the carousel item (and with it the entry's items).
    host->with_document([&](trevo::node const&) {
        // The fixture holds the item weakly, so it is locked first and skipped if it has already
        // gone.
        if (schedule::item const i = items.back().lock()) i.deactivate();
    });
    EXPECT_TRUE(host->run_until_idle(60));
    EXPECT_EQ(attr("/work/c/b", "run"), "");
    // Ending the carousel also ends a, whose end would normally bring b. The callback must not act
    // for a carousel that is no longer there, and the host has to come to rest.
    EXPECT_FALSE(host->log_contains("Dynamic duration callback received"));
}

// Names the children that should play under one combination of settings. The settings can stand as
// attributes on the carousel or as child nodes, and the cases try both forms.
struct taking_part {
    char const* name;
    char const* carousel_attributes;
    char const* settings; // children of the carousel node
    names_t played;       // of a (exposure="carousel"), u (none), k (kind="carousel")
};

class who_takes_part : public elements, public ::testing::WithParamInterface<taking_part> {};

TEST_P(who_takes_part, by_the_marking_attribute_or_acceptall) {
    // u has neither mark, and k has a blank exposure but the value carousel in kind. So a
    // qualifies by exposure, k by kind, and u only when all are accepted.
    taking_part const& c = GetParam();
    start();
    carousel(std::string(c.settings) + timed("a", 1) + "<varprobe name=\"u\" duration=\"00:00:01:00\"/>" +
                 timed("k", 1, R"(exposure="" kind="carousel")"),
             c.carousel_attributes);
    // With children of 1 s, the starts at 1, 2 and 3 s fill three slots. This is enough to see
    // either one child repeating or all three taking turns.
    host->run_until(3);
    EXPECT_EQ(order({"a", "u", "k"}), c.played);
    // The carousel's own settings are never played, whatever takes part.
    EXPECT_FALSE(host->log_contains("/work/c/fps scheduled"));
    EXPECT_FALSE(host->log_contains("/work/c/acceptall scheduled"));
    EXPECT_FALSE(host->log_contains("/work/c/feedback scheduled"));
}

// Naming kind as the marking attribute replaces exposure rather than adding to it, so a drops out
// and k plays alone. An acceptall of false behaves like none at all.
INSTANTIATE_TEST_SUITE_P(
    cases, who_takes_part,
    ::testing::Values(taking_part{"exposure_by_default", "", "", {"a@1", "a@2", "a@3"}},
                      taking_part{"another_attribute", R"(attribute="kind")", "", {"k@1", "k@2", "k@3"}},
                      taking_part{"attribute_entry", "", "<entry name=\"attribute\">kind</entry>", {"k@1", "k@2", "k@3"}},
                      taking_part{"acceptall_child", "", "<acceptall>true</acceptall>", {"a@1", "u@2", "k@3"}},
                      taking_part{"acceptall_variable", R"(acceptall="true")", "", {"a@1", "u@2", "k@3"}},
                      taking_part{"acceptall_false", "", "<acceptall>false</acceptall>", {"a@1", "a@2", "a@3"}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(elements, the_carousel_logs_under_its_marking_attribute) {
    start("", "", carousel_plugins);
    carousel(timed("k", 1, R"(exposure="" kind="carousel")"), R"(attribute="kind")");
    host->run_until(1);
    with_state([](carousel_impl* s) {
        ASSERT_TRUE(s);
        // The labels belong to the concrete logger class, so the general logger pointer has to be
        // cast before they can be read.
        auto const* logger = dynamic_cast<kerrow::line_logger const*>(s->logger().get());
        ASSERT_TRUE(logger);
        // The last label is the marking attribute in use, kind here, so carousels that work on
        // different attributes can be told apart in the log.
        EXPECT_EQ(logger->labels(), "sequencer.carousel.kind");
    });
}

// dyn takes part by its mark but has a hold and no duration. With the setting on it is passed
// over, and b follows itself every second.
TEST_F(elements, carousel_require_duration_keeps_dynamic_entries_out) {
    start();
    carousel(entry("dyn", R"(hold="1")") + timed("b", 1), R"(carousel_require_duration="true")");
    host->run_until(3);
    EXPECT_EQ(order({"dyn", "b"}), (names_t{"b@1", "b@2", "b@3"}));
}

TEST_F(elements, a_next_moment_in_the_past_is_replaced_by_now) {
    start();
    host->run_until(10);
    host->with_document([&](trevo::node const&) {
        auto const timer = host->engine().get_timer();
        // The present moment is read before the call and compared exactly with the result, which
        // relies on the clock standing still in between.
        schedule::moment const now = timer->now();
        schedule::moment const got = not_before_now(*timer, host->at(8), host->logger());
        EXPECT_EQ(got, now);
        // A moment still to come, 12 s seen from 10 s, is handed back unchanged.
        EXPECT_EQ(not_before_now(*timer, host->at(12), host->logger()), host->at(12));
    });
    EXPECT_TRUE(host->log_contains(
        "Error: next element in carousel should already have been scheduled.\n    Next: 2024-01-01T00:00:08.000000000Z"
        "\n    Now: 2024-01-01T00:00:10.000000000Z(24:00:00:00)\n    Changing next to now.\n"));
    // Two calls but one log line: the moment at 12 s was not reported as late.
    EXPECT_EQ(host->log_count("Changing next to now."), 1u);
}

} // namespace
} // namespace tollary::plugin::testing
