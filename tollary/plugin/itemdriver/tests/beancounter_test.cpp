// The ticker beancounter: run counts, the filter over planned runs, the
// ttl actions with their fallbacks, its settings, and (in a real engine)
// planned runs that the player never reports.

#include "itemdriver/elements_beancounter.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "itemdriver_fixture.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::testing {
namespace {

// Drives the beancounter at two levels: directly on a bare document, where a test makes a counter
// from one of the tickers below and feeds it planned, ran and dropped calls, and at the end
// through whole itemdriver runs. The counter writes run counts to the element's attributes but
// keeps planned runs to itself, so a new counter starts with none planned while the element keeps
// its attributes. Apart from "full", the tickers lack or misstate some part of the settings, and
// that part decides which fallback a test reaches.
char const* const tree = R"(<entry>
    <list><x name="a"/><x name="b"/></list>
    <pool/>
    <settings>
      <ticker name="full"><runs_attribute>runs</runs_attribute>
        <ttl><enabled_attribute>enabled</enabled_attribute><pool>/pool</pool></ttl></ticker>
      <ticker name="counting"><runs_attribute>runs</runs_attribute></ticker>
      <ticker name="no_pool"><runs_attribute>runs</runs_attribute><ttl><enabled_attribute>enabled</enabled_attribute></ttl></ticker>
      <ticker name="bare_ttl"><runs_attribute>runs</runs_attribute><ttl/></ticker>
      <ticker name="bad_pool"><runs_attribute>runs</runs_attribute><ttl><pool>/nowhere</pool></ttl></ticker>
      <ticker name="no_runs"><ttl/></ticker>
    </settings>
  </entry>)";

class ticker_beancounter : public ::testing::Test {
protected:
    ticker_beancounter() : lock(scope.document()) {
        doc = scope.document();
        doc->insert_before(trevo::treeutil::xml_to_element(doc, tree), trevo::node());
        // Set before a counter is made, because its constructor logs too: the lines about no_runs
        // and bad_pool are written there.
        logger->set_log_target(target);
    }

    trevo::node at(std::string const& path) { return trevo::treeutil::get_entry(doc.as_node(), path); }
    std::unique_ptr<elements_beancounter_ticker> make(std::string const& settings) {
        return std::make_unique<elements_beancounter_ticker>(logger, at("/settings/" + settings));
    }
    // Item and moment are default-made, so within a test the answer turns on the element's
    // attributes and the counter's planned runs.
    bool used(elements_beancounter& counter, trevo::node const& n) {
        return counter.filter().use_node(schedule::item(), n, schedule::moment());
    }
    std::string log() const { return target->text(); }

    // Built in this order and torn down in reverse: the lock needs the scope's document, and the
    // doc handle is let go of while the lock is still held.
    trevo::scoped_document scope;
    trevo::document_lock lock;
    trevo::document doc;
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("itemdriver", 100);
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
};

struct filter_case {
    char const* settings;
    char const* ttl;
    char const* runs;
    // How often element_planned is called before the filter is asked.
    int planned;
    bool used;
};

TEST_F(ticker_beancounter, the_filter_keeps_back_elements_whose_remaining_runs_are_planned) {
    // With a ttl above 0 and something planned, the filter refuses once runs + planned reaches the
    // ttl: for ttl 3, 1 + 2 is refused and 1 + 1 is not. With nothing planned the element passes
    // even at 7 runs. The last row guards the addition: 2147483647 + 1 wrapped to a negative int
    // would be below 3 and let the element through.
    filter_case const cases[] = {
        {"counting", "3", "5", 9, true}, // no ttl handling
        {"full", "", "5", 9, true},      // no ttl on the element
        {"full", "0", "5", 9, true},
        {"full", "3", "1", 2, false},
        {"full", "3", "1", 1, true},
        {"full", "3", "0", 0, true},
        {"full", "3", "3", 0, true}, // reached, nothing planned
        {"full", "3", "3", 1, false},
        {"full", "3", "7", 0, true},
        {"full", "+3", "1", 2, false},
        {"full", "-3", "1", 0, true},
        {"full", "3", "", 2, true},
        {"full", "3", "2147483647", 1, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " ttl=" + c.ttl + " runs=" + c.runs + " planned=" +
                     std::to_string(c.planned));
        // A new counter for each row, or the planned runs of the rows before would add up. The
        // element is shared, so both attributes are written anew each time.
        auto counter = make(c.settings);
        trevo::node const a = at("/list/a");
        a->set_attribute("ttl", c.ttl);
        a->set_attribute("runs", c.runs);
        for (int k = 0; k < c.planned; ++k) counter->element_planned(a);
        EXPECT_EQ(used(*counter, a), c.used);
    }
    // Signed numbers and empty attributes are read without complaint.
    EXPECT_EQ(log(), "");
}

