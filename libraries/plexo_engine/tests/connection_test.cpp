/*
 * Drives a plexo_engine_connection_impl over loopback sockets against an in-process responder and
 * checks the octets sent, the callback each answer reaches and the error each failure gives. The
 * fixture cases follow one pattern: send, pump the io_context on the same thread until a condition
 * holds, then compare the logs that the callbacks and handlers filled. Time in the connection
 * moves by advance_seconds alone, so timeouts can be checked to the second without waiting. The
 * cases at the end cover the timeout conversion, the error category and the wire helpers without a
 * socket, and the order of writes on the kerrow loop.
 */
#include "plexo_engine/command_sender.hpp"
#include "plexo_engine/connection.hpp"
#include "plexo_engine/wire.hpp"

#include "support.hpp"

#include "coro/spawn.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/testing/free_port.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

using namespace tollary::plexo_engine;
using namespace plexo_test;
using namespace std::string_literals;

namespace {

// One connection to an in-process responder, with hand-driven timers:
// connect-and-write 30 s, answers 30 s.
struct link : ::testing::Test {
    // Member order matters. The connection is declared last because its initializer uses the
    // clock, the port and io, and so it is destroyed first: its destruction calls the callbacks
    // still pending, which write to the answers declared above it.
    boost::asio::io_context io;
    manual_clock clock;
    responder engine{io};
    answer_log answers;
    int connected_calls = 0;
    std::vector<boost::system::error_code> losses;
    std::shared_ptr<plexo_engine_connection_impl> connection = make("127.0.0.1", engine.port());

