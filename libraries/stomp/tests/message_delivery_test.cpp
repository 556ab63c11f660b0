// Messages queued on the server reaching subscribed clients: a python3-stomp
// client, plain-socket clients, and a client that stops reading.

#include "server_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace stomp_test;
using stomp::header_list;
using stomp::stomp_command;

// Checks, over real loopback connections, what clients receive once messages are queued on a STOMP
// server. The test's own thread drives sockets, the python pipe and the log, while calls into the
// server or a session go through on_loop and so run on the event loop's thread. A client has to be
// subscribed before a message is queued, which the tests learn from wait_frames or from the
// receipt that subscriber waits for. The s suffix on literals such as this one keeps the NUL that
// ends a frame.
std::string const connect_12 = "CONNECT\naccept-version:1.2\n\n\0"s;

// Runs the python client with a mode and the port; its output and exit code.
class python_client {
public:
    // The client runs beside the test, so messages can be queued while it is connected. popen
    // starts a shell, so a missing interpreter does not throw here but shows up as exit code 127.
    python_client(char const* mode, std::uint16_t port) {
        std::string command = "/usr/bin/python3 " TOLLARY_SOURCE_DIR "/libraries/stomp/tests/stomp_client.py ";
        command += mode;
        command += " " + std::to_string(port);
        pipe_ = popen(command.c_str(), "r");
        if (!pipe_)
            throw std::runtime_error("cannot start python3");
    }
    // Blocks until the client has ended. As a local of the test body it is destroyed before
    // TearDown stops the server, so the client still has its peer while it finishes.
    ~python_client() { finish(); }

    // Waits for the client to end.
    std::string output() {
        finish();
        return output_;
    }
    int exit_code() {
        finish();
        return status_;
    }

private:
    // Reads to end of file before pclose, so a client with much to print is not left blocked on a
    // full pipe while it is being waited for. Clearing pipe_ makes later calls return at once,
    // which lets output(), exit_code() and the destructor run in any order.
    void finish() {
        if (!pipe_)
            return;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe_)) > 0)
            output_.append(buffer, n);
        int const status = pclose(pipe_);
        // A process ended by a signal has no exit code; -1 keeps it from passing for a clean 0.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pipe_ = nullptr;
    }

    // Null once the client has been waited for.
    FILE* pipe_ = nullptr;
    std::string output_;
    int status_ = -1;
};

using message_delivery = server_fixture;

TEST_F(message_delivery, python_client_gets_one_message_per_subscription) {
    start_server();
    python_client client("fanout", port);
    // Messages go to subscriptions that exist when they are queued, so both SUBSCRIBE frames must
    // have been handled first.
    ASSERT_TRUE(recorder.wait_frames(0, stomp_command::SUBSCRIBE, 2)) << log->text();
    on_loop([&] { server->queue_message("/topic/x", {{"content-type", "text/plain"}}, "hello", logger); });
    // output() waits for the client to exit, so it has to come after the message is queued. The
    // ids 0 and 1 show that one queued message takes a number for each matching subscription.
    EXPECT_EQ(client.output(),
              "MESSAGE subscription=a message-id=0 destination=/topic/x content-type=text/plain body=hello\n"
              "MESSAGE subscription=b message-id=1 destination=/topic/x content-type=text/plain body=hello\n");
    EXPECT_EQ(client.exit_code(), 0);
}

TEST_F(message_delivery, python_client_of_version_1_0_is_refused) {
    start_server();
    python_client client("old", port);
    EXPECT_EQ(client.output(), "ERROR message=Supported protocol versions are 1.1 1.2\n");
    EXPECT_EQ(client.exit_code(), 0);
    // The session ends on the loop's thread, possibly after the client has exited, hence a wait
    // instead of a plain look at the log.
    EXPECT_TRUE(log->wait_for("end-stomp-session:")) << log->text();
}

// What python3-stomp, a client of its own, sends and reads where the frame
// format is at stake.
struct python_exchange {
    // Passed to the script and also used as the test's name, so it must be unique and hold only
    // letters, digits or underscores.
    char const* mode;
    std::string output;
};

// googletest finds this by argument-dependent lookup and prints the mode in place of the struct's
// raw bytes.
void PrintTo(python_exchange const& c, std::ostream* os) {
    *os << c.mode;
}

