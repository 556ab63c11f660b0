// The itemdriver state's settings and the listener on the itemdriver
// element's children.

#include "itemdriver/itemdriver_state.hpp"

#include "itemdriver_fixture.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::testing {
namespace {

std::string const two = R"(<itemdriver name="rot"><sequence name="top">
      <varprobe name="a" duration="00:00:01:00"/><varprobe name="b" duration="00:00:01:00"/>
      </sequence></itemdriver>)";

using state = itemdriver_test;

struct resume_case {
    char const* name;
    char const* setting; // the whole child, or nothing
    char const* action;
    bool illegal;
};

class resume_behavior : public itemdriver_test, public ::testing::WithParamInterface<resume_case> {};

TEST_P(resume_behavior, is_read_once_and_applied_at_stop) {
    resume_case const& c = GetParam();
    start(itemdriver_document(schedule_player + c.setting, two));
    command("<start/>", 2);
    command("<stop/>", 2.5);
    host->run_until(3);
    EXPECT_TRUE(host->log_contains(std::string("Applying resume action: ") + c.action + "\n"));
    EXPECT_EQ(host->log_contains("Illegal resume_behavior setting"), c.illegal);
    if (c.illegal) {
        EXPECT_TRUE(host->log_contains("Illegal resume_behavior setting: \"Continue\", defaulting to \"restart\".\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, resume_behavior,
    ::testing::Values(resume_case{"continue", "<resume_behavior>continue</resume_behavior>", "continue", false},
                      resume_case{"restart", "<resume_behavior>restart</resume_behavior>", "restart", false},
                      resume_case{"other_letter_case", "<resume_behavior>Continue</resume_behavior>", "restart", true},
                      resume_case{"empty", "<resume_behavior/>", "restart", false},
                      resume_case{"missing", "", "restart", false}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(state, element_paths_are_relative_to_the_top_node_by_default) {
    start(itemdriver_document(schedule_player + R"(<varprobe name="on_enter" vars="element"/>)", two));
    command("<start/>", 2);
    host->run_until(3.5);
    EXPECT_EQ(host->attribute("/scheduler/itemdriver/on_enter", "seen"), "{element=a}{element=b}");
}

TEST_F(state, a_configured_elements_root_is_read_for_the_item) {
    start(itemdriver_document(schedule_player + R"(<elements_root>/logic/init/rot</elements_root>
        <varprobe name="on_enter" vars="element"/>)",
                              two));
    command("<start/>", 2);
    host->run_until(2.5);
    EXPECT_EQ(host->attribute("/scheduler/itemdriver/on_enter", "seen"), "{element=top/a}");
}

TEST_F(state, an_unknown_player_builds_no_player_and_the_state_all_the_same) {
    start(itemdriver_document("<player><carousel/></player>", two));
    command("<start/>", 2);
    host->run_until(2.5);
    EXPECT_TRUE(host->log_contains("The handler /scheduler/itemdriver does not know how to construct a player "
                                   "called carousel.\n"));
    EXPECT_EQ(host->attribute("/scheduler/itemdriver", "status"), "");
    EXPECT_TRUE(host->log_contains("Play /logic/init/rot/top/a\n"));
    EXPECT_TRUE(host->log_contains("No valid player. Check handler configuration.\n"));
    EXPECT_EQ(runs("/logic/init/rot/top/a"), "");
    // Stop skips the missing player.
    command("<stop/>", 3);
    host->run_until(3);
    EXPECT_TRUE(host->log_contains("Stopping.\n"));
}

TEST_F(state, an_unknown_beancounter_counts_nothing) {
    start(itemdriver_document(schedule_player + "<beancounter><abacus/></beancounter>", two));
    command("<start/>", 2);
    host->run_until(2.5);
    EXPECT_TRUE(host->log_contains("The handler /scheduler/itemdriver does not know how to construct a beancounter "
                                   "called abacus.\n"));
    EXPECT_RUNS(runs_of("/logic/init/rot/top/a"), {2});
}

TEST_F(state, a_top_node_inserted_later_plays_at_once_when_started) {
    start(itemdriver_document(schedule_player, R"(<itemdriver name="rot"/>)"));
    command("<start/>", 2);
    host->run_until(2);
    EXPECT_TRUE(host->log_contains("No iterator. Nothing to play."));
    host->insert("/logic/init/rot", R"(<sequence name="top"><varprobe name="a" duration="00:00:01:00"/></sequence>)");
    host->run_until(2);
    EXPECT_TRUE(host->log_contains("New top iterator. Creating top iterator from /logic/init/rot/top.\n"));
    EXPECT_RUNS(runs_of("/logic/init/rot/top/a"), {2});
}

TEST_F(state, a_top_node_inserted_while_stopped_waits_for_the_start) {
    start(itemdriver_document(schedule_player, R"(<itemdriver name="rot"/>)"));
    host->run_until(2);
    host->insert("/logic/init/rot", R"(<sequence name="top"><varprobe name="a" duration="00:00:01:00"/></sequence>)");
    host->run_until(3);
    EXPECT_TRUE(host->log_contains("New top iterator."));
    EXPECT_EQ(runs("/logic/init/rot/top/a"), "");
    command("<start/>", 4);
    host->run_until(4.5);
    EXPECT_RUNS(runs_of("/logic/init/rot/top/a"), {4});
}

TEST_F(state, a_second_child_and_a_grandchild_are_ignored) {
    start(itemdriver_document(schedule_player, two));
    host->run_until(2);
    host->clear_log();
    host->insert("/logic/init/rot", "<sequence name=\"second\"/>");
    host->run_until(2.5);
    EXPECT_EQ(host->log_count("Only one child below the itemdriver is allowed. All other children will be ignored.\n"),
              1u);
    host->insert("/logic/init/rot/top", "<varprobe name=\"grandchild\"/>");
    host->run_until(3);
    EXPECT_EQ(host->log_count("Only one child below the itemdriver is allowed."), 1u);
    EXPECT_FALSE(host->log_contains("New top iterator."));
}

TEST_F(state, removing_the_top_node_drops_the_iterator_and_a_new_child_brings_one) {
    start(itemdriver_document(schedule_player, two));
    host->run_until(2);
    host->with_document([&](trevo::node const& root) {
        trevo::node const rot = trevo::treeutil::get_entry(root, "/logic/init/rot");
        rot->remove_child(trevo::treeutil::get_entry(root, "/logic/init/rot/top"));
    });
    EXPECT_TRUE(host->log_contains("Top iterator removed.\n"));
    command("<start/>", 3);
    host->run_until(3);
    EXPECT_TRUE(host->log_contains("No iterator. Nothing to play."));
    host->insert("/logic/init/rot", R"(<sequence name="new"><varprobe name="x" duration="00:00:01:00"/></sequence>)");
    host->run_until(3.5);
    EXPECT_TRUE(host->log_contains("New top iterator. Creating top iterator from /logic/init/rot/new.\n"));
    EXPECT_RUNS(runs_of("/logic/init/rot/new/x"), {3});
}

TEST(is_not_custom_action_filter, holds_back_exactly_the_word_yes) {
    trevo::scoped_document scope;
    trevo::document const doc = scope.document();
    trevo::document_lock lock(doc);
    is_not_custom_action_filter filter;
    struct {
        char const* xml;
        bool used;
    } const cases[] = {
        {"<x custom_action=\"yes\"/>", false},
        {"<x custom_action=\"Yes\"/>", true},
        {"<x custom_action=\"yes \"/>", true},
        {"<x custom_action=\"no\"/>", true},
        {"<x/>", true},
    };
    for (auto const& c : cases) {
        trevo::node const n = trevo::treeutil::xml_to_element(doc, c.xml);
        EXPECT_EQ(filter.use_node(schedule::item(), n, schedule::moment()), c.used) << c.xml;
    }
}

} // namespace
} // namespace tollary::plugin::testing
