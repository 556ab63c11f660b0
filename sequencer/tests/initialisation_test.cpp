// Engine initialisation: handler entries and the start-up logic.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/text_access.hpp"
#include "sequencer_fixture.hpp"

namespace tollary::schedule::testing {
namespace {

// Brings the engine up on small settings trees and checks which handlers are made, what is logged
// about entries that are passed over, and when the start-up logic runs. The tests write their
// entries into settings before initialisation, call start(), and then either call
// ensure_initialized() directly or let the loop get there through settle() or advance_to(). To
// initialise a second time they go through seq.reset(), or destroy the sequencer and start again.
// The plug-in directory is an empty temporary folder that lives as long as the fixture, so
// plug-ins installed on the machine can't change the results.
class initialisation : public sequencer_fixture {
protected:
    initialisation() {
        // No plug-ins: an empty folder of the test's own.
        std::string pattern = (std::filesystem::temp_directory_path() / "no-plugins-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X in place, so it needs a writable buffer;
        // the returned pointer is that same buffer, and empty_ copies it before pattern goes away.
        empty_ = mkdtemp(pattern.data());
        args = args.plugin_directory(empty_);
    }
    ~initialisation() override {
        // With an error_code remove_all reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(empty_, ignored);
    }
    std::filesystem::path empty_;
};

constexpr char const* disabled_report =
    "There are disabled handlers:\n  Use the TREVOConfig GUI to re-enable disabled handlers.\n"
    "  To force handlers to always be enabled, set their mode\n  attribute to \"stubborn\".\n";

TEST_F(initialisation, entries_of_unknown_types_are_ignored_or_reported_disabled) {
    element(settings, "handler", {{"name", "ghost"}, {"type", "nothing"}});
    start();
    seq.impl().ensure_initialized();
    EXPECT_EQ(count_in_log("No plugin of type 'nothing'.  Handler setting /scheduler/ghost was ignored.\n"), 1u);
    EXPECT_EQ(count_in_log(disabled_report), 0u);

    // The type is still unknown, but the disabled mode is now looked at first: the entry gets the
    // disabled line and counts for the report, and the plug-in message stays away. The log is
    // cleared so that the counts cover this round alone.
    seq.get_handler_settings("ghost")->set_attribute("mode", "disabled");
    seq.reset();
    log_target->clear();
    seq.impl().ensure_initialized();
    EXPECT_EQ(count_in_log("Handler ghost is disabled.\n"), 1u);
    EXPECT_EQ(count_in_log(disabled_report), 1u);
    EXPECT_EQ(count_in_log("No plugin of type"), 0u);
}

TEST_F(initialisation, a_disabled_entry_of_a_known_type_counts_as_disabled) {
    element(settings, "handler", {{"name", "rec"}, {"type", "recorder"}, {"mode", "disabled"}});
    start();
    seq.impl().ensure_initialized();
    EXPECT_EQ(recorders_made, 0);
    EXPECT_EQ(count_in_log("Handler rec is disabled.\n"), 1u);
    EXPECT_EQ(count_in_log(disabled_report), 1u);
}

TEST_F(initialisation, handler_entries_are_made_and_implicit_ones_skipped_only_without_plugin_initialisation) {
    for (bool initialize_plugins : {true, false}) {
        SCOPED_TRACE(initialize_plugins);
        // The second pass needs a new engine, because args with the changed flag are handed over
        // at start().
        if (seq) seq.destroy();
        recorders_made = 0;
        while (trevo::node c = settings->first_child()) settings->remove_child(c);
        element(settings, "handler", {{"name", "a"}, {"type", "recorder"}});
        element(settings, "handler", {{"name", "b"}, {"type", "recorder"}, {"implicit", "yes"}});
        args = args.initialize_plugins(initialize_plugins);
        start();
        seq.impl().ensure_initialized();
        // With plug-in initialisation both a and b are made, giving 2; without it b is skipped for
        // its implicit attribute and only a remains, giving 1.
        EXPECT_EQ(recorders_made, initialize_plugins ? 2 : 1);
        EXPECT_EQ(engine().actor_cache().count("a"), 1u);
        EXPECT_EQ(engine().actor_cache().count("b"), initialize_plugins ? 1u : 0u);
    }
}

// A factory may let exceptions other than runtime errors pass (a bad number
// in a setting); that one handler fails, the rest is still made.
TEST_F(initialisation, a_factory_that_throws_fails_only_its_handler) {
    // The failing entry stands before the good one, so a recorder made afterwards shows that the
    // loop went on past the exception.
    element(settings, "handler", {{"name", "bad"}, {"type", "thrower"}});
    element(settings, "handler", {{"name", "rec"}, {"type", "recorder"}});
    start();
    seq.add_actor_factory("thrower", [](sequencer, trevo::node) -> actor { throw std::logic_error("bad number"); });
    EXPECT_NO_THROW(seq.impl().ensure_initialized());
    EXPECT_EQ(recorders_made, 1);
    EXPECT_EQ(count_in_log("Handler bad could not be created: bad number\n"), 1u);
    EXPECT_EQ(error_summaries(), std::vector<std::string>{"Handler failure: bad"});
}

TEST_F(initialisation, the_start_up_logic_is_planned_a_second_ahead_when_there_is_a_file) {
    trevo::node init = trevo::treeutil::acquire_entry(root, "/logic/init");
    element(init, "recorder", {{"name", "first"}, {"instance", "rec"}});
    element(settings, "handler", {{"name", "rec"}, {"type", "recorder"}});
    for (std::string file : {"", "/data/show.xml"}) {
        SCOPED_TRACE(file);
        if (seq) seq.destroy();
        // Clearing at the head of a pass leaves the last pass's entries in place for the checks
        // after the loop, so the case with a file has to stay last.
        journal.clear();
        set_string(settings, "filename", file);
        start();
        // Two seconds reach past the one-second lead, so an empty journal means nothing was
        // planned, not that it is still to come.
        advance_to(now() + 2);
        if (file.empty()) {
            EXPECT_TRUE(journal.empty());
        } else {
            ASSERT_EQ(journal.size(), 3u);
            EXPECT_EQ(journal[1].phase, "run");
            EXPECT_EQ(journal[1].element, "first");
        }
    }
    // Planned from the moment of initialisation: the run is one second later.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[2].at - journal[0].at, 1.0);
}

TEST_F(initialisation, the_run_loop_initialises_on_its_first_quiet_pass_and_again_after_a_reset) {
    element(settings, "handler", {{"name", "rec"}, {"type", "recorder"}});
    start();
    EXPECT_TRUE(engine().needs_initialization());
    settle();
    EXPECT_FALSE(engine().needs_initialization());
    EXPECT_EQ(recorders_made, 1);
    seq.reset();
    EXPECT_TRUE(engine().needs_initialization());
    settle();
    EXPECT_EQ(recorders_made, 2);
}

TEST_F(initialisation, stop_wakes_the_event_loop) {
    start();
    settle();
    // Handlers left over from start-up are used up first; otherwise the true result below could
    // come from one of them and not from stop().
    while (core->process(kerrow::timedelta::zero())) {
    }
    // A loop waiting in the event loop returns at once to see the flag.
    seq.stop();
    EXPECT_TRUE(core->process(kerrow::timedelta::zero()));
    EXPECT_FALSE(engine().is_running());
}

} // namespace
} // namespace tollary::schedule::testing