    // Builds a connection without starting it. The handlers of all connections made here share
    // connected_calls and losses, so a case that makes a second one must reset the counters it is
    // going to wait on.
    std::shared_ptr<plexo_engine_connection_impl> make(std::string host, std::string port) {
        auto c = std::make_shared<plexo_engine_connection_impl>(host, port, io, 30.0, 30.0,
                                                                std::make_unique<manual_timer_factory>(clock));
        c->set_connected_handler([this] { ++connected_calls; });
        c->set_disconnected_handler([this](boost::system::error_code ec) { losses.push_back(ec); });
        return c;
    }
    // Waits for both ends, since the kernel can complete the handshake before the responder's
    // accept handler has run. The count must be exactly 1, so this suits the first connection of a
    // fixture. A failed ASSERT leaves this function, not the calling case.
    void up() {
        connection->connect();
        ASSERT_TRUE(pump(io, [&] { return connected_calls == 1 && engine.accepted() == 1; }));
    }
    // Waits for at least as many octets as expected, then compares all that was received, so
    // surplus octets fail the case too.
    void expect_bytes(std::string const& bytes) {
        EXPECT_TRUE(pump(io, [&] { return engine.received().size() >= bytes.size(); }));
        EXPECT_EQ(engine.received(), bytes);
    }
    // For input that should have no visible effect, such as an unknown id or half an answer: there
    // is no condition to wait for, so the loop is just settled.
    void answer(std::string const& bytes) {
        engine.write(bytes);
        settle(io);
    }
    // For input that should have an effect. A condition that does not come true is reported here,
    // and the case goes on to its own checks.
    void answer_until(std::string const& bytes, std::function<bool()> const& done) {
        engine.write(bytes);
        EXPECT_TRUE(pump(io, done));
    }
    // On a fresh connection the number in the text equals the request id: send_n(2) gives "1 C1"
    // and "2 C2".
    void send_n(int n) {
        for (int i = 0; i < n; ++i)
            connection->send(text("C" + std::to_string(i + 1)), answers.callback());
    }
};

TEST_F(link, commands_sent_before_and_during_connecting_go_out_in_order_in_one_write) {
    connection->send(text("MAIN VERSION"), answers.callback());
    // A command without a callback goes out with id -1 and uses up no number, so THIRD below gets
    // 2, not 3.
    connection->send(text("NO ANSWER"), nullptr);
    connection->connect();
    connection->send(text("THIRD"), answers.callback());
    ASSERT_TRUE(pump(io, [&] { return connected_calls == 1; }));
    // The s suffix keeps the embedded NULs, which a plain C string would be cut at. The literal is
    // split before "2 THIRD" because "\02" would be read as one octal escape; "\0-1" needs no
    // split, as '-' is no octal digit.
    expect_bytes("1 MAIN VERSION\0-1 NO ANSWER\0"s "2 THIRD\0"s);
    // A connect on a connection that is already up changes nothing: no second call of the
    // connected handler and no second accept.
    connection->connect();
    settle(io);
    EXPECT_EQ(connected_calls, 1);
    EXPECT_EQ(engine.accepted(), 1u);
    EXPECT_FALSE(connection->local_address().empty());
    EXPECT_EQ(connection->remote_address(), "127.0.0.1");
}

// Texts are framed as they are sent, producers run when the write is made:
// one write keeps the sending order of both, and what a producer sends
// then goes out in the next write.
TEST_F(link, texts_and_producers_keep_their_sending_order) {
    connection->send_text("A", answers.callback());
    connection->send(text("B"), nullptr);
    connection->send_text("C", nullptr);
    connection->send(
        [this] {
            connection->send_text("E", answers.callback());
            return "D"s;
        },
        answers.callback());
    connection->send_text("F", answers.callback());
    connection->send(text("G"), answers.callback());
    ASSERT_TRUE(pump(io, [&] { return connected_calls == 1; }));
    // Ids follow the sending order among commands with a callback: A 1, D 2, F 3, G 4. D has its
    // place although its text is made later. E is sent while D's producer runs, after F and G were
    // sent, so it gets 5 and comes last.
    expect_bytes("1 A\0"s + "-1 B\0"s + "-1 C\0"s + "2 D\0"s + "3 F\0"s + "4 G\0"s + "5 E\0"s);
    // Callbacks run in the order the answers arrive, not in the order of sending. D and F stay
    // unanswered and end with the connection.
    answer("5 e\0"s "1 a\0"s "4 g\0"s);
    ASSERT_EQ(answers.entries.size(), 3u);
    EXPECT_EQ(answers.entries[0].text, "e");
    EXPECT_EQ(answers.entries[1].text, "a");
    EXPECT_EQ(answers.entries[2].text, "g");
}

TEST_F(link, a_send_before_connect_starts_the_connection) {
    connection->send(text("X"), answers.callback());
    ASSERT_TRUE(pump(io, [&] { return connected_calls == 1; }));
    expect_bytes("1 X\0"s);
}

TEST_F(link, ids_in_answers_match_their_request) {
    struct row {
        std::string answer;
        std::string text; // what request 2 gets
    };
    // The id is compared as a number, so a plus sign and leading zeros still find request 2.
    // Exactly one blank after the id is dropped: "2  two" gives " two". With no blank, or nothing
    // behind it, the text is empty and still counts as an answer.
    for (auto const& r : std::vector<row>{{"2 OK"s, "OK"}, {"+2 OK"s, "OK"}, {"02 OK"s, "OK"}, {"2  two"s, " two"},
                                          {"2"s, ""}, {"2 "s, ""}}) {
        SCOPED_TRACE(r.answer);
        answers.entries.clear();
        // A new connection numbers its requests from 1 again, which lets each row use id 2. The
        // assignment destroys the previous row's connection; both its requests are answered by
        // then, so that adds nothing to the cleared log.
        connection = make("127.0.0.1", engine.port());
        connected_calls = 0;
        connection->send(text("A"), answers.callback());
        connection->send(text("B"), answers.callback());
        connection->connect();
        ASSERT_TRUE(pump(io, [&] { return connected_calls == 1 && engine.connected(); }));
        answer_until(r.answer + "\0"s, [&] { return answers.entries.size() == 1; });
        ASSERT_EQ(answers.entries.size(), 1u);
        EXPECT_FALSE(answers.entries[0].ec);
        EXPECT_EQ(answers.entries[0].text, r.text);
        EXPECT_TRUE(losses.empty());
        // Request 1 is still pending.
        answer_until("1 first\0"s, [&] { return answers.entries.size() == 2; });
        EXPECT_EQ(answers.entries[1].text, "first");
    }
}

TEST_F(link, the_id_alone_or_with_one_blank_gives_an_empty_text) {
    up();
    send_n(7);
    expect_bytes("1 C1\0"s "2 C2\0"s "3 C3\0"s "4 C4\0"s "5 C5\0"s "6 C6\0"s "7 C7\0"s);
    // Answered last to first, to show that neither form depends on the order of the requests.
    answer_until("7\0"s "6 \0"s, [&] { return answers.entries.size() == 2; });
    EXPECT_EQ(answers.entries[0].text, "");
    EXPECT_EQ(answers.entries[1].text, "");
}

TEST_F(link, unknown_ids_are_ignored_and_the_timer_keeps_running) {
    up();
    connection->send(text("A"), answers.callback());
    expect_bytes("1 A\0"s);
    // The ignored answers come at 20 s and the timeout at 20 + 10 = 30 s. Had they restarted the
    // timer, A would wait until 50 s and the pump below would fail. An id nobody waits for, -1
    // included, is not a protocol violation either: the connection stays up.
    clock.advance_seconds(20);
    answer("5 x\0"s "-1 y\0"s);
    EXPECT_TRUE(answers.entries.empty());
    clock.advance_seconds(10);
    ASSERT_TRUE(pump(io, [&] { return answers.entries.size() == 1; }));
    EXPECT_EQ(answers.entries[0].ec, make_error_code(error::answer_timeout));
    EXPECT_TRUE(losses.empty());
}

TEST_F(link, a_send_without_callback_takes_no_id_and_starts_no_timer) {
    up();
    connection->send(text("FIRE"), nullptr);
    connection->send(text("ASK"), answers.callback());
    expect_bytes("-1 FIRE\0"s "1 ASK\0"s);
}

TEST_F(link, answer_delayed_keeps_the_request_pending_beyond_the_timeout) {
    up();
    connection->send(text("LONG"), answers.callback());
    // This exact text is not handed to the callback. It takes the request out of the answer
    // timeout but keeps its id known, so it may come repeatedly and the real answer is still
    // delivered 200 s later.
    answer("1 ANSWER DELAYED\0"s);
    clock.advance_seconds(100);
    answer("1 ANSWER DELAYED\0"s);
    clock.advance_seconds(100);
    settle(io);
    EXPECT_TRUE(answers.entries.empty());
    answer_until("1 done\0"s, [&] { return answers.entries.size() == 1; });
    EXPECT_EQ(answers.entries[0].text, "done");
}

TEST_F(link, answer_delayed_variants_are_ordinary_answers) {
    // A trailing blank, another case or a missing letter makes it a normal answer, handed over
    // unchanged. The comparison must stay exact, or real answers would be swallowed.
    for (auto const& variant : {"ANSWER DELAYED "s, "answer delayed"s, "ANSWER DELAYE"s}) {
        SCOPED_TRACE(variant);
        answers.entries.clear();
        connection = make("127.0.0.1", engine.port());
        connected_calls = 0;
        connection->send(text("A"), answers.callback());
        ASSERT_TRUE(pump(io, [&] { return connected_calls == 1 && engine.connected(); }));
        answer_until("1 " + variant + "\0"s, [&] { return answers.entries.size() == 1; });
        EXPECT_EQ(answers.entries[0].text, variant);
    }
}

TEST_F(link, a_delayed_answer_restarts_the_timer_for_the_others) {
    up();
    connection->send(text("A"), answers.callback());
    connection->send(text("B"), answers.callback());
    clock.advance_seconds(20);
    answer("1 ANSWER DELAYED\0"s);
    clock.advance_seconds(20); // 40 s: B has had 20 s since the restart
    settle(io);
    EXPECT_TRUE(answers.entries.empty());
    // Now at 50 s, 30 s after the restart at 20 s. The single entry is B's: A was delayed and is
    // no longer under the timer.
    clock.advance_seconds(10);
    ASSERT_TRUE(pump(io, [&] { return answers.entries.size() == 1; }));
    EXPECT_EQ(answers.entries[0].ec, make_error_code(error::answer_timeout));
}

TEST_F(link, malformed_answers_fail_every_request_and_close) {
    // In turn: letters for an id, a letter behind the digits, a leading blank, an empty message, a
    // sign without digits (twice), a number beyond 64 bits and two signs. Once an id cannot be
    // read, no request can be matched, so the whole connection fails, not one request.
    for (auto const& bad : {"abc x\0"s, "1a x\0"s, " 1 x\0"s, "\0"s, "- x\0"s, "+ x\0"s, "99999999999999999999 x\0"s,
                            "+-1 x\0"s}) {
        SCOPED_TRACE(bad);
        answers.entries.clear();
        losses.clear();
        connection = make("127.0.0.1", engine.port());
        connected_calls = 0;
        connection->send(text("A"), answers.callback());
        connection->send(text("B"), answers.callback());
        ASSERT_TRUE(pump(io, [&] { return connected_calls == 1 && engine.connected(); }));
        answer_until(bad, [&] { return losses.size() == 1; });
        ASSERT_EQ(answers.entries.size(), 2u);
        for (auto const& e : answers.entries) {
            EXPECT_EQ(e.ec, make_error_code(error::protocol_violation));
            EXPECT_EQ(e.text, "");
        }
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0], make_error_code(error::protocol_violation));
        // The failure has closed the socket, so there is no peer address left to report.
        EXPECT_THROW(connection->remote_address(), boost::system::system_error);
    }
}

