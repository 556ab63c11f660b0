// The ordered sender over real connections: framing round trips, XML
// lines in chunks, group pauses, closing, broken connections and clients
// that do not read.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "kerrow/protocols/message.hpp"
#include "kerrow/protocols/transport.hpp"
#include "failing_writer.hpp"
#include "server_fixture.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/xml_io.hpp"
#include "twiglet/parlex_message.hpp"
#include "twiglet/reply_item.hpp"
#include "twiglet/shared_line.hpp"
#include "twiglet/xml_streams.hpp"

namespace twiglet_testing {
namespace {

using tollary::plugin::parlex::make_xml_writer;
using tollary::plugin::parlex::protocol_sender;
using tollary::plugin::parlex::reply_item;

kerrow::message msg(std::vector<std::string> const& fields) {
    kerrow::message m(fields.at(0));
    for (std::size_t i = 1; i < fields.size(); ++i) m(fields[i]);
    return m;
}

std::string chunk(std::string const& bytes) { return "{" + std::to_string(bytes.size()) + "}" + bytes; }

using sender_test = server_fixture;

TEST_F(sender_test, fields_round_trip_in_every_framing) {
    struct case_t {
        char const* what;
        std::string sent;
        fields_t fields;
        std::string answer;
    };
    std::string const long_field = std::string(4095, 'a') + "\xC3\xA9" + std::string(903, 'b');
    std::vector<case_t> const cases{
        {"bare", "1 get /a/b\r\n", {"1", "get", "/a/b"}, "1 get /a/b\r\n"},
        {"lone line feed", "2 get\n", {"2", "get"}, "2 get\r\n"},
        {"counted", "3 {3}a b {2}{}\r\n", {"3", "a b", "{}"}, "3 {3}a b {2}{}\r\n"},
        {"empty", "4 {0} x\r\n", {"4", "", "x"}, "4 {0} x\r\n"},
        {"line ends inside", "5 {4}a\r\nb\r\n", {"5", "a\r\nb"}, "5 {4}a\r\nb\r\n"},
        {"chunks of one field", "6 {2}ab{3}cde{0}\r\n", {"6", "abcde"}, "6 abcde\r\n"},
        {"UTF-8", "7 {6}h\xC3\xA9llo\r\n", {"7", "h\xC3\xA9llo"}, "7 {6}h\xC3\xA9llo\r\n"},
        {"UTF-8 across a 4096-byte chunk",
         "8 " + chunk(long_field.substr(0, 4096)) + chunk(long_field.substr(4096)) + "\r\n",
         {"8", long_field}, "8 " + chunk(long_field) + "\r\n"},
    };
    st->echo = true;
    auto& c = connect();
    for (auto const& k : cases) {
        c.clear();
        std::size_t const before = st->messages.size();
        ASSERT_TRUE(c.send(k.sent)) << k.what;
        ASSERT_TRUE(c.wait_for_bytes(k.answer.size())) << k.what;
        EXPECT_EQ(c.received(), k.answer) << k.what;
        ASSERT_EQ(st->messages.size(), before + 1) << k.what;
        EXPECT_EQ(st->messages.back(), k.fields) << k.what;
    }
}

TEST_F(sender_test, lines_leave_in_the_order_sent_each_with_cr_lf) {
    auto& c = connect();
    sender()->send(msg({"1", "ok"}));
    sender()->send(msg({"*", "event", "a b"}));
    sender()->send(msg({"2", "ok"}));
    ASSERT_TRUE(c.wait_for_lines(3));
    EXPECT_EQ(c.received(), "1 ok\r\n* event {3}a b\r\n2 ok\r\n");
}

// A close right after replies, from the handler that read their commands,
// comes after them, and so do lines sent after it that the same read
// answers: they all go out, and nothing sent once it has run.
TEST_F(sender_test, a_close_after_replies_from_the_reading_handler_lets_them_out_first) {
    st->echo = true;
    st->close_after_echo = true;
    auto& c = connect();
    ASSERT_TRUE(c.send("1 a\r\n2 b\r\n"));
    ASSERT_TRUE(c.wait_for_bytes(10));
    EXPECT_EQ(c.received(), "1 a\r\n2 b\r\n");
    // Closed: later lines go nowhere.
    sender()->send(msg({"3", "late"}));
    ASSERT_TRUE(c.send("4 c\r\n"));
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return st->messages.size() == 3; }));
    pump();
    c.read_available();
    EXPECT_EQ(c.received(), "1 a\r\n2 b\r\n");
}

