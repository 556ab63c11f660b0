// The time-align plug-in in a real engine: children planned by their time
// patterns (the engine's clock is a manual one, the zone UTC), the handler
// entry it publishes, and the carousel iterator under the same name.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kerrow/testing/time_zone.hpp"
#include "sequencer/item.hpp"
#include "sequencer/node_filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "sequencer/timealign.hpp"
#include "timealign_testing.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

using names_t = std::vector<std::string>;

// Seconds since the host's origin of a testplug stamp.
double since_origin(plugin_test_host const& host, std::string const& stamp) {
    // A testplug that has not run yet has no stamp, and std::stod throws on empty text. The -1
    // cannot be mistaken for a run, since the clock starts at the origin and real offsets are not
    // negative.
    if (stamp.empty()) return -1;
    // The stamp is in seconds while the origin counts nanoseconds, hence the division by 1e9.
    return std::stod(stamp) - static_cast<double>(host.origin().count()) / 1e9;
}

constexpr double hour = 3600;

// The zone is a fixture member so that it is in force before a test body builds its host, and is
// put back only after that host is gone.
class timealign_handler : public ::testing::Test {
protected:
    // Time patterns are local times: the tests run in UTC.
    kerrow::testing::scoped_time_zone zone{"UTC0"};
};

// A window from 23:00 to 01:00 crosses midnight; the host starts at
// 2024-01-01 00:00 and runs /logic/init one second later, inside it.
TEST_F(timealign_handler, plans_children_by_their_patterns_across_midnight) {
    plugin_test_host host(R"(<entry><logic><entry name="init"><timealign name="ta">
        <testplug name="night" begin="0 0 23 * * *" end="0 0 1 * * *"/>
        <testplug name="early" begin="0 30 0 * * *" end="0 0 2 * * *"/>
      </timealign></entry></logic></entry>)",
                          {"timealign", "testplug"});
    host.start();

    // One row of expectations: `at` and the two `last` values are seconds since the origin. The
    // run counts are text because they are compared with the raw attribute, which is empty until
    // the first run.
    struct checkpoint {
        double at;
        char const* night_runs;
        double night_last;
        char const* early_runs;
        double early_last;
    };
    // "night" is already open when init runs, so it starts at second 1 and then at each 23:00
    // (hours 23 and 47). "early" waits for 00:30, which gives 1800 s and, a day later, hour 24.5.
    // The row at 24.6 also shows that midnight passing inside the open "night" window does not
    // start it again: its count stays 2.
    checkpoint const checkpoints[] = {
        {0.4 * hour, "1", 1, "", -1},
        {0.6 * hour, "1", 1, "1", 0.5 * hour},
        {22.9 * hour, "1", 1, "1", 0.5 * hour},
        {23.1 * hour, "2", 23 * hour, "1", 0.5 * hour},
        {24.6 * hour, "2", 23 * hour, "2", 24.5 * hour},
        {47.1 * hour, "3", 47 * hour, "2", 24.5 * hour},
    };
    for (checkpoint const& c : checkpoints) {
        // The same host runs on from row to row, so the counts add up and the rows have to stay in
        // ascending time.
        host.run_until(c.at);
        SCOPED_TRACE("at hour " + std::to_string(c.at / hour));
        EXPECT_EQ(host.attribute("/logic/init/ta/night", "run"), c.night_runs);
        EXPECT_DOUBLE_EQ(since_origin(host, host.attribute("/logic/init/ta/night", "last_run")), c.night_last);
        EXPECT_EQ(host.attribute("/logic/init/ta/early", "run"), c.early_runs);
        EXPECT_DOUBLE_EQ(since_origin(host, host.attribute("/logic/init/ta/early", "last_run")), c.early_last);
    }
    EXPECT_EQ(host.std_err(), "");
}