TEST_F(link, the_answer_timer_is_one_for_all_requests) {
    // A at 0 s, B at 10 s: both fail at 30 s.
    up();
    connection->send(text("A"), answers.callback());
    clock.advance_seconds(10);
    connection->send(text("B"), answers.callback());
    // At 29.9 s nothing may have failed yet; the last 0.1 s reaches the timeout. B then fails
    // after 20 s of its own, because a send while others are pending does not restart the timer.
    clock.advance_seconds(19.9);
    settle(io);
    EXPECT_TRUE(answers.entries.empty());
    clock.advance_seconds(0.1);
    ASSERT_TRUE(pump(io, [&] { return answers.entries.size() == 2; }));
    EXPECT_EQ(answers.entries[0].ec, make_error_code(error::answer_timeout));
    EXPECT_EQ(answers.entries[1].ec, make_error_code(error::answer_timeout));
    EXPECT_TRUE(losses.empty());
    // The connection stays up.
    connection->send(text("C"), answers.callback());
    // The id is 3: the ids of requests that timed out are not given out again, so a late answer to
    // 1 or 2 could not reach C.
    answer_until("3 yes\0"s, [&] { return answers.entries.size() == 3; });
    EXPECT_EQ(answers.entries[2].text, "yes");
}

TEST_F(link, an_answer_restarts_the_timer_for_the_rest) {
    // A at 0 s, B at 10 s, A answered at 20 s: B fails at 50 s.
    up();
    connection->send(text("A"), answers.callback());
    clock.advance_seconds(10);
    connection->send(text("B"), answers.callback());
    clock.advance_seconds(10);
    answer_until("1 a\0"s, [&] { return answers.entries.size() == 1; });
    // At 20 + 29 = 49 s B is still waiting. Without the restart at 20 s it would have failed at 30
    // s.
    clock.advance_seconds(29);
    settle(io);
    EXPECT_EQ(answers.entries.size(), 1u);
    clock.advance_seconds(1);
    ASSERT_TRUE(pump(io, [&] { return answers.entries.size() == 2; }));
    EXPECT_EQ(answers.entries[1].ec, make_error_code(error::answer_timeout));
}