class python_client_exchange : public server_fixture, public testing::WithParamInterface<python_exchange> {};

TEST_P(python_client_exchange, reads_what_it_expects) {
    start_server();
    python_client client(GetParam().mode, port);
    EXPECT_EQ(client.output(), GetParam().output) << log->text();
    EXPECT_EQ(client.exit_code(), 0);
    EXPECT_TRUE(log->wait_for("end-stomp-session:")) << log->text();
}

INSTANTIATE_TEST_SUITE_P(
    modes, python_client_exchange,
    testing::Values(
        // Its CONNECT goes unescaped: the passcode's colon raw.
        python_exchange{"colon", "CONNECTED version=1.2\nRECEIPT receipt-id=r\n"},
        // A frame it cannot read after the CONNECT: an ERROR answering the
        // frame's receipt, then the end of the connection.
        python_exchange{"bad",
                        "CONNECTED version=1.2\nERROR message=Failed to parse frame: bad header line receipt-id=r1\n"
                        "DISCONNECTED\n"}),
    [](testing::TestParamInfo<python_exchange> const& info) { return std::string(info.param.mode); });

// A plain client that has subscribed to some destinations.
class subscriber {
public:
    // Returns once the subscriptions are in place, so a test may queue messages right away. A
    // receive_buffer of 0 leaves the system's default size.
    subscriber(std::uint16_t port, std::vector<std::pair<std::string, std::string>> const& subscriptions,
               int receive_buffer = 0)
        : socket(port, "127.0.0.1", receive_buffer) {
        std::string request = connect_12;
        for (auto const& [id, destination] : subscriptions)
            request += "SUBSCRIBE\nid:" + id + "\ndestination:" + destination + "\n\n\0"s;
        // The SEND comes last and asks for a receipt, so its RECEIPT arrives after the SUBSCRIBE
        // frames before it were dealt with. An ERROR in place of either answer fails the
        // comparison below.
        socket.send(request + "SEND\nreceipt:ready\n\n\0"s);
        if (socket.read_frames(2) != "CONNECTED\nversion:1.2\n\n\0RECEIPT\nreceipt-id:ready\n\n\0"s)
            throw std::runtime_error("not subscribed");
    }

    // Counts frames by their NULs, so it suits bodies without one. When the patience runs out it
    // can return fewer than count, which is why callers check the size before indexing.
    std::vector<stomp::stomp_frame> read(int count) { return client_frames(socket.read_frames(count)); }

    raw_client socket;
};

TEST_F(message_delivery, message_headers_and_numbering) {
    start_server();
    // Destinations match exactly: a message to /x reaches a and e, but neither /x/ nor /X.
    subscriber client(port, {{"a", "/x"}, {"b", "/x/"}, {"c", "/X"}, {"d", "/y"}, {"e", "/x"}});
    auto session = recorder.session(0);
    on_loop([&] {
        server->queue_message("/x", {}, "one", logger);
        server->queue_message("/y", {{"content-type", "text/plain"}, {"odd", "a:b\\c\nd"}}, "two", logger);
        server->queue_message("/nobody", {}, "three", logger);
    });
    // Three messages make three frames, though not one each: /x gives two, /y one and /nobody
    // none.
    auto frames = client.read(3);
    ASSERT_EQ(frames.size(), 3u);
    // The writer adds the body's length.
    EXPECT_EQ(frames[0].headers(), (header_list{{"destination", "/x"},
                                                {"subscription", "a"},
                                                {"message-id", "0"},
                                                {"content-length", "3"}}));
    EXPECT_EQ(frames[0].body(), "one");
    EXPECT_EQ(frames[1].headers(), (header_list{{"destination", "/x"},
                                                {"subscription", "e"},
                                                {"message-id", "1"},
                                                {"content-length", "3"}}));
    // The numbering belongs to the session, not to the destination: /x used 0 and 1, so /y goes on
    // with 2.
    EXPECT_EQ(frames[2].headers(), (header_list{{"content-type", "text/plain"},
                                                {"odd", "a:b\\c\nd"},
                                                {"destination", "/y"},
                                                {"subscription", "d"},
                                                {"message-id", "2"},
                                                {"content-length", "3"}}))
        << "user headers arrive as given";
    EXPECT_EQ(frames[2].body(), "two");
    EXPECT_EQ(on_loop([&] { return session->message_counter(); }), 3u) << "no match, no number";
}

