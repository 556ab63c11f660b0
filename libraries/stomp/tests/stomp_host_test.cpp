// The server object: listening, accepting, the session list and its hooks,
// and what becomes of connections when the server goes.

#include "server_fixture.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <sstream>
#include <string>

namespace {

using namespace std::string_literals;
using namespace stomp_test;
using stomp::stomp_command;

std::string const connect_12 = "CONNECT\naccept-version:1.2\n\n\0"s;
std::string const connected_12 = "CONNECTED\nversion:1.2\n\n\0"s;

std::string address_of(void const* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

using stomp_host = server_fixture;

TEST_F(stomp_host, listens_dual_stack_and_names_the_peer) {
    start_server();
    EXPECT_TRUE(log->contains("Listening to \":::" + std::to_string(port) + "\".\n")) << log->text();

    raw_client v4(port, "127.0.0.1");
    EXPECT_TRUE(log->wait_for("Accepted connection from ::ffff:127.0.0.1:" + std::to_string(v4.local_port()) + ".\n"))
        << log->text();
    raw_client v6(port, "::1");
    EXPECT_TRUE(log->wait_for("Accepted connection from ::1:" + std::to_string(v6.local_port()) + ".\n"))
        << log->text();
    for (auto* client : {&v4, &v6}) {
        client->send(connect_12);
        EXPECT_EQ(client->read_frames(1), connected_12);
    }
}

TEST_F(stomp_host, sessions_are_listed_in_order_and_leave_alone) {
    start_server();
    raw_client first(port);
    auto first_session = recorder.session(0);
    raw_client second(port);
    auto second_session = recorder.session(1);
    EXPECT_EQ(on_loop([&] { return server->sessions(); }),
              (stomp::stomp_host::session_list{first_session, second_session}));

    first.shutdown_send();
    first.read_to_end();
    EXPECT_TRUE(log->wait_for("end-stomp-session:" + address_of(first_session.get()) + "\n")) << log->text();
    EXPECT_EQ(on_loop([&] { return server->sessions(); }), stomp::stomp_host::session_list{second_session});
    EXPECT_TRUE(on_loop([&] { return first_session->closed(); }));
    EXPECT_FALSE(on_loop([&] { return second_session->closed(); }));

    second.send(connect_12);
    EXPECT_EQ(second.read_frames(1), connected_12) << "the other session is untouched";
}

// A session that ends with many subscriptions, by a DISCONNECT or by its
// connection's end, lets go of them in pieces of the loop, and another
// session's frame is served between those pieces. What the others see is
// as before: the DISCONNECT leaves the session none at once, the end takes
// the session out of the list at once and is logged.
struct session_of_many_subscriptions : server_fixture {
    // `listed_at_first`: the sessions listed at the first piece.
    void ends(bool disconnect, std::size_t listed_at_first);
};

void session_of_many_subscriptions::ends(bool disconnect, std::size_t listed_at_first_expected) {
    constexpr std::size_t count = 3000;
    start_server();
    raw_client many(port);
    auto many_session = recorder.session(0);
    raw_client other(port);
    auto other_session = recorder.session(1);
    std::string subscribes;
    for (std::size_t i = 0; i < count; ++i)
        subscribes +=
            "SUBSCRIBE\nid:" + std::to_string(i) + "\ndestination:/d/" + std::to_string(i % 7) + "\n\n\0"s;
    many.send(subscribes);
    ASSERT_TRUE(recorder.wait_frames(0, stomp_command::SUBSCRIBE, count));
    std::string const ended = address_of(many_session.get());
    // From here on only the server holds the session.
    on_loop([&] {
        recorder.clear();
        many_session.reset();
        return 0;
    });

    std::atomic<std::size_t> pieces{0}, served_at{0}, listed_at_first{99};
    // Set on the loop, which reads them.
    on_loop([&] {
        stomp::subscription_release_pieces.at_once = 0;
        stomp::subscription_release_pieces.steps_per_look = 1;
        stomp::subscription_release_pieces.piece_time = std::chrono::microseconds(0);
        stomp::subscription_release_pieces.between = [&] {
            std::size_t const piece = ++pieces;
            if (piece == 1) {
                listed_at_first = server->sessions().size();
                other.send("SUBSCRIBE\nid:x\ndestination:/d/x\n\n\0"s);
            } else if (!served_at && other_session->get_subscriptions().size() == 1) {
                served_at = piece;
            }
        };
        return 0;
    });
    if (disconnect) {
        many.send("DISCONNECT\nreceipt:bye\n\n\0"s);
        EXPECT_EQ(many.read_frames(1), "RECEIPT\nreceipt-id:bye\n\n\0"s);
        EXPECT_TRUE(on_loop([&] { return server->sessions().front()->get_subscriptions().empty(); }));
    } else {
        many.shutdown_send();
        many.read_to_end();
        EXPECT_TRUE(log->wait_for("end-stomp-session:" + ended + "\n")) << log->text();
    }
    // One removal a piece: the last one leaves nothing to come.
    auto const deadline = std::chrono::steady_clock::now() + patience;
    while (pieces < count - 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    on_loop([] {
        stomp::subscription_release_pieces = {};
        return 0;
    });
    EXPECT_EQ(pieces, count - 1);
    EXPECT_EQ(listed_at_first, listed_at_first_expected);
    EXPECT_GT(served_at, 1u);
    EXPECT_LT(served_at, count - 1) << "the other session's frame waited for every piece";
    other.send(connect_12);
    EXPECT_EQ(other.read_frames(1), connected_12);
}

TEST_F(session_of_many_subscriptions, ends_by_a_disconnect) { ends(true, 2); }

TEST_F(session_of_many_subscriptions, ends_with_its_connection) { ends(false, 1); }

TEST_F(stomp_host, session_handlers_see_only_later_sessions_before_their_frames) {
    start_server();
    raw_client early(port);
    recorder.session(0);

    std::vector<std::string> seen; // on the loop thread only
    on_loop([&] {
        server->add_session_handler([&](stomp::stomp_host::session_ptr const& session) {
            seen.push_back("session " + std::to_string(session->closed()));
            session->add_frame_handler([&seen, session = std::weak_ptr<stomp::stomp_session>(session)](
                                           stomp::stomp_frame const& frame) {
                // The session's own handling came first: the subscription is there.
                auto held = session.lock();
                seen.push_back(std::string(command_text(frame.command())) + " " +
                               std::to_string(held ? held->get_subscriptions().size() : 99));
            });
        });
    });
    early.send(connect_12);
    EXPECT_EQ(early.read_frames(1), connected_12);

    raw_client late(port);
    late.send("SUBSCRIBE\nid:1\ndestination:/d\nreceipt:r\n\n\0"s);
    EXPECT_EQ(late.read_frames(1), "RECEIPT\nreceipt-id:r\n\n\0"s);
    EXPECT_EQ(on_loop([&] { return seen; }), (std::vector<std::string>{"session 0", "SUBSCRIBE 1"}));
}

TEST_F(stomp_host, failing_handlers_are_logged_and_the_failed_frame_answered) {
    start_server();
    std::atomic<int> later_frames{0};
    on_loop([&] {
        server->add_session_handler([&](stomp::stomp_host::session_ptr const& session) {
            session->add_frame_handler([](stomp::stomp_frame const& frame) {
                if (frame.command() == stomp_command::SEND)
                    throw std::runtime_error("frame boom");
            });
            session->add_frame_handler([&](stomp::stomp_frame const&) { ++later_frames; });
            throw std::runtime_error("session boom");
        });
        server->add_session_handler([](stomp::stomp_host::session_ptr const&) {});
    });
    raw_client client(port);
    client.send(connect_12);
    EXPECT_EQ(client.read_frames(1), connected_12) << "the session goes on after its session handler failed";
    client.send("SEND\nreceipt:after\n\n\0"s);
    bool ended = false;
    EXPECT_EQ(client.read_to_end(&ended), "ERROR\nmessage:Failed to handle SEND frame\nreceipt-id:after\n\n\0"s);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(log->wait_for("end-stomp-session:")) << log->text();
    EXPECT_EQ(log->count("Session handler failed: session boom\n"), 1u) << log->text();
    EXPECT_EQ(log->count("Frame handler failed: frame boom\n"), 1u) << log->text();
    EXPECT_EQ(log->count_at_most(20), 2u) << log->text();
    EXPECT_EQ(later_frames.load(), 2) << "handlers after a failing one still run";
}

// Whatever a hook throws, std::exception or not: one line in the log, the
// frame it failed on answered with an ERROR frame and the connection
// closed, the server accepting and serving others as before.
struct hook_failure {
    char const* name;
    // In the session handler; else in a frame handler, on SEND.
    bool on_accept;
    void (*fail)();
    std::string log_line;
    // To CONNECT, then SEND with a receipt.
    std::string answer;
};

void PrintTo(hook_failure const& c, std::ostream* os) {
    *os << c.name;
}

class failing_hook : public server_fixture, public testing::WithParamInterface<hook_failure> {};

std::string const send_answered = connected_12 + "RECEIPT\nreceipt-id:s\n\n\0"s;
std::string const send_refused = connected_12 + "ERROR\nmessage:Failed to handle SEND frame\nreceipt-id:s\n\n\0"s;

TEST_P(failing_hook, is_answered_and_leaves_the_server_serving) {
    auto const& c = GetParam();
    start_server();
    raw_client calm(port);
    recorder.session(0);
    std::atomic<int> sessions{0};
    on_loop([&] {
        server->add_session_handler([&](stomp::stomp_host::session_ptr const& session) {
            if (++sessions != 1)
                return;
            if (c.on_accept)
                c.fail();
            session->add_frame_handler([&c](stomp::stomp_frame const& frame) {
                if (frame.command() == stomp_command::SEND)
                    c.fail();
            });
        });
    });
    raw_client client(port);
    client.send(connect_12);
    EXPECT_EQ(client.read_frames(1), connected_12) << log->text();
    client.send("SEND\nreceipt:s\n\n\0"s);
    client.shutdown_send();
    bool ended = false;
    EXPECT_EQ(connected_12 + client.read_to_end(&ended), c.answer) << log->text();
    EXPECT_TRUE(ended) << "the server must end the connection";
    EXPECT_TRUE(log->wait_for("end-stomp-session:")) << log->text();
    EXPECT_EQ(log->count(c.log_line), 1u) << log->text();
    EXPECT_EQ(log->count_at_most(20), 1u) << log->text();

    // Another connection made before, and one made after, are served.
    calm.send(connect_12);
    EXPECT_EQ(calm.read_frames(1), connected_12);
    raw_client later(port);
    later.send(connect_12);
    EXPECT_EQ(later.read_frames(1), connected_12);
}

INSTANTIATE_TEST_SUITE_P(
    kinds, failing_hook,
    testing::Values(hook_failure{"session_handler_std", true, [] { throw std::runtime_error("boom"); },
                                 "Session handler failed: boom\n", send_answered},
                    hook_failure{"session_handler_other", true, [] { throw 42; },
                                 "Session handler failed: unknown exception\n", send_answered},
                    hook_failure{"frame_handler_std", false, [] { throw std::runtime_error("boom"); },
                                 "Frame handler failed: boom\n", send_refused},
                    hook_failure{"frame_handler_other", false, [] { throw 42; },
                                 "Frame handler failed: unknown exception\n", send_refused}),
    [](testing::TestParamInfo<hook_failure> const& info) { return info.param.name; });

// A second server cannot take a port that is in use; it stays open, does not
// listen, and has no local endpoint to report.
TEST_F(stomp_host, bind_failure_leaves_the_server_unbound) {
    start_server();
    std::string bind_error;
    auto second = on_loop([&] {
        auto s = std::make_shared<stomp::stomp_host>(io);
        try {
            s->start(port, 64, logger);
        } catch (boost::system::system_error const& e) {
            bind_error = e.what();
        }
        return s;
    });
    // Thrown for the owner to report, once, with its port.
    EXPECT_EQ(bind_error, "bind: Address already in use");
    EXPECT_TRUE(on_loop([&] { return second->is_open(); }));
    std::string error = on_loop([&] {
        try {
            second->local_endpoint();
        } catch (boost::system::system_error const& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    });
    EXPECT_EQ(error.rfind("local_endpoint", 0), 0u) << error;
    on_loop([&] { second.reset(); });
}

// Dropping the server frees its port at once and ends its connections.
TEST_F(stomp_host, dropped_server_closes_listener_and_connections) {
    start_server();
    raw_client client(port);
    client.send(connect_12 + "SUBSCRIBE\nid:1\ndestination:/d\n\n\0"s);
    EXPECT_EQ(client.read_frames(1), connected_12);
    recorder.wait_frames(0, stomp_command::SUBSCRIBE, 1);
    // Once the write is done the writer goes straight back to waiting.
    ASSERT_TRUE(log->wait_for("Sent frame\nCONNECTED"));
    on_loop([] {});
    on_loop([&] {
        recorder.clear();
        server.reset();
    });
    bool ended = false;
    EXPECT_EQ(client.read_to_end(&ended), "");
    EXPECT_TRUE(ended);
    // The writer was waiting on the queue that went with the session.
    EXPECT_TRUE(log->wait_for("Exception: failed to complete\n")) << log->text();

    auto const old_port = port;
    start_server(64, old_port);
    EXPECT_EQ(port, old_port);
    raw_client again(port);
    again.send(connect_12);
    EXPECT_EQ(again.read_frames(1), connected_12);
}

// Out of descriptors: the accept fails, is logged, and accepting goes on once
// descriptors are free again.
TEST_F(stomp_host, accept_failure_does_not_stop_accepting) {
    start_server();
    raw_client first(port);
    recorder.session(0);

    // The sanitizers need descriptors for their first check of a type; make
    // those checks now for what runs while descriptors are short: error
    // texts, the retry pause, the log target.
    on_loop([&] { return boost::system::error_code(EMFILE, boost::system::system_category()).message(); });
    boost::asio::steady_timer warm_up(io, std::chrono::milliseconds(1));
    std::promise<void> warmed;
    on_loop([&] { warm_up.async_wait([&](boost::system::error_code const&) { warmed.set_value(); }); });
    warmed.get_future().wait();
    log->contains("");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int const lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    // The client's socket exists before the limit drops; connecting needs none.
    int const waiting = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(waiting, 0);
    timeval limit{static_cast<time_t>(std::chrono::seconds(patience).count()), 0};
    setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int const connected = ::connect(waiting, reinterpret_cast<sockaddr*>(&to), sizeof to);
    bool const failed_accept = log->wait_for("Too many open files.\n");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(failed_accept) << log->text();

    auto second = recorder.session(1);
    EXPECT_NE(second, nullptr);
    ::send(waiting, connect_12.data(), connect_12.size(), MSG_NOSIGNAL);
    std::string got(connected_12.size(), '\0');
    EXPECT_EQ(::recv(waiting, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, connected_12);
    ::close(waiting);

    first.send(connect_12);
    EXPECT_EQ(first.read_frames(1), connected_12) << "the earlier session was not disturbed";
}

} // namespace