// The answers of a read leave in the handler that read it: a task of
// their own would wait behind whatever the loop has ready (pieces of large
// work, other connections' writes). The loop runs a handler at a time
// until the message is in, then not at all while the client waits.
TEST_F(sender_test, the_answer_leaves_in_the_handler_that_read_its_command) {
    st->echo = true;
    auto& c = connect();
    ASSERT_TRUE(c.send("1 ping\r\n"));
    auto& io = loop->get_io_service();
    ASSERT_TRUE(pump_until([&] { io.poll_one(); }, [&] { return !st->messages.empty(); }));
    ASSERT_EQ(st->messages.size(), 1u);
    std::string got;
    char buf[64];
    pollfd p{c.fd(), POLLIN, 0};
    int const guard_ms = static_cast<int>(std::chrono::milliseconds(failure_guard).count());
    while (got.size() < 8 && ::poll(&p, 1, guard_ms) == 1) {
        ssize_t const n = ::recv(c.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "1 ping\r\n");
}

// Thousands of short lines queued at once leave in writes of a bounded
// number of lines, one write a handler, so the loop's other work (other
// connections, the probe of a second client) comes between them; the bytes
// are those of the lines in order.
TEST_F(sender_test, a_long_queue_of_short_lines_goes_a_bounded_write_a_handler) {
    auto& c = connect();
    constexpr int count = 2000;
    std::string expected;
    for (int i = 0; i < count; ++i) {
        sender()->send(msg({"*", "line", std::to_string(i)}));
        expected += "* line " + std::to_string(i) + "\r\n";
    }
    auto& io = loop->get_io_service();
    std::size_t handlers = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            handlers += io.poll_one();
            c.read_available();
        },
        [&] { return c.received().size() >= expected.size(); }));
    EXPECT_EQ(c.received(), expected);
    // 256 lines a write at the most.
    EXPECT_GE(handlers, static_cast<std::size_t>(count / 256));
}

class xml_sender_test : public server_fixture {
protected:
    tollary::trevo::document& scope_doc() { return scope_.document(); }
    tollary::trevo::const_node_data_ptr text_element(std::string const& text) {
        tollary::trevo::document& doc = scope_.document();
        tollary::trevo::document_lock lock(doc);
        auto t = doc->create_element("t");
        t->insert_before(doc->create_text_node(text), tollary::trevo::node::null);
        return t->create_snapshot();
    }

private:
    tollary::trevo::scoped_document scope_;
};

TEST_F(xml_sender_test, xml_goes_out_in_chunks_of_at_most_4096_bytes_cut_on_characters) {
    auto& c = connect();
    auto writer = make_xml_writer(false, false);
    // 5000 bytes of XML.
    std::string const plain = "<t>" + std::string(4993, 'x') + "</t>";
    sender()->send_tree(msg({"1", "ok"}), text_element(std::string(4993, 'x')), writer, -1);
    // The 4096th byte starts a two-byte character.
    std::string const text = std::string(4092, 'a') + "\xC3\xA9" + "z";
    std::string const straddling = "<t>" + text + "</t>";
    sender()->send_tree(msg({"*", "xml", "/t"}), text_element(text), writer, -1);
    sender()->send(msg({"2", "ok"}));
    ASSERT_TRUE(c.wait_for_lines(3));
    auto const lines = c.lines();
    EXPECT_EQ(lines[0], "1 ok " + chunk(plain.substr(0, 4096)) + chunk(plain.substr(4096)));
    EXPECT_EQ(lines[1], "* xml /t " + chunk(straddling.substr(0, 4095)) + chunk(straddling.substr(4095)));
    EXPECT_EQ(lines[2], "2 ok");
}

TEST_F(sender_test, each_group_after_the_first_waits_one_pause) {
    struct case_t {
        int groups_started;
        int pauses;
    };
    // Eleven groups at most: the eleventh start is dropped.
    std::vector<case_t> const cases{{0, 0}, {1, 1}, {2, 2}, {10, 10}, {11, 10}, {15, 10}};
    auto& c = connect();
    for (auto const& k : cases) {
        c.clear();
        sender()->send(msg({"A"}));
        for (int i = 0; i < k.groups_started; ++i) sender()->start_group();
        sender()->send(msg({"B"}));
        int const pauses = pauses_until(c, [&] { return c.received() == "A\r\nB\r\n"; });
        EXPECT_EQ(c.received(), "A\r\nB\r\n") << k.groups_started;
        EXPECT_EQ(pauses, k.pauses) << k.groups_started;
    }
}

TEST_F(sender_test, groups_queue_up_to_eleven_before_the_writer_runs) {
    connect();
    for (int i = 0; i < 11; ++i) sender()->start_group();
    pump();
    EXPECT_EQ(sender()->group_count(), protocol_sender::max_groups);
}