TEST_F(link, two_answers_in_one_segment_and_one_split_over_three) {
    up();
    send_n(3);
    answer_until("2 b\0"s "1 a\0"s, [&] { return answers.entries.size() == 2; });
    EXPECT_EQ(answers.entries[0].text, "b");
    EXPECT_EQ(answers.entries[1].text, "a");
    // Without the closing NUL an answer is incomplete and stays buffered. The three pieces "3
    // par", "t of " and "it\0" give one callback with "part of it".
    answer("3 par");
    answer("t of ");
    EXPECT_EQ(answers.entries.size(), 2u);
    answer_until("it\0"s, [&] { return answers.entries.size() == 3; });
    EXPECT_EQ(answers.entries[2].text, "part of it");
}

TEST_F(link, every_answer_of_one_read_reaches_its_request_and_the_timer_restarts_for_the_rest) {
    // Answers to 1, an unknown id, a delay for 2 and answers to 3 and 4 in
    // one segment at 20 s; 5 is left waiting: it fails 30 s after them.
    up();
    // The callbacks refer to this local, while the connection belongs to the fixture and outlives
    // it. All five requests therefore have to end before the case returns, since destroying the
    // connection calls what is still pending.
    std::vector<std::string> order;
    for (int i = 1; i <= 5; ++i)
        connection->send(text("C" + std::to_string(i)), [&, i](boost::system::error_code const& ec, std::string t) {
            order.push_back(std::to_string(i) + (ec ? ":" + ec.message() : "=" + t));
        });
    clock.advance_seconds(20);
    // Five messages give three callbacks: 9 is unknown and 2 is only delayed. Neither may stop the
    // walk through the rest of the read.
    answer_until("1 a\0"s "9 x\0"s "2 ANSWER DELAYED\0"s "3 c\0"s "4 d\0"s, [&] { return order.size() == 3; });
    EXPECT_EQ(order, (std::vector<std::string>{"1=a", "3=c", "4=d"}));
    clock.advance_seconds(29);
    settle(io);
    EXPECT_EQ(order.size(), 3u);
    clock.advance_seconds(1);
    ASSERT_TRUE(pump(io, [&] { return order.size() == 4; }));
    EXPECT_EQ(order[3], "5:" + make_error_code(error::answer_timeout).message());
    EXPECT_TRUE(losses.empty());
    // The timeout at 50 s took request 5 alone; the delayed request 2 is still known and gets its
    // answer.
    answer_until("2 late\0"s, [&] { return order.size() == 5; });
    EXPECT_EQ(order[4], "2=late");
}

