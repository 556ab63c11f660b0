/*
 * Exercises the connection against a scripted fake server: framing of replies, buffering and order
 * of commands, back-off between connects, and the end of a connection with requests still waiting.
 * Each test builds a fixture, calls connect and pumps the loop until the effect it expects is
 * there. Delays in the scripts pass in real time, while reconnect delays follow the fixture's
 * manual clock, so a test has to advance it to see a retry.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/testing/free_port.hpp"
#include "kerrow/testing/unexpected_throws.hpp"

#include "connection_support.hpp"
#include "mvcp/mvcp_protocol.hpp"

using namespace tollary::plugin::mvcp;
using mvcp_test::connection_fixture;
using mvcp_test::fake_mvcp;
using mvcp_test::reply;

namespace {

// A port where nothing listens.
std::string refused_port() { return std::to_string(kerrow::testing::free_port()); }

} // namespace

TEST(mvcp_connection, replies_are_framed_by_their_status_line) {
    // The rules cover the ways a reply can end. "201 OK" runs to an empty line, "202 OK" has
    // exactly one line, "200 x" has none, and a bare "201" is complete at once although its code
    // is 201. E is a normal 201 reply sent in chunks, so lines have to be put together across
    // reads.
    fake_mvcp fake(R"({"rules": [
        {"match": "A", "reply": "201 OK\r\nfirst\r\nsecond\r\n\r\n"},
        {"match": "B", "reply": "202 OK\r\nonly\r\nstray\r\n"},
        {"match": "C", "reply": "200 x\r\n"},
        {"match": "D", "reply": "201\r\n"},
        {"match": "E", "reply": "201 OK\r\nbyte\r\nby byte\r\n\r\n", "chunks": true}]})");
    connection_fixture f;
    f.make(fake.port());
    f.conn->connect();
    ASSERT_TRUE(f.greeted());
    EXPECT_EQ(f.messages.front(), (reply{"100 VTR Ready", {}}));

    std::vector<reply> replies;
    auto keep = [&](std::string const& s, std::vector<std::string> const& l) { replies.emplace_back(s, l); };
    // The stray line after B's reply finds nothing outstanding.
    f.conn->queue_request("B", keep);
    // The stray line must have arrived before the next command goes out; otherwise it could be
    // taken for the status line of A's reply.
    ASSERT_TRUE(f.until([&] { return f.log.contains("Unexpected message"); }));
    for (char const* c : {"A", "C", "D", "E"}) f.conn->queue_request(c, keep);
    ASSERT_TRUE(f.until([&] { return replies.size() == 5; }));
    // B was asked first, so the replies came as B, A, C, D, E. The rotation swaps the first two to
    // give the order of the rules.
    std::rotate(replies.begin(), replies.begin() + 1, replies.begin() + 2);
    EXPECT_EQ(replies[0], (reply{"201 OK", {"first", "second"}}));
    EXPECT_EQ(replies[1], (reply{"202 OK", {"only"}}));
    EXPECT_EQ(replies[2], (reply{"200 x", {}}));
    EXPECT_EQ(replies[3], (reply{"201", {}}));
    EXPECT_EQ(replies[4], (reply{"201 OK", {"byte", "by byte"}}));
    EXPECT_TRUE(f.log.contains("Unexpected message from MVCP server:\n  Message: stray\n  Ignored.\n"));
    EXPECT_EQ(f.log.level_of("Unexpected message from MVCP server"), 20);
    // Only the greeting: the stray line is logged and isn't passed to the message handler.
    EXPECT_EQ(f.messages.size(), 1u);
}

TEST(mvcp_connection, a_line_request_gets_each_line_and_the_end_mark) {
    fake_mvcp fake(R"({"rules": [{"match": "MON", "reply": "201 OK\r\nUNIT 1\r\n\r\n"}]})");
    connection_fixture f;
    f.make(fake.port());
    f.conn->connect();
    std::vector<std::string> lines;
    // Queued without waiting for the greeting, which goes to the message handler and must not
    // appear among the lines.
    f.conn->queue_line_request("MON", [&](std::string const& l) { lines.push_back(l); });
    ASSERT_TRUE(f.until([&] { return lines.size() == 3; }));
    // The empty line that closes the reply is passed on as "\r\n", so a requester can tell the
    // end. A collected reply leaves it out.
    EXPECT_EQ(lines, (std::vector<std::string>{"201 OK", "UNIT 1", "\r\n"}));
}

// A requester whose callback throws, on its reply or on a line of it, has
// its command ended there with one line; the next command is sent and
// answered, and nothing more of the failed reply reaches the requester.
TEST(mvcp_connection, a_reply_callback_that_throws_ends_its_command_and_the_next_is_sent) {
    fake_mvcp fake(R"({"rules": [
        {"match": "FIRST", "reply": "201 OK\r\nline one\r\nline two\r\n\r\n"},
        {"match": "NEXT", "reply": "200 next\r\n"}]})");
    connection_fixture f;
    f.make(fake.port());
    f.conn->connect();
    ASSERT_TRUE(f.greeted());
    // Repeats each kind of throw for both request forms on one connection, so a round also shows
    // that the rounds before it left the connection usable.
    for (bool const by_line : {false, true}) {
        for (auto const& c : kerrow::testing::unexpected_throws()) {
            SCOPED_TRACE(std::string(c.name) + (by_line ? " by line" : " collected"));
            int calls = 0;
            if (by_line) {
                f.conn->queue_line_request("FIRST", [&](std::string const&) {
                    ++calls;
                    c.raise();
                });
            } else {
                f.conn->queue_request("FIRST", [&](std::string const&, std::vector<std::string> const&) {
                    ++calls;
                    c.raise();
                });
            }
            std::vector<reply> next;
            f.conn->queue_request(
                "NEXT", [&](std::string const& s, std::vector<std::string> const& l) { next.emplace_back(s, l); });
            ASSERT_TRUE(f.until([&] { return !next.empty(); })) << f.log.text();
            EXPECT_EQ(next.front(), (reply{"200 next", {}}));
            // By line, the reply would have made four calls: the status, two lines and the end
            // mark. The first one throws, and the other three must not follow.
            EXPECT_EQ(calls, 1);
            std::string const line = "Exception in the reply handler of the MVCP command 'FIRST': " + c.text + "\n";
            EXPECT_EQ(f.log.level_of(line), 20) << f.log.text();
            // The log is kept over all rounds. The collected pass logs each text once, and the
            // by-line pass logs the same text a second time.
            EXPECT_EQ(f.log.count(line), by_line ? 2u : 1u) << f.log.text();
        }
    }
    // The rest of a failed reply is still read as part of that reply and isn't reported as stray
    // lines.
    EXPECT_FALSE(f.log.contains("Unexpected message")) << f.log.text();
}

TEST(mvcp_connection, commands_buffered_before_connecting_follow_the_whole_greeting_in_order) {
    // The greeting spans several lines and comes late, so commands must wait for its closing empty
    // line and not just for its first line.
    fake_mvcp fake(R"({"greeting": "201 Hello\r\nserver\r\n\r\n", "greeting_delay": 0.3})");
    connection_fixture f;
    f.make(fake.port());
    f.conn->connect();
    int answered = 0;
    for (char const* c : {"ONE", "TWO", "THREE"})
        f.conn->queue_request(c, [&](std::string const&, std::vector<std::string> const&) { ++answered; });
    // Already logged before the loop is pumped: queue_request itself decides to hold the command
    // back.
    EXPECT_TRUE(f.log.contains("Buffering command: 'ONE'.\n"));
    ASSERT_TRUE(f.until([&] { return answered == 3; }));
    EXPECT_EQ(f.messages.front(), (reply{"201 Hello", {"server"}}));
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{"ONE\r\n", "TWO\r\n", "THREE\r\n"}));
    for (auto const& r : fake.records()) EXPECT_NE(r.event, "early");
}

TEST(mvcp_connection, a_second_command_waits_for_the_first_reply) {
    fake_mvcp fake(R"({"rules": [{"match": "SLOW", "delay": 0.2, "reply": "200 OK\r\n"}]})");
    connection_fixture f;
    f.make(fake.port());
    f.conn->connect();
    ASSERT_TRUE(f.greeted());
    std::vector<std::string> order;
    f.conn->queue_request("SLOW", [&](std::string const&, std::vector<std::string> const&) { order.push_back("SLOW"); });
    f.conn->queue_request("NEXT", [&](std::string const&, std::vector<std::string> const&) { order.push_back("NEXT"); });
    // NEXT was queued while SLOW had no reply yet, so it isn't written; the reply to SLOW releases
    // it.
    EXPECT_TRUE(f.log.contains("Won't write, processing command: 'SLOW'.\n"));
    ASSERT_TRUE(f.until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"SLOW", "NEXT"}));
}

TEST(mvcp_connection, refused_connects_back_off_on_the_manual_clock) {
    connection_fixture f;
    f.make(refused_port());
    f.conn->connect();
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(f.until([&] { return f.loop->time_to_next_delayed_task().has_value(); })) << i;
        auto const d = *f.loop->time_to_next_delayed_task();
        // The count is in nanoseconds and integer division drops the fraction, so an interval of
        // 1.728 seconds is noted as 1 and 2.0736 as 2.
        delays.push_back(d.count() / 1000000000);
        f.clock->advance(d);
        // The first failure came before any advance, so round i ends with i + 2 problems. Without
        // this wait, the next round could read the task that is already due but hasn't run. The
        // last round needs no further failure.
        ASSERT_TRUE(f.until([&] { return f.problems.size() == static_cast<std::size_t>(i + 2) || i == 4; }));
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1, 1, 1, 1, 2}));
    // Each interval is the one before times 1.2, starting at 1. The log shows the fractions that
    // the whole seconds above lose.
    for (char const* interval : {"'1'", "'1.2'", "'1.44'", "'1.728'", "'2.0736'"})
        EXPECT_TRUE(f.log.contains(std::string("Will retry connection in ") + interval + " seconds.\n")) << interval;
    EXPECT_EQ(f.problems.front().rfind("failed: ", 0), 0u);
}

TEST(mvcp_connection, a_greeting_resets_the_back_off_and_retry_false_stops_it) {
    // The server accepts and closes before it greets, so these are losses and not failed connects.
    // Connecting alone must not reset the back-off.
    fake_mvcp fake(R"({"close_at_once": true})");
    connection_fixture f;
    f.make(fake.port());
    f.conn->connect();
    // Each loss, then its retry: the next loss needs the next advance, so
    // the count is exact (counting after the advance could already see the
    // loss of the retry).
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(f.until([&] { return f.problems.size() >= static_cast<std::size_t>(i + 1); }));
        ASSERT_EQ(f.problems.size(), static_cast<std::size_t>(i + 1)) << f.log.text();
        // Scheduled by the loss's own handler.
        ASSERT_TRUE(f.loop->time_to_next_delayed_task().has_value()) << i;
        // The third retry is left pending, so that the script can be changed before it connects.
        if (i < 2) f.clock->advance(*f.loop->time_to_next_delayed_task());
    }
    EXPECT_EQ(f.conn->retry_manager()->attempts, 3);
    // The interval is 1 at the first loss, 1.2 at the second and 1.44 at the third.
    EXPECT_DOUBLE_EQ(f.conn->retry_manager()->interval, 1.44);
    EXPECT_EQ(f.problems.front().rfind("lost: ", 0), 0u);

    fake.set_script("{}");
    f.clock->advance(*f.loop->time_to_next_delayed_task());
    ASSERT_TRUE(f.greeted());
    // Only a received greeting puts the count back to 0 and the interval to 1.
    EXPECT_EQ(f.conn->retry_manager()->attempts, 0);
    EXPECT_DOUBLE_EQ(f.conn->retry_manager()->interval, 1.0);

    // A lost handler that leaves retry false: counted, not retried.
    f.retry = false;
    fake.stop();
    // Three losses before the greeting and this one make four.
    ASSERT_TRUE(f.until([&] { return f.problems.size() == 4; }));
    f.settle();
    EXPECT_EQ(f.conn->retry_manager()->attempts, 1);
    EXPECT_FALSE(f.loop->time_to_next_delayed_task().has_value());
}

TEST(mvcp_connection, without_handlers_problems_go_to_standard_output_and_retry) {
    // Set up before the connection exists, so the first message is caught.
    kerrow::testing::scoped_capture out(std::cout);
    connection_fixture f;
    f.conn = std::make_shared<mvcp_connection>(
        f.handler(), f.loop, f.loop, [](std::string const&, std::vector<std::string> const&) {}, nullptr, nullptr,
        f.log.logger);
    f.conn->set_hostname("127.0.0.1");
    f.conn->set_port(refused_port());
    f.conn->connect();
    ASSERT_TRUE(f.until([&] { return f.loop->time_to_next_delayed_task().has_value(); }));
    // With null handlers the connection prints the problem itself, and the pending task waited for
    // above shows that it also chose to retry.
    EXPECT_EQ(out.text().rfind("mvcp_connection failed: ", 0), 0u);
    // Destroyed with its reconnect pending: the task does nothing.
    f.conn.reset();
    f.clock->advance(kerrow::timedelta::seconds(1));
    f.settle();
}

TEST(mvcp_connection, requests_waiting_when_the_connection_ends_get_a_failed_reply) {
    // The server takes HANG and closes after the delay. By then HANG is sent and unanswered, while
    // AFTER and MON are still queued; all three must be told.
    fake_mvcp fake(R"({"rules": [{"match": "HANG", "delay": 0.2, "action": "close"}]})");
    connection_fixture f;
    f.retry = false;
    f.make(fake.port());
    f.conn->connect();
    ASSERT_TRUE(f.greeted());
    std::vector<reply> replies;
    auto keep = [&](std::string const& s, std::vector<std::string> const& l) { replies.emplace_back(s, l); };
    f.conn->queue_request("HANG", keep);
    f.conn->queue_request("AFTER", keep);
    std::vector<std::string> lines;
    f.conn->queue_line_request("MON", [&](std::string const& l) { lines.push_back(l); });
    ASSERT_TRUE(f.until([&] { return replies.size() == 2 && lines.size() == 2; }));
    EXPECT_EQ(replies[0], (reply{connection_ended_status, {}}));
    EXPECT_EQ(replies[1], (reply{connection_ended_status, {}}));
    // A line request gets the failed status and then the end mark, so a requester that waits for
    // the mark finishes as it would on a normal reply.
    EXPECT_EQ(lines, (std::vector<std::string>{connection_ended_status, "\r\n"}));
    ASSERT_TRUE(f.until([&] { return f.problems.size() == 1; }));

    // A request after the loss fails at once instead of waiting.
    f.conn->queue_request("LATE", keep);
    ASSERT_TRUE(f.until([&] { return replies.size() == 3; }));
    EXPECT_EQ(replies[2].first, connection_ended_status);
    // AFTER, MON and LATE got their failed replies without having been sent.
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{"HANG\r\n"}));
    // The status given to ended requests is one check_reply refuses, so callers need no special
    // case for a lost connection.
    EXPECT_FALSE(check_reply(*f.conn, replies[0].first, replies[0].second));
}

TEST(mvcp_connection, clear_command_queue_is_silent) {
    fake_mvcp fake(R"({"rules": [{"match": "SLOW", "delay": 0.2, "reply": "200 OK\r\n"}]})");
    connection_fixture f;
    f.make(fake.port());
    f.conn->connect();
    ASSERT_TRUE(f.greeted());
    int answers = 0;
    auto count = [&](std::string const&, std::vector<std::string> const&) { ++answers; };
    f.conn->queue_request("SLOW", count);
    f.conn->queue_request("DROPPED", count);
    // SLOW has been sent and is no longer in the queue, so it keeps its callback and gets its
    // reply. DROPPED is removed without being sent and without a failed reply, unlike a request
    // caught by a lost connection.
    f.conn->clear_command_queue();
    ASSERT_TRUE(f.until([&] { return answers == 1; }));
    // Time for a late answer to DROPPED to turn up before the count is checked again.
    f.settle();
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(f.log.contains("Clearing command queue.\n"));
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{"SLOW\r\n"}));
}

TEST(mvcp_connection, an_overlong_line_drops_the_connection_as_lost) {
    std::string const big(70000, 'x');
    // The raw literal is split to splice in the long line. Inside it, \r\n stays as written, for
    // the script's parser to turn into line ends.
    fake_mvcp fake(R"({"rules": [{"match": "BIG", "reply": "201 OK\r\n)" + big + R"(\r\n\r\n"}]})");
    connection_fixture f;
    f.retry = false;
    f.make(fake.port());
    f.conn->connect();
    ASSERT_TRUE(f.greeted());
    std::vector<reply> replies;
    f.conn->queue_request("BIG", [&](std::string const& s, std::vector<std::string> const& l) {
        replies.emplace_back(s, l);
    });
    ASSERT_TRUE(f.until([&] { return replies.size() == 1 && f.problems.size() == 1; }))
        << replies.size() << " " << f.problems.size() << f.log.text();
    // The waiting request is ended like one whose server closed the connection, and the part
    // already received isn't delivered.
    EXPECT_EQ(replies[0].first, connection_ended_status);
    EXPECT_EQ(f.problems[0].rfind("lost: ", 0), 0u);
    EXPECT_TRUE(f.log.contains("Dropping the connection to the MVCP server"));
}

TEST(mvcp_connection, an_overlong_reply_drops_the_connection_as_lost) {
    // Each line is short enough to pass alone, unlike the 70000 characters in the test above. It
    // takes 1200 of them, 72000000 characters, to exceed the 67108864 bytes allowed for a whole
    // reply.
    std::string const line(60000, 'y');
    fake_mvcp fake(R"({"rules": [{"match": "HUGE", "reply": "201 OK\r\n", "flood": ")" + line +
                   R"(", "times": 1200}]})");
    connection_fixture f;
    f.retry = false;
    f.make(fake.port());
    f.conn->connect();
    ASSERT_TRUE(f.greeted());
    std::vector<reply> replies;
    f.conn->queue_request("HUGE", [&](std::string const& s, std::vector<std::string> const& l) {
        replies.emplace_back(s, l);
    });
    ASSERT_TRUE(f.until([&] { return replies.size() == 1 && f.problems.size() == 1; }));
    EXPECT_EQ(replies[0].first, connection_ended_status);
    EXPECT_TRUE(f.log.contains("an MVCP reply longer than 67108864 bytes"));
}

TEST(mvcp_connection, status_and_connected_attributes) {
    connection_fixture f;
    // Never connected: the port is only a setting here, and the attributes are driven by direct
    // calls.
    f.make("5250");
    f.conn->set_connected(true, true);
    // Read without pumping the loop, while the status attribute below is read only after it has
    // settled.
    EXPECT_EQ(f.attribute("connected"), "yes");
    f.conn->set_connected(false, false);
    EXPECT_EQ(f.attribute("connected"), "no");
    f.conn->set_status_error("broken");
    f.settle();
    EXPECT_EQ(f.attribute("status"), "error: broken");
    EXPECT_TRUE(f.log.contains("broken.\n"));
    f.conn->set_status_good();
    f.settle();
    EXPECT_EQ(f.attribute("status"), "good");
}

TEST(mvcp_connection, an_invalid_port_is_reported_as_a_failed_connect) {
    connection_fixture f;
    f.retry = false;
    f.make("52x0");
    f.conn->connect();
    // A port that isn't a number reaches the failed handler through the loop, as a refused connect
    // does, so a caller handles both in one place.
    ASSERT_TRUE(f.until([&] { return f.problems.size() == 1; }));
    EXPECT_EQ(f.problems[0], "failed: invalid port '52x0'");
}

TEST(mvcp_connection, connecting_again_closes_the_old_attempt_and_keeps_the_buffer) {
    fake_mvcp fake("{}");
    connection_fixture f;
    // With no automatic retry, the second attempt is the one this test makes itself.
    f.retry = false;
    f.make(refused_port());
    f.conn->connect();
    std::vector<reply> replies;
    f.conn->queue_request("WAITING", [&](std::string const& s, std::vector<std::string> const& l) {
        replies.emplace_back(s, l);
    });
    // The first attempt has failed by now, but it never had a connection to lose, so WAITING stays
    // buffered and gets no failed reply.
    ASSERT_TRUE(f.until([&] { return f.problems.size() == 1; }));
    f.conn->set_port(fake.port());
    f.conn->connect();
    ASSERT_TRUE(f.until([&] { return replies.size() == 1; }));
    // The first reply must be the real one from the new server, which also shows that no failed
    // reply came before it.
    EXPECT_EQ(replies[0], (reply{"200 OK", {}}));
    EXPECT_EQ(fake.lines(), (std::vector<std::string>{"WAITING\r\n"}));
}