TEST_F(sender_test, lines_sent_while_a_group_is_written_join_the_last_group) {
    auto& c = connect();
    std::string const big(200 * 1024, 'x');
    sender()->send(msg({"1", big}));
    sender()->start_group();
    // The writer is busy with the first group when these arrive.
    pump();
    sender()->send(msg({"2"}));
    sender()->send(msg({"3"}));
    int const pauses = pauses_until(c, [&] { return c.lines().size() >= 3; });
    EXPECT_EQ(pauses, 1);
    auto const lines = c.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "2");
    EXPECT_EQ(lines[2], "3");
}

TEST_F(sender_test, close_finishes_the_group_being_written_and_drops_the_rest) {
    auto& c = connect();
    std::string const big(300 * 1024, 'y');
    std::string const first = kerrow::message("1")(big).text() + "\r\n";
    sender()->send(msg({"1", big}));
    sender()->start_group();
    sender()->send(msg({"2"}));
    pump();
    sender()->close();
    ASSERT_TRUE(c.wait_for_bytes(first.size()));
    // No pause is taken for the next group, and nothing of it comes, however
    // far the clock moves.
    for (int i = 0; i < 5; ++i) {
        pump();
        clock->advance(protocol_sender::group_pause);
    }
    c.wait_for([&] { return !loop->time_to_next_delayed_task(); });
    c.read_available();
    EXPECT_EQ(c.received(), first);
    EXPECT_FALSE(loop->time_to_next_delayed_task());
}

TEST_F(sender_test, a_client_gone_during_a_large_line_ends_that_group_and_others_go_on) {
    auto& leaving = connect();
    auto& staying = connect();
    auto gone = sender(0);
    std::string const big(4 * 1024 * 1024, 'z');
    gone->send(msg({"1", big}));
    gone->send(msg({"2", "after"}));
    ASSERT_TRUE(leaving.wait_for_bytes(100 * 1024));
    leaving.close();
    // The broken group is abandoned; what comes later finds no connection.
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return gone->queued_bytes() == 0 && !gone->get_transport(); }));
    gone->send(msg({"3"}));
    sender(1)->send(msg({"9", "still", "here"}));
    ASSERT_TRUE(staying.wait_for_lines(1));
    EXPECT_EQ(staying.received(), "9 still here\r\n");
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return gone->queued_bytes() == 0; }));
}

TEST_F(sender_test, a_client_that_does_not_read_cannot_grow_the_queue_past_its_limit) {
    connect(); // never reads
    auto& other = connect();
    auto stuck = sender(0);
    std::size_t const limit = 64 * 1024;
    stuck->set_queue_limit(limit);
    std::string const line(100, 'q');
    std::size_t highest = 0;
    for (int i = 0; i < 20000; ++i) {
        stuck->send(msg({std::to_string(i), line}));
        highest = std::max(highest, stuck->queued_bytes());
        if (i % 500 == 0) pump();
    }
    EXPECT_LE(highest, limit);
    EXPECT_TRUE(stuck->dropped());
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return log->contains("dropping the connection"); }));
    EXPECT_TRUE(log->contains("bytes of replies and events queued (the client does not read)")) << log->text();
    // Lines after the drop are discarded.
    stuck->send(msg({"late"}));
    EXPECT_LE(stuck->queued_bytes(), limit);
    // The other connection is untouched.
    sender(1)->send(msg({"fine"}));
    ASSERT_TRUE(other.wait_for_lines(1));
    EXPECT_EQ(other.received(), "fine\r\n");
}

// A line longer than the queue limit on its own (a client's own long text
// echoed), with the lines around it, reaches a client that reads; one
// such line at a time: a second one while the first is queued, or lines
// beside it past the limit, still drop a client that does not read.
TEST_F(sender_test, a_line_longer_than_the_limit_reaches_a_reading_client_and_a_stuck_one_is_still_dropped) {
    auto& reader = connect();
    connect(); // never reads
    std::size_t const limit = 64 * 1024;
    std::string const long_text(3 * limit, 'L');
    auto reading = sender(0);
    reading->set_queue_limit(limit);
    reading->send(msg({"1", "begin"}));
    reading->send(msg({"*", "set", "text", "/a", long_text}));
    reading->send(msg({"1", "ok"}));
    std::string const expected = "1 begin\r\n* set text /a " + long_text + "\r\n1 ok\r\n";
    ASSERT_TRUE(reader.wait_for_bytes(expected.size()));
    EXPECT_EQ(reader.received(), expected);
    EXPECT_FALSE(reading->dropped());
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return reading->queued_bytes() == 0; }));
    reading->send(msg({"2", "ok"}));
    ASSERT_TRUE(reader.wait_for_bytes(expected.size() + 6));
    EXPECT_FALSE(reading->dropped());

    auto stuck = sender(1);
    stuck->set_queue_limit(limit);
    stuck->send(msg({"*", "set", "text", "/a", long_text}));
    EXPECT_FALSE(stuck->dropped());
    stuck->send(msg({"*", "set", "text", "/b", long_text}));
    EXPECT_TRUE(stuck->dropped()) << "a second line past the limit while the first is queued";
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return log->contains("dropping the connection"); }));
}