// A coroutine sends three commands and waits on their answers in turn: the
// answers of one read resume it once, answers in reads of their own once
// each.
TEST_F(link, a_coroutine_waiting_on_the_answers_of_one_read_is_resumed_once) {
    struct row {
        char const* name;
        std::vector<std::string> reads;
        int steps;
    };
    up();
    auto serializer = std::make_shared<queue_serializer>();
    coro::task_serializer_handler handler(serializer);
    tollary::plugin::plexo_util::command_sender sender(connection, nullptr,
                                                       std::make_shared<std::atomic<bool>>(true));
    // Counts on over both rows because they share one connection: the first row uses ids 1 to 3,
    // the second 4 to 6.
    std::int64_t id = 0;
    auto answer_text = [&] {
        auto const n = std::to_string(++id);
        return n + " ok" + n + '\0';
    };
    // Each string stands for one read and each of its letters for one answer; the letters
    // themselves are not used. "bc" is two answers written together.
    for (auto const& r : {row{"one read", {"abc"}, 1}, row{"two reads", {"a", "bc"}, 2}}) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> got;
        std::vector<std::string> expected;
        for (int i = 1; i <= 3; ++i)
            expected.push_back("ok" + std::to_string(id + i));
        coro::spawn(handler, [&](coro::yield_context yield) {
            std::vector<coro::future<std::string>> futures;
            for (char const* c : {"A", "B", "C"})
                futures.push_back(sender.send(c));
            for (auto& f : futures)
                got.push_back(f.get(yield));
        });
        // The spawned coroutine is one task: it sends all three commands and stops at the first
        // future, as nothing has been answered yet.
        ASSERT_EQ(serializer->run_all(), 1u); // sends and waits
        int steps = 0;
        for (auto const& read : r.reads) {
            std::string bytes;
            for (std::size_t i = 0; i < read.size(); ++i)
                bytes += answer_text();
            // Resumptions queue up in the serializer until run_all. In the one-read row all three
            // futures have to be ready by then, so a single step collects them; in the other row
            // "a" gives one step and "bc" a second.
            answer_until(bytes, [&] { return serializer->pending() > 0; });
            steps += static_cast<int>(serializer->run_all());
        }
        EXPECT_EQ(steps, r.steps);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(link, answers_of_one_read_stop_where_the_connection_ends) {
    struct row {
        std::string segment;
        std::vector<std::string> expected;
    };
    for (auto const& r : std::vector<row>{
             // Request 2's callback closes the connection: 3 and 4 end terminated.
             {"1 a\0"s "2 b\0"s "3 c\0"s, {"1=a", "2=b", "3:terminated", "4:terminated"}},
             // A malformed answer fails the rest, answered or not.
             {"1 a\0"s "zz\0"s "3 c\0"s, {"1=a", "2:violation", "3:violation", "4:violation"}},
         }) {
        SCOPED_TRACE(r.segment);
        connection = make("127.0.0.1", engine.port());
        connected_calls = 0;
        std::vector<std::string> order;
        for (int i = 1; i <= 4; ++i)
            connection->send(text("C" + std::to_string(i)),
                             [&, i](boost::system::error_code const& ec, std::string t) {
                                 std::string what = "=" + t;
                                 if (ec == make_error_code(error::connection_terminated))
                                     what = ":terminated";
                                 else if (ec == make_error_code(error::protocol_violation))
                                     what = ":violation";
                                 else if (ec)
                                     what = ":" + ec.message();
                                 order.push_back(std::to_string(i) + what);
                                 // Closes from inside a callback while "3 c" has been read but not
                                 // handed over; that answer is dropped and request 3 ends as
                                 // terminated. The check of ec keeps the second row, where request
                                 // 2 fails, from closing as well.
                                 if (i == 2 && !ec)
                                     connection->close();
                             });
        ASSERT_TRUE(pump(io, [&] { return connected_calls == 1 && engine.connected(); }));
        answer_until(r.segment, [&] { return order.size() == 4; });
        EXPECT_EQ(order, r.expected);
        // Gives leftover work a chance to run: a request that has ended must not be called a
        // second time.
        settle(io);
        EXPECT_EQ(order.size(), 4u);
    }
}

TEST_F(link, the_engine_closing_fails_pending_requests_with_end_of_stream) {
    up();
    send_n(2);
    expect_bytes("1 C1\0"s "2 C2\0"s);
    engine.close();
    ASSERT_TRUE(pump(io, [&] { return losses.size() == 1; }));
    ASSERT_EQ(answers.entries.size(), 2u);
    EXPECT_EQ(answers.entries[0].ec, boost::asio::error::eof);
    EXPECT_EQ(losses[0], boost::asio::error::eof);
    EXPECT_EQ(connected_calls, 1);
    // A send after the failure never reaches the wire; the answer timer ends it.
    connection->send(text("LATE"), answers.callback());
    // A failed connection is not opened again by connect or send: the responder still counts one
    // accept and the handler is not called a second time. To reconnect, a new object is needed.
    connection->connect();
    clock.advance_seconds(30);
    ASSERT_TRUE(pump(io, [&] { return answers.entries.size() == 3; }));
    EXPECT_EQ(answers.entries[2].ec, make_error_code(error::answer_timeout));
    EXPECT_EQ(engine.accepted(), 1u);
    EXPECT_EQ(losses.size(), 1u);
}

TEST_F(link, destruction_with_pending_requests_terminates_them_without_the_disconnected_handler) {
    up();
    send_n(2);
    // The callbacks have run by the time reset returns, before the loop gets a turn. This needs
    // the fixture to be the sole owner: an I/O operation that kept the connection alive would
    // delay them.
    connection.reset();
    ASSERT_EQ(answers.entries.size(), 2u);
    EXPECT_EQ(answers.entries[0].ec, make_error_code(error::connection_terminated));
    EXPECT_EQ(answers.entries[1].ec, make_error_code(error::connection_terminated));
    settle(io);
    EXPECT_TRUE(losses.empty());
}

TEST_F(link, close_terminates_pending_requests_without_the_disconnected_handler) {
    up();
    send_n(2);
    // As with destruction, the callbacks run inside the call. The disconnected handler reports
    // losses, not an end the owner asked for.
    connection->close();
    ASSERT_EQ(answers.entries.size(), 2u);
    EXPECT_EQ(answers.entries[0].ec, make_error_code(error::connection_terminated));
    EXPECT_EQ(answers.entries[1].ec, make_error_code(error::connection_terminated));
    settle(io);
    EXPECT_TRUE(losses.empty());
    EXPECT_EQ(connected_calls, 1);
}

TEST_F(link, destruction_while_resolving_and_connecting_is_quiet) {
    connection->send(text("A"), answers.callback());
    connection.reset();
    // Runs what the started connect left in the loop. Those completions find the object gone and
    // must neither touch it nor call its handlers.
    settle(io);
    ASSERT_EQ(answers.entries.size(), 1u);
    EXPECT_EQ(answers.entries[0].ec, make_error_code(error::connection_terminated));
    EXPECT_TRUE(losses.empty());
    EXPECT_EQ(connected_calls, 0);
}

TEST_F(link, a_refused_port_reports_the_platform_error) {
    // Held by this program, outside the ephemeral range: no other program's
    // server takes it meanwhile.
    connection = make("127.0.0.1", std::to_string(kerrow::testing::free_port()));
    connection->send(text("A"), answers.callback());
    ASSERT_TRUE(pump(io, [&] { return losses.size() == 1; }));
    EXPECT_EQ(losses[0], boost::asio::error::connection_refused);
    // The pending request gets the same platform error as the handler, not a general
    // connection_failed.
    EXPECT_EQ(answers.entries.at(0).ec, boost::asio::error::connection_refused);
}

TEST_F(link, an_unknown_host_reports_the_resolver_error) {
    // The .invalid domain is reserved and does not resolve. Which error comes back depends on the
    // resolver, so the check below asks just for some error.
    connection = make("no-such-host.invalid", "6100");
    connection->connect();
    ASSERT_TRUE(pump(io, [&] { return losses.size() == 1; }));
    EXPECT_TRUE(losses[0]);
    EXPECT_EQ(connected_calls, 0);
}

TEST_F(link, the_watchdog_fails_a_resolution_that_takes_too_long) {
    connection->connect();
    clock.advance_seconds(30); // before the resolver could answer
    ASSERT_TRUE(pump(io, [&] { return losses.size() == 1; }));
    // Either the watchdog or, if the resolver won the race, nothing failed.
    EXPECT_EQ(losses[0], make_error_code(error::connection_failed));
    // The resolver's result may still arrive now; after the watchdog has failed the connection it
    // must not go on to connect.
    settle(io);
    EXPECT_EQ(connected_calls, 0);
}

TEST_F(link, addresses_are_tried_in_order_until_one_answers) {
    // "localhost" may name ::1 before 127.0.0.1; the responder listens only
    // on the second, so a first attempt is refused and the next one taken.
    connection = make("localhost", engine.port());
    connection->send(text("A"), answers.callback());
    ASSERT_TRUE(pump(io, [&] { return connected_calls == 1; }));
    expect_bytes("1 A\0"s);
    // This is the address that was reached, not the host name passed in.
    EXPECT_EQ(connection->remote_address(), "127.0.0.1");
}

TEST_F(link, an_answer_without_nul_beyond_the_bound_is_a_protocol_violation) {
    up();
    connection->send(text("A"), answers.callback());
    std::string big(max_answer_size / 4, 'x');
    big.insert(0, "1 ");
    // Each write is a quarter of the bound plus the two octets of "1 ", so four of them pass it
    // without a NUL; the fifth is a reserve. The loop stops at the loss, and a pump that sees none
    // yet is no error.
    for (int i = 0; i < 5 && losses.empty(); ++i) {
        engine.write(big);
        pump(io, [&] { return !losses.empty(); });
    }
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0], make_error_code(error::protocol_violation));
    EXPECT_EQ(answers.entries.at(0).ec, make_error_code(error::protocol_violation));
}

