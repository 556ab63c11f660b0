// The socket client against tests/peers/fake_scrollwire.py on loopback:
// what goes on the wire, buffering while connecting, failed and lost
// connections, the status it writes, and mode "test".

#include "itemdriver/ticker_control_socket.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ticker_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

using lines_t = std::vector<std::string>;

// Joins a running fake service to a client under test. make() creates the client and starts
// connecting, act() issues commands, and the tests then wait on the fake's log, the receiver's
// calls or the status attribute. Connecting and input happen in the host's event loop, so a result
// has to be waited for before it is compared.
class socket_client : public ticker_test {
protected:
    // begin() has to come first, since the settings element and the logger are looked up in the
    // document it loads. The port is a string, which lets a test pass one that cannot be parsed.
    void make(std::string const& port, std::string const& settings = "") {
        begin(settings);
        host->with_document([&](trevo::node const&) {
            // The parameter `settings` hides the fixture's method of that name, hence the explicit
            // this->.
            client = std::make_shared<ticker_control_socket>(host->engine(), this->settings(), receiver, port,
                                                             logger());
            client->connect("127.0.0.1", true);
        });
    }
    // A command on the engine thread's side of the host.
    template <class F>
    void act(F f) {
        // Several commands in one callback are issued back to back, with no event loop turn of the
        // test's own between them.
        host->with_document([&](trevo::node const&) { f(*client); });
    }
    // Waits for at least n lines, the negotiation line of each connection included, and gives
    // false on timeout. Extra lines pass here, so the tests compare the full list afterwards.
    bool lines_reach(std::size_t n) {
        return until([&] { return fake.lines().size() >= n; });
    }
    // Empty until the client writes its first outcome, which is what the failure tests wait on.
    std::string status() { return host->attribute("/settings/scrolling_ticker", "status"); }

    // The client is closed and released inside a document callback while the host still exists.
    // Both pointers are tested because a test may end before begin() or make() has filled them.
    void TearDown() override {
        if (host && client)
            host->with_document([&](trevo::node const&) {
                client->close();
                client.reset();
            });
        // Lets handlers left over from the close run before the host is destroyed.
        if (host) host->settle();
    }

    // Started by its constructor, so its port is known before make(). Being declared before the
    // client, it is also destroyed after it.
    fake_scrollwire fake;
    std::shared_ptr<ticker_control_socket> client;
};

// Each command takes the next id, starting from 1, and the buffered lines go out in that order
// once the negotiation line has been sent.
TEST_F(socket_client, commands_issued_while_connecting_follow_the_negotiation_line_in_order) {
    make(fake.port());
    act([](ticker_control_socket& c) {
        c.SetNextGroup("a");
        c.Flush();
        c.DeleteGroupWhenInactive("g7");
    });
    // Four lines: the negotiation line and three commands.
    ASSERT_TRUE(lines_reach(4));
    EXPECT_EQ(fake.lines(), (lines_t{"* protocol scrollwire\r\n", "1 on_ticker crawl SetNextGroup a\r\n",
                                     "2 on_ticker crawl Flush\r\n", "3 on_ticker crawl DeleteGroupWhenInactive g7\r\n"}));
    // Three commands during one attempt must not start further connections.
    EXPECT_EQ(fake.count("open"), 1u);
    EXPECT_EQ(status(), "connected");
    EXPECT_EQ(host->attribute("/settings/scrolling_ticker", "mode"), "enabled");
    EXPECT_TRUE(host->log_contains("Is connecting. Buffering: \"1 on_ticker crawl SetNextGroup a\\r\\n\"\n"));
    EXPECT_TRUE(host->log_contains("Connection made! Processing pending data...\n"));
    // Waited for separately, because lines arriving at the service do not by themselves prove that
    // the receiver has been told.
    ASSERT_TRUE(until([&] { return !receiver->calls.empty(); }));
    EXPECT_EQ(receiver->calls, lines_t{"made"});
    act([](ticker_control_socket& c) { EXPECT_TRUE(c.is_connected()); });
}

TEST_F(socket_client, with_nothing_buffered_only_the_negotiation_line_goes_out_on_connect) {
    make(fake.port());
    // Waiting for "made" ensures that the commands below find an open connection and nothing is
    // left in the buffer.
    ASSERT_TRUE(until([&] { return !receiver->calls.empty(); }));
    // The argument does not reach the wire: the line carries "crawl", the name the receiver gives.
    act([](ticker_control_socket& c) { c.AddTicker("ignored"); });
    ASSERT_TRUE(lines_reach(2));
    // AddTicker takes no id: the next command is still the first.
    act([](ticker_control_socket& c) { c.ClearAll(); });
    ASSERT_TRUE(lines_reach(3));
    EXPECT_EQ(fake.lines(), (lines_t{"* protocol scrollwire\r\n", "* AddTicker crawl\r\n", "1 on_ticker crawl ClearAll\r\n"}));
}