// A connection whose every write leaves at once (a reader on 127.0.0.1
// that keeps up), its handler run inside the call: the bytes in order.
class instant_transport : public kerrow::transport {
public:
    std::string written;
    void write(std::string_view bytes, kerrow::write_handler done) override {
        written.append(bytes);
        if (done) done(boost::system::error_code());
    }
    void write_eager(std::string_view bytes, kerrow::write_handler done) override { write(bytes, std::move(done)); }
    void set_delay(bool) override {}
    kerrow::protocol_ptr replace_protocol(kerrow::protocol_ptr next) override { return next; }
    void lose_connection() override {}
    kerrow::logger_ptr get_logger() const override { return nullptr; }
    void set_logger(kerrow::logger_ptr) override {}
    std::string label() const override { return "instant"; }
    void set_label(std::string) override {}
    std::size_t output_limit() const override { return default_output_limit; }
    void set_output_limit(std::size_t) override {}
};

// A long line that the connection takes as fast as it is handed over is
// not written in one task: work posted behind it runs before its last
// piece, and the bytes are the line's.
TEST_F(sender_test, a_long_line_taken_at_once_lets_the_loops_other_work_run_between_its_pieces) {
    auto const t = std::make_shared<instant_transport>();
    auto const s = std::make_shared<protocol_sender>(loop);
    s->set_transport(t);
    std::string const long_text(12 * 1024 * 1024, 'w');
    s->send(msg({"*", "set", "text", "/a", long_text}));
    std::size_t seen_by_other_work = 0;
    bool ran = false;
    boost::asio::post(loop->get_io_service(), [&] {
        seen_by_other_work = t->written.size();
        ran = true;
    });
    std::string const expected = "* set text /a " + long_text + "\r\n";
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return ran && t->written.size() == expected.size(); }));
    EXPECT_LT(seen_by_other_work, expected.size()) << "the whole line went out in one task";
    EXPECT_TRUE(t->written == expected);
}

// A long text that the socket takes as fast as it is written still goes
// a piece (128 KiB) a task: work posted behind the first piece runs before
// the second is written, and the client gets the whole line.
TEST_F(sender_test, a_long_line_goes_a_piece_a_task) {
    auto& c = connect();
    std::string const long_text(4 * 1024 * 1024, 'L');
    sender()->send(msg({"*", "set", "text", "/a", long_text}));
    std::size_t before_second = 0;
    bool ran = false;
    // Behind the writer's task, which the send has posted.
    boost::asio::post(loop->get_io_service(), [&] {
        c.read_available();
        before_second = c.received().size();
        ran = true;
    });
    std::string const expected = "* set text /a " + long_text + "\r\n";
    ASSERT_TRUE(c.wait_for_bytes(expected.size()));
    EXPECT_TRUE(c.received() == expected);
    ASSERT_TRUE(ran);
    EXPECT_LE(before_second, 128u * 1024);
}

// A sender whose lines may be any parlex_message (a shared text).
class line_sender : public protocol_sender {
public:
    using protocol_sender::enqueue;
    using protocol_sender::protocol_sender;
};

// A connection whose writes never complete (a client that stopped
// reading, its socket full).
class stuck_transport : public instant_transport {
public:
    std::vector<kerrow::write_handler> held;
    void write_eager(std::string_view, kerrow::write_handler done) override { held.push_back(std::move(done)); }
};