TEST_F(link, an_engine_that_never_reads_trips_the_write_watchdog) {
    up();
    // Far more than the socket buffers take while nobody reads.
    connection->send(text(std::string(32 * 1024 * 1024, 'x')), answers.callback());
    settle(io);
    EXPECT_TRUE(losses.empty());
    clock.advance_seconds(30);
    ASSERT_TRUE(pump(io, [&] { return losses.size() == 1; }));
    EXPECT_EQ(losses[0], make_error_code(error::connection_failed));
    EXPECT_EQ(losses[0].message(), "Connection could not be established");
    // The answer timer is due at the same 30 s. The request has to end with the write watchdog's
    // error, not with answer_timeout.
    EXPECT_EQ(answers.entries.at(0).ec, make_error_code(error::connection_failed));
}

TEST_F(link, too_many_outstanding_requests_fail_the_connection) {
    up();
    // The loop is not pumped here, so the failure has to happen inside send, at the latest in the
    // call numbered max_outstanding_requests.
    for (std::size_t i = 0; i < max_outstanding_requests && losses.empty(); ++i)
        connection->send(text("C"), answers.callback());
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0], make_error_code(error::connection_failed));
    for (auto const& e : answers.entries)
        EXPECT_EQ(e.ec, make_error_code(error::connection_failed));
    // Shows that the limit did not trip after a few sends, and that the loop above had entries to
    // check.
    EXPECT_GT(answers.entries.size(), 1000u);
}

