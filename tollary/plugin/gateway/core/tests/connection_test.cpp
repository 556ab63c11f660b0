#include "plexogateway/connection.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <future>
#include <set>

#include "gateway_net_fixture.hpp"
#include "kerrow/testing/descriptor_shortage.hpp"
#include "kerrow/time/clock.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace plexogateway;
using namespace std::chrono_literals;
using gateway_test::hex;
using gateway_test::mos_peer;
namespace trevo = tollary::trevo;

class connection_fixture : public gateway_test::gateway_net_fixture {
protected:
    // Entries of the error log whose description is the text.
    int count_errors(std::string const& text) {
        return host->with_document([&](trevo::node root) {
            int n = 0;
            trevo::node list = trevo::treeutil::get_entry(root, "gw/config/custom/mosbureau/errorlog");
            if (list)
                for (trevo::node_impl* e : list->children())
                    if (trevo::treeutil::simple_flatten(e->first_child()) == text) ++n;
            return n;
        });
    }
};

int raw_connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
}

TEST_F(connection_fixture, an_accepted_connection_is_listed_in_the_tree_until_it_ends) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto peer = mos_peer::connecting(port);
    ASSERT_EQ(peer->read_line(), "CONNECTED");
    ASSERT_TRUE(wait([&] { return entries().size() == 1; }));
    auto const e = entries().front();
    auto const bar = e.find('|');
    EXPECT_TRUE(bar > 0 && e.find_first_not_of("0123456789") == bar) << e;
    EXPECT_EQ(e.substr(bar), "|NCS-RO-server|127.0.0.1|");
    EXPECT_EQ(host->attribute("/gw/handler/active_connections", "backing"), "transient");
    EXPECT_EQ(scope.count("C==> Opened incoming connection from remote host: '127.0.0.1', remote port: '"), 1u);
    EXPECT_TRUE(mgr->does_connection_exist("NCS-RO-server", "127.0.0.1"));
    EXPECT_EQ(mgr->get_connections("NCS-RO-server").size(), 1u);

    // The peer closes in the middle of a message.
    peer->command("send <mos><roCre");
    peer->command("close");
    ASSERT_TRUE(wait([&] { return entries().empty(); }));
    EXPECT_FALSE(mgr->does_connection_exist("NCS-RO-server", "127.0.0.1"));
    EXPECT_TRUE(mgr->get_connections("NCS-RO-server").empty());
    EXPECT_EQ(scope.count("#==> Removed connection to remote host: 127.0.0.1 type: 'NCS-RO-server', id: '"), 1u);
    // A peer closing its end is how a connection ends: no error.
    EXPECT_EQ(scope.count("ERROR: "), 0u) << scope.log();
}