TEST_F(ticker_beancounter, numbers_that_are_no_numbers_read_as_0_with_a_line) {
    auto counter = make("full");
    trevo::node const a = at("/list/a");
    // The leading blank makes this no number, so the ttl reads as 0 and the element counts as
    // having none. The line looked for below has two blanks: one from the message, one from the
    // value.
    a->set_attribute("ttl", " 3");
    a->set_attribute("runs", "abc");
    EXPECT_TRUE(used(*counter, a));
    EXPECT_NE(log().find("Element \"a\" has non-numeric \"ttl\" attribute:  3\n"), std::string::npos) << log();
    // Without a ttl the run below is only counted, so "abc" read as 0 gives 0 + 1 = 1.
    a->set_attribute("ttl", "");
    target->clear();
    counter->element_planned(a);
    counter->element_ran(a);
    EXPECT_NE(log().find("Element \"a\" has non-numeric \"runs\" attribute: abc\n"), std::string::npos) << log();
    EXPECT_EQ(a->get_attribute("runs"), "1");
    // Digits only, but too large for an int: it reads as 0 as well, and the run brings it to 1
    // rather than to a clipped maximum.
    a->set_attribute("runs", "99999999999");
    counter->element_ran(a);
    EXPECT_EQ(a->get_attribute("runs"), "1");
}

TEST_F(ticker_beancounter, runs_are_counted_without_ttl_and_no_action_is_taken) {
    for (char const* settings : {"counting", "full"}) {
        auto counter = make(settings);
        trevo::node const b = at("/list/b");
        // The element outlives the first counter, so the count is cleared for the second. "full"
        // does handle ttl, but this element has no ttl attribute.
        b->set_attribute("runs", "");
        for (int k = 0; k < 4; ++k) {
            counter->element_planned(b);
            counter->element_ran(b);
        }
        EXPECT_EQ(b->get_attribute("runs"), "4") << settings;
        EXPECT_EQ(trevo::treeutil::path(b), "/list/b");
    }
    // The largest count stays.
    auto counter = make("counting");
    trevo::node const b = at("/list/b");
    b->set_attribute("runs", "2147483647");
    counter->element_ran(b);
    EXPECT_EQ(b->get_attribute("runs"), "2147483647");
}

struct action_case {
    char const* name;
    char const* settings;
    char const* ttl_action;
    char const* path_after; // "" when deleted
    char const* enabled;    // the enabled attribute after
    // Pieces that must appear in the log; other lines may stand beside them.
    std::vector<char const*> lines;
};

class ttl_actions : public ticker_beancounter, public ::testing::WithParamInterface<action_case> {};

TEST_P(ttl_actions, retire_an_element_at_its_ttl) {
    action_case const& c = GetParam();
    auto counter = make(c.settings);
    trevo::node const a = at("/list/a");
    a->set_attribute("ttl", "3");
    a->set_attribute("ttl_action", c.ttl_action);
    // Two of the three runs the ttl allows: the element must still be in its place. The third run,
    // below, triggers the action.
    for (int k = 0; k < 2; ++k) {
        counter->element_planned(a);
        counter->element_ran(a);
    }
    EXPECT_EQ(trevo::treeutil::path(a), "/list/a");
    counter->element_planned(a);
    counter->element_ran(a);
    // Retiring sets the count back, so an element taken out of the pool later starts from 0 again.
    EXPECT_EQ(a->get_attribute("runs"), "0");
    // The handle outlives the removal and its attributes stay readable, but a path is asked for
    // only while there is a parent.
    EXPECT_EQ(a->parent() ? trevo::treeutil::path(a) : std::string(), c.path_after);
    EXPECT_EQ(a->get_attribute("enabled"), c.enabled);
    for (char const* line : c.lines) EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
}