// One large event between two short lines, queued on many connections of
// one loop, each taking its writes at once: between two turns of the loop
// (a task that posts itself again) they hand over at most turn_bytes
// together, however many they are; each gets its lines whole and in order,
// and one whose client stopped reading holds none of the others.
TEST_F(sender_test, connections_of_one_loop_share_a_turns_bytes) {
    struct case_t {
        char const* what;
        std::size_t senders, size;
        bool held;  // a shared text written from where it is
        bool stuck; // the first connection never completes a write
        std::size_t backlog = 0; // short lines queued after the rest
    };
    std::vector<case_t> const cases{
        {"eight, a shared text of 1 MiB", 8, 1u << 20, true, false},
        {"a hundred, a shared text of 1 MiB", 100, 1u << 20, true, false},
        {"a hundred, a shared text of 0.23 MB", 100, 230000, true, false},
        {"a hundred, a line of 1 MiB of their own", 100, 1u << 20, false, false},
        {"a hundred, one of them stuck", 100, 1u << 20, true, true},
        {"a hundred, each with a backlog of short events", 100, 64, true, false, 1000},
    };
    for (auto const& k : cases) {
        std::string const text = "* set text /a " + std::string(k.size, 'e');
        std::string expected = "* set text /b x\r\n" + text + "\r\n* delete /c\r\n";
        for (std::size_t i = 0; i < k.backlog; ++i) expected += "* set attribute /d k " + std::to_string(i) + "\r\n";
        auto const shared = tollary::plugin::parlex::shared_line_text::make_line(text);
        std::vector<std::shared_ptr<instant_transport>> transports;
        std::vector<std::shared_ptr<line_sender>> senders;
        for (std::size_t i = 0; i < k.senders; ++i) {
            transports.push_back(k.stuck && i == 0 ? std::make_shared<stuck_transport>()
                                                   : std::make_shared<instant_transport>());
            senders.push_back(std::make_shared<line_sender>(loop));
            auto& s = *senders.back();
            s.set_transport(transports.back());
            s.send(msg({"*", "set", "text", "/b", "x"}));
            if (k.held)
                s.enqueue(std::make_shared<tollary::plugin::parlex::shared_line>(shared, 0));
            else
                s.send_text(text);
            s.send(msg({"*", "delete", "/c"}));
            for (std::size_t j = 0; j < k.backlog; ++j)
                s.send(msg({"*", "set", "attribute", "/d", "k", std::to_string(j)}));
        }
        std::size_t const reading = k.senders - (k.stuck ? 1 : 0);
        auto written = [&] {
            std::size_t n = 0;
            for (auto const& t : transports) n += t->written.size();
            return n;
        };
        // Each line gathered is one let go of as well: lines count apart
        // from their bytes.
        std::vector<std::size_t> looked_at(transports.size(), 0);
        std::size_t line_ends = 0;
        auto lines = [&] {
            for (std::size_t i = 0; i < transports.size(); ++i) {
                std::string const& w = transports[i]->written;
                line_ends += static_cast<std::size_t>(
                    std::count(w.begin() + static_cast<std::ptrdiff_t>(looked_at[i]), w.end(), '\n'));
                looked_at[i] = w.size();
            }
            return line_ends;
        };
        std::size_t const whole = reading * expected.size();
        std::size_t before = 0, most = 0, lines_before = 0, most_lines = 0;
        std::function<void()> turn = [&] {
            std::size_t const now = written();
            most = std::max(most, now - before);
            before = now;
            std::size_t const now_lines = lines();
            most_lines = std::max(most_lines, now_lines - lines_before);
            lines_before = now_lines;
            if (now < whole) boost::asio::post(loop->get_io_service(), turn);
        };
        boost::asio::post(loop->get_io_service(), turn);
        ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return before == whole; })) << k.what;
        EXPECT_LE(most, protocol_sender::turn_bytes) << k.what;
        EXPECT_LE(most_lines, protocol_sender::turn_lines) << k.what;
        for (std::size_t i = k.stuck ? 1 : 0; i < k.senders; ++i)
            ASSERT_TRUE(transports[i]->written == expected) << k.what << ": connection " << i;
        // The stuck one's pending write keeps its sender: let it go.
        if (k.stuck) static_cast<stuck_transport&>(*transports[0]).held.clear();
    }
}

// A long shared line (an event's, one text for every connection) goes out
// from the transport's own thread in one hand-over: its client gets all of
// it while the loop runs no handler at all, so the kernel's work for it is
// not the loop's. The lines around it keep their place.
TEST_F(sender_test, a_long_shared_line_reaches_its_client_while_the_loop_runs_nothing) {
    st->make_sender = [](std::shared_ptr<kerrow::asyncore> const& l) { return std::make_shared<line_sender>(l); };
    auto& c = connect();
    auto const s = std::static_pointer_cast<line_sender>(sender());
    std::string const text = "* set text /a " + std::string(4u << 20, 'h');
    std::string const first = "* set text /b x\r\n", last = "* delete /c\r\n";
    s->send(msg({"*", "set", "text", "/b", "x"}));
    s->enqueue(std::make_shared<tollary::plugin::parlex::shared_line>(
        tollary::plugin::parlex::shared_line_text::make_line(text), 0));
    s->send(msg({"*", "delete", "/c"}));
    // The loop runs until the long line has begun to arrive, then no more.
    ASSERT_TRUE(c.wait_for_bytes(first.size() + 1));
    std::size_t const through_long = first.size() + text.size() + 2;
    EXPECT_TRUE(pump_until([] { std::this_thread::yield(); },
                           [&] {
                               c.read_available();
                               return c.received().size() >= through_long;
                           }))
        << "the long line stopped at " << c.received().size() << " of " << through_long << " bytes";
    ASSERT_TRUE(c.wait_for_bytes(through_long + last.size()));
    EXPECT_TRUE(c.received() == first + text + "\r\n" + last);
}