TEST_F(timealign_handler, publishes_its_capability_whatever_the_entry_held) {
    plugin_test_host host(R"(<entry><scheduler>
        <handler name="timealign" type="timealign" config="static">
          <capabilities backing="persistent"><entry name="old">x</entry><entry name="older">y</entry></capabilities>
        </handler></scheduler></entry>)",
                          {"timealign"});
    host.start();
    EXPECT_EQ(host.attribute("/scheduler/timealign", "config"), "dynamic");
    // The XML declares the list persistent, yet it has to come out transient once the handler has
    // published it.
    EXPECT_EQ(host.attribute("/scheduler/timealign/capabilities", "backing"), "transient");
    host.with_document([&](trevo::node root) {
        trevo::node caps = trevo::treeutil::get_entry(root, "/scheduler/timealign/capabilities");
        ASSERT_TRUE(caps);
        // Checked before the comparison, because two null pointers would be equal as well. With a
        // child present, first equal to last means exactly one entry, so both "old" and "older"
        // are gone.
        ASSERT_TRUE(caps->first_child());
        EXPECT_EQ(caps->first_child(), caps->last_child());
    });
    EXPECT_EQ(host.text("/scheduler/timealign/capabilities/next_on_elementsnode"), "yes");
    EXPECT_EQ(host.std_err(), "");
}

TEST_F(timealign_handler, pre_of_an_element_without_children_attaches_match_data_and_plans_nothing) {
    plugin_test_host host(R"(<entry><show><timealign name="ta"/></show></entry>)", {"timealign"});
    host.start();
    host.with_document([&](trevo::node root) {
        actor a = host.engine().find_actor("timealign", "timealign");
        ASSERT_TRUE(a);
        // The item is made by hand and not scheduled, so whatever the pre queue holds afterwards
        // was put there by the direct call to pre.
        item i(host.engine(), trevo::treeutil::get_entry(root, "/show/ta"), host.at(host.now()));
        a.impl().pre(i);
        EXPECT_TRUE(i.get_actor_data<matchdata>());
        EXPECT_TRUE(pre_queue_of(host).empty());
    });
}

TEST_F(timealign_handler, a_reevaluation_item_plans_only_its_own_child) {
    plugin_test_host host(R"(<entry><show><timealign name="ta">
        <testplug name="a" begin="0 0 10 * * *" end="0 0 11 * * *"/>
        <testplug name="b" begin="0 0 12 * * *" end="0 0 13 * * *"/>
      </timealign></show></entry>)",
                          {"timealign", "testplug"});
    host.start();
    host.with_document([&](trevo::node root) {
        actor a = host.engine().find_actor("timealign", "timealign");
        trevo::node ta = trevo::treeutil::get_entry(root, "/show/ta");
        item i(host.engine(), ta, host.at(host.now()));
        a.impl().pre(i);
        // The clock is still near 00:00, so both windows are shut and each child gets just a
        // re-evaluation item and no run. The queue is ordered by moment, which puts "a" (10:00)
        // ahead of "b" (12:00) and makes planned[0] the item of "a".
        std::vector<item> planned = pre_queue_of(host);
        ASSERT_EQ(planned.size(), 2u);
        auto data = i.get_actor_data<matchdata>();
        ASSERT_TRUE(data);

        // The re-evaluation item of "a" comes back at its window's opening.
        item reevaluation = planned[0];
        ASSERT_TRUE(reevaluation.get_actor_data<timealign_child_tag>());
        EXPECT_EQ(reevaluation.element()->get_entry_name(), "a");
        // pre_queue_of puts back what it took out, so this item is still queued. Left there, it
        // would count as an "a" below, and the check would pass even if pre planned nothing.
        reevaluation.remove_from_container();
        a.impl().pre(reevaluation);
        // The same pointer as before: handling a child's item must not give the parent's item
        // fresh match data.
        EXPECT_EQ(i.get_actor_data<matchdata>(), data);
        std::vector<std::string> children;
        for (item const& q : pre_queue_of(host)) children.push_back(q.element()->get_entry_name());
        // "b" waits as before; "a" has its next re-evaluation and its run.
        EXPECT_EQ(std::count(children.begin(), children.end(), "b"), 1);
        EXPECT_GE(std::count(children.begin(), children.end(), "a"), 1);
        // Read from the parent's item rather than from the re-evaluation item, as re-planning a
        // child leaves its cause there.
        EXPECT_EQ(i.variable("cause"), "reschedule");
    });
}

// -- the carousel iterator ---------------------------------------------------