TEST_F(connection_fixture, received_messages_are_typed_dispatched_and_reported_but_not_heartbeats) {
    start(false, R"(<entry name="mosconfig"><entry name="client_log_level" value="verbose"/></entry>
                    <entry name="custom"><entry name="mosbureau"/></entry>)");
    auto d = dispatcher::get();
    for (char const* from : {"NCS-RO-server", "controller-client-x"})
        for (char const* key : {"roReq", "default", "heartbeat"}) d->add_routing_entry(from, key, "TARGET");
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto peer = mos_peer::connecting(port);
    ASSERT_EQ(peer->read_line(), "CONNECTED");
    ASSERT_TRUE(wait([&] { return entries().size() == 1; }));
    std::string const name = entries().front().substr(0, entries().front().find('|'));

    peer->command("send <mos><roReq/></mos><mos>text only</mos>");
    ASSERT_TRUE(wait([&] { return recorder->seen().size() == 2; }));
    EXPECT_EQ(recorder->seen(), (std::vector<std::string>{"TARGET:roReq", "TARGET:default"}));
    ASSERT_TRUE(wait([&] { return entry_attribute(name, "message_received_ok") == "default"; }));

    peer->command("send <mos><heartbeat/></mos>");
    ASSERT_TRUE(wait([&] { return recorder->seen().size() == 3; }));
    EXPECT_EQ(recorder->seen().back(), "TARGET:heartbeat");
    pump();
    EXPECT_EQ(entry_attribute(name, "message_received_ok"), "default") << "a heartbeat is not reported";

    // All traffic of a controller connection goes unreported.
    int const controller_port = mgr->create_port(0, "controller-client-x", "mos", "");
    auto controller = mos_peer::connecting(controller_port);
    ASSERT_EQ(controller->read_line(), "CONNECTED");
    ASSERT_TRUE(wait([&] { return entries().size() == 2; }));
    std::string const second = entries().back().substr(0, entries().back().find('|'));
    controller->command("send <mos><roReq/></mos>");
    ASSERT_TRUE(wait([&] { return recorder->seen().size() == 4; }));
    pump();
    EXPECT_EQ(entry_attribute(second, "message_received_ok"), "");
    ASSERT_TRUE(mgr->send(make("<mos><roAck/></mos>", "roAck"), "controller-client-x", "127.0.0.1"));
    EXPECT_EQ(controller->expect(19), hex("<mos><roAck/></mos>"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(scope.count("Sent message: {"), 0u) << "controller traffic is not logged";

    // Three parse errors after a good message: one trace within the second
    // (the others are counted for the next), one tree event; the good
    // message after them is read.
    peer->command("send <mos><bad/></mos><mos><bad/></mos><mos><bad/></mos><mos><roReq/></mos>");
    ASSERT_TRUE(wait([&] { return recorder->seen().size() == 5; }));
    EXPECT_EQ(recorder->seen().back(), "TARGET:roReq");
    EXPECT_EQ(scope.count("ERROR: mos_test_parser: bad document"), 1u);
    pump();
    EXPECT_EQ(count_errors("mos_test_parser: bad document"), 1);
}

// What serving a message throws (the connector here: a std::exception,
// then anything else) fails that message alone: a line, the parser's
// error answer on the connection, and the next message is read and
// dispatched.
TEST_F(connection_fixture, a_message_whose_serving_throws_gets_the_error_answer_and_the_next_is_read) {
    start();
    auto d = dispatcher::get();
    for (char const* key : {"boom", "bang", "roReq"}) d->add_routing_entry("NCS-RO-server", key, "TARGET");
    recorder->forward = [](message_ptr m) {
        if (m->message_type() == "boom") throw std::runtime_error("the connector failed");
        if (m->message_type() == "bang") throw 42;
    };
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto peer = mos_peer::connecting(port);
    ASSERT_EQ(peer->read_line(), "CONNECTED");
    peer->command("send <mos><boom/></mos><mos><bang/></mos><mos><roReq/></mos>");
    ASSERT_TRUE(wait([&] { return recorder->seen().size() == 3; })) << scope.log();
    EXPECT_EQ(recorder->seen(), (std::vector<std::string>{"TARGET:boom", "TARGET:bang", "TARGET:roReq"}));
    std::string const answers = "<mos><error>boom: the connector failed</error></mos>"
                                "<mos><error>bang: unknown exception</error></mos>";
    EXPECT_EQ(peer->expect(answers.size()), hex(answers));
    EXPECT_EQ(scope.count("ERROR: connection: failed to serve a message of type 'boom': the connector failed "
                          "(connection with 127.0.0.1:"),
              1u)
        << scope.log();
    EXPECT_EQ(scope.count("connection_listener_loop failed"), 0u) << scope.log();
    EXPECT_EQ(mgr->get_connections("NCS-RO-server").size(), 1u);
}

TEST_F(connection_fixture, written_messages_get_ids_1_2_3_and_only_the_first_placeholder) {
    start();
    auto peer = mos_peer::listening();
    connect_to(*peer, "QOR-client", "mos", true);
    std::string const ph = "<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>";
    std::string expected;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(mgr->send(make("<mos>" + ph + "</mos>", "roReq", true), "QOR-client", "127.0.0.1"));
        expected += "<mos><messageID>" + std::to_string(i) + "</messageID></mos>";
    }
    // Flag off: the element is dropped. Two placeholders: the second stays.
    ASSERT_TRUE(mgr->send(make("<mos>" + ph + "</mos>", "roReq", false), "QOR-client", "127.0.0.1"));
    expected += "<mos></mos>";
    ASSERT_TRUE(mgr->send(make("<mos>" + ph + ph + "</mos>", "roReq", true), "QOR-client", "127.0.0.1"));
    expected += "<mos><messageID>4</messageID>" + ph + "</mos>";
    EXPECT_EQ(peer->expect(expected.size()), hex(expected));
    ASSERT_TRUE(wait([&] { return scope.count("Sent message: {") == 5; }));
    EXPECT_EQ(scope.count("msg='<mos><messageID>1</messageID></mos>'}"), 1u) << scope.log();
    EXPECT_EQ(scope.count("msg='<mos><messageID></messageID></mos>'}"), 1u) << "flag off: an empty id";
    EXPECT_EQ(scope.count("msg='<mos><messageID>4</messageID>" + ph + "</mos>'}"), 1u);
    EXPECT_EQ(scope.count("actor='QOR-client', message_type='roReq', destination={ip='127.0.0.1', port='" +
                          std::to_string(peer->port) + "'}"),
              5u);

    // A connection without injection never sends the placeholder: the
    // element is left out (the heartbeat answers on the server ports).
    auto plain = mos_peer::listening();
    connect_to(*plain, "NCS-MOS-client", "mos", false);
    ASSERT_TRUE(mgr->send(make("<mos>" + ph + "<heartbeat/></mos>", "heartbeat", true), "NCS-MOS-client",
                          "127.0.0.1"));
    std::string const without = "<mos><heartbeat/></mos>";
    EXPECT_EQ(plain->expect(without.size()), hex(without));

    // The traffic line is one line, whatever the text holds.
    std::string const lines = "<mos>\n<roReq/>\r\n</mos>";
    ASSERT_TRUE(mgr->send(make(lines, "roReq"), "NCS-MOS-client", "127.0.0.1"));
    EXPECT_EQ(plain->expect(without.size() + lines.size()), hex(without + lines));
    std::string const shown = "msg='<mos>\\n<roReq/>\\r\\n</mos>'}";
    EXPECT_TRUE(wait([&] { return scope.count(shown) == 1; })) << scope.log();
}

TEST_F(connection_fixture, utf16_mode_writes_big_endian_units_and_only_for_the_exact_name) {
    start();
    auto peer = mos_peer::listening("utf-16-be");
    connect_to(*peer, "QOR-client", "mos16");
    ASSERT_TRUE(mgr->send(make("AB"), "QOR-client", "127.0.0.1"));
    EXPECT_EQ(peer->expect(4), "00410042");
    // And the peer's UTF-16 is read back through the parser.
    dispatcher::get()->add_routing_entry("QOR-client", "roAck", "TARGET");
    peer->command("send <mos><roAck/></mos>");
    ASSERT_TRUE(wait([&] { return recorder->seen().size() == 1; }));

    auto lower = mos_peer::listening();
    connect_to(*lower, "NCS-MOS-client", "mos16lower");
    ASSERT_TRUE(mgr->send(make("AB"), "NCS-MOS-client", "127.0.0.1"));
    EXPECT_EQ(lower->expect(2), "4142");
}

TEST_F(connection_fixture, the_traffic_line_cuts_a_long_text_unless_internal_messages_are_logged) {
    for (bool internal : {false, true}) {
        start(internal);
        auto peer = mos_peer::listening();
        connect_to(*peer, "QOR-client", "mos");
        std::string const text = "<mos>" + std::string(3000 - 11, 'x') + "</mos>";
        ASSERT_TRUE(mgr->send(make(text), "QOR-client", "127.0.0.1"));
        ASSERT_NE(peer->expect(3000), "");
        ASSERT_TRUE(wait([&] { return scope.count("Sent message: {") == 1; }));
        if (internal)
            EXPECT_EQ(scope.count("msg='" + text + "'}"), 1u);
        else
            EXPECT_EQ(scope.count("msg='" + text.substr(0, 2500) + "...'}"), 1u);
        ASSERT_TRUE(mgr->send(make("<mos><heartbeat/></mos>", "heartbeat"), "QOR-client", "127.0.0.1"));
        ASSERT_NE(peer->expect(3000 + 23), "");
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(scope.count("message_type='heartbeat'"), internal ? 1u : 0u);
        TearDown();
        scope.clear();
    }
}

TEST_F(connection_fixture, a_sender_and_the_worker_racing_on_a_full_inbox_both_finish) {
    start();
    auto peer = mos_peer::listening();
    connect_to(*peer, "QOR-client", "mos");
    std::string const text = "<mos><a/></mos>";
    int const n = 25000;
    auto m = make(text);
    auto sender = std::async(std::launch::async, [&] {
        for (int i = 0; i < n; ++i) mgr->send(m, "QOR-client", "127.0.0.1");
    });
    // Other registry users are not held up meanwhile.
    for (int i = 0; i < 20; ++i) {
        auto lookup = std::async(std::launch::async, [&] { return mgr->does_connection_exist("QOR-client", "127.0.0.1"); });
        ASSERT_EQ(lookup.wait_for(5s), std::future_status::ready);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(sender.wait_for(60s), std::future_status::ready);
    EXPECT_NE(peer->expect(text.size() * n, 60).substr(0, 7), "TIMEOUT");
}

TEST_F(connection_fixture, stopping_returns_when_the_peer_stopped_reading) {
    start();
    auto peer = mos_peer::listening();
    connect_to(*peer, "QOR-client", "mos");
    peer->command("stopreading");
    auto big = make("<mos>" + std::string(1 << 20, 'y') + "</mos>");
    for (int i = 0; i < 64; ++i) mgr->send(big, "QOR-client", "127.0.0.1");
    std::this_thread::sleep_for(300ms);
    auto stopped = std::async(std::launch::async, [&] {
        mgr->signal_shutdown_to_connections();
        mgr->shut_down_connections();
    });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready) << "stop hangs on a blocked write";
    if (stopped.wait_for(0s) != std::future_status::ready) peer.reset();
}

TEST_F(connection_fixture, a_failed_write_is_traced_not_reported_sent_and_ends_the_connection) {
    start();
    auto peer = mos_peer::listening();
    int const fd = connect_to(*peer, "QOR-client", "mos");
    ASSERT_TRUE(wait([&] { return entries().size() == 1; }));
    ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(mgr->send(make("<mos><roReq/></mos>"), "QOR-client", "127.0.0.1"));
    ASSERT_TRUE(wait([&] { return scope.count("ERROR: connection_worker_loop failed: ") == 1; })) << scope.log();
    ASSERT_TRUE(wait([&] { return entries().empty(); }));
    EXPECT_FALSE(mgr->does_connection_exist("QOR-client", "127.0.0.1"));
    EXPECT_EQ(scope.count("Sent message"), 0u);
    EXPECT_EQ(peer->command("wait_closed 5"), "CLOSED");
}

TEST_F(connection_fixture, a_hundred_connect_close_cycles_leave_nothing_behind) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto steady_peer = mos_peer::listening();
    connect_to(*steady_peer, "QOR-client", "mos");
    for (int i = 0; i < 100; ++i) ::close(raw_connect(port));
    ASSERT_TRUE(wait([&] { return scope.count("#==> Removed connection") == 100; }, 30s));
    ASSERT_TRUE(wait([&] { return mgr->get_connections("NCS-RO-server").empty() && entries().size() == 1; }, 30s))
        << mgr->get_connections("NCS-RO-server").size();
    ASSERT_TRUE(mgr->send(make("<mos/>"), "QOR-client", "127.0.0.1"));
    EXPECT_EQ(steady_peer->expect(6), hex("<mos/>"));
    EXPECT_EQ(scope.count("C==> Opened incoming connection"), 100u);
    EXPECT_EQ(scope.count("#==> Removed connection"), 100u);
}

