// The sequence actor and the sequence iterator in a real engine. Children
// are testplug elements, which stamp their run time (seconds since the
// epoch) in `last_run`.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sequencer/node_filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// The `last_run` text of a run `seconds` after the host's start.
std::string stamp(plugin_test_host const& host, double seconds) {
    char text[32];
    // The origin counts nanoseconds, so dividing by 1e9 gives seconds. Three decimals suit the
    // frame times used here: one frame at 25 is 0.040 s, and at 50 it is 0.020 s.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>((host.origin()).count()) / 1e9 + seconds);
    return text;
}

// The sequence is named "s" inside /logic/init, so a child c0 is found at /logic/init/s/c0.
// Handler settings must be in the document before the start, hence the second parameter.
std::string init_with(std::string const& children, std::string const& settings = "") {
    return "<entry><scheduler>" + settings + "</scheduler><logic><entry name=\"init\"><sequence name=\"s\">" +
           children + "</sequence></entry></logic></entry>";
}

// /logic/init runs one second after the start.
constexpr double init_at = 1.0;

struct start_case {
    char const* name;
    char const* settings;
    std::vector<std::string> durations; // of children c0, c1, ...
    // (child, seconds after the sequence's start), in time order.
    std::vector<std::pair<int, double>> starts;
};

class start_times : public ::testing::TestWithParam<start_case> {};

TEST_P(start_times, follow_the_durations_round_and_round) {
    start_case const& c = GetParam();
    std::string children;
    for (std::size_t k = 0; k < c.durations.size(); ++k)
        children += "<testplug name=\"c" + std::to_string(k) + "\" duration=\"" + c.durations[k] + "\"/>";
    plugin_test_host host(init_with(children, c.settings), {"sequence", "testplug"});
    host.start();
    for (auto const& [child, at] : c.starts) {
        // Time moves on one start after another, and each is checked before the next. A child's
        // `last_run` is overwritten when its turn comes round again, so checking at the end would
        // see only the last round.
        host.run_until(init_at + at);
        EXPECT_EQ(host.attribute("/logic/init/s/c" + std::to_string(child), "last_run"), stamp(host, init_at + at))
            << "child " << child << " at " << at;
    }
    EXPECT_EQ(host.std_err(), "");
}

