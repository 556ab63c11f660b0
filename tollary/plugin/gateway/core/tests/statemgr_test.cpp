/*
 * Tests the guard that holds a send back until the peer has answered, and the manager that hands
 * out such guards by key. A send waits for an answer, a timeout or a shutdown; an answer that
 * comes while nothing is awaited lets the next send through instead. The tests measure how long
 * sent_message takes and count the timeout traces, with upper and lower bounds that leave room for
 * scheduling.
 */
#include "plexogateway/statemgr.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "gateway_test_support.hpp"
#include "plexogateway/connection.hpp"

namespace {

using namespace plexogateway;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

char const* const no_response = "No response for the message of type: 'roCreate' within the timeout period.";

// The time sent_message took, with an answer `answer_after` after it began
// (none when negative).
std::chrono::milliseconds timed_send(statemachine_impl& g, std::chrono::milliseconds answer_after,
                                     bool disable = false) {
    auto const start = steady::now();
    std::thread answer;
    // A negative delay starts no thread, so the send ends only by an early answer, the timeout,
    // the disable flag or a shutdown.
    if (answer_after.count() >= 0)
        answer = std::thread([&] {
            std::this_thread::sleep_for(answer_after);
            g.received_message("roAck");
        });
    g.sent_message("roCreate", disable);
    // Taken before the join, so the result covers the send alone even when the answer comes after
    // it.
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start);
    // The answering thread uses g by reference and must end before the caller can destroy it.
    if (answer.joinable()) answer.join();
    return took;
}

TEST(statemachine, an_answer_releases_the_send_and_a_missing_one_is_traced_after_the_timeout) {
    gateway_test::registry_scope scope;
    // The arguments are the key, the timeout in seconds and the messages per second.
    statemachine_impl g("ncs1.NCS-MOS-client", 1, 0);
    EXPECT_LT(timed_send(g, 100ms), 900ms);
    EXPECT_EQ(scope.count(no_response), 0u);

    auto took = timed_send(g, -1ms);
    // The timeout is 1 s; the bound allows 50 ms less for clock and rounding differences.
    EXPECT_GE(took, 950ms);
    EXPECT_EQ(scope.count("ERROR: statemachine [ncs1.NCS-MOS-client]: No response"), 1u) << scope.log();
}

TEST(statemachine, early_and_late_answers_spare_the_next_send_once) {
    gateway_test::registry_scope scope;
    statemachine_impl g("k", 1, 0);
    // Two messages while nothing is awaited: one early state.
    g.received_message("a");
    // Early answers do not add up: after two of them the first send passes at once, but the second
    // waits the full second and writes the one trace counted at the end.
    g.received_message("b");
    EXPECT_LT(timed_send(g, -1ms), 200ms);
    EXPECT_GE(timed_send(g, -1ms), 950ms) << "the send after the early one waits again";
    // That answer comes late: the guard turns early, the next send does not wait.
    g.received_message("late");
    EXPECT_LT(timed_send(g, -1ms), 200ms);
    EXPECT_EQ(scope.count("No response"), 1u);
}

TEST(statemachine, timeout_zero_reports_at_once_and_the_disable_flag_skips_everything) {
    gateway_test::registry_scope scope;
    statemachine_impl zero("z", 0, 0);
    EXPECT_LT(timed_send(zero, -1ms), 200ms);
    // The second send reports as well, so running into the timeout does not count as an early
    // answer.
    EXPECT_LT(timed_send(zero, -1ms), 200ms);
    EXPECT_EQ(scope.count("statemachine [z]: No response"), 2u);

    statemachine_impl g("d", 5, 4);
    EXPECT_TRUE(is_true("True"));
    // An ordinary send here would wait up to 5 s and be spaced to 250 ms; under 100 ms shows that
    // the flag skips both.
    EXPECT_LT(timed_send(g, -1ms, is_true("True")), 100ms) << "no wait, no spacing";
    g.received_message("x");
    EXPECT_LT(timed_send(g, -1ms, true), 100ms);
    // The answer "x" is still unused, so there is no wait for the peer. The limit of 300 ms leaves
    // room for the 250 ms spacing, which applies again.
    EXPECT_LT(timed_send(g, -1ms), 300ms) << "the state was left early by the disabled send";
}

TEST(statemachine, rate_4_spaces_a_send_to_250_ms_and_rate_0_does_not) {
    gateway_test::registry_scope scope;
    statemachine_impl spaced("r", 5, 4);
    auto took = timed_send(spaced, 100ms);
    // Four messages per second give 1000 / 4 = 250 ms per send. The answer comes after 100 ms, so
    // the send is held for about 150 ms more.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1000ms);
    statemachine_impl free("f", 5, 0);
    took = timed_send(free, 100ms);
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 250ms);
}

TEST(statemachine, shut_down_releases_a_waiting_send_without_trace) {
    gateway_test::registry_scope scope;
    statemachine_impl g("s", 30, 0);
    auto send = std::async(std::launch::async, [&] { g.sent_message("roCreate", false); });
    EXPECT_EQ(send.wait_for(100ms), std::future_status::timeout);
    g.shut_down();
    EXPECT_EQ(send.wait_for(5s), std::future_status::ready);
    // The shutdown lasts: a later send without an answer returns at once too, instead of waiting
    // 30 s.
    EXPECT_LT(timed_send(g, -1ms), 100ms);
    EXPECT_EQ(scope.count("No response"), 0u);
}

TEST(statemgr, keeps_the_first_template_and_hands_out_copies) {
    gateway_test::registry_scope scope;
    statemgr mgr;
    mgr.register_statemachine("ncs.NCS-MOS-client", 60, 0);
    // Ignored, because the key is taken; the text checked below still shows 60 and 0, not 5 and 9.
    mgr.register_statemachine("ncs.NCS-MOS-client", 5, 9);
    EXPECT_TRUE(mgr.has_statemachine("ncs.NCS-MOS-client"));
    EXPECT_FALSE(mgr.has_statemachine("other"));
    EXPECT_FALSE(mgr.get_statemachine("other"));
    auto a = mgr.get_statemachine("ncs.NCS-MOS-client");
    auto b = mgr.get_statemachine("ncs.NCS-MOS-client");
    ASSERT_TRUE(a && b);
    // Separate objects, so an answer noted in one guard does not release a send in the other.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->str(), "key: 'ncs.NCS-MOS-client', request timeout: '60', messages per second: '0'");
    EXPECT_EQ(scope.count("statemgr: Cloned statemachine: [key: 'ncs.NCS-MOS-client', request timeout: '60', "
                          "messages per second: '0'].\n"),
              2u)
        << scope.log();
}

// The comparison is exact: other spellings such as "TRUE" or "Yes" and surrounding blanks all
// count as false.
TEST(is_true, is_true_for_exactly_three_texts) {
    for (char const* yes : {"yes", "true", "True"}) EXPECT_TRUE(is_true(yes)) << yes;
    for (char const* no : {"", "1", "TRUE", " yes", "Yes", "no", "false", "yes "}) EXPECT_FALSE(is_true(no)) << no;
}

} // namespace