TEST_F(connection_fixture, a_guarded_peer_that_never_answers_costs_each_send_the_timeout) {
    start();
    statemgr::get()->register_statemachine("ncs.QOR-client", 1, 0);
    auto peer = mos_peer::listening();
    connect_to(*peer, "QOR-client", "mos", false, "ncs.QOR-client");
    auto const begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) mgr->send(make("<mos><a/></mos>", "roCreate"), "QOR-client", "127.0.0.1");
    EXPECT_NE(peer->expect(30).substr(0, 7), "TIMEOUT");
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 900ms) << "the second waited for the first's answer";
    ASSERT_TRUE(wait([&] {
        return scope.count("No response for the message of type: 'roCreate' within the timeout period.") == 2;
    }));
    EXPECT_EQ(scope.count("statemgr: Cloned statemachine: [key: 'ncs.QOR-client'"), 1u);
}

TEST_F(connection_fixture, a_connection_without_parser_traces_twice_and_removes_itself) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "nosuchparser", "");
    int fd = raw_connect(port);
    ASSERT_TRUE(wait([&] { return scope.count("#==> Removed connection") == 1; })) << scope.log();
    EXPECT_EQ(scope.count("parsermgr: failed to create parser of type: nosuchparser"), 1u) << scope.log();
    EXPECT_EQ(scope.count("connection_listener_loop failed: No parser has been initialized"), 1u);
    EXPECT_EQ(scope.count("connection_worker_loop failed: No parser has been initialized"), 1u);
    ::close(fd);
}