class carousel : public ::testing::Test {
protected:
    // "b" is a sequence, so a walk yields b1 and b2 in its place. Only "c" has the `closed`
    // attribute, which makes it the one child that open_only refuses. The two holders are there
    // for their use_child_if conditions and are not walked themselves.
    carousel()
        : host(R"(<entry><scheduler><log_level>95</log_level></scheduler><show>
                    <timealign name="ta">
                      <x name="a"/>
                      <sequence name="b"><x name="b1"/><x name="b2"/></sequence>
                      <x name="c" closed="1"/>
                    </timealign>
                    <timealign name="empty"/>
                    <holder name="open_only"><use_child_if><not>
                      <has_attribute><name>closed</name></has_attribute>
                    </not></use_child_if></holder>
                    <holder name="never"><use_child_if><never/></use_child_if></holder>
                  </show></entry>)",
               {"timealign", "sequence"}) {
        host.start();
    }

    // Gives the names of the next `count` nodes from one iterator, with "null" where it returned
    // none. The caller has to set the count, since the iterator never reports an end. A jump of
    // "-" leaves the starting position alone.
    names_t walk(std::string const& element, std::string const& filter_name, int count,
                 std::string const& jump = "-") {
        names_t out;
        host.with_document([&](trevo::node root) {
            trevo::node e = trevo::treeutil::get_entry(root, "/show/" + element);
            item context = host.engine().create_context(e);
            node_iterator it = host.engine().find_iterator_for(e, context);
            // Holds for the element without children too, as each walk passes through here.
            EXPECT_TRUE(it.endless());
            if (jump != "-") {
                // The jump has to come before the first get_next, so that the first name returned
                // is already the target.
                EXPECT_EQ(it.set_as_next(jump), san_set);
            }
            node_filter f = filter_name.empty()
                                ? node_filter()
                                : node_filter(trevo::treeutil::get_entry(root, "/show/" + filter_name));
            for (int k = 0; k < count; ++k) {
                trevo::node n = it.get_next(context, f);
                out.push_back(n ? n->get_entry_name() : "null");
            }
        });
        return out;
    }

    plugin_test_host host;
};

TEST_F(carousel, starts_again_at_the_first_child_when_the_children_are_used_up) {
    // A round is four names, so ten calls make two full rounds and two names more. The wraps fall
    // in the fifth and ninth calls, hence two messages.
    EXPECT_EQ(walk("ta", "", 10), (names_t{"a", "b1", "b2", "c", "a", "b1", "b2", "c", "a", "b1"}));
    EXPECT_EQ(host.log_count("End reached. Wrapping.\n"), 2u);
    EXPECT_EQ(host.log_count("No element exists.\n"), 0u);
}

TEST_F(carousel, passes_over_refused_children_on_every_round) {
    // Without "c" a round is three names, so the seventh call opens the third round with "a".
    EXPECT_EQ(walk("ta", "open_only", 7), (names_t{"a", "b1", "b2", "a", "b1", "b2", "a"}));
}

TEST_F(carousel, set_as_next_positions_the_walk) {
    // The path is relative to the walked element and may lead inside a nested sequence. The jump
    // affects the current round only: after b2 and c the walk wraps and enters "b" from its start,
    // at b1.
    EXPECT_EQ(walk("ta", "", 4, "b/b2"), (names_t{"b2", "c", "a", "b1"}));
}

// `name` becomes the suffix of the test's name, and `filter` names a holder in /show, or is empty
// for no filter.
struct nothing_case {
    char const* name;
    char const* element;
    char const* filter;
};

class carousel_without_nodes : public carousel, public ::testing::WithParamInterface<nothing_case> {};

TEST_P(carousel_without_nodes, gives_null_after_one_wrap_per_call) {
    nothing_case const& c = GetParam();
    // Two calls give two wraps and two "No element exists." messages, one of each per call. The
    // limit of one wrap matters because an endless iterator that kept wrapping in search of an
    // acceptable node would never return here.
    EXPECT_EQ(walk(c.element, c.filter, 2), (names_t{"null", "null"}));
    EXPECT_EQ(host.log_count("End reached. Wrapping.\n"), 2u);
    EXPECT_EQ(host.log_count("No element exists.\n"), 2u);
}

// The two ways to find nothing: an element with no children, and one whose children are all
// refused. GoogleTest builds test names from the generator's result, so each `name` must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, carousel_without_nodes,
                         ::testing::Values(nothing_case{"no_children", "empty", ""},
                                           nothing_case{"everything_refused", "ta", "never"}),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace tollary::schedule::testing