// A message fanned out to several sessions is encoded once and shared;
// every session still gets exactly the octets the frame writer gives for
// its own MESSAGE frame, one after the other when several wait at once.
TEST_F(message_delivery, fanned_out_messages_are_the_frame_writers_octets) {
    struct message_case {
        header_list headers;
        std::string body;
    };
    std::vector<message_case> const cases = {
        {{}, "one"},
        {{{"content-type", "text/plain"}, {"odd", "a:b\\c\nd\re"}}, "two"},
        {{{"content-length", "5"}}, "three"},
        {{}, ""},
        {{{"x", "y"}}, std::string(5000, 'z') + "tail"},
    };
    start_server();
    subscriber first(port, {{"a", "/x"}, {"b", "/x"}});
    subscriber second(port, {{"c", "/x"}});
    on_loop([&] {
        for (auto const& c : cases)
            server->queue_message("/x", c.headers, c.body, logger);
    });
    // Builds the reference octets for one subscription with the plain frame writer. Names, values
    // and the id are escaped first; /x holds nothing that needs it.
    auto expected = [&](std::string const& id, int number, message_case const& c) {
        header_list headers;
        for (auto const& [name, value] : c.headers)
            headers.emplace_back(stomp::encode_header_text(name), stomp::encode_header_text(value));
        headers.emplace_back("destination", "/x");
        headers.emplace_back("subscription", stomp::encode_header_text(id));
        headers.emplace_back("message-id", std::to_string(number));
        std::ostringstream out;
        out << stomp::stomp_frame(stomp_command::MESSAGE, headers, c.body);
        return out.str();
    };
    std::string want_first, want_second;
    int n = 0;
    // The first session has two subscriptions, so case i takes numbers 2i and 2i+1 there but i in
    // the second. For case 2 that is 4 for a, 5 for b and 2 for c.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        want_first += expected("a", n++, cases[i]);
        want_first += expected("b", n++, cases[i]);
        want_second += expected("c", static_cast<int>(i), cases[i]);
    }
    EXPECT_EQ(first.socket.read_frames(2 * static_cast<int>(cases.size())), want_first);
    EXPECT_EQ(second.socket.read_frames(static_cast<int>(cases.size())), want_second);
}

TEST_F(message_delivery, dead_session_drops_messages) {
    start_server();
    subscriber client(port, {{"a", "/x"}});
    // This reference keeps the session object alive after the server has let go of it, so it can
    // still be called below.
    auto session = recorder.session(0);
    client.socket.shutdown_send();
    client.socket.read_to_end();
    EXPECT_TRUE(log->wait_for("end-stomp-session:")) << log->text();
    // Goes to the session directly, since the server no longer lists it and would not reach it.
    on_loop([&] { session->queue_message("/x", {}, "late", logger); });
    EXPECT_TRUE(log->contains("Ignore queue frame (session dead)\n")) << log->text();
    EXPECT_EQ(on_loop([&] { return session->message_counter(); }), 0u);
    EXPECT_EQ(on_loop([&] { return server->sessions().size(); }), 0u);
    // Gives up the reference on the loop's thread, where the session's other work runs, instead of
    // on the test's thread at the end of the scope.
    on_loop([&] { session.reset(); });
}