TEST_F(connection_fixture, an_incoming_connection_sends_its_ports_initial_message_first) {
    start();
    mgr->add_initial_message("hello", make("<mos><hello/></mos>"));
    mgr->add_initial_message("hello", make("<mos><second/></mos>"));
    int const with_key = mgr->create_port(0, "NCS-RO-server", "mos", "hello");
    int const unknown_key = mgr->create_port(0, "NCS-RO-server", "mos", "nothing");
    auto peer = mos_peer::connecting(with_key);
    EXPECT_EQ(peer->read_line(), "CONNECTED");
    EXPECT_EQ(peer->expect(19), hex("<mos><hello/></mos>"));
    auto quiet = mos_peer::connecting(unknown_key);
    EXPECT_EQ(quiet->read_line(), "CONNECTED");
    EXPECT_EQ(quiet->expect(1, 0.5).substr(0, 7), "TIMEOUT");
}

TEST_F(connection_fixture, closing_ports_ends_accepting_and_creates_no_connection) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto done = std::async(std::launch::async, [&] { mgr->shut_down_ports(); });
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(mgr->get_connections("NCS-RO-server").empty());
    EXPECT_EQ(scope.count("C==> Opened"), 0u);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(fd);
}

TEST(client_connect, failures_name_their_cause_and_leave_no_descriptor_open) {
    gateway_test::registry_scope scope;
    int const before = gateway_test::open_descriptors();
    try {
        connectionmgr::client_connect("no-such-service-xyz", "127.0.0.1");
        FAIL();
    } catch (connect_error const&) {
        FAIL() << "not a connect error";
    } catch (std::ios_base::failure const& e) {
        EXPECT_NE(std::string(e.what()).find("bad service/port"), std::string::npos) << e.what();
    }
    EXPECT_EQ(gateway_test::open_descriptors(), before);

    // A port nobody listens on: bind one, keep it unlistened.
    kerrow::net::socket idle;
    kerrow::net::inet_address(0).bind(idle);
    try {
        connectionmgr::client_connect(std::to_string(idle.local_port()), "127.0.0.1");
        FAIL();
    } catch (connect_error const& e) {
        EXPECT_EQ(e.code(), ECONNREFUSED);
        EXPECT_STREQ(e.what(), "Couldn't connect: Connection refused");
    }
    EXPECT_EQ(gateway_test::open_descriptors(), before + 1);
}

// A write refused because the read side already met the end of input has
// no errno of its own: the text says what ended the connection.
TEST(message_writer, a_write_after_the_peer_closed_says_so) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    kerrow::net::socketbuf out(pair[0]);
    out.setTimeout(1);
    ::close(pair[1]);
    EXPECT_EQ(out.sgetc(), std::char_traits<char>::eof());
    message_writer w(out, false, false);
    try {
        w.write(message("<mos/>", make_extractlist()));
        FAIL() << "written";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "write failed after 0 of 6 bytes: the peer closed the connection");
    }
}