// At 25 frames, "00:00:01:12" is 1 + 12/25 = 1.48 s, so c2 starts at 2 + 1.48 = 3.48 and the round
// closes at 6.48. At 50, "00:00:01:25" is 1.5 s, and 50 frames make a full second. "1.5" first
// reads as hour 1, separator '.', minute 5, then runs out of text, so duration_span falls back to
// decimal seconds. A rate of 0 is replaced by 25, which makes 5 frames 0.2 s.
INSTANTIATE_TEST_SUITE_P(
    sequence, start_times,
    ::testing::Values(
        start_case{"frames_at_25", "",
                   {"00:00:02:00", "00:00:01:12", "00:00:03:00"},
                   {{0, 0}, {1, 2}, {2, 3.48}, {0, 6.48}, {1, 8.48}, {2, 9.96}, {0, 12.96}}},
        start_case{"frames_at_50",
                   R"(<handler name="sequence" type="sequence"><fps>50</fps></handler>)",
                   {"00:00:01:25", "0:0:0:50"},
                   {{0, 0}, {1, 1.5}, {0, 2.5}, {1, 4}}},
        start_case{"decimal_seconds", "", {"1.5", "0.25"}, {{0, 0}, {1, 1.5}, {0, 1.75}, {1, 3.25}}},
        start_case{"a_bad_rate_counts_25",
                   R"(<handler name="sequence" type="sequence"><fps>0</fps></handler>)",
                   {"00:00:00:05"}, {{0, 0}, {0, 0.2}, {0, 0.4}}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(sequence, makes_its_fps_setting) {
    plugin_test_host host("<entry/>", {"sequence"});
    host.start();
    EXPECT_EQ(host.text("/scheduler/sequence/fps"), "25.0");
}

// `error` is compared with the whole of standard error, so it also tells where a duration failed:
// unreadable text gives a line from duration_span and then one from pre, while a readable one that
// is not positive gives only the line from pre.
struct bad_case {
    char const* name;
    char const* attribute; // the whole duration attribute, or nothing
    char const* error;
};

class bad_durations : public ::testing::TestWithParam<bad_case> {};

TEST_P(bad_durations, stop_the_sequence_without_playing_the_child) {
    bad_case const& c = GetParam();
    plugin_test_host host(init_with(std::string("<testplug name=\"a\" ") + c.attribute + "/><testplug name=\"b\"/>"),
                          {"sequence", "testplug"});
    host.start();
    // A playing sequence always has its next pre queued. Here pre returns before it queues itself
    // or the child, so the engine runs out of work and b's turn never comes.
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/logic/init/s/a", "run"), "");
    EXPECT_EQ(host.attribute("/logic/init/s/b", "run"), "");
    EXPECT_EQ(host.std_err(), c.error);
}

// "-2" fails as a timecode after the first number and is read as minus two seconds. "-1:00:00:00"
// is a timecode of -3600 s, within the allowed span. Both put the end before the start, and zero
// puts it at the start, so pre refuses all three; "soon" is neither form and counts as zero.
INSTANTIATE_TEST_SUITE_P(
    sequence, bad_durations,
    ::testing::Values(bad_case{"zero", R"(duration="00:00:00:00")", "Bad duration '00:00:00:00'\n"},
                      bad_case{"empty", R"(duration="")", "Unrecognized timecode string: \nBad duration ''\n"},
                      bad_case{"missing", "", "Unrecognized timecode string: \nBad duration ''\n"},
                      bad_case{"negative", R"(duration="-2")", "Bad duration '-2'\n"},
                      bad_case{"negative_frames", R"(duration="-1:00:00:00")", "Bad duration '-1:00:00:00'\n"},
                      bad_case{"unreadable", R"(duration="soon")",
                               "Unrecognized timecode string: soon\nBad duration 'soon'\n"}),
    [](auto const& info) { return std::string(info.param.name); });

// Counted from the sequence's start, a plays from 0 and b from 2, and b is removed at 5. The
// position then holds b as current and a as previous, so the next step goes on from a and finds c,
// now its next sibling. c plays from 5 to 15, a from 15 to 17, and c follows again.
TEST(sequence, removing_the_playing_child_goes_on_with_the_next_one_at_once) {
    // `b` plans itself again every second, so its item lives while it plays.
    plugin_test_host host(init_with(R"(<testplug name="a" duration="2"/>
                                       <testplug name="b" duration="10" every="1" times="100"/>
                                       <testplug name="c" duration="10"/>)"),
                          {"sequence", "testplug"});
    host.start();
    host.run_until(init_at + 5);
    // b has run at 2, 3, 4 and 5 seconds. Without this the removal might hit a child that is not
    // playing, and the rest would prove nothing.
    ASSERT_EQ(host.attribute("/logic/init/s/b", "run"), "4");
    host.with_document([](trevo::node root) {
        trevo::node s = trevo::treeutil::get_entry(root, "/logic/init/s");
        s->remove_child(trevo::treeutil::get_entry(s, "b"));
    });
    // The same moment as before: the clock does not advance, but the pre queued by the removal
    // gets its run. A start of c at any later time would fail the check.
    host.run_until(init_at + 5);
    EXPECT_NE(host.std_log().find("Current child was removed. Sequence must reschedule.\n"), std::string::npos);
    EXPECT_EQ(host.attribute("/logic/init/s/c", "last_run"), stamp(host, init_at + 5));
    host.run_until(init_at + 15);
    EXPECT_EQ(host.attribute("/logic/init/s/a", "last_run"), stamp(host, init_at + 15));
    host.run_until(init_at + 17);
    // a's two seconds are over and b is gone, so c comes directly after a.
    EXPECT_EQ(host.attribute("/logic/init/s/c", "last_run"), stamp(host, init_at + 17));
}

// -- the iterator ----------------------------------------------------------------

class iterator : public ::testing::Test {
protected:
    // The inner sequence b is walked in place of itself, so the full order is a, b1, b2, c, and
    // b's own name never appears.
    iterator()
        : host(R"(<entry><show><sequence name="s">
                    <x name="a"/>
                    <sequence name="b"><x name="b1"/><x name="b2"/></sequence>
                    <x name="c"/>
                  </sequence></show></entry>)",
               {"sequence"}) {
        host.start();
    }

    // Runs f(iterator of /show/s, its item) under the document lock.
    template <class F>
    void with_iterator(F&& f) {
        host.with_document([&](trevo::node root) {
            trevo::node s = trevo::treeutil::get_entry(root, "/show/s");
            item context = host.engine().create_context(s);
            node_iterator it = host.engine().find_iterator_for(s, context);
            // A failed ASSERT returns only from this lambda: `f` is skipped, but the test goes on
            // after with_iterator.
            ASSERT_FALSE(it.is_null());
            f(it, context, s);
        });
    }

    // The entry names the iterator gives, up to `limit` or its end.
    static std::vector<std::string> names(node_iterator const& it, item const& context, int limit = 10) {
        // The iterator keeps its position between calls, so a second call goes on where the first
        // stopped. When `limit` is reached no further node is fetched, which leaves the place
        // right after the last name. The default of 10 exceeds the four nodes here and still ends
        // the loop on an iterator that never finishes.
        std::vector<std::string> out;
        while (limit-- > 0) {
            trevo::node n = it.get_next(context);
            if (!n) break;
            out.push_back(n->get_entry_name());
        }
        return out;
    }

    plugin_test_host host;
};

using names_t = std::vector<std::string>;

TEST_F(iterator, walks_nested_children_in_place_and_then_stays_exhausted) {
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const&) {
        EXPECT_FALSE(it.endless());
        EXPECT_EQ(names(it, context), (names_t{"a", "b1", "b2", "c"}));
        EXPECT_EQ(names(it, context), names_t{});
        it.reset();
        EXPECT_EQ(names(it, context, 1), names_t{"a"});
    });
}

