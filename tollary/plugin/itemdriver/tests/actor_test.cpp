// The itemdriver actor in a real engine: the state made at the first item
// that is no command, the commands and their order, and the status of a
// state that cannot be built.

#include "itemdriver_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

std::string const three = R"(<itemdriver name="rot"><sequence name="top">
      <varprobe name="a" duration="00:00:01:00"/><varprobe name="b" duration="00:00:01:00"/>
      <varprobe name="c" duration="00:00:01:00"/></sequence></itemdriver>)";

using actor = itemdriver_test;

TEST_F(actor, a_top_node_makes_the_state_once_and_commands_use_it) {
    start(itemdriver_document(schedule_player, three));
    host->run_until(2);
    EXPECT_EQ(host->log_count("Creating itemdriver state.\n"), 1u);
    EXPECT_TRUE(host->log_contains("Created top iterator from /logic/init/rot/top\n"));
    EXPECT_EQ(host->attribute("/scheduler/itemdriver", "status"), "");
    // Made, not started.
    EXPECT_EQ(runs("/logic/init/rot/top/a"), "");

    run_at(R"(<itemdriver name="again"><sequence name="other"/></itemdriver>)", 3);
    host->run_until(4);
    EXPECT_EQ(host->log_count("Creating itemdriver state.\n"), 1u);
    EXPECT_EQ(host->log_count("Retrieved itemdriver state.\n"), 1u);

    command("<start/>", 5);
    host->run_until(8.5);
    EXPECT_RUNS(runs_of("/logic/init/rot/top/a"), {5});
    EXPECT_RUNS(runs_of("/logic/init/rot/top/b"), {6});
    EXPECT_RUNS(runs_of("/logic/init/rot/top/c"), {7});
    EXPECT_EQ(host->std_err(), "");
}

TEST_F(actor, commands_run_stop_then_set_as_next_then_start_whatever_their_order) {
    start(itemdriver_document(schedule_player, three));
    host->run_until(2);
    command("<start/><set_as_next>c</set_as_next><stop/>", 3);
    host->run_until(3);
    std::size_t const stop = log_at("Stop running elements.\n");
    std::size_t const already = log_at("Stopped while already stopped.\n");
    std::size_t const next = log_at("Set as next: c\n");
    std::size_t const start_ = log_at("Start running elements.\n");
    ASSERT_NE(stop, std::string::npos);
    EXPECT_LT(stop, already);
    EXPECT_LT(already, next);
    EXPECT_LT(next, start_);
    EXPECT_NE(start_, std::string::npos);
    host->run_until(3.5);
    // c was set as next, so the rotation starts there.
    EXPECT_RUNS(runs_of("/logic/init/rot/top/c"), {3});
    EXPECT_EQ(runs("/logic/init/rot/top/a"), "");

    // Running: this time the stop stops, and the next start starts again.
    host->clear_log();
    command("<set_as_next>a</set_as_next><start/><stop/>", 4.5);
    host->run_until(4.5);
    std::size_t const stopping = log_at("Stopping.\n");
    std::size_t const set = log_at("Set as next: a\n");
    std::size_t const starting = log_at("Starting.\n");
    EXPECT_LT(stopping, set);
    EXPECT_LT(set, starting);
    EXPECT_NE(starting, std::string::npos);
    EXPECT_FALSE(host->log_contains("Started while already running."));
    host->run_until(5);
    EXPECT_RUNS(runs_of("/logic/init/rot/top/a"), {4.5});
}

TEST_F(actor, duplicate_and_empty_commands_change_nothing) {
    start(itemdriver_document(schedule_player, three));
    command("<stop/>", 2);
    host->run_until(2);
    EXPECT_TRUE(host->log_contains("Stopped while already stopped.\n"));
    EXPECT_FALSE(host->log_contains("Stopping.\n"));
    command("<start/>", 3);
    command("<start/>", 3.2);
    command("<set_as_next></set_as_next>", 3.4);
    host->run_until(3.5);
    EXPECT_EQ(host->log_count("Starting.\n"), 1u);
    EXPECT_TRUE(host->log_contains("Started while already running.\n"));
    EXPECT_TRUE(host->log_contains("Scheduled set_as_next, but no node specified."));
    EXPECT_FALSE(host->log_contains("Set as next: \n"));
}