TEST(message_writer, the_id_after_2147483647_is_1) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    kerrow::net::socketbuf out(pair[0]);
    message_writer w(out, false, true);
    w.set_counter(2147483646);
    auto m = std::make_shared<message>("<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>", make_extractlist());
    m->set_inject_message_id(true);
    EXPECT_EQ(w.write(*m), "2147483647");
    EXPECT_EQ(w.write(*m), "1");
    char got[64] = {};
    std::this_thread::sleep_for(20ms);
    auto n = ::recv(pair[1], got, sizeof got, 0);
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(n)),
              "<messageID>2147483647</messageID><messageID>1</messageID>");
    ::close(pair[1]);
}

} // namespace

namespace {

using namespace plexogateway;
using namespace std::chrono_literals;
using gateway_test::hex;
using gateway_test::mos_peer;

class connectionmgr_fixture : public gateway_test::gateway_net_fixture {};

TEST_F(connectionmgr_fixture, a_stale_list_is_emptied_and_names_stand_unchanged) {
    start(false, "", R"(<entry name="active_connections"><entry name="99" actor_type="old"/></entry>)");
    pump();
    EXPECT_TRUE(entries().empty());
    mgr->assosiate_remote_ip_with_name("NCS \"A\" & <B>", "127.0.0.1");
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto peer = mos_peer::connecting(port);
    ASSERT_EQ(peer->read_line(), "CONNECTED");
    ASSERT_TRUE(wait([&] { return entries().size() == 1; }));
    auto const e = entries().front();
    EXPECT_EQ(e.substr(e.find('|')), "|NCS-RO-server|127.0.0.1|NCS \"A\" & <B>");
}

TEST_F(connectionmgr_fixture, two_connections_from_one_address_send_picks_one_and_send_to_all_both) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto first = mos_peer::connecting(port);
    auto second = mos_peer::connecting(port);
    ASSERT_EQ(first->read_line(), "CONNECTED");
    ASSERT_EQ(second->read_line(), "CONNECTED");
    ASSERT_TRUE(wait([&] { return mgr->get_connections("NCS-RO-server").size() == 2; }));

    EXPECT_FALSE(mgr->send(make("<mos/>"), "NCS-RO-server", "10.9.9.9"));
    EXPECT_FALSE(mgr->send(make("<mos/>"), "no-type", "127.0.0.1"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mgr->send(make("<mos/>"), "NCS-RO-server", "127.0.0.1"));
    std::string const a = first->expect(18, 1);
    std::string const b = second->expect(18, 1);
    EXPECT_TRUE((a == hex("<mos/><mos/><mos/>")) != (b == hex("<mos/><mos/><mos/>"))) << a << " / " << b;

    first->command("clear");
    second->command("clear");
    mgr->send_to_all(make("<mos><all/></mos>"), "NCS-RO-server");
    mgr->send_to_all(make("<mos><all/></mos>"), "no-type");
    EXPECT_EQ(first->expect(17), hex("<mos><all/></mos>"));
    EXPECT_EQ(second->expect(17), hex("<mos><all/></mos>"));
    EXPECT_TRUE(mgr->get_connections("never-registered").empty());
}

TEST_F(connectionmgr_fixture, after_signal_shutdown_an_ending_connection_stays_registered) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto peer = mos_peer::connecting(port);
    ASSERT_EQ(peer->read_line(), "CONNECTED");
    ASSERT_TRUE(wait([&] { return mgr->get_connections("NCS-RO-server").size() == 1; }));
    mgr->signal_shutdown_to_connections();
    peer->command("close");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(mgr->get_connections("NCS-RO-server").size(), 1u);
    EXPECT_EQ(scope.count("#==> Removed connection"), 0u);
    mgr->shut_down_connections();
    EXPECT_TRUE(mgr->get_connections("NCS-RO-server").empty());
}

} // namespace

namespace {

using namespace std::chrono_literals;

class connectionmgr_race : public gateway_test::gateway_net_fixture {};

// Connections ending on their own while the manager shuts them down: one
// may be waiting for the registry lock in remove_connection when the
// shut-down takes it, and must still be joined.
TEST_F(connectionmgr_race, connections_ending_during_shut_down_are_joined) {
    for (int round = 0; round < 5; ++round) {
        start();
        int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
        std::vector<int> clients;
        for (int i = 0; i < 10; ++i) clients.push_back(raw_connect(port));
        ASSERT_TRUE(wait([&] { return mgr->get_connections("NCS-RO-server").size() == 10; }));
        for (int fd : clients) ::close(fd);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        auto stopped = std::async(std::launch::async, [&] {
            mgr->shut_down_ports();
            mgr->shut_down_connections();
        });
        ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "round " << round;
        TearDown();
    }
}

} // namespace