TEST_F(socket_client, a_refused_connection_drops_the_buffered_lines_and_restarts_the_ids) {
    std::string const port = fake.port();
    fake.stop();
    make(port);
    // These two lines take ids 1 and 2 and sit in the buffer until the attempt fails.
    act([](ticker_control_socket& c) {
        c.SetNextGroup("lost1");
        c.SetNextGroup("lost2");
        EXPECT_TRUE(c.is_connected()); // a first attempt still runs
    });
    ASSERT_TRUE(until([&] { return !status().empty(); }));
    EXPECT_EQ(status(), "error: Connection to ticker service failed:error: Connection refused");
    act([](ticker_control_socket& c) {
        // The counter holds the last id given out, so 0 means that the next command gets 1.
        EXPECT_EQ(c.next_id(), 0);
        EXPECT_EQ(c.pending(), "");
        EXPECT_FALSE(c.is_connected());
    });
    fake.restart();
    // No connect() call here: the command itself starts the new attempt. It goes out with id 1
    // rather than 3, and neither lost line comes back.
    act([](ticker_control_socket& c) { c.SetNextGroup("kept"); });
    ASSERT_TRUE(lines_reach(2));
    EXPECT_EQ(fake.lines(), (lines_t{"* protocol scrollwire\r\n", "1 on_ticker crawl SetNextGroup kept\r\n"}));
    ASSERT_TRUE(until([&] { return status() == "connected"; }));
}

// Unlike a refused attempt, a lost connection keeps the id counter: Flush was 1, so ClearAll on
// the new connection is 2.
TEST_F(socket_client, after_a_loss_the_next_command_reconnects) {
    make(fake.port());
    act([](ticker_control_socket& c) { c.Flush(); });
    ASSERT_TRUE(lines_reach(2));
    fake.close_connections();
    // The loss has to be seen by the client before the next command; otherwise ClearAll could be
    // written to the dying connection.
    ASSERT_TRUE(until([&] { return receiver->calls.size() == 2; }));
    EXPECT_EQ(receiver->calls, (lines_t{"made", "lost"}));
    act([](ticker_control_socket& c) {
        EXPECT_FALSE(c.is_connected());
        c.ClearAll();
    });
    // Two lines for each connection: negotiation and Flush, then negotiation and ClearAll.
    ASSERT_TRUE(lines_reach(4));
    EXPECT_EQ(fake.count("open"), 2u);
    // The fake may log the first connection's close after the second's
    // line: the last line, not the last record.
    auto const records = fake.records();
    auto const last_line = std::find_if(records.rbegin(), records.rend(), [](auto const& r) { return r.event.empty(); });
    ASSERT_NE(last_line, records.rend());
    EXPECT_EQ(last_line->conn, 2);
    EXPECT_EQ(last_line->raw, "2 on_ticker crawl ClearAll\r\n");
}

// The mode is compared exactly, so "Yes" is refused. It still uses up id 2, which is why the wire
// shows 1, 3 and 4.
TEST_F(socket_client, set_loop_sends_yes_or_no_and_an_unsupported_mode_only_takes_an_id) {
    make(fake.port());
    act([](ticker_control_socket& c) {
        c.set_loop("yes");
        c.set_loop("Yes");
        c.pause_ticker();
        c.continue_ticker();
    });
    ASSERT_TRUE(lines_reach(4));
    EXPECT_EQ(fake.lines(), (lines_t{"* protocol scrollwire\r\n", "1 on_ticker crawl set_loop yes\r\n",
                                     "3 on_ticker crawl pause_ticker\r\n", "4 on_ticker crawl continue_ticker\r\n"}));
    EXPECT_TRUE(host->log_contains("Unsupported loop mode: 'Yes'. Supported yes|no\n"));
    // The refused "Yes" leaves the stored value alone. The path is built from the receiver's
    // output channel and ticker name.
    EXPECT_EQ(host->text("/state/feed/DEPRECATED/crawl/loop"), "yes");
    // Pausing and continuing happen in one callback, so only the final state can be read here; the
    // "paused" step is checked through the log.
    EXPECT_EQ(host->text("/state/feed/DEPRECATED/crawl/state"), "running");
    EXPECT_TRUE(host->log_contains("Setting ticker state: /state/feed/DEPRECATED/crawl/state = 'paused'\n"));
}

