// Planning: one child at a time at the moment the previous one ends, round
// and round; skipped children, time windows, the end of the list, the loop
// guard, time to live and large carousels.

#include "carousel_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

// Tests here start a host, put a carousel on it, move the clock on and compare what played. Times
// are seconds after the host's start at midnight, and "a@1" means that a ran at second 1. The zone
// is a member, so it is in force before a test body calls start() and until the body is over; the
// windows and the logged UTC times agree only because of it.
class planning : public carousel_test {
protected:
    kerrow::testing::scoped_time_zone zone{"UTC0"};
};

TEST_F(planning, three_children_with_durations_follow_each_other_and_start_again) {
    start();
    carousel(timed("a", 2) + timed("b", 3) + timed("c", 1));
    host->run_until(14);
    // One round lasts 2 + 3 + 1 = 6 s, so a comes back at 7 and 13.
    EXPECT_EQ(order({"a", "b", "c"}), (names_t{"a@1", "b@3", "c@6", "a@7", "b@9", "c@12", "a@13"}));
    EXPECT_EQ(attr("/work/c", "status"), "good: ");
    EXPECT_EQ(attr("/work/c", "active_exposure"), "a");
    EXPECT_EQ(attr("/work/c/a", "carousel_status"), "run");
    // The mark is on the playing child alone: c lost it when a began at 13.
    EXPECT_EQ(attr("/work/c/c", "carousel_status"), "");
    EXPECT_EQ(attr("/work/c/a", "runs"), "3");
    EXPECT_EQ(attr("/work/c/b", "runs"), "2");
    // Each pre phase of the carousel item planned one child, and the pre
    // phases come up to five seconds ahead: those up to 19 s have run.
    EXPECT_EQ(host->log_count(" scheduled at "), 10u);
    // The planned starts are 1, 3, 6, 7, 9, 12, 13, 15, 18 and 19 s, the last one exactly five
    // seconds ahead of the clock at 14 s.
    EXPECT_EQ(host->log_count("scheduled next at "), 10u);
}

TEST_F(planning, children_that_do_not_take_part_are_passed_over) {
    start();
    // x has no exposure attribute and y has one that names something else; neither plays, and
    // neither leaves a gap between a and b.
    carousel(timed("a", 1) + "<varprobe name=\"x\" duration=\"00:00:01:00\"/>" + timed("b", 1) +
             "<varprobe name=\"y\" exposure=\"none\" duration=\"00:00:01:00\"/>");
    host->run_until(5);
    EXPECT_EQ(order({"a", "b", "x", "y"}), (names_t{"a@1", "b@2", "a@3", "b@4", "a@5"}));
}

TEST_F(planning, a_carousel_whose_children_all_stay_out_rests_with_nothing_queued) {
    start();
    carousel("<varprobe name=\"x\" duration=\"00:00:01:00\"/><varprobe name=\"y\" exposure=\"off\"/>");
    host->run_until(3);
    EXPECT_TRUE(host->log_contains(" Currently no applicable children.\n"));
    EXPECT_FALSE(host->log_contains("Waiting for next beginning"));
    // With no window to wait for, no later wake-up is planned either, so the host has nothing left
    // to do.
    EXPECT_TRUE(host->idle());
    EXPECT_EQ(attr("/work/c/x", "run"), "");
}

TEST_F(planning, a_child_outside_its_window_makes_the_carousel_wait_for_its_next_beginning) {
    start();
    // 01:00 to 02:00 every day; the host starts at midnight.
    carousel(entry("a", R"(duration="00:30:00:00" begin="0 0 1 * * *" end="0 0 2 * * *")"));
    host->run_until(3 * 3600);
    EXPECT_TRUE(host->log_contains("Waiting for next beginning 2024-01-01T01:00:00.000000000Z.\n"));
    // a lasts 30 minutes: it starts at 3600 and 5400, and the next start would be 7200, which is
    // 02:00. The end of the window is no longer inside it, so the carousel waits for the next day.
    EXPECT_EQ(runs_of("/work/c/a"), (std::vector<double>{3600, 5400}));
    EXPECT_TRUE(host->log_contains("Waiting for next beginning 2024-01-02T01:00:00.000000000Z.\n"));
}