TEST_F(link, a_batch_beyond_the_write_bound_fails_the_connection) {
    for (bool const as_text : {false, true}) {
        SCOPED_TRACE(as_text ? "a text" : "a producer");
        losses.clear();
        answers.entries.clear();
        connected_calls = 0;
        connection = make("127.0.0.1", engine.port());
        connection->connect();
        // The responder counts accepts for the whole fixture, so the second row waits for 2.
        ASSERT_TRUE(pump(io, [&] { return connected_calls == 1 && engine.accepted() == (as_text ? 2u : 1u); }));
        // The text alone has exactly the allowed size; the id, the blank and the NUL around it
        // push the request over the bound. On an idle connection the producer runs within send, so
        // both forms fail before send returns.
        std::string big(max_write_size, 'x');
        if (as_text)
            connection->send_text(std::move(big), answers.callback());
        else
            connection->send(text(std::move(big)), answers.callback());
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0], make_error_code(error::connection_failed));
        EXPECT_EQ(answers.entries.at(0).ec, make_error_code(error::connection_failed));
        EXPECT_EQ(engine.received(), "");
    }
}

TEST_F(link, a_long_answer_within_the_bound_is_accepted) {
    up();
    connection->send(text("A"), answers.callback());
    std::string big(200000, 'y');
    answer_until("1 " + big + "\0"s, [&] { return answers.entries.size() == 1; });
    EXPECT_EQ(answers.entries.at(0).text, big);
}

TEST_F(link, a_callback_may_send_again_and_a_send_inside_the_timeout_walk_fails_at_once) {
    up();
    connection->send(text("A"), [&](boost::system::error_code const& ec, std::string t) {
        answers.entries.push_back({ec, t});
        connection->send(text("FROM CALLBACK"), answers.callback());
    });
    expect_bytes("1 A\0"s);
    clock.advance_seconds(30);
    // The clock is not moved again, yet both requests fail: the one sent from A's callback joins
    // the requests the timeout is going through. That walk has to cope with a request being added
    // while a callback runs.
    ASSERT_TRUE(pump(io, [&] { return answers.entries.size() == 2; }));
    EXPECT_EQ(answers.entries[0].ec, make_error_code(error::answer_timeout));
    EXPECT_EQ(answers.entries[1].ec, make_error_code(error::answer_timeout));
}

TEST_F(link, not_owned_by_a_shared_pointer_connect_throws) {
    // Lives on the stack with no shared_ptr owner, so connect cannot get a shared or weak pointer
    // to itself. There is no open socket either, which is why local_address throws.
    plexo_engine_connection_impl bare("127.0.0.1", engine.port(), io, 30, 30, make_default_timer_factory());
    EXPECT_THROW(bare.connect(), std::bad_weak_ptr);
    EXPECT_THROW(bare.local_address(), boost::system::system_error);
}

TEST(connection_timeouts, timeouts_without_a_finite_microsecond_count_are_refused) {
    boost::asio::io_context io;
    // NaN and infinity have no count at all; 1e300 s is finite, but its 1e306 microseconds do not
    // fit a 64-bit integer.
    for (double bad : {1e300, std::nan(""), -1e300, double(INFINITY)}) {
        EXPECT_THROW(plexo_engine_connection_impl("h", "1", io, 30, bad, make_default_timer_factory()),
                     std::invalid_argument);
    }
    EXPECT_EQ(seconds_to_microseconds(2.5), 2500000);
    // Fractions are cut off towards zero: -1.5 microseconds become -1, not -2, and 0.1
    // microseconds become 0.
    EXPECT_EQ(seconds_to_microseconds(-0.0000015), -1);
    EXPECT_EQ(seconds_to_microseconds(1e-7), 0);
}

TEST(error_category, names_and_messages) {
    auto const& cat = error::connection_category();
    EXPECT_STREQ(cat.name(), "sequencer.plexo_connection");
    // Error categories are compared by identity, so each call has to return the same object, or
    // equal codes would compare as different.
    EXPECT_EQ(&cat, &error::connection_category());
    boost::system::error_code ec = error::connection_failed;
    EXPECT_EQ(ec.message(), "Connection could not be established");
    EXPECT_EQ(boost::system::error_code(error::answer_timeout).message(), "Command never got an answer in time");
    EXPECT_EQ(boost::system::error_code(error::connection_terminated).message(),
              "Answer was not received before the connection was terminated");
    EXPECT_EQ(boost::system::error_code(error::protocol_violation).message(),
              "Answer from Plexo Engine did not follow protocol. Typically, a response tag was missing.");
    // A value outside the enumeration gets a general text instead of failing.
    EXPECT_EQ(cat.message(9), "sequencer.plexo_connection error");
}