namespace {

class connectionmgr_removal : public gateway_test::gateway_net_fixture {};

TEST_F(connectionmgr_removal, removing_an_unregistered_connection_is_traced_and_changes_nothing) {
    start();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto point = std::make_shared<plexogateway::connectionpoint_impl>("10.0.0.7");
    point->actor_type = "NCS-RO-server";
    point->parser_type = "mos";
    plexogateway::connection stray(pair[0], point, false);
    mgr->remove_connection(&stray);
    EXPECT_EQ(scope.count("ERROR: Failed to remove connection map for connection type: NCS-RO-server\n"), 1u)
        << scope.log();
    EXPECT_EQ(scope.count("Warning, tried to remove"), 0u);

    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    int fd = raw_connect(port);
    ASSERT_TRUE(wait([&] { return mgr->get_connections("NCS-RO-server").size() == 1; }));
    scope.clear();
    mgr->remove_connection(&stray);
    EXPECT_EQ(scope.count("ERROR: Warning, tried to remove connection that wasn't registered in connection "
                          "manager.\n"),
              1u)
        << scope.log();
    EXPECT_EQ(scope.count("ERROR: Failed to remove connection map for connection type: NCS-RO-server\n"), 1u);
    EXPECT_EQ(mgr->get_connections("NCS-RO-server").size(), 1u);
    EXPECT_EQ(scope.count("#==> Removed"), 0u);
    ::close(fd);
    ::close(pair[1]);
}

} // namespace

namespace {

class connection_errors : public gateway_test::gateway_net_fixture {};

// An exception while routing fails that message alone: its connection and
// the others stay, and the next message of it is routed.
TEST_F(connection_errors, an_exception_while_routing_fails_that_message_only) {
    start();
    for (char const* key : {"boom", "roReq"})
        plexogateway::dispatcher::get()->add_routing_entry("NCS-RO-server", key, "TARGET");
    recorder->forward = [](plexogateway::message_ptr m) {
        if (m->message_type() == "boom") throw std::runtime_error("connector failed");
    };
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto steady_peer = mos_peer::listening();
    connect_to(*steady_peer, "QOR-client", "mos");
    auto peer = mos_peer::connecting(port);
    ASSERT_EQ(peer->read_line(), "CONNECTED");
    peer->command("send <mos><boom/></mos>");
    ASSERT_TRUE(wait([&] {
        return scope.count("ERROR: connection: failed to serve a message of type 'boom': connector failed") == 1;
    })) << scope.log();
    peer->command("send <mos><roReq/></mos>");
    ASSERT_TRUE(wait([&] { return recorder->seen().size() == 2; })) << scope.log();
    EXPECT_TRUE(mgr->does_connection_exist("NCS-RO-server", "127.0.0.1"));
    EXPECT_EQ(peer->command("wait_closed 0"), "OPEN");
    ASSERT_TRUE(mgr->send(make("<mos/>"), "QOR-client", "127.0.0.1"));
    EXPECT_EQ(steady_peer->expect(6), hex("<mos/>"));
}

} // namespace

namespace {

class traffic_reports : public gateway_test::gateway_net_fixture {
protected:
    // "desc|owner|msg" of the action log's newest entry.
    std::string newest_action() {
        return host->with_document([&](trevo::node root) {
            trevo::node list = trevo::treeutil::get_entry(root, "gw/config/custom/mosbureau/actionlog");
            if (!list || !list->first_child()) return std::string("none");
            std::string out;
            for (trevo::node_impl* c : list->first_child()->children())
                if (c->name() == "desc" || c->name() == "owner" || c->name() == "msg")
                    out += (out.empty() ? "" : "|") + trevo::treeutil::simple_flatten(c);
            return out;
        });
    }
};

TEST_F(traffic_reports, a_written_message_is_marked_on_its_entry_and_reported_by_connection_type) {
    start(false, R"(<entry name="mosconfig"><entry name="client_log_level" value="verbose"/></entry>
                    <entry name="custom"><entry name="mosbureau"/></entry>)");
    auto engine_peer = mos_peer::listening();
    int const engine_fd = connect_to(*engine_peer, "QOR-client", "mos");
    ASSERT_TRUE(wait([&] { return entries().size() == 1; }));
    host->run_until_idle(10);
    ASSERT_TRUE(mgr->send(make("<mos><roReq/></mos>"), "QOR-client", "127.0.0.1"));
    ASSERT_NE(engine_peer->expect(19), "");
    ASSERT_TRUE(wait([&] { return newest_action() == "We sent internal message roReq|<mos><roReq/></mos>|127.0.0.1"; }))
        << newest_action();
    EXPECT_EQ(entry_attribute(std::to_string(engine_fd), "message_sent_ok"), "roReq");
    EXPECT_NE(entry_attribute(std::to_string(engine_fd), "message_sent_ok_time"), "");

    auto ncs_peer = mos_peer::listening();
    connect_to(*ncs_peer, "NCS-MOS-client", "mos");
    std::string const big = "<mos><roCreate/>" + std::string(100001, 'z') + "</mos>";
    ASSERT_TRUE(mgr->send(make(big, "roCreate"), "NCS-MOS-client", "127.0.0.1"));
    ASSERT_NE(ncs_peer->expect(big.size()).substr(0, 7), "TIMEOUT");
    ASSERT_TRUE(wait([&] { return newest_action().starts_with("We sent message roCreate|"); })) << newest_action();
    EXPECT_TRUE(newest_action().ends_with("|NCS1")) << "owned by the message's ncsid";
    EXPECT_EQ(scope.count("Info: Sending big message larger than 200K bytes."), 1u);
}

TEST_F(traffic_reports, a_port_that_cannot_be_opened_throws) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    EXPECT_THROW(mgr->create_port(port, "NCS-RO-server", "mos", ""), std::runtime_error);
}