TEST_F(actor, a_command_before_any_state_finds_none) {
    start(itemdriver_document(schedule_player, R"(<itemdriver name="early"><start/></itemdriver>)"));
    host->run_until(2);
    EXPECT_TRUE(host->log_contains("No state object has been created. Can not continue.\n"));
    EXPECT_FALSE(host->log_contains("Creating itemdriver state."));
    EXPECT_FALSE(host->log_contains("Start running elements."));
}

TEST_F(actor, a_top_node_with_a_start_child_is_made_and_started_by_one_item) {
    start(itemdriver_document(schedule_player, R"(<itemdriver name="rot"><sequence name="top">
      <varprobe name="a" duration="00:00:01:00"/></sequence><start/></itemdriver>)"));
    host->run_until(1.5);
    EXPECT_TRUE(host->log_contains("Creating itemdriver state.\n"));
    EXPECT_RUNS(runs_of("/logic/init/rot/top/a"), {1});
}

TEST_F(actor, a_command_name_in_other_letter_case_is_no_command) {
    start(itemdriver_document(schedule_player, R"(<itemdriver name="rot"><Start/></itemdriver>)"));
    host->run_until(2);
    // The first child is the top node, so the state is made over it.
    EXPECT_TRUE(host->log_contains("Creating itemdriver state.\n"));
    EXPECT_TRUE(host->log_contains("Created top iterator from /logic/init/rot/Start\n"));
    EXPECT_FALSE(host->log_contains("Start running elements."));
}

TEST_F(actor, an_element_without_children_makes_a_state_without_iterator) {
    start(itemdriver_document(schedule_player, R"(<itemdriver name="rot"/>)"));
    host->run_until(2);
    EXPECT_TRUE(host->log_contains("Creating itemdriver state.\n"));
    EXPECT_TRUE(host->log_contains("Missing first child. No node to create top iterator from.\n"));
}

struct unusable_case {
    char const* name;
    char const* settings;
    char const* status;
    char const* line;
};

class unusable_settings : public itemdriver_test, public ::testing::WithParamInterface<unusable_case> {};

TEST_P(unusable_settings, give_an_error_status_and_no_state_and_the_next_item_tries_again) {
    unusable_case const& c = GetParam();
    start(itemdriver_document(c.settings, three));
    host->run_until(2);
    EXPECT_EQ(host->attribute("/scheduler/itemdriver", "status"), c.status);
    EXPECT_TRUE(host->log_contains(c.line)) << host->log();
    command("<start/>", 3);
    host->run_until(3);
    EXPECT_TRUE(host->log_contains("No state object has been created. Can not continue.\n"));
    run_at(R"(<itemdriver name="again"><sequence name="other"/></itemdriver>)", 4);
    host->run_until(4);
    EXPECT_EQ(host->log_count("Creating itemdriver state.\n"), 2u);
    EXPECT_FALSE(host->log_contains("Retrieved itemdriver state."));
}

INSTANTIATE_TEST_SUITE_P(
    cases, unusable_settings,
    ::testing::Values(
        unusable_case{"no_player", "", "Error: missing player configuration",
                      "No player configuration settings was found in the handler /scheduler/itemdriver.\n"},
        unusable_case{"empty_player", "<player/>", "Error: incomplete player configuration",
                      "Player configuration in handler /scheduler/itemdriver is incomplete.\n"},
        unusable_case{"empty_beancounter", "<player><schedule/></player><beancounter/>",
                      "Error: incomplete beancounter configuration",
                      "Beancounter configuration in handler /scheduler/itemdriver is incomplete.\n"},
        unusable_case{"beancounter_without_runs_attribute",
                      "<player><schedule/></player><beancounter><ticker/></beancounter>",
                      "Error: Missing runs_attribute setting.",
                      "Missing runs_attribute setting in ticker beancounter handler at "
                      "/scheduler/itemdriver/beancounter/ticker.\n"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(actor, a_state_made_after_a_failure_clears_the_status) {
    start(itemdriver_document("", three));
    host->run_until(2);
    EXPECT_EQ(host->attribute("/scheduler/itemdriver", "status"), "Error: missing player configuration");
    // Settings are read with each new state.
    host->insert("/scheduler/itemdriver", schedule_player);
    run_at(R"(<itemdriver name="again"><sequence name="other"/></itemdriver>)", 3);
    host->run_until(3);
    EXPECT_EQ(host->attribute("/scheduler/itemdriver", "status"), "");
    EXPECT_TRUE(host->log_contains("Created top iterator from /work/again/other\n"));
}

} // namespace
} // namespace tollary::plugin::testing