// A connection with a thread of its own for writes (a TCP connection's):
// it records which writes were handed to that thread and which left from
// the caller's, and ends a handed one from a task of the loop.
class send_thread_transport : public instant_transport {
public:
    explicit send_thread_transport(boost::asio::io_context& io) : io_(io) {}
    struct write_t {
        std::string bytes;
        bool held;
    };
    std::vector<write_t> writes;
    void write(std::string_view bytes, kerrow::write_handler done) override {
        writes.push_back({std::string(bytes), false});
        instant_transport::write(bytes, std::move(done));
    }
    bool write_held(std::string_view bytes, kerrow::write_handler done) override {
        writes.push_back({std::string(bytes), true});
        written.append(bytes);
        boost::asio::post(io_, [done = std::move(done)] { done(boost::system::error_code()); });
        return true;
    }

private:
    boost::asio::io_context& io_;
};

// The answers of a read leave from its handler (send_queued_now) on the
// loop's thread, at once, and so do a few connections' lines written from
// a task of their own; while many connections write, those lines (events,
// the rest of a queue) go to the connection's thread, as do long shared
// lines wherever and however many; a line of the connection's own longer
// than a gathered write goes in pieces on the loop. The bytes are the
// lines', in order.
TEST_F(sender_test, while_many_connections_write_only_the_answers_of_a_read_leave_from_the_loops_thread) {
    struct case_t {
        char const* what;
        std::size_t others; // other connections of the loop with a write under way
        bool in_read;       // taken by send_queued_now, as a read handler does
        bool shared;        // a long shared line between the short ones
        std::size_t own;    // a line of the connection's own of this many bytes, or none
        // Whether each write was handed to the connection's thread; with
        // `own`, the pieces of that line (on the loop) come before the last.
        std::vector<bool> held;
    };
    std::size_t const many = protocol_sender::many_writers;
    std::vector<case_t> const cases{
        {"the answers of a read, many writing", many, true, false, 0, {false}},
        {"lines written from a task, many writing", many, false, false, 0, {true}},
        {"lines written from a task, a few writing", 2, false, false, 0, {false}},
        {"a long shared line among the answers of a read, a few writing", 2, true, true, 0, {false, true, false}},
        {"a long shared line among the answers of a read, many writing", many, true, true, 0, {false, true, true}},
        {"a long line of the connection's own, many writing", many, false, false, 1u << 20, {false, true}},
    };
    for (auto const& k : cases) {
        // Writers that never finish, so that they count throughout.
        std::vector<std::shared_ptr<stuck_transport>> stuck;
        std::vector<std::shared_ptr<protocol_sender>> others;
        for (std::size_t i = 0; i < k.others; ++i) {
            stuck.push_back(std::make_shared<stuck_transport>());
            others.push_back(std::make_shared<protocol_sender>(loop));
            others.back()->set_transport(stuck.back());
            others.back()->send(msg({"*", "other"}));
        }
        pump();
        auto const t = std::make_shared<send_thread_transport>(loop->get_io_service());
        auto const s = std::make_shared<line_sender>(loop);
        s->set_transport(t);
        std::string const long_text = "* set text /a " + std::string(1u << 20, 's');
        std::string expected = "1 begin\r\n";
        s->send(msg({"1", "begin"}));
        if (k.shared) {
            s->enqueue(std::make_shared<tollary::plugin::parlex::shared_line>(
                tollary::plugin::parlex::shared_line_text::make_line(long_text), 0));
            expected += long_text + "\r\n";
        }
        if (k.own > 0) {
            std::string const own(k.own, 'o');
            s->send(msg({"*", "set", "text", "/b", own}));
            expected += "* set text /b " + own + "\r\n";
        }
        s->send(msg({"1", "ok"}));
        expected += "1 ok\r\n";
        if (k.in_read) s->send_queued_now();
        ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return t->written.size() >= expected.size(); })) << k.what;
        pump();
        EXPECT_TRUE(t->written == expected) << k.what;
        std::vector<bool> held;
        for (auto const& w : t->writes)
            if (held.empty() || k.own == 0 || w.held != held.back()) held.push_back(w.held);
        EXPECT_EQ(held, k.held) << k.what;
        if (k.own > 0) {
            EXPECT_GT(t->writes.size(), 2u) << k.what << ": the long line in pieces";
            for (std::size_t i = 0; i + 1 < t->writes.size(); ++i)
                EXPECT_LE(t->writes[i].bytes.size(), 128u * 1024) << k.what;
        }
        // Their pending writes keep the others: let them go.
        for (auto const& st : stuck) st->held.clear();
    }
}

