/*
 * Drives chains of load, cue and play through the dispatcher against a scripted fake server. Each
 * step sends its command, and the success of one step lets the next start; a failure or a
 * deactivated item ends the chain. The tests read the outcome from three places: the events
 * recorded by the step callbacks, the lines the server received, and the state of the logical
 * unit.
 */
#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "mvcp/command_chain.hpp"
#include "mvcp/logical_unit.hpp"
#include "trevo/document_lock.hpp"

using namespace tollary::plugin::mvcp;
using sched_item = tollary::schedule::item;

namespace {

// The unit, the dispatch and the deactivation all go through with_document, so a test must use the
// helpers here and not call the dispatcher or the item directly.
struct chain_fixture : mvcp_test::engine_fixture {
    explicit chain_fixture(std::string const& script) : engine_fixture(script) {
        host.with_document([&](tollary::trevo::node) {
            unit = std::make_shared<mvcp_logical_unit>(conn, "U0", true, log.logger);
            dispatcher.emplace(host.engine().get_io_task_serializer(), log.logger);
            return 0;
        });
    }
    // Members are destroyed after this body, outside with_document, so the fixture's share of the
    // unit is given up here.
    ~chain_fixture() {
        host.with_document([&](tollary::trevo::node) {
            unit.reset();
            return 0;
        });
    }
    // Builds one step from an operation and records its result as "name ok" or "name failed:
    // text". The task holds its own share of the unit, but the callbacks capture this, so the
    // fixture must outlive a running chain.
    chain_task step(std::string const& name,
                    std::function<operation_handle(mvcp_logical_unit&, success_function, failure_function)> op) {
        return chain_task{[u = unit, op](success_function s, failure_function f) { return op(*u, s, f); },
                          [this, name](sched_item const& i) {
                              // A success must not be reported for an item that has been
                              // deactivated in the meantime.
                              EXPECT_TRUE(i.is_active());
                              events.push_back(name + " ok");
                          },
                          [this, name](sched_item const&, std::string const& t) { events.push_back(name + " failed: " + t); },
                          name};
    }
    command_chain load_cue_play() {
        return {step("load", [](auto& u, auto s, auto f) { return u.load(s, f, "clip", "", false); }),
                step("cue", [](auto& u, auto s, auto f) { return u.cue(s, f, "", "", "", ""); }),
                step("play", [](auto& u, auto s, auto f) { return u.play(s, f); })};
    }
    void dispatch(sched_item const& i, command_chain const& chain) {
        host.with_document([&](tollary::trevo::node) {
            dispatcher->dispatch(i, chain);
            return 0;
        });
    }
    void deactivate(sched_item const& i) {
        host.with_document([&](tollary::trevo::node) {
            i.deactivate();
            return 0;
        });
    }

    std::shared_ptr<mvcp_logical_unit> unit;
    std::optional<mvcp_command_chain_dispatcher> dispatcher;
    std::vector<std::string> events;
};

} // namespace

TEST(mvcp_command_chain, the_second_of_three_steps_failing_ends_the_chain) {
    // Only the CUE command has a rule, so LOAD gets the fake's default answer and succeeds.
    chain_fixture f(R"({"rules": [{"match": "/SEQA CUE U0", "reply": "404 Invalid\r\n"}]})");
    auto const i = f.item("/show/a");
    f.dispatch(i, f.load_cue_play());
    ASSERT_TRUE(f.until([&] { return f.events.size() == 2; }));
    // Both expected events are in by now; the extra time would let a wrongly started play step
    // show itself in the checks below.
    f.settle();
    EXPECT_EQ(f.events, (std::vector<std::string>{"load ok", "cue failed: Unable to cue clip on the unit"}));
    EXPECT_EQ(f.fake.lines(), (std::vector<std::string>{"LOAD U0 clip\r\n", "/SEQA CUE U0\r\n"}));
    // One entry each for load and cue: the play step isn't even scheduled, let alone sent.
    EXPECT_EQ(f.log.count("Serialize chained task. Task: "), 2u);
    EXPECT_TRUE(f.log.contains("Serialize chained task. Task: load\n"));
    EXPECT_TRUE(f.log.contains("Invoking chained task. Task: cue\n"));
    EXPECT_FALSE(f.log.contains("Task: play"));
    // The failed cue leaves the unit in the unknown state, although the load before it succeeded.
    EXPECT_EQ(f.unit->state(), unit_state::unknown);
}

TEST(mvcp_command_chain, a_whole_chain_runs_in_order) {
    chain_fixture f("{}");
    auto const i = f.item("/show/a");
    f.dispatch(i, f.load_cue_play());
    ASSERT_TRUE(f.until([&] { return f.events.size() == 3; }));
    EXPECT_EQ(f.events, (std::vector<std::string>{"load ok", "cue ok", "play ok"}));
    // The unit follows the last successful step, so after load, cue and play it is playing.
    EXPECT_EQ(f.unit->state(), unit_state::playing);
}

TEST(mvcp_command_chain, an_item_deactivated_before_a_step_never_starts_it) {
    chain_fixture f("{}");
    auto const i = f.item("/show/a");
    f.dispatch(i, f.load_cue_play());
    // Comes straight after the dispatch, with no wait between them, so that the item is inactive
    // when the first step would start.
    f.deactivate(i);
    f.settle();
    EXPECT_TRUE(f.events.empty());
    // The load must not have been sent at all; missing events alone wouldn't prove that.
    EXPECT_TRUE(f.fake.lines().empty());
}

TEST(mvcp_command_chain, an_item_deactivated_during_a_reply_silences_it) {
    // The delay holds the reply back long enough for the item to be deactivated while the load is
    // under way.
    chain_fixture f(R"({"rules": [{"match": "LOAD U0 clip", "delay": 0.3, "reply": "200 OK\r\n"}]})");
    auto const i = f.item("/show/a");
    f.dispatch(i, f.load_cue_play());
    // Waits until the server has the command. Deactivating earlier would test the case above,
    // where the step never starts.
    ASSERT_TRUE(f.until([&] { return f.fake.lines().size() == 1; }));
    f.deactivate(i);
    // The cancel is logged first, on deactivation; the second message comes when the late reply
    // finds its operation canceled and calls neither callback.
    ASSERT_TRUE(f.until([&] { return f.log.contains("Canceling logical unit operation 'load'."); }));
    ASSERT_TRUE(f.until([&] { return f.log.contains("The operation was canceled. Doing nothing."); }));
    f.settle();
    EXPECT_TRUE(f.events.empty());
    // The successful reply must not start the cue step either.
    EXPECT_EQ(f.fake.lines(), (std::vector<std::string>{"LOAD U0 clip\r\n"}));
}

TEST(mvcp_command_chain, the_server_closing_mid_chain_calls_the_failure_callback) {
    // The server closes instead of answering, so the cue never gets a real reply.
    chain_fixture f(R"({"rules": [{"match": "/SEQA CUE U0", "action": "close"}]})");
    auto const i = f.item("/show/a");
    f.dispatch(i, f.load_cue_play());
    ASSERT_TRUE(f.until([&] { return f.events.size() == 2; }));
    // The lost connection reaches the step as an ordinary failure, with the same text as a refusal
    // by the server.
    EXPECT_EQ(f.events, (std::vector<std::string>{"load ok", "cue failed: Unable to cue clip on the unit"}));
}
