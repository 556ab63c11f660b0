// Entry bookkeeping: the next and active marks, run marks and counts, the
// time to live, the status with its playlist notification, time windows
// and the small settings.

#include <limits>

#include "carousel/carousel.hpp"
#include "carousel/carousel_settings.hpp"
#include "carousel/entry_marks.hpp"
#include "carousel/time_window.hpp"
#include "carousel_fixture.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "sequencer/time_pattern.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::testing {
namespace {

// Most tests here call the bookkeeping functions directly on a node and an item, without running a
// carousel. A few start a real one to see the same marks and reports come about over time.
class bookkeeping : public carousel_test {
protected:
    // f(carousel node, an item of it) under the lock, for a carousel made
    // from the XML below /work.
    template <class F>
    void with_carousel(std::string const& xml, F&& f) {
        trevo::node const c = host->insert("/work", xml);
        host->with_document([&](trevo::node const&) {
            // The item is built but not scheduled, so the attributes a test sees change only
            // through its own calls.
            schedule::item const i(host->engine(), c, host->at(0));
            f(c, i);
        });
    }
    trevo::node child(trevo::node const& c, std::string const& name) { return trevo::treeutil::get_entry(c, name); }

    // As a member, the zone is in force before start() makes the host. The expected offsets of the
    // time patterns and the calendar text in the reports depend on it.
    kerrow::testing::scoped_time_zone zone{"UTC0"};
};

// The attributes are put into the carousel's start tag as they stand; the other three fields are
// what read_next_mark must return for them.
struct mark_case {
    char const* name;
    char const* attributes;
    bool has_next;
    char const* target;
    bool forced;
};

class next_marks : public bookkeeping, public ::testing::WithParamInterface<mark_case> {};

TEST_P(next_marks, are_read_from_the_carousel_node) {
    mark_case const& m = GetParam();
    start();
    with_carousel(std::string("<carousel name=\"c\" ") + m.attributes + "/>", [&](trevo::node const& c, schedule::item const& i) {
        next_mark const got = read_next_mark(c, i);
        EXPECT_EQ(got.has_next, m.has_next);
        EXPECT_EQ(got.name, m.target);
        EXPECT_EQ(got.forced, m.forced);
    });
}

// The schedule mark wins when both are present, and forced is then false. With no mark at all
// forced still reads true, so has_next must be looked at before the other fields. The setting
// attribute="kind" changes the ending of the mark names: schedule_next_kind is read, and
// schedule_next_exposure is ignored.
INSTANTIATE_TEST_SUITE_P(
    cases, next_marks,
    ::testing::Values(mark_case{"schedule_next", R"(schedule_next_exposure="b")", true, "b", false},
                      mark_case{"force_next", R"(force_next_exposure="c")", true, "c", true},
                      mark_case{"both", R"(schedule_next_exposure="b" force_next_exposure="c")", true, "b", false},
                      mark_case{"none", "", false, "", true},
                      mark_case{"other_attribute", R"(attribute="kind" schedule_next_kind="k" schedule_next_exposure="b")",
                                true, "k", false}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(bookkeeping, next_mark_changes_are_non_empty_values_of_the_two_marks) {
    start();
    with_carousel("<carousel name=\"c\"/>", [&](trevo::node const& c, schedule::item const& i) {
        EXPECT_TRUE(is_next_mark_change(c, i, "schedule_next_exposure", "b"));
        EXPECT_TRUE(is_next_mark_change(c, i, "force_next_exposure", "b"));
        // Clearing a mark is not a request for a next entry. If it counted as one, the carousel's
        // own clearing of a mark would look like a new request.
        EXPECT_FALSE(is_next_mark_change(c, i, "force_next_exposure", ""));
        EXPECT_FALSE(is_next_mark_change(c, i, "active_exposure", "b"));
        // This carousel has no attribute setting, so its marks end in exposure and a mark ending
        // in kind is not one of them.
        EXPECT_FALSE(is_next_mark_change(c, i, "schedule_next_kind", "b"));
    });
}

TEST_F(bookkeeping, the_active_mark_takes_the_entry_and_clears_its_schedule_next_mark) {
    start();
    with_carousel(R"(<carousel name="c" schedule_next_exposure="b"><x name="a"/><x name="b"/></carousel>)",
                  [&](trevo::node const& c, schedule::item const& i) {
                      mark_active("exposure", child(c, "a"), i);
                      EXPECT_EQ(c->get_attribute("active_exposure"), "a");
                      // The request for b must outlast the marking of a. It is used up when b
                      // itself becomes active, in the next step.
                      EXPECT_EQ(c->get_attribute("schedule_next_exposure"), "b");
                      mark_active("exposure", child(c, "b"), i);
                      EXPECT_EQ(c->get_attribute("active_exposure"), "b");
                      EXPECT_EQ(c->get_attribute("schedule_next_exposure"), "");
                      // Without a carousel item nothing is marked.
                      mark_active("exposure", child(c, "a"), schedule::item());
                      EXPECT_EQ(c->get_attribute("active_exposure"), "b");
                  });
}

TEST_F(bookkeeping, a_run_marks_the_entry_and_counts_it) {
    start();
    // The two entries differ in both attributes. For a, runs goes from 4 to 5 and next="true" is
    // cleared. For b, the unreadable count "many" is taken as 0 and becomes 1, and next="false" is
    // left as it is.
    with_carousel(R"(<carousel name="c"><x name="a" runs="4" next="true"/><x name="b" runs="many" next="false"/></carousel>)",
                  [&](trevo::node const& c, schedule::item const&) {
                      mark_run("carousel_status", child(c, "a"));
                      EXPECT_EQ(child(c, "a")->get_attribute("runs"), "5");
                      EXPECT_EQ(child(c, "a")->get_attribute("next"), "");
                      EXPECT_EQ(child(c, "a")->get_attribute("carousel_status"), "run");
                      mark_run("carousel_status", child(c, "b"));
                      EXPECT_EQ(child(c, "b")->get_attribute("runs"), "1");
                      EXPECT_EQ(child(c, "b")->get_attribute("next"), "false");
                      clear_mark("carousel_status", child(c, "a"));
                      EXPECT_EQ(child(c, "a")->get_attribute("carousel_status"), "");
                      // An empty mark name is ignored, so the mark set on b by the run is still
                      // there afterwards. A null node, as in the last call, is accepted too.
                      clear_mark("", child(c, "b"));
                      EXPECT_EQ(child(c, "b")->get_attribute("carousel_status"), "run");
                      clear_mark("carousel_status", trevo::node());
                  });
}

TEST_F(bookkeeping, the_feedback_attribute_is_a_setting_of_the_carousel_node) {
    start();
    with_carousel("<carousel name=\"c\"/>", [&](trevo::node const& c, schedule::item const& i) {
        EXPECT_EQ(feedback_attribute(c, i), "carousel_status");
        // Asking for the setting also writes the default into the carousel as a child element, so
        // a read changes the document. When the attribute is given, as in the second carousel, no
        // child is made.
        EXPECT_EQ(trevo::treeutil::simple_flatten(child(c, "feedback")), "carousel_status");
    });
    with_carousel(R"(<carousel name="d" feedback="on_air"/>)", [&](trevo::node const& c, schedule::item const& i) {
        EXPECT_EQ(feedback_attribute(c, i), "on_air");
        EXPECT_FALSE(child(c, "feedback"));
    });
}

TEST_F(bookkeeping, the_feedback_mark_moves_from_entry_to_entry_in_a_running_carousel) {
    start();
    // Both entries last one second and the carousel starts at 1, so a holds the mark at 1 and b at
    // 2.
    carousel(timed("a", 1) + timed("b", 1), R"(feedback="on_air")");
    host->run_until(1);
    EXPECT_EQ(attr("/work/c/a", "on_air"), "run");
    host->run_until(2);
    EXPECT_EQ(attr("/work/c/a", "on_air"), "");
    EXPECT_EQ(attr("/work/c/b", "on_air"), "run");
    // With a name of its own set, the default attribute must stay unused.
    EXPECT_EQ(attr("/work/c/b", "carousel_status"), "");
}

// The field read is the value before the countdown step; after and expired are checked once the
// step is done.
struct ttl_step {
    char const* name;
    char const* ttl;
    std::int64_t read;
    char const* after;
    bool expired;
};

class ttl_steps : public bookkeeping, public ::testing::WithParamInterface<ttl_step> {};

TEST_P(ttl_steps, count_down_to_zero) {
    ttl_step const& t = GetParam();
    start();
    with_carousel(std::string("<carousel name=\"c\"><x name=\"a\" ttl=\"") + t.ttl + "\"/></carousel>",
                  [&](trevo::node const& c, schedule::item const& i) {
                      // The entry's item is made as a child of the carousel's item, and the ttl
                      // functions find the attribute through it.
                      schedule::item const e(i, child(c, "a"));
                      EXPECT_EQ(entry_ttl(e), t.read);
                      decrement_ttl(e);
                      EXPECT_EQ(child(c, "a")->get_attribute("ttl"), t.after);
                      EXPECT_EQ(ttl_expired(e), t.expired);
                  });
}

// A ttl of 1 reads 1, is written back as 0 and is then expired; 3 becomes 2 and is not. At 0 the
// count stops instead of going negative, because a negative ttl means that the entry does not run
// out. Unreadable text and numbers beyond 64 bits count as 0, so they are expired, but their text
// is left unchanged.
INSTANTIATE_TEST_SUITE_P(cases, ttl_steps,
                         ::testing::Values(ttl_step{"one", "1", 1, "0", true}, ttl_step{"three", "3", 3, "2", false},
                                           ttl_step{"zero_stays", "0", 0, "0", true},
                                           ttl_step{"letters_count_0", "abc", 0, "abc", true},
                                           ttl_step{"negative_never_ends", "-1", -1, "-1", false},
                                           ttl_step{"past_64_bits_counts_0", "99999999999999999999", 0,
                                                    "99999999999999999999", true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(bookkeeping, an_entry_without_ttl_has_no_countdown) {
    start();
    with_carousel("<carousel name=\"c\"><x name=\"a\"/></carousel>", [&](trevo::node const& c, schedule::item const& i) {
        schedule::item const e(i, child(c, "a"));
        // A missing ttl is an error of its own and not a 0. Callers have to expect empty_ttl_error
        // from all three functions, or an entry without a time to live would look expired.
        EXPECT_THROW(entry_ttl(e), empty_ttl_error);
        EXPECT_THROW(decrement_ttl(e), empty_ttl_error);
        EXPECT_THROW(ttl_expired(e), empty_ttl_error);
    });
}

TEST_F(bookkeeping, whole_numbers_are_a_sign_and_digits_that_fit_64_bits) {
    EXPECT_EQ(parse_whole_number("42"), 42);
    EXPECT_EQ(parse_whole_number("+7"), 7);
    EXPECT_EQ(parse_whole_number("-3"), -3);
    EXPECT_EQ(parse_whole_number("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    // The whole text must be the number: blanks, a bare sign, a fraction or a hex prefix make it
    // unreadable. The value 9223372036854775808 is one past the largest and is refused, not
    // wrapped or clamped.
    for (char const* bad : {"", "+", "-", "4x", " 4", "4 ", "1.5", "9223372036854775808", "0x10"})
        EXPECT_FALSE(parse_whole_number(bad)) << bad;
}

TEST_F(bookkeeping, deactivate_on_end_is_exactly_yes) {
    start();
    // The comparison is exact and case-sensitive, so "true" does not switch it on either.
    for (auto const& [value, expected] : std::vector<std::pair<std::string, bool>>{
             {"yes", true}, {"Yes", false}, {"true", false}, {"", false}}) {
        with_carousel("<carousel name=\"c\" deactivate_on_end=\"" + value + "\"/>",
                      [&](trevo::node const& c, schedule::item const&) { EXPECT_EQ(deactivate_on_end(c), expected) << value; });
        host->with_document([&](trevo::node const& root) {
            trevo::node const work = trevo::treeutil::get_entry(root, "/work");
            // The carousel is taken out after each value, so the next turn does not add a second
            // child named c.
            work->remove_child(child(work, "c"));
        });
    }
}

TEST_F(bookkeeping, the_minimum_loop_duration_reads_whole_milliseconds_and_falls_back_to_40) {
    start();
    // Zero is a valid setting and is kept. The largest value is 4294967295, which fills 32 bits;
    // one more falls back to 40, as do negative, empty and unreadable texts.
    for (auto const& [text, expected] : std::vector<std::pair<char const*, std::uint32_t>>{
             {"0", 0}, {"100", 100}, {"-1", 40}, {"", 40}, {"soon", 40}, {"4294967295", 4294967295u}, {"4294967296", 40}}) {
        trevo::node const h = host->insert("/work", std::string("<handler><minimum_loop_duration>") + text +
                                                        "</minimum_loop_duration></handler>");
        host->with_document([&](trevo::node const&) { EXPECT_EQ(minimum_loop_duration(h), expected) << text; });
    }
    trevo::node const bare = host->insert("/work", "<handler name=\"bare\"/>");
    host->with_document([&](trevo::node const&) {
        EXPECT_EQ(minimum_loop_duration(bare), 40u);
        // Reading a missing setting stores the default of 40 in the handler, where it can be seen
        // and edited.
        EXPECT_EQ(trevo::treeutil::simple_flatten(child(bare, "minimum_loop_duration")), "40");
    });
}

TEST_F(bookkeeping, a_later_attribute_is_set_by_a_task_and_dropped_without_a_serializer) {
    start();
    trevo::node const n = host->insert("/work", "<x name=\"n\"/>");
    host->with_document([&](trevo::node const&) {
        // The task cannot have run while this block holds the document, so the attribute is still
        // empty on the next line. It appears after settle().
        set_attribute_later(host->engine().get_task_serializer(), n, "mark", "set");
        EXPECT_EQ(n->get_attribute("mark"), "");
        // An empty serializer has nowhere to put the task. The change is dropped without an error,
        // as the last check shows.
        set_attribute_later(kerrow::weak_task_serializer(), n, "other", "set");
    });
    host->settle();
    EXPECT_EQ(attr("/work/n", "mark"), "set");
    EXPECT_EQ(attr("/work/n", "other"), "");
}

TEST_F(bookkeeping, the_status_reports_put_and_take_the_playlist_notification) {
    start("", "<storage><entry name=\"pl\"/></storage>");
    with_carousel("<carousel name=\"c\"/>", [&](trevo::node const& c, schedule::item const& i) {
        // The variable holds the path of the playlist node. The notification is made below its
        // notifications entry, under the name of the carousel.
        i.set_variable("playlist", "/storage/pl");
        carousel_settings const settings(c, host->logger());
        settings.set_error(i, "it broke");
        // The status on the carousel carries the prefix "error: ", while the notification message
        // holds the bare text and puts the kind in its severity.
        EXPECT_EQ(c->get_attribute("status"), "error: it broke");
    });
    EXPECT_EQ(attr("/storage/pl/notifications/c", "description"), "Carousel");
    EXPECT_EQ(attr("/storage/pl/notifications/c/message", "severity"), "error");
    EXPECT_EQ(host->text("/storage/pl/notifications/c/message"), "it broke");
    host->with_document([&](trevo::node const& root) {
        trevo::node const c = trevo::treeutil::get_entry(root, "/work/c");
        schedule::item const i(host->engine(), c, host->at(0));
        // This is a new item for the same carousel, so it needs the playlist variable again;
        // without it the notification could not be found and removed.
        i.set_variable("playlist", "/storage/pl");
        carousel_settings(c, host->logger()).set_good(i);
        EXPECT_EQ(c->get_attribute("status"), "good: ");
    });
    EXPECT_FALSE(host->exists("/storage/pl/notifications/c"));
    // Just the carousel's own notification is removed. The container stays, since other
    // notifications may live in it.
    EXPECT_TRUE(host->exists("/storage/pl/notifications"));
}

TEST_F(bookkeeping, the_status_is_set_also_without_a_usable_playlist) {
    start();
    // One path is empty and the other leads nowhere. Reporting must still set the status, must not
    // throw, and must not create the missing node.
    for (char const* playlist : {"", "/nowhere"}) {
        with_carousel("<carousel name=\"c\"/>", [&](trevo::node const& c, schedule::item const& i) {
            i.set_variable("playlist", playlist);
            carousel_settings const settings(c, host->logger());
            EXPECT_NO_THROW(settings.set_error(i, "bad"));
            EXPECT_EQ(c->get_attribute("status"), "error: bad");
            EXPECT_NO_THROW(settings.set_good(i));
            EXPECT_EQ(c->get_attribute("status"), "good: ");
        });
        EXPECT_FALSE(host->exists("/nowhere"));
        host->with_document([&](trevo::node const& root) {
            trevo::node const work = trevo::treeutil::get_entry(root, "/work");
            work->remove_child(child(work, "c"));
        });
    }
}

TEST_F(bookkeeping, a_carousel_reports_good_when_it_starts_and_clears_its_notification) {
    start("", "<storage><entry name=\"pl\"><entry name=\"notifications\"><entry name=\"c\"/></entry></entry></storage>");
    // The playlist is a variable of the item that starts the carousel.
    run_at("<entry name=\"s\"><carousel name=\"c\">" + timed("a", 1) + "</carousel></entry>", 1);
    // The item is already scheduled for second 1, but the host has not run yet, so the variable is
    // in place before the carousel starts.
    host->with_document([&](trevo::node const&) { items.back().lock().set_variable("playlist", "/storage/pl"); });
    host->run_until(3);
    // The entry lasts one second and the carousel repeats it, so it has run at 1, 2 and 3 by the
    // time the host stops.
    EXPECT_EQ(attr("/work/s/c/a", "run"), "3");
    EXPECT_EQ(attr("/work/s/c", "status"), "good: ");
    EXPECT_FALSE(host->exists("/storage/pl/notifications/c"));
}

// -- time windows ---------------------------------------------------------------

std::int64_t constexpr origin = 1704067200; // 2024-01-01T00:00:00Z

// One row is a pair of patterns, a moment to judge them at, and the expected answer. An empty
// message also demands that nothing is reported.
struct window_case {
    char const* name;
    char const* begin;
    char const* end;
    std::int64_t at; // seconds after the origin
    bool active;
    std::int64_t next_change; // after the origin; -1 for 0
    char const* message;      // on standard error, "" for none
};

class windows : public bookkeeping, public ::testing::WithParamInterface<window_case> {};

TEST_P(windows, give_the_state_and_the_next_change) {
    window_case const& w = GetParam();
    start();
    // Output from starting the host is dropped, so that what is left on standard error comes from
    // the evaluation.
    host->clear_std_streams();
    trevo::node const e = host->insert("/work", "<x name=\"e\" Message=\"the news\"/>");
    host->with_document([&](trevo::node const&) {
        time_window const got = evaluate_time_window(w.begin, w.end, origin + w.at, e);
        EXPECT_EQ(got.active, w.active);
        // The -1 in the table stands for a plain 0, which is not an offset from the origin.
        EXPECT_EQ(got.next_change, w.next_change < 0 ? 0 : origin + w.next_change);
    });
    if (*w.message)
        EXPECT_TRUE(host->std_err().find(w.message) != std::string::npos) << host->std_err();
    else
        EXPECT_EQ(host->std_err(), "");
}

// The pattern "0 0 1 * * *" matches 01:00:00 each day, offset 3600. The begin belongs to the
// window and the end does not: at 3600 it is active, at 7200 it is over and the next change is
// 01:00 the next day, 90000. At 100, the latest begin is yesterday's and its end has passed, so
// the next change is 3600. Day 31 of month 2 does not exist, so that end finds no match and the
// entry is inactive with no next change.
INSTANTIATE_TEST_SUITE_P(
    cases, windows,
    ::testing::Values(
        window_case{"no_window", "", "", 100, true, -1, ""},
        window_case{"inside", "0 0 1 * * *", "0 0 2 * * *", 3700, true, 7200, ""},
        window_case{"at_the_begin", "0 0 1 * * *", "0 0 2 * * *", 3600, true, 7200, ""},
        window_case{"at_the_end", "0 0 1 * * *", "0 0 2 * * *", 7200, false, 86400 + 3600, ""},
        window_case{"before", "0 0 1 * * *", "0 0 2 * * *", 100, false, 3600, ""},
        window_case{"across_midnight", "0 0 23 * * *", "0 0 1 * * *", 100, true, 3600, ""},
        window_case{"only_begin", "0 0 1 * * *", "", 100, true, -1,
                    "inconsistent use of begin/end attributes at /work/e\n"},
        window_case{"only_end", "", "0 0 1 * * *", 100, true, -1,
                    "inconsistent use of begin/end attributes at /work/e\n"},
        window_case{"end_never", "0 0 0 * * *", "0 0 0 31 2 *", 100, false, -1,
                    "Invalid end pattern: 0 0 0 31 2 *\nElement path:/work/e\n"},
        window_case{"begin_unreadable", "x y", "0 0 0 * * *", 100, false, -1,
                    "Invalid begin pattern: x y\nElement path:/work/e\n"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(bookkeeping, an_interval_that_does_not_run_forward_is_reported_in_full) {
    start();
    host->clear_std_streams();
    trevo::node const e = host->insert("/work", "<x name=\"e\" Message=\"the news\"/>");
    host->with_document([&](trevo::node const&) {
        // An interval of no length is refused just like one that runs backwards. The times go
        // straight to the check because evaluate_time_window looks for an end after the begin.
        EXPECT_FALSE(carousel::check_time_window(e, origin + 10, origin + 10, "b", "e", origin));
        // Without an entry the report leaves out the element path and the message but keeps the
        // patterns and the base time.
        EXPECT_FALSE(carousel::check_time_window(trevo::node(), origin + 20, origin + 10, "b", "e", origin));
        EXPECT_TRUE(carousel::check_time_window(e, origin + 10, origin + 20, "b", "e", origin));
    });
    // The whole output is compared, so this also shows that the accepted interval of the third
    // call writes nothing.
    EXPECT_EQ(host->std_err(),
              "Invalid interval: \nBegin pattern: b\nEnd pattern: e\nElement path: /work/e\nMessage: the news\n"
              "Base time:Mon Jan  1 00:00:00 2024\n"
              "Invalid interval: \nBegin pattern: b\nEnd pattern: e\nBase time:Mon Jan  1 00:00:00 2024\n");
}

TEST_F(bookkeeping, the_window_of_an_entry_is_read_at_the_moment) {
    start();
    trevo::node const e = host->insert("/work", R"(<x name="e" begin="0 0 1 * * *" end="0 0 2 * * *"/>)");
    host->with_document([&](trevo::node const&) {
        EXPECT_FALSE(evaluate_time_window(host->at(100), e).active);
        // The half second is dropped before the patterns are searched: 3600.5 is judged as 3600,
        // the begin itself, so the window is open until 7200.
        time_window const inside = evaluate_time_window(host->at(3600.5), e);
        EXPECT_TRUE(inside.active);
        EXPECT_EQ(inside.next_change, origin + 7200);
    });
}

} // namespace
} // namespace tollary::plugin::testing