// A line whose walk fails as the writer gathers it (the XML of one
// element, a shared line whose walk failed) ends as the one-call form
// ends it, a whole line, and the lines queued after it (the answers of
// later commands) go out behind it, in the same group.
TEST_F(xml_sender_test, a_line_whose_walk_fails_as_it_is_gathered_ends_whole_and_the_lines_after_it_go_out) {
    st->make_sender = [](std::shared_ptr<kerrow::asyncore> const& l) { return std::make_shared<line_sender>(l); };
    tollary::trevo::const_node_data_ptr boom;
    {
        tollary::trevo::document& doc = scope_doc();
        tollary::trevo::document_lock lock(doc);
        boom = doc->create_element("boom")->create_snapshot();
    }
    auto failing = [] {
        return std::make_shared<tollary::plugin::parlex::failing_writer>(make_xml_writer(false, false));
    };
    std::ostringstream one_call;
    EXPECT_THROW(tollary::plugin::parlex::trevo_message("* xml /b", boom, failing(), 0).write(one_call),
                 std::runtime_error);
    std::string const failed_line = one_call.str();
    ASSERT_EQ(failed_line.substr(0, 9), "* xml /b ");
    struct case_t {
        char const* what;
        std::function<void(line_sender&)> queue_failing;
    };
    std::vector<case_t> const cases{
        {"the XML of one element", [&](line_sender& s) { s.send_tree("* xml /b", boom, failing(), 0); }},
        {"a shared line whose walk failed",
         [&](line_sender& s) {
             s.enqueue(std::make_shared<tollary::plugin::parlex::shared_line>(
                 tollary::plugin::parlex::shared_line_text::make_xml_line(loop->get_io_service(), "* xml /b", boom,
                                                                          failing()),
                 0));
         }},
    };
    auto& c = connect();
    auto& s = static_cast<line_sender&>(*sender());
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        c.clear();
        s.send(msg({"1", "begin"}));
        k.queue_failing(s);
        s.send(msg({"1", "ok"}));
        s.send(msg({"2", "ok"}));
        std::string const expected = "1 begin\r\n" + failed_line + "1 ok\r\n2 ok\r\n";
        // Behind them, after the writer has taken them: the marker of the end.
        ASSERT_TRUE(c.wait_for_bytes(9 + failed_line.size()));
        s.send(msg({"3", "end"}));
        ASSERT_TRUE(c.wait_for([&] {
            auto const& r = c.received();
            return r.size() >= 7 && r.compare(r.size() - 7, 7, "3 end\r\n") == 0;
        }));
        EXPECT_EQ(c.received(), expected + "3 end\r\n");
        ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return s.queued_bytes() == 0; }));
    }
}

// A connection whose write number `failing` (write_eager and write_held
// counted together, from 1) throws instead of writing; every other call
// goes to the client's real connection.
class failing_write_transport : public kerrow::transport {
public:
    failing_write_transport(kerrow::transport_ptr real, int failing, std::function<void()> thrown)
        : real_(std::move(real)), failing_(failing), thrown_(std::move(thrown)) {}
    void write(std::string_view bytes, kerrow::write_handler done) override { real_->write(bytes, std::move(done)); }
    void write_eager(std::string_view bytes, kerrow::write_handler done) override {
        if (++writes_ == failing_) thrown_();
        real_->write_eager(bytes, std::move(done));
    }
    bool write_held(std::string_view bytes, kerrow::write_handler done) override {
        if (++writes_ == failing_) thrown_();
        return real_->write_held(bytes, std::move(done));
    }
    void set_delay(bool delay) override { real_->set_delay(delay); }
    kerrow::protocol_ptr replace_protocol(kerrow::protocol_ptr next) override {
        return real_->replace_protocol(std::move(next));
    }
    void lose_connection() override { real_->lose_connection(); }
    kerrow::logger_ptr get_logger() const override { return real_->get_logger(); }
    void set_logger(kerrow::logger_ptr logger) override { real_->set_logger(std::move(logger)); }
    std::string label() const override { return real_->label(); }
    void set_label(std::string label) override { real_->set_label(std::move(label)); }
    std::size_t output_limit() const override { return real_->output_limit(); }
    void set_output_limit(std::size_t bytes) override { real_->set_output_limit(bytes); }

private:
    kerrow::transport_ptr real_;
    int failing_;
    std::function<void()> thrown_;
    int writes_ = 0;
};