TEST_F(planning, the_earliest_next_beginning_of_the_children_outside_their_windows_wins) {
    start();
    // late stands first in the list, so the choice of 00:30 (1800 s) over 03:00 shows that the
    // time decides and not the order.
    carousel(entry("late", R"(duration="00:00:10:00" begin="0 0 3 * * *" end="0 0 4 * * *")") +
             entry("early", R"(duration="00:00:10:00" begin="0 30 0 * * *" end="0 40 0 * * *")"));
    host->run_until(1830);
    // Inside its window it plays again and again.
    EXPECT_EQ(runs_of("/work/c/early"), (std::vector<double>{1800, 1810, 1820, 1830}));
    EXPECT_EQ(attr("/work/c/late", "run"), "");
}

// One begin/end pair that cannot be used as a window. The message has to occur somewhere in
// standard error; plays tells whether the child is treated as one without a window or is kept out.
struct broken_window {
    char const* name;
    char const* attributes;
    char const* message; // on standard error
    bool plays;
};

class broken_windows : public planning, public ::testing::WithParamInterface<broken_window> {};

// A child whose patterns cannot be used rests the carousel; it never makes
// it plan again and again (a next beginning of 0 is none).
TEST_P(broken_windows, are_reported_and_keep_the_child_out_or_in) {
    broken_window const& c = GetParam();
    start();
    carousel(entry("a", std::string("duration=\"00:00:01:00\" ") + c.attributes));
    // Half a second past the second start, so a child that plays has run at exactly 1 and 2.
    host->run_until(2.5);
    EXPECT_TRUE(host->std_err().find(c.message) != std::string::npos) << host->std_err();
    if (c.plays) {
        EXPECT_EQ(runs_of("/work/c/a"), (std::vector<double>{1, 2}));
    } else {
        EXPECT_EQ(attr("/work/c/a", "run"), "");
        // Idle and without a wait in the log: a pattern that gives no next beginning must not
        // leave a wake-up behind.
        EXPECT_TRUE(host->idle());
        EXPECT_FALSE(host->log_contains("Waiting for next beginning"));
    }
}