// Names the element by its old path, as nothing has been moved yet when the fallback is chosen.
char const* const no_pool_line = "Cannot move /list/a to pool because we have no valid pool node.  "
                                 "Applying action \"inactive\" instead.\n";
char const* const no_enabled_line = "Cannot deactivate /list/a because enabled_attribute is unknown.  "
                                    "Applying action \"remove\" instead.\n";

// The fallbacks chain from pool to inactive to remove. In the last row the empty action defaults
// to pool, bare_ttl has no pool, so inactive is tried, and without an enabled_attribute the
// element is removed; both lines are logged on the way. "Moving /pool/a to pool" shows the new
// path because the element is already there when the line is made.
INSTANTIATE_TEST_SUITE_P(
    cases, ttl_actions,
    ::testing::Values(
        action_case{"pool_by_default", "full", "", "/pool/a", "", {"Ttl_action: ''.\n", "Moving /pool/a to pool at /pool\n"}},
        action_case{"pool", "full", "pool", "/pool/a", "", {"Moving /pool/a to pool at /pool\n"}},
        action_case{"inactive", "full", "inactive", "/list/a", "false", {"Setting /list/a inactive\n"}},
        action_case{"remove", "full", "remove", "", "", {"Deleting /list/a\n"}},
        action_case{"other_letter_case_is_invalid", "full", "Remove", "/pool/a", "",
                    {"Element /list/a has invalid ttl action \"Remove\".  Defaulting to \"pool\".\n"}},
        action_case{"pool_without_pool_is_inactive", "no_pool", "pool", "/list/a", "false", {no_pool_line}},
        action_case{"inactive_without_enabled_attribute_is_remove", "bare_ttl", "inactive", "", "", {no_enabled_line}},
        action_case{"pool_falls_through_to_remove", "bare_ttl", "", "", "", {no_pool_line, no_enabled_line}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ticker_beancounter, a_run_of_an_element_deleted_already_says_so) {
    auto counter = make("bare_ttl");
    trevo::node const a = at("/list/a");
    a->set_attribute("ttl", "1");
    a->set_attribute("ttl_action", "remove");
    // Deleted before its run is reported. The run still reaches the ttl of 1, so the remove action
    // meets an element without a parent.
    at("/list")->remove_child(a);
    counter->element_ran(a);
    EXPECT_NE(log().find(" has already been deleted\n"), std::string::npos) << log();
}

TEST_F(ticker_beancounter, dropping_gives_a_planned_run_back_and_an_unknown_node_is_logged) {
    auto counter = make("full");
    trevo::node const a = at("/list/a");
    a->set_attribute("ttl", "1");
    // One planned run uses up a ttl of 1 (0 + 1 = 1), so the filter refuses until the run is
    // dropped.
    counter->element_planned(a);
    EXPECT_FALSE(used(*counter, a));
    counter->element_dropped(a);
    EXPECT_TRUE(used(*counter, a));
    EXPECT_EQ(log(), "");
    // Nothing is planned any more: the drop is logged, and the runs attribute stays unset because
    // dropping never counts as a run.
    counter->element_dropped(a);
    EXPECT_EQ(log(), "Cannot decrement planned runs of unknown node: a\n");
    EXPECT_EQ(a->get_attribute("runs"), "");
    // What a stop forgets.
    counter->element_planned(a);
    // Planned twice so that forgetting must clear the whole count; a single run left over would
    // still be refused at ttl 1.
    counter->element_planned(a);
    counter->forget_planned_runs();
    EXPECT_TRUE(used(*counter, a));
}

TEST_F(ticker_beancounter, settings_that_cannot_serve) {
    EXPECT_THROW(
        {
            try {
                make("no_runs");
            } catch (std::logic_error const& e) {
                EXPECT_STREQ(e.what(), "Missing runs_attribute setting.");
                // Rethrown so that the outer EXPECT_THROW sees it; the inner catch is there only
                // to check the text.
                throw;
            }
        },
        std::logic_error);
    EXPECT_NE(log().find("Missing runs_attribute setting in ticker beancounter handler at /settings/no_runs.\n"),
              std::string::npos);
    target->clear();
    // A pool path that leads nowhere is logged but does not stop the counter from being made.
    auto counter = make("bad_pool");
    EXPECT_EQ(log(), "Invalid pool path in settings for handler at /settings/bad_pool.\n");
    // No pool: the retired element goes on to be removed.
    trevo::node const a = at("/list/a");
    a->set_attribute("ttl", "1");
    counter->element_ran(a);
    EXPECT_FALSE(a->parent());
    // An unknown kind gives null, not an exception.
    EXPECT_EQ(make_elements_beancounter("abacus", at("/settings/full"), logger), nullptr);
}

// The planned runs of elements the player took but never reported: a stop
// forgets them, and a custom action refused on arrival gives its run back.
using planned_runs = itemdriver_test;

std::string const counted = schedule_player + R"(<beancounter><ticker><runs_attribute>runs</runs_attribute>
    <ttl><pool>/pool</pool></ttl></ticker></beancounter>)";

// The stop at 3 cuts the run short, so it is never reported as ran. Were it still planned at 4, 0
// + 1 would reach the ttl of 1 and the filter would refuse the element. The second run ends at 6,
// is counted, and moves the element to the pool.
TEST_F(planned_runs, an_element_stopped_while_it_played_plays_again_after_the_next_start) {
    start(itemdriver_document(counted, R"(<itemdriver name="rot"><sequence name="top">
        <varprobe name="a" duration="00:00:02:00" ttl="1"/></sequence></itemdriver>)",
                              "<pool/>"));
    command("<start/>", 2);
    command("<stop/>", 3);
    command("<start/>", 4);
    host->run_until(10);
    EXPECT_RUNS(runs_of("/pool/a"), {2, 4});
    EXPECT_EQ(host->attribute("/pool/a", "runs"), "0");
}