TEST(wire, framing_and_id_parsing) {
    std::string out;
    append_request(out, 1, "MAIN VERSION");
    // An empty command keeps the blank after its id, giving "-1 " and the NUL.
    append_request(out, -1, "");
    EXPECT_EQ(out, "1 MAIN VERSION\0-1 \0"s);
    // Around the length up to which a request is put together in one
    // piece, and a command that is a piece of the output itself.
    for (std::size_t const n : {233u, 234u, 235u, 1000u}) {
        std::string long_out = "x";
        long_out.shrink_to_fit(); // the next appends grow it
        // INT64_MIN is the longest id, 20 characters. With the blank and the NUL a request has n +
        // 22 octets: 255, 256 and 257 for the first three lengths. The leading "x" shows that the
        // output is added to, not replaced.
        append_request(long_out, INT64_MIN, std::string(n, 'c'));
        long_out.shrink_to_fit();
        EXPECT_EQ(long_out, "x-9223372036854775808 " + std::string(n, 'c') + "\0"s) << n;
        // The command is a view into the string being appended to. If growing it moves the
        // storage, the view dangles, so append_request has to copy the command before the old
        // storage goes.
        append_request(long_out, 2, std::string_view(long_out).substr(0, n));
        // The tail is the digit 2, a blank, n octets and the NUL: n + 3 octets.
        EXPECT_EQ(long_out.substr(long_out.size() - n - 3), "2 " + long_out.substr(0, n) + "\0"s) << n;
    }
    struct row {
        std::string text;
        std::optional<std::int64_t> id;
    };
    // The entire text has to be a number with at most one sign; a blank or a trailing letter gives
    // nullopt. Both 64-bit limits parse, and one more than the maximum is refused rather than
    // wrapped.
    for (auto const& r : std::vector<row>{{"7", 7},
                                          {"+7", 7},
                                          {"-7", -7},
                                          {"007", 7},
                                          {"9223372036854775807", INT64_MAX},
                                          {"-9223372036854775808", INT64_MIN},
                                          {"9223372036854775808", std::nullopt},
                                          {"", std::nullopt},
                                          {"+", std::nullopt},
                                          {"7a", std::nullopt},
                                          {"a", std::nullopt},
                                          {"--7", std::nullopt},
                                          {" 7", std::nullopt}}) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_request_id(r.text), r.id);
    }
    EXPECT_EQ(split("7").id_text, "7");
    // The cut is at the first blank, and that one blank is dropped; later blanks belong to the
    // text.
    EXPECT_EQ(split("7  a b").text, " a b");
}

} // namespace

namespace {

// Reads from `fd` until `size` octets came or 30 s passed without any.
std::string read_octets(int fd, std::size_t size) {
    // Asks for no more than is missing, so it does not take octets beyond size. A timeout, an
    // error or a closed peer ends it with what came so far, and the caller sees that as a short
    // string. The 30 s apply to each wait, not to the whole read.
    std::string got;
    char buffer[256];
    while (got.size() < size) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            break;
        ssize_t const n = ::recv(fd, buffer, std::min(sizeof buffer, size - got.size()), 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

} // namespace

// On the engine's loop, commands sent one after the other are all written
// before an I/O completion that was ready already gets its turn: the first
// at once, the rest right after as a task of the loop (not when the first
// write's completion comes round behind that I/O).
TEST(link_on_the_engine_loop, commands_sent_in_a_row_leave_before_ready_io_completions) {
    using boost::asio::ip::tcp;
    // Declared first because it owns the io_context: the acceptor, the sockets and the connection
    // below have to be destroyed before it.
    kerrow::asyncore core;
    auto& io = core.get_io_service();
    manual_clock clock;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket peer(io);
    bool accepted = false, connected = false;
    acceptor.async_accept(peer, [&](boost::system::error_code const& ec) { accepted = !ec; });
    auto connection = std::make_shared<plexo_engine_connection_impl>(
        "127.0.0.1", std::to_string(acceptor.local_endpoint().port()), io, 30.0, 30.0,
        std::make_unique<manual_timer_factory>(clock));
    connection->set_connected_handler([&] { connected = true; });
    connection->connect();
    // Real time, since the manual clock does not move by itself and could not end this wait if the
    // connect failed.
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(accepted && connected) && std::chrono::steady_clock::now() < give_up)
        core.process(kerrow::timedelta::milliseconds(10));
    ASSERT_TRUE(accepted && connected);

    std::string const expected = "-1 A\0-1 B\0-1 C\0"s;
    std::string seen;
    // Ready before the commands are sent; a blocking read, so a write still
    // owed would leave it short.
    boost::asio::post(io, [&] { seen = read_octets(peer.native_handle(), expected.size()); });
    core.add_task(
        [&] {
            for (char const* c : {"A", "B", "C"})
                connection->send(text(c), nullptr);
        },
        "sends");
    // Runs the loop until process returns false. The posted read blocks this same thread, so a
    // command still queued at that point could not be written meanwhile: with B and C owed, seen
    // would hold just "-1 A" and its NUL.
    while (core.process(kerrow::timedelta::zero())) {
    }
    EXPECT_EQ(seen, expected);
}