// A write that throws (whatever it throws: what reached the wire is not
// known) ends its connection: logged once, the queue dropped, the client
// told by the end of the connection, later lines discarded; the writer
// is not left waiting, and another connection goes on.
TEST_F(xml_sender_test, a_write_that_throws_ends_its_connection_and_holds_nothing) {
    st->make_sender = [](std::shared_ptr<kerrow::asyncore> const& l) { return std::make_shared<line_sender>(l); };
    tollary::trevo::const_node_data_ptr deep;
    {
        tollary::trevo::document& doc = scope_doc();
        tollary::trevo::document_lock lock(doc);
        auto root = doc->create_element("root");
        for (int i = 0; i < 50; ++i) root->insert_before(doc->create_element("child"), tollary::trevo::node::null);
        deep = root->create_snapshot();
    }
    std::string const long_text = "* set text /a " + std::string(256 * 1024, 'h');
    struct case_t {
        char const* what;
        std::function<void()> thrown;
        std::string text;
        int failing;
        std::function<void(line_sender&)> queue;
    };
    std::vector<case_t> const cases{
        {"a gathered write throws a logic_error", [] { throw std::logic_error("a logic error"); }, "a logic error", 1,
         [](line_sender& s) {
             s.send(msg({"1", "ok"}));
             s.send(msg({"2", "ok"}));
         }},
        {"a gathered write throws an int", [] { throw 7; }, "unknown exception", 1,
         [](line_sender& s) { s.send(msg({"1", "ok"})); }},
        {"the hand-over of a long shared line throws", [] { throw std::invalid_argument("an invalid argument"); },
         "an invalid argument", 2,
         [&](line_sender& s) {
             s.send(msg({"1", "begin"}));
             s.enqueue(std::make_shared<tollary::plugin::parlex::shared_line>(
                 tollary::plugin::parlex::shared_line_text::make_line(long_text), 0));
             s.send(msg({"1", "ok"}));
         }},
        {"a piece of a streamed line throws", [] { throw std::logic_error("a logic error"); }, "a logic error", 1,
         [&](line_sender& s) {
             s.send_tree("1 ok", deep, make_xml_writer(false, false), -1);
             s.send(msg({"2", "ok"}));
         }},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        log->clear();
        auto& c = connect();
        auto& other = connect();
        auto const s = std::static_pointer_cast<line_sender>(sender(st->senders.size() - 2));
        // The sender holds its connection weakly.
        auto const failing = std::make_shared<failing_write_transport>(s->get_transport(), k.failing, k.thrown);
        s->set_transport(failing);
        k.queue(*s);
        ASSERT_TRUE(c.wait_for_eof()) << "the connection stayed open";
        EXPECT_TRUE(s->dropped());
        ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return s->queued_bytes() == 0; }));
        std::string const logged = "dropping the connection: a write to it failed: " + k.text + "\n";
        EXPECT_TRUE(log->contains(logged)) << log->text();
        EXPECT_EQ(log->text().find("dropping"), log->text().rfind("dropping")) << log->text();
        s->send(msg({"3", "late"}));
        EXPECT_EQ(s->queued_bytes(), 0u);
        sender(st->senders.size() - 1)->send(msg({"9", "fine"}));
        ASSERT_TRUE(other.wait_for_lines(1));
        EXPECT_EQ(other.received(), "9 fine\r\n");
    }
}

TEST_F(sender_test, the_default_queue_limit_is_the_transports_output_limit) {
    connect();
    EXPECT_EQ(sender()->queue_limit(), kerrow::transport::default_output_limit);
}

TEST_F(sender_test, a_reply_item_answers_when_it_is_let_go) {
    auto& c = connect();
    std::weak_ptr<protocol_sender> w = sender();
    {
        auto plain = std::make_shared<reply_item>(w, "7");
        auto changed = std::make_shared<reply_item>(w, "8");
        changed->result = "done well";
        changed->error = std::make_shared<std::runtime_error>("not sent");
    }
    ASSERT_TRUE(c.wait_for_lines(2));
    // Destroyed in reverse order of their making.
    EXPECT_EQ(c.received(), "8 {9}done well\r\n7 ok\r\n");
    std::weak_ptr<protocol_sender> none;
    { reply_item orphan(none, "9"); }
}

TEST_F(sender_test, a_reply_item_whose_work_failed_answers_the_failure_in_place_of_the_result) {
    auto& c = connect();
    {
        auto failed = std::make_shared<reply_item>(sender(), "6");
        failed->result = "not sent";
        failed->failure = "Reference cycle: /a/ref leads back into /a";
    }
    ASSERT_TRUE(c.wait_for_lines(1));
    EXPECT_EQ(c.received(), "6 error {42}Reference cycle: /a/ref leads back into /a\r\n");
}

} // namespace
} // namespace twiglet_testing