// A publication reaches the sessions a piece at a time; one whose piece
// fails (its `between` throwing after the first piece) ends, logged once,
// without the sessions it had not reached, and the next publication still
// reaches every session.
TEST_F(message_delivery, a_failed_piece_ends_its_publication_and_the_next_goes_out) {
    start_server();
    // Held by pointer because raw_client can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<subscriber>> clients;
    for (char const* id : {"a", "b", "c"})
        clients.push_back(
            std::make_unique<subscriber>(port, std::vector<std::pair<std::string, std::string>>{{id, "/x"}}));
    // Changed on the loop's thread by the hook, so it is read through on_loop as well.
    int pieces = 0;
    // Put back on the loop, which reads them, however the test ends.
    struct sizes_put_back {
        std::function<void()> put_back;
        // fan_out_pieces outlives the test, and its hook refers to the local pieces. Being
        // declared after pieces, this object is destroyed first and removes the hook while the
        // counter still exists.
        ~sizes_put_back() { put_back(); }
    } const put_back{[this] { on_loop([] { stomp::fan_out_pieces = {}; }); }};
    on_loop([&] {
        // With one step per piece, the first piece covers a alone, and the throw that follows
        // leaves b and c without "one".
        stomp::fan_out_pieces.steps_per_look = 1;
        stomp::fan_out_pieces.between = [&] {
            if (++pieces == 1) throw std::runtime_error("the piece failed");
        };
        server->queue_message("/x", {}, "one", logger);
    });
    // Makes sure the failed publication is over before the next one is queued.
    EXPECT_TRUE(log->wait_for("Exception in a piece of a STOMP publication to /x in pieces: the piece failed\n"))
        << log->text();
    on_loop([&] { server->queue_message("/x", {}, "two", logger); });
    std::vector<std::string> first;
    for (auto& c : clients) {
        auto const frames = c->read(1);
        first.push_back(frames.empty() ? "" : frames[0].body());
    }
    // Clients connected in the order a, b, c, so a is the one that got "one"; its "two" is read
    // separately below.
    EXPECT_EQ(first, (std::vector<std::string>{"one", "two", "two"}));
    auto const frames = clients[0]->read(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body(), "two");
    // One call for "one", which threw, and two for "two", between the pieces of its three
    // sessions.
    EXPECT_EQ(on_loop([&] { return pieces; }), 3);
    std::size_t failures = 0;
    for (auto const& m : log->messages()) failures += m.text.find("the piece failed") != std::string::npos;
    EXPECT_EQ(failures, 1u);
}

// Refused input ends only the connection that sent it.
TEST_F(message_delivery, bad_input_leaves_other_sessions_alone) {
    start_server();
    subscriber calm(port, {{"c", "/calm"}});
    // The second case announces two octets but sends three, so c stands where the NUL belongs.
    for (auto const& [bad, reason] :
         {std::pair{"SEND\n\n"s + std::string(5000, 'b') + "\0"s, "frame over the budget of 2048 octets"s},
          std::pair{"SEND\ncontent-length:2\n\nabc\0"s, "no NUL where the body ends"s},
          std::pair{"NOT A FRAME\n\n\0"s, "unknown command"s}}) {
        raw_client client(port);
        client.send(bad);
        bool ended = false;
        // The colon after "frame" arrives as \c, because header values are escaped on the wire.
        EXPECT_EQ(client.read_to_end(&ended), "ERROR\nmessage:Failed to parse frame\\c " + reason + "\n\n\0"s);
        EXPECT_TRUE(ended);
    }
    on_loop([&] { server->queue_message("/calm", {}, "still here", logger); });
    auto frames = calm.read(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body(), "still here");
}

// A client that never reads fills its connection, then its queue, and is
// dropped; a reading client on the same server goes on as before.
TEST_F(message_delivery, client_that_stops_reading_is_dropped) {
    start_server(2);
    // The small receive buffer lets the kernel take in less for a client that never reads, so the
    // server's writes stall sooner.
    subscriber stuck(port, {{"s", "/flood"}}, 4096);
    subscriber calm(port, {{"c", "/calm"}});
    std::string const big(256 * 1024, 'x');
    // Names the stuck client's own port, so a drop of the calm client would not match. The server
    // logs the IPv4 peer in its IPv6-mapped form.
    std::string const line = "Queue max size exceeded, dropping connection to ::ffff:127.0.0.1:" +
                             std::to_string(stuck.socket.local_port()) + ".\n";
    int sent = 0;
    // How much the kernel buffers is not known beforehand, so messages are added until the drop is
    // logged. The bound of 400, about 100 MiB, ends the loop if it never is.
    while (!log->contains(line) && sent < 400) {
        on_loop([&] { server->queue_message("/flood", {}, big, logger); });
        ++sent;
    }
    ASSERT_TRUE(log->wait_for(line)) << "after " << sent << " messages";
    EXPECT_TRUE(log->wait_for("Failed to write frame, Broken pipe.\n")) << log->text();

    on_loop([&] { server->queue_message("/calm", {}, "still here", logger); });
    auto frames = calm.read(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body(), "still here");

    bool ended = false;
    // Reads off what was already buffered before the end or a reset shows; ended stays false if
    // the patience runs out instead.
    stuck.socket.read_to_end(&ended);
    EXPECT_TRUE(ended) << "the dropped client sees its connection end";
}

} // namespace