TEST_F(iterator, set_as_next_positions_on_a_path) {
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const&) {
        // The named node is the next one given, not the one after it, and a path with a slash
        // reaches into the nested sequence.
        EXPECT_EQ(it.set_as_next("b/b2"), san_set);
        EXPECT_EQ(names(it, context), (names_t{"b2", "c"}));
        // The iterator has just given its last node, so this also shows that an exhausted one can
        // be positioned again.
        EXPECT_EQ(it.set_as_next("c"), san_set);
        EXPECT_EQ(names(it, context), names_t{"c"});
        EXPECT_EQ(it.set_as_next(""), san_set);
        EXPECT_EQ(names(it, context, 2), (names_t{"a", "b1"}));
    });
}

TEST_F(iterator, an_unknown_name_is_refused_and_changes_nothing) {
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const&) {
        EXPECT_EQ(names(it, context, 2), (names_t{"a", "b1"}));
        EXPECT_EQ(it.set_as_next("nothing/here"), san_failed);
        // This path fails one level deeper than the one before: b exists, b9 does not. The
        // iterator stands inside b after b1, and trying the path must not disturb that inner
        // place, so b2 comes next.
        EXPECT_EQ(it.set_as_next("b/b9"), san_failed);
        EXPECT_EQ(names(it, context), (names_t{"b2", "c"}));
    });
    EXPECT_EQ(host.log_count("Set as next failed, no subiterator named 'nothing', element name='here'.\n"), 1u);
}

TEST_F(iterator, removing_the_child_it_is_inside_goes_on_with_the_following_one) {
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const& s) {
        EXPECT_EQ(names(it, context, 2), (names_t{"a", "b1"}));
        // b2 leaves the tree together with b, so the walk must drop the nested place and go on in
        // the outer sequence.
        s->remove_child(trevo::treeutil::get_entry(s, "b"));
        EXPECT_EQ(names(it, context), names_t{"c"});
    });
}

TEST_F(iterator, removing_a_child_before_the_current_one_keeps_the_place) {
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const& s) {
        EXPECT_EQ(names(it, context, 2), (names_t{"a", "b1"}));
        // With a gone, b moves from second to first child. A place kept as a plain index would now
        // point at c and lose b2.
        s->remove_child(trevo::treeutil::get_entry(s, "a"));
        EXPECT_EQ(names(it, context), (names_t{"b2", "c"}));
    });
}

TEST_F(iterator, moving_the_current_child_away_goes_on_with_the_following_one) {
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const& s) {
        EXPECT_EQ(names(it, context, 1), (names_t{"a"}));
        trevo::node show = s->parent();
        // insert_before with a null reference puts a last under /show, behind the sequence. Its
        // next sibling is then no longer b, so the iterator cannot find its way on from a itself.
        show->insert_before(trevo::treeutil::get_entry(s, "a"), trevo::node::null);
        EXPECT_EQ(names(it, context), (names_t{"b1", "b2", "c"}));
    });
}

TEST_F(iterator, a_filter_that_refuses_the_element_gives_nothing) {
    with_iterator([&](node_iterator const& it, item const& context, trevo::node const& s) {
        // The holder stands beside the sequence, not in it, so it does not become one of the
        // children being walked.
        trevo::node holder = trevo::treeutil::acquire_entry(s->parent(), "holder");
        trevo::node use = trevo::treeutil::acquire_child_element(holder, "use_child_if");
        trevo::treeutil::acquire_child_element(use, "never");
        node_filter refusing(holder);
        EXPECT_FALSE(it.get_next(context, refusing));
        std::vector<trevo::node> monitored;
        // Asked after the refused call: the iterator still names nodes to monitor although it gave
        // none to play.
        it.get_monitor_nodes(monitored);
        EXPECT_EQ(monitored.size(), 3u);
    });
}

TEST(sequence_plugin, registers_both_handlers_under_one_entry) {
    plugin_test_host host("<entry/>", {"sequence"});
    host.start();
    EXPECT_EQ(host.attribute("/scheduler/sequence", "type"), "sequence");
    host.with_document([&](trevo::node) {
        // This looks up the actor; the iterator registered by the same plug-in is exercised by the
        // `iterator` tests above, whose find_iterator_for must find it.
        EXPECT_TRUE(host.engine().find_actor("sequence", "sequence"));
    });
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