TEST(connectionpoint, str_is_one_log_line) {
    plexogateway::connectionpoint_impl p("10.0.0.1");
    p.port = "10540";
    p.actor_type = "NCS-MOS-client";
    p.parser_type = "mosreader";
    p.initial_message_key = "k";
    p.push_initial_message = true;
    p.initial_message = std::make_shared<plexogateway::message>("12345", plexogateway::make_extractlist());
    EXPECT_EQ(p.str(), "ip: '10.0.0.1', port: '10540', actor_type: 'NCS-MOS-client', parser_type: 'mosreader', "
                       "initial_message [length]: '[5]', initial_message_key: 'k', push_initial_message: '1', "
                       "push_initial_message_once: '0', initial_message_pushed: '0', heartbeat_log: '0', ");
}

} // namespace

namespace {

using namespace plexogateway;
using namespace std::chrono_literals;
using gateway_test::mos_peer;
using gateway_test::open_descriptors;

// A hostile or broken client on 127.0.0.1 that opens connections and
// closes them again, never sending a byte.
class connection_churn : public gateway_test::gateway_net_fixture {
protected:
    // A connection to the port, or -1.
    static int try_connect(int port) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Whether the server closed its end of `fd` within `limit`.
    static bool closed_by_server(int fd, std::chrono::milliseconds limit = 10s) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char byte = 0;
        ssize_t const n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN);
    }
    std::size_t registered() { return mgr->get_connections("NCS-RO-server").size(); }
    // One connection opened and closed, through everything that runs for
    // the first time (the sanitizers' type checks need descriptors of their
    // own); true once it is joined and its socket closed, not only out of
    // the registry.
    bool one_connection_through(int port) {
        int const fd = try_connect(port);
        bool const opened = wait([&] { return registered() == 1; });
        ::close(fd);
        return opened && wait([&] { return mgr->connection_count() == 0; });
    }
};

TEST_F(connection_churn, connections_opened_and_closed_in_a_loop_are_released_as_they_end) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    int const before = open_descriptors();
    std::atomic<int> running{2};
    auto churn = [&] {
        for (int i = 0; i < 3000; ++i)
            if (int const fd = try_connect(port); fd >= 0) ::close(fd);
        --running;
    };
    auto const began = std::chrono::steady_clock::now();
    std::thread first(churn);
    std::thread second(churn);
    int most = before;
    while (running.load() > 0) {
        most = std::max(most, open_descriptors());
        std::this_thread::sleep_for(2ms);
    }
    first.join();
    second.join();
    // The server's ends of the connections not yet ended, at most the
    // bound; the clients' own two and a few of the test's.
    EXPECT_LE(most - before, static_cast<int>(connectionmgr::max_connections) + 16);
    // The server may still be taking what waits in the listen backlog.
    ASSERT_TRUE(wait([&] { return registered() == 0 && open_descriptors() <= before; }, 60s))
        << open_descriptors() - before << " descriptors left, " << registered() << " connections";
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    // Nothing of it is an error, and the refusals are paced.
    EXPECT_EQ(scope.count("ERROR: "), 0u) << scope.log().substr(0, 2000);
    EXPECT_LE(scope.count(" refused on port "), static_cast<std::size_t>(seconds.count()) + 1);
    auto peer = mos_peer::connecting(port);
    ASSERT_EQ(peer->read_line(), "CONNECTED");
    EXPECT_TRUE(wait([&] { return registered() == 1; }));
}

TEST_F(connection_churn, connections_past_the_bound_are_closed_with_one_line_a_second) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    std::size_t const bound = connectionmgr::max_connections;
    std::vector<int> held;
    for (std::size_t k = 0; k < bound; ++k) held.push_back(try_connect(port));
    ASSERT_TRUE(wait([&] { return registered() == bound; }, 60s)) << registered();
    auto const began = std::chrono::steady_clock::now();
    for (int k = 0; k < 3; ++k) {
        int const fd = try_connect(port);
        EXPECT_TRUE(closed_by_server(fd)) << "connection " << bound + k + 1 << " was let in";
        ::close(fd);
    }
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    std::size_t const lines = scope.count("Connection from 127.0.0.1 refused on port " + std::to_string(port) + ": " +
                                          std::to_string(bound) + " connections are open");
    EXPECT_GE(lines, 1u) << scope.log().substr(scope.log().size() - 2000);
    EXPECT_LE(lines, static_cast<std::size_t>(seconds.count()) + 1);
    EXPECT_EQ(registered(), bound);
    // One goes, and once it is released the next is let in.
    ::close(held.front());
    held.erase(held.begin());
    ASSERT_TRUE(wait([&] { return mgr->connection_count() == bound - 1; }));
    held.push_back(try_connect(port));
    EXPECT_TRUE(wait([&] { return registered() == bound; }));
    for (int fd : held) ::close(fd);
}