// With only one of the two attributes the child plays as if it had no window: begin_only plays at
// second 1, though 01:00 is far off. With both given, one bad pattern keeps it out, whether it
// cannot be read or names a day that never comes, such as 31 February.
INSTANTIATE_TEST_SUITE_P(
    cases, broken_windows,
    ::testing::Values(
        broken_window{"begin_only", R"(begin="0 0 1 * * *")", "inconsistent use of begin/end attributes at /work/c/a\n",
                      true},
        broken_window{"end_only", R"(end="0 0 1 * * *")", "inconsistent use of begin/end attributes at /work/c/a\n",
                      true},
        broken_window{"begin_unreadable", R"(begin="soon" end="0 0 2 * * *")",
                      "Invalid begin pattern: soon\nElement path:/work/c/a\n", false},
        broken_window{"begin_never_matched", R"(begin="0 0 0 31 2 *" end="0 0 2 * * *")",
                      "Invalid begin pattern: 0 0 0 31 2 *\n", false},
        broken_window{"end_never_matches", R"(begin="0 0 0 * * *" end="0 0 0 31 2 *")",
                      "Invalid end pattern: 0 0 0 31 2 *\nElement path:/work/c/a\n", false},
        broken_window{"end_unreadable", R"(begin="0 0 0 * * *" end="99 99")", "Invalid end pattern: 99 99\n", false}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(planning, deactivate_on_end_plays_the_list_once_and_clears_the_marks) {
    start();
    carousel(timed("a", 2) + timed("b", 2), R"(deactivate_on_end="yes")");
    host->run_until(4);
    // At 4 s the last child is still playing, so the marks must be there; they go only when it
    // ends at 5 s.
    EXPECT_EQ(attr("/work/c", "active_exposure"), "b");
    EXPECT_EQ(attr("/work/c/b", "carousel_status"), "run");
    EXPECT_TRUE(host->run_until_idle(60));
    EXPECT_EQ(order({"a", "b"}), (names_t{"a@1", "b@3"}));
    EXPECT_EQ(host->now(), 5);
    EXPECT_EQ(attr("/work/c", "active_exposure"), "");
    EXPECT_EQ(attr("/work/c/b", "carousel_status"), "");
    EXPECT_TRUE(host->log_contains("Deactivating carousel /work/c\n"));
    // The end of the list must deactivate the carousel once; a second attempt would leave this
    // line in the log.
    EXPECT_FALSE(host->log_contains("Deactivating a carousel while it is already deactivated."));
    EXPECT_FALSE(host->log_contains("Parent is null"));
}

// The children have no duration, so their ends are not known beforehand: a holds from 1 to 2, b
// from 2 to 4. The carousel can deactivate only when b reports its end, which is why the clock
// stops at 4.
TEST_F(planning, deactivate_on_end_after_a_dynamic_child_ends_when_that_child_is_over) {
    start();
    carousel(entry("a", R"(hold="1")") + entry("b", R"(hold="2")"), R"(deactivate_on_end="yes")");
    EXPECT_TRUE(host->run_until_idle(60));
    EXPECT_EQ(order({"a", "b"}), (names_t{"a@1", "b@2"}));
    EXPECT_TRUE(host->log_contains("Deactivating because last item with dynamic duration was complete.\n"));
    EXPECT_EQ(attr("/work/c", "active_exposure"), "");
    EXPECT_EQ(host->now(), 4);
}

// Without deactivate_on_end such a carousel merely rests; with it, finding nothing to play counts
// as the end of the list.
TEST_F(planning, a_carousel_with_nothing_to_play_and_deactivate_on_end_ends_at_once) {
    start();
    carousel("<varprobe name=\"x\"/>", R"(deactivate_on_end="yes")");
    EXPECT_TRUE(host->run_until_idle(60));
    EXPECT_TRUE(host->log_contains("Deactivating carousel /work/c\n"));
}

// One minimum loop duration in milliseconds against three children that each hold for the same
// time. A null setting leaves the entry out, while "" writes an empty one, so the two are
// different cases.
struct loop_case {
    char const* name;
    char const* setting; // the child minimum_loop_duration, or none
    char const* hold;    // of each child, seconds; "" ends at once
    bool stops;
};

class loop_guard_cases : public planning, public ::testing::WithParamInterface<loop_case> {};

TEST_P(loop_guard_cases, stop_a_carousel_that_loops_faster_than_its_minimum) {
    loop_case const& c = GetParam();
    // The test is for null and not for empty, so that "" still reaches the handler as an empty
    // element.
    start(c.setting ? std::string("<minimum_loop_duration>") + c.setting + "</minimum_loop_duration>" : std::string());
    std::string const hold = *c.hold ? std::string("hold=\"") + c.hold + "\"" : std::string();
    carousel(entry("a", hold) + entry("b", hold) + entry("c", hold));
    host->run_until(2);
    std::string const text = "Stopping the carousel because it ran too fast. Did you forget to specify the duration?";
    if (c.stops) {
        EXPECT_TRUE(host->log_contains(text + "\n"));
        EXPECT_EQ(attr("/work/c", "status"), "error: " + text);
        // The child planned before the stop still ran; nothing after it.
        EXPECT_EQ(attr("/work/c/a", "run"), "2");
        EXPECT_EQ(attr("/work/c/b", "run"), "1");
        EXPECT_EQ(attr("/work/c", "active_exposure"), "");
        EXPECT_TRUE(host->idle());
        EXPECT_FALSE(host->log_contains("Parent is null"));
    } else {
        EXPECT_FALSE(host->log_contains(text));
        // From second 1 to second 2 a loop of 30 ms goes round about 33 times, so more than 20
        // runs shows that it was never stopped and leaves some slack.
        EXPECT_GT(std::stoi(attr("/work/c/a", "run")), 20);
        EXPECT_EQ(attr("/work/c", "status"), "good: ");
    }
}

// Three children of 0.01 s make a loop of 30 ms. That is below the default of 40 and stops, but
// above a minimum of 20 and goes on. A minimum of 0 turns the guard off, whereas negative, empty
// or unreadable settings fall back to 40.
INSTANTIATE_TEST_SUITE_P(cases, loop_guard_cases,
                         ::testing::Values(loop_case{"runs_that_end_at_once", nullptr, "", true},
                                           loop_case{"a_loop_of_30_ms_by_default", nullptr, "0.01", true},
                                           loop_case{"a_loop_of_30_ms_with_minimum_20", "20", "0.01", false},
                                           loop_case{"no_guard_with_minimum_0", "0", "0.01", false},
                                           loop_case{"negative_counts_as_40", "-5", "0.01", true},
                                           loop_case{"empty_counts_as_40", "", "0.01", true},
                                           loop_case{"letters_count_as_40", "soon", "0.01", true}),
                         [](auto const& info) { return std::string(info.param.name); });

// The host was started without this setting, so the 40 read here was put into the tree by the
// handler.
TEST_F(planning, the_default_minimum_is_written_into_the_handler_entry) {
    start();
    carousel(timed("a", 1));
    host->run_until(1);
    EXPECT_EQ(host->text("/scheduler/carousel/minimum_loop_duration"), "40");
}

// A duration with which a child never plays. reported tells whether the text is also named on
// standard error as unrecognized.
struct unplayable_duration {
    char const* name;
    char const* duration;
    bool reported; // "Unrecognized timecode string: "
};

class unplayable_durations : public planning, public ::testing::WithParamInterface<unplayable_duration> {};

TEST_P(unplayable_durations, keep_the_child_out) {
    unplayable_duration const& c = GetParam();
    start();
    carousel(entry("x", std::string("duration=\"") + c.duration + "\"") + timed("b", 1));
    host->run_until(3);
    EXPECT_EQ(attr("/work/c/x", "run"), "");
    // b follows itself every second from the first start on, so the refused child takes up no time
    // and does not stop the round.
    EXPECT_EQ(runs_of("/work/c/b"), (std::vector<double>{1, 2, 3}));
    // Comparing the search result with the flag checks both ways: the message must be there when
    // expected and absent when not.
    EXPECT_EQ(host->std_err().find(std::string("Unrecognized timecode string: ") + c.duration + "\n") !=
                  std::string::npos,
              c.reported);
}

// Zero and negative values can be read but give nothing to play, so they are passed over without
// that message. A number that is too large is reported just as letters are.
INSTANTIATE_TEST_SUITE_P(cases, unplayable_durations,
                         ::testing::Values(unplayable_duration{"zero_seconds", "0", false},
                                           unplayable_duration{"zero_timecode", "00:00:00:00", false},
                                           unplayable_duration{"negative", "-5", false},
                                           unplayable_duration{"letters", "abc", true},
                                           unplayable_duration{"past_the_clock", "9223372036", true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(planning, a_long_duration_plays_for_its_length) {
    start();
    carousel(entry("a", R"(duration="99:00:00:00")") + timed("b", 1));
    host->run_until(99 * 3600 + 3);
    // 99 hours are 356400 s, so b starts at 1 + 356400 = 356401 and a again one second later.
    EXPECT_EQ(order({"a", "b"}), (names_t{"a@1", "b@356401", "a@356402"}));
}

TEST_F(planning, the_carousel_setting_default_duration_times_children_without_their_own) {
    start();
    carousel(entry("a") + timed("b", 1), R"(default_carousel_duration="00:00:05:00")");
    host->run_until(8);
    // a has no duration and gets the 5 s of the carousel, so b starts at 6; b keeps its own 1 s,
    // so a is back at 7.
    EXPECT_EQ(order({"a", "b"}), (names_t{"a@1", "b@6", "a@7"}));
}

TEST_F(planning, time_to_live_counts_down_and_retires_the_child_to_the_pool) {
    start();
    carousel(timed("a", 1, R"(ttl="2" start_ttl="5")") + timed("b", 1));
    host->run_until(1);
    EXPECT_EQ(attr("/work/c/a", "ttl"), "1");
    host->run_until(3);
    // The second run brought it to 0: the post phase moved it to the pool.
    EXPECT_FALSE(host->exists("/work/c/a"));
    // start_ttl refills the ttl on the way to the pool, so a child put back into a carousel could
    // count down afresh.
    EXPECT_EQ(attr("/data/carousel/work/pool/a", "ttl"), "5");
    EXPECT_EQ(attr("/data/carousel/work/pool/a", "runs"), "2");
    host->run_until(8);
    // a is moved away when its second run starts at 3, yet that run keeps its second: b follows at
    // 4, and from then on plays alone.
    EXPECT_EQ(runs_of("/work/c/b"), (std::vector<double>{2, 4, 5, 6, 7, 8}));
    // Its recorded runs went along with the node to the pool.
    EXPECT_EQ(runs_of("/data/carousel/work/pool/a"), (std::vector<double>{1, 3}));
}

// A ttl before and after a single run. No start_ttl is given in these cases, so a retired child
// ends up with no ttl at all.
struct ttl_case {
    char const* name;
    char const* ttl;
    char const* after;  // ttl after one run
    bool retired;       // moved to the pool
};

class ttl_cases : public planning, public ::testing::WithParamInterface<ttl_case> {};

TEST_P(ttl_cases, after_one_run) {
    ttl_case const& c = GetParam();
    start();
    carousel(timed("a", 2, std::string("ttl=\"") + c.ttl + "\"") + timed("b", 2));
    // a started at 1 and could not come again before 5, so exactly one run has been counted.
    host->run_until(1.5);
    std::string const where = c.retired ? "/data/carousel/work/pool/a" : "/work/c/a";
    ASSERT_TRUE(host->exists(where)) << host->xml("/");
    EXPECT_EQ(attr(where, "ttl"), c.after);
    EXPECT_EQ(attr(where, "runs"), "1");
}

// A ttl of 0 does not keep the child from playing: it runs once and is retired just like 1. A ttl
// of -1 is left as it is. The largest signed 64-bit value goes down by one like any other, so the
// countdown must not be done in fewer bits.
INSTANTIATE_TEST_SUITE_P(cases, ttl_cases,
                         ::testing::Values(ttl_case{"one", "1", "", true}, ttl_case{"zero", "0", "", true},
                                           ttl_case{"two", "2", "1", false},
                                           // Not a number: 0 for the countdown, so the marker goes to the
                                           // post phase, which reads it as no number and leaves it.
                                           ttl_case{"letters", "abc", "abc", false},
                                           ttl_case{"minus_one_never_ends", "-1", "-1", false},
                                           ttl_case{"near_2_to_the_63", "9223372036854775807",
                                                    "9223372036854775806", false}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(planning, runs_count_on_past_32_bits) {
    start();
    carousel(timed("a", 1, R"(runs="2147483647")") + timed("b", 1, R"(runs="9223372036854775807")"));
    host->run_until(2);
    // a passes the largest signed 32-bit value by one, while b already stands at the largest
    // signed 64-bit value and stays there instead of wrapping to a negative count.
    EXPECT_EQ(attr("/work/c/a", "runs"), "2147483648");
    EXPECT_EQ(attr("/work/c/b", "runs"), "9223372036854775807");
}

// A replan drops the planned children with their markers (their starts
// never count); a marker that still runs outside the plan does its
// bookkeeping but does not move the run cursor.
TEST_F(planning, a_marker_outside_the_plan_marks_and_counts_but_leaves_the_run_cursor) {
    start();
    carousel(timed("a", 5) + timed("b", 5, R"(ttl="3")"));
    host->run_until(2);
    host->with_document([&](trevo::node const&) {
        schedule::item const p = items.back().lock();
        // A failed ASSERT leaves only the lambda; the checks after with_document would still run.
        ASSERT_TRUE(p);
        auto const tag = p.get_actor_data<carousel_item_tag>();
        ASSERT_TRUE(tag);
        // Taken before the marker runs, because the check below is that running it takes nothing
        // out of the plan.
        std::size_t const planned = tag->carousel()->planned_count();
        // a plays from 1 to 6, so at 2 s a marker for b is out of turn. It is made by hand as a
        // subitem of the carousel item and run through a second tag on the same carousel, which
        // bypasses the planning.
        schedule::item const marker = p.subitem(trevo::treeutil::get_entry(p.element(), "b"));
        carousel_item_tag(tag->carousel()).run(marker);
        EXPECT_EQ(tag->carousel()->planned_count(), planned);
        EXPECT_EQ(tag->carousel()->run_cursor().current()->get_entry_name(), "a");
    });
    // The visible marks follow the marker to b, and its run and ttl are counted (3 becomes 2),
    // although the run cursor above still stands at a.
    EXPECT_EQ(attr("/work/c", "active_exposure"), "b");
    EXPECT_EQ(attr("/work/c/a", "carousel_status"), "");
    EXPECT_EQ(attr("/work/c/b", "carousel_status"), "run");
    EXPECT_EQ(attr("/work/c/b", "runs"), "1");
    EXPECT_EQ(attr("/work/c/b", "ttl"), "2");
}

TEST_F(planning, a_thousand_children_replan_within_one_pass_after_an_insertion) {
    start();
    std::string children;
    for (int k = 0; k < 1000; ++k) children += timed("e" + std::to_string(k), 3);
    carousel(children);
    host->run_until(1);
    // Planned ahead: e0 plays, e1 is planned for 4 s.
    with_state([&](carousel_impl* s) {
        ASSERT_TRUE(s);
        // The one planned child is e1; e0, which is already playing, is no longer counted.
        EXPECT_EQ(s->planned_count(), 1u);
    });
    host->with_document([&](trevo::node const& root) {
        trevo::node const c = trevo::treeutil::get_entry(root, "/work/c");
        trevo::node const e1 = trevo::treeutil::get_entry(c, "e1");
        trevo::node const fresh = c->get_document()->create_element("varprobe");
        // The attributes are set before the insertion, so the node is complete when it enters the
        // carousel.
        fresh->set_attribute("name", "fresh");
        fresh->set_attribute("exposure", "carousel");
        fresh->set_attribute("duration", "00:00:03:00");
        c->insert_before(fresh, e1);
    });
    // Lets the replanning caused by the insertion finish without moving the clock, as the check
    // for 1 s below confirms.
    host->settle();
    with_state([&](carousel_impl* s) {
        ASSERT_TRUE(s);
        trevo::node const c = s->carousel_node();
        EXPECT_TRUE(s->is_planned(trevo::treeutil::get_entry(c, "fresh")));
        // e1 had its place at 4 s already and must lose it to the new child before it, or both
        // would claim the same start.
        EXPECT_FALSE(s->is_planned(trevo::treeutil::get_entry(c, "e1")));
    });
    EXPECT_DOUBLE_EQ(host->now(), 1);
    host->run_until(7);
    // fresh takes over the start at 4 s and e1 moves back by its 3 s to 7.
    EXPECT_EQ(order({"e0", "fresh", "e1"}), (names_t{"e0@1", "fresh@4", "e1@7"}));
}

} // namespace
} // namespace tollary::plugin::testing