// The refused offer must give its planned run back. C has run once by then, so a planned run left
// over would make 1 + 1 = 2, its ttl, and C could not follow B later.
TEST_F(planned_runs, a_looped_custom_action_is_still_offered) {
    start(itemdriver_document(counted, R"(<itemdriver name="rot"><timealign name="top">
        <varprobe name="A" duration="00:00:01:00" ttl="1" ttl_action="remove"/>
        <varprobe name="C" custom_action="yes" ttl="2" atomic="yes"/></timealign></itemdriver>)",
                              "<pool/>"));
    command("<start/>", 2);
    host->run_until(4);
    // A ran once and went; C ran after it, came back for the same prior
    // element and was refused as a loop; nothing is left to play.
    EXPECT_FALSE(host->exists("/logic/init/rot/top/A"));
    EXPECT_EQ(runs("/logic/init/rot/top/C"), "1");
    EXPECT_TRUE(host->log_contains("is not executed(Looped add action for the same prior element)"));
    EXPECT_TRUE(host->log_contains("Next moment to try: never\n"));
    // A new element plays; C, with one run left, follows it and retires.
    host->insert("/logic/init/rot/top", R"(<varprobe name="B" duration="00:00:01:00"/>)");
    host->run_until(6.5);
    EXPECT_RUNS(runs_of("/logic/init/rot/top/B"), {4, 5, 6});
    // "run" is the probe's own count and keeps both runs; "runs" is the beancounter's and is set
    // back on retiring.
    EXPECT_EQ(host->attribute("/pool/C", "run"), "2");
    EXPECT_EQ(host->attribute("/pool/C", "runs"), "0");
}

TEST_F(planned_runs, a_custom_action_retired_by_its_last_run_keeps_that_run) {
    start(itemdriver_document(counted, R"(<itemdriver name="rot"><timealign name="top">
        <varprobe name="A" duration="00:00:01:00"/>
        <varprobe name="C" custom_action="yes" ttl="2"/></timealign></itemdriver>)",
                              "<pool/>"));
    command("<start/>", 2);
    // A's third run ends at 5, so a C still in the rotation would have had time for a third run.
    host->run_until(5.5);
    // C runs after each of A's runs; its second run retires it to the pool
    // once that run is over.
    EXPECT_RUNS(runs_of("/pool/C"), {3, 4});
    EXPECT_EQ(host->attribute("/pool/C", "runs"), "0");
    EXPECT_FALSE(host->exists("/logic/init/rot/top/C"));
}

} // namespace
} // namespace tollary::plugin::testing