// Fields are separated by spaces, so a text containing spaces or quotes is sent as its byte count
// in braces followed by the bytes. The group document here is 64 bytes long and goes out as {64}
// and the text; an empty field becomes {0}.
TEST_F(socket_client, every_command_has_its_fields_and_a_group_document_is_one_counted_field) {
    make(fake.port());
    std::string const group = R"(<?xml version="1.0" encoding="UTF-8" ?><group name="g1"></group>)";
    act([&](ticker_control_socket& c) {
        c.AddGroupToRunOncePriorityQueue(group);
        c.AddGroupAfterGroup("g0", "g1");
        c.AddGroupAfterCurrent("g2");
        c.AddPriorityGroup("g3");
        c.AddGroupFromText("a", "b", "c", "d", "e", "f", "g", -5, "h", "");
        c.AddTTLGroupFromText("a", "b", "c", "d", "e", "f", "g", 7, "h", "i", 2147483647);
        // Jump has no command of its own: it goes out as SetNextGroup and still takes an id.
        EXPECT_TRUE(c.Jump("g4"));
        c.SetIcons({{"x", {"y", "z"}}});
        c.SetDesigns({{"x", "y"}});
    });
    // Eight lines are the negotiation and seven commands. SetIcons and SetDesigns only leave a log
    // line.
    ASSERT_TRUE(lines_reach(8));
    EXPECT_EQ(fake.lines(),
              (lines_t{"* protocol scrollwire\r\n",
                       "1 on_ticker crawl AddGroupToRunOncePriorityQueue {" + std::to_string(group.size()) + "}" +
                           group + "\r\n",
                       "2 on_ticker crawl AddGroupAfterGroup g0 g1\r\n", "3 on_ticker crawl AddGroupAfterCurrent g2\r\n",
                       "4 on_ticker crawl AddPriorityGroup g3\r\n",
                       "5 on_ticker crawl AddGroupFromText a b c d e f g -5 h {0}\r\n",
                       "6 on_ticker crawl AddTTLGroupFromText a b c d e f g 7 h i 2147483647\r\n",
                       "7 on_ticker crawl SetNextGroup g4\r\n"}));
    EXPECT_TRUE(host->log_contains("SetIcons(): Not supported\n"));
    EXPECT_TRUE(host->log_contains("SetDesigns(): Not supported\n"));
}

// Of the four replies to Flush, two reach the receiver: the "run" for crawl and the event with an
// empty field. The "ok" answer and the "run" for the ticker "other" do not.
TEST_F(socket_client, feedback_lines_reach_the_receiver_and_bad_framing_closes_the_connection) {
    fake.set_script(R"({"rules": [{"command": "Flush", "reply": [["$id", "ok"], ["*", "run", "g 1", "crawl"],
        ["*", "run", "g2", "other"], ["*", "event", "priority_size", "", "3"]]}]})");
    make(fake.port());
    act([](ticker_control_socket& c) { c.Flush(); });
    ASSERT_TRUE(until([&] { return receiver->calls.size() == 3; }));
    EXPECT_EQ(receiver->calls, (lines_t{"made", "run g 1", "event priority_size 3"}));
    // The braces must hold a byte count, and "x" is not a number, so the rest of the stream can no
    // longer be split into fields.
    fake.send("1 {x}\r\n");
    ASSERT_TRUE(until([&] { return receiver->calls.size() == 4; }));
    EXPECT_EQ(receiver->calls.back(), "lost");
    act([](ticker_control_socket& c) { c.ClearAll(); });
    // Two negotiation lines, Flush and ClearAll make four. The new connection goes on with id 2.
    ASSERT_TRUE(until([&] { return fake.count("open") == 2 && fake.lines().size() == 4; }));
    EXPECT_EQ(fake.lines().back(), "2 on_ticker crawl ClearAll\r\n");
}