// Starting a thread fails (the process out of memory or threads): the
// connection is not left registered with its socket open.
TEST_F(connection_churn, a_connection_whose_threads_cannot_start_closes_its_socket) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    ASSERT_TRUE(one_connection_through(port));
    int const before = open_descriptors();
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    // A stack no system has room for: every new thread fails (EAGAIN).
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t(1) << 42), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    int const fd = try_connect(port);
    bool const traced =
        gateway_test::eventually([&] { return scope.count("ERROR: port_listener_loop failed: Resource temporarily unavailable") == 1; });
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    ASSERT_TRUE(traced) << scope.log();
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
    EXPECT_EQ(registered(), 0u);
    EXPECT_TRUE(wait([&] { return open_descriptors() <= before; })) << open_descriptors() - before;
    EXPECT_EQ(scope.count("C==> Opened"), 1u);
    // Threads again: the next is served.
    int const next = try_connect(port);
    EXPECT_TRUE(wait([&] { return registered() == 1; }));
    ::close(next);
}

// The process near its descriptor limit: a connection that would take the
// reserve the rest of the process keeps (the document's write-back among
// it) is closed at once, and accepting pauses.
TEST_F(connection_churn, a_connection_that_would_take_the_descriptor_reserve_is_refused) {
    start();
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    ASSERT_TRUE(one_connection_through(port));
    int waiting = -1;
    bool closed = false;
    {
        // The limit a dozen places above the lowest free descriptor: every
        // descriptor made now, the server's end of the next connection
        // among them, is inside the reserve, with room for the rest of the
        // process (filling the table instead would race with the pipes the
        // sanitizers open for a moment).
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        int const lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowest, 0);
        ::close(lowest);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowest) + 12;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        waiting = try_connect(port);
        closed = waiting >= 0 && closed_by_server(waiting);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    ::close(waiting);
    EXPECT_TRUE(closed) << "a connection was let into the reserve";
    EXPECT_EQ(scope.count("Connection from 127.0.0.1 refused on port " + std::to_string(port) +
                          ": too few descriptors left"),
              1u)
        << scope.log();
    EXPECT_EQ(scope.count("C==> Opened"), 1u);
    // Descriptors again: the next is served.
    int const next = try_connect(port);
    EXPECT_TRUE(wait([&] { return registered() == 1; }));
    ::close(next);
}

// The threads of this process, read from the open folder /proc/self/task
// (no descriptor made: the table may be full).
std::set<int> thread_ids(int task_folder) {
    std::set<int> ids;
    ::lseek(task_folder, 0, SEEK_SET);
    alignas(dirent64) char buffer[4096];
    for (ssize_t n; (n = ::getdents64(task_folder, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n;) {
            auto const* e = reinterpret_cast<dirent64 const*>(buffer + at);
            if (int const id = std::atoi(e->d_name); id > 0) ids.insert(id);
            at += e->d_reclen;
        }
    return ids;
}

// Whether the thread whose /proc/self/task/ID/syscall is open as `syscall`
// waits in accept now.
bool waits_in_accept(int syscall) {
    char text[64] = {};
    if (::pread(syscall, text, sizeof text - 1, 0) <= 0) return false;
    long const number = std::strtol(text, nullptr, 10);
    return std::isdigit(static_cast<unsigned char>(text[0])) && (number == SYS_accept4 || number == SYS_accept);
}

// The kernel takes the number of an accepted socket when the accept
// begins to wait: a listener that waited through a shortage of
// descriptors gets a number high in the table, above the places freed
// since. The places free, not that number, decide whether it leaves the
// reserve.
TEST_F(connection_churn, a_listener_that_waited_through_a_shortage_takes_the_next_connection) {
    start();
    ASSERT_TRUE(one_connection_through(mgr->create_port(0, "NCS-RO-server", "mos", "")));
    // What a refusal and a failed accept run, once with descriptors at hand.
    (void)kerrow::get_system_clock()->monotonic();
    int const tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(tasks, 0);
    std::set<int> const before = thread_ids(tasks);
    int port = -1;
    int client = -1;
    bool waited = false;
    {
        // The table full but for its lowest place (the new port's listening
        // socket) and two at the top: one for the accept to take, one for
        // the test to watch it with. Below the top, 200 places are held.
        kerrow::testing::descriptor_shortage shortage(1, 200);
        shortage.free_highest();
        shortage.free_highest();
        port = mgr->create_port(0, "NCS-RO-server", "mos", "");
        int watch = -1;
        for (int id : thread_ids(tasks)) {
            if (before.contains(id)) continue;
            watch = ::openat(tasks, (std::to_string(id) + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
            if (watch < 0) continue;
            waited = gateway_test::eventually([&] { return waits_in_accept(watch); }, 10s);
            if (waited) break;
            ::close(watch);
            watch = -1;
        }
        if (watch >= 0) ::close(watch);
        // The shortage ends below the number the accept holds.
        shortage.free_lowest(100);
        if (waited) client = try_connect(port);
        waited = waited && client >= 0 && wait([&] { return registered() == 1; });
    }
    ::close(tasks);
    EXPECT_TRUE(waited) << "the connection was not taken\n" << scope.log();
    EXPECT_EQ(scope.count("refused on port " + std::to_string(port) + ": too few descriptors left"), 0u) << scope.log();
    if (client >= 0) ::close(client);
    EXPECT_TRUE(wait([&] { return registered() == 0; }));
}

} // namespace