TEST_F(socket_client, after_close_commands_are_buffered_and_no_attempt_is_made) {
    make(fake.port());
    // Makes sure that close() acts on an established connection, not on an attempt.
    ASSERT_TRUE(until([&] { return !receiver->calls.empty(); }));
    act([](ticker_control_socket& c) { c.close(); });
    ASSERT_TRUE(until([&] { return fake.count("close") == 1; }));
    act([](ticker_control_socket& c) { c.Flush(); });
    // That nothing happens cannot be waited for as a condition, so the test waits until the number
    // of records stops changing.
    host->settle_until_quiet([&] { return fake.records().size(); });
    EXPECT_EQ(fake.count("open"), 1u);
    EXPECT_EQ(fake.lines(), lines_t{"* protocol scrollwire\r\n"});
    EXPECT_TRUE(host->log_contains("Is connecting. Buffering: \"1 on_ticker crawl Flush\\r\\n\"\n"));
    // The line stays in the client's own buffer, as no connection will come to take it.
    act([](ticker_control_socket& c) { EXPECT_EQ(c.pending(), "1 on_ticker crawl Flush\r\n"); });
}

// Between the protocol's construction and its connection_made (two
// handlers of the event loop) a command joins the lines of that connection
// instead of starting another one.
TEST_F(socket_client, a_command_before_connection_made_waits_for_that_connection) {
    begin();
    host->with_document([&](trevo::node const&) {
        // connect() is not called; build_protocol() is called by hand to hold the client in the
        // short state between the two handlers.
        client = std::make_shared<ticker_control_socket>(host->engine(), settings(), receiver, "1", logger());
        // What the event loop does when the connection exists.
        auto const built = std::dynamic_pointer_cast<ticker_service_protocol>(client->build_protocol());
        ASSERT_TRUE(built);
        client->Flush();
        // The line skips the client's buffer and waits in the protocol object, all 25 bytes of it
        // including the line end.
        EXPECT_EQ(client->pending(), "");
        EXPECT_EQ(built->pending_size(), std::string("1 on_ticker crawl Flush\r\n").size());
    });
    host->settle();
    // No attempt was started: port 1 would have refused it.
    EXPECT_EQ(status(), "connected");
}

// Two lines of 9 MiB make 18 MiB, so the first fits and the second is dropped whole. The short
// Flush still fits afterwards and has id 3, because the dropped line had already taken 2.
TEST_F(socket_client, the_buffer_holds_at_most_16_mib_and_drops_a_line_past_it) {
    make("1"); // never reached: the client is closed before its first command
    std::string const big(9 * 1024 * 1024, 'x');
    act([&](ticker_control_socket& c) {
        c.close();
        c.AddPriorityGroup(big);
        c.AddPriorityGroup(big);
        c.Flush();
        // The 2 stands for the \r\n of the big line.
        EXPECT_EQ(c.pending().size(), std::string("1 on_ticker crawl AddPriorityGroup ").size() + big.size() + 2 +
                                          std::string("3 on_ticker crawl Flush\r\n").size());
    });
    EXPECT_TRUE(host->log_contains("Ticker service not connected and "));
    // The log quotes only the end of the dropped line: 38 characters and the two bytes of its line
    // end, 40 in all.
    EXPECT_TRUE(host->log_contains(" bytes...\"" + std::string(38, 'x') + "\\r\\n\"\n"));
}

// The bad port does not throw out of make(). It is reported through the status like a network
// error, and the buffered Flush is dropped in the same way.
TEST_F(socket_client, an_unusable_port_fails_like_a_refused_connection) {
    make("not a port");
    act([](ticker_control_socket& c) { c.Flush(); });
    ASSERT_TRUE(until([&] { return !status().empty(); }));
    EXPECT_EQ(status(), "error: Connection to ticker service failed:error: invalid port 'not a port'");
    act([](ticker_control_socket& c) { EXPECT_EQ(c.pending(), ""); });
}

// The service is running and its port is the right one, so zero connections can only be due to the
// mode.
TEST_F(socket_client, in_mode_test_lines_are_recorded_and_nothing_connects) {
    make(fake.port(), "<mode>test</mode>");
    act([](ticker_control_socket& c) {
        EXPECT_TRUE(c.is_connected());
        c.ClearAll();
        c.AddTicker("");
        // The recorded lines look as they would on the wire, ids and line ends included, but there
        // is no negotiation line, as no connection was made.
        EXPECT_EQ(c.sent_texts(), (lines_t{"1 on_ticker crawl ClearAll\r\n", "* AddTicker crawl\r\n"}));
        c.clear_sent_texts();
        EXPECT_TRUE(c.sent_texts().empty());
    });
    host->settle_until_quiet([&] { return fake.records().size(); });
    EXPECT_EQ(fake.count("open"), 0u);
    // The status is written for connection outcomes, and here there is none.
    EXPECT_EQ(status(), "");
}

} // namespace
} // namespace tollary::plugin::testing
