// The STOMP server plug-in in a real engine: its settings, the port it
// reports, its failures, and other plug-ins reaching its server. Real
// sockets on 127.0.0.1; the server runs on the engine's event loop, so the
// tests drive the engine while a client talks to it.

#include "sequencer/testing/plugin_test_host.hpp"
#include "stomp_host_actor/settings.hpp"
#include "stomp_host_actor/stomp_host_actor.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tollary::plugin::stomp {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using schedule::testing::plugin_test_host;
using namespace std::string_literals;

// Only keeps a broken test from hanging; no test depends on it.
constexpr auto failsafe = std::chrono::seconds(30);

// Runs the engine (and with it the server) until `done` holds.
bool pump_until(plugin_test_host& host, std::function<bool()> const& done) {
    auto const give_up = std::chrono::steady_clock::now() + failsafe;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        host.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string handler_entry(std::string const& name, std::string const& settings) {
    return "<handler name=\"" + name + "\" type=\"stomp_host\">" + settings + "</handler>";
}

std::string document(std::string const& handlers) {
    return "<entry><scheduler><log_level>45</log_level>" + handlers + "</scheduler></entry>";
}

std::shared_ptr<stomp_host> lookup(plugin_test_host& host, std::string const& instance) {
    return host.with_document([&](trevo::node) { return find_stomp_host(host.engine(), instance); });
}

// A plain TCP client; reads only once the engine has answered.
class raw_client {
public:
    explicit raw_client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    void send(std::string const& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    bool readable() {
        pollfd p{socket_.native_handle(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    std::string read_some() {
        char buffer[4096];
        boost::system::error_code ec;
        std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
        return std::string(buffer, ec ? 0 : n);
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
};

// Whether a client can connect to the port on 127.0.0.1.
bool accepts_connections(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return !ec;
}

// The STOMP client of the server library's tests (python3-stomp), run on a
// thread of its own while the test drives the engine.
class python_client {
public:
    python_client(char const* mode, std::uint16_t port) {
        std::string command = "/usr/bin/python3 " TOLLARY_SOURCE_DIR "/libraries/stomp/tests/stomp_client.py ";
        command += mode;
        command += " " + std::to_string(port);
        thread_ = std::thread([this, command] {
            if (FILE* pipe = popen(command.c_str(), "r")) {
                char buffer[4096];
                std::size_t n;
                while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                    output_.append(buffer, n);
                int const status = pclose(pipe);
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            done_ = true;
        });
    }
    ~python_client() { thread_.join(); }

    bool done() const { return done_; }
    // Once done().
    std::string const& output() const { return output_; }
    int exit_code() const { return status_; }

private:
    std::string output_;
    int status_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(stomp_host_plugin, without_settings_serves_port_8581) {
    {
        // The port must be free to be bound here.
        asio::io_context io;
        tcp::acceptor probe(io);
        boost::system::error_code ec;
        probe.open(tcp::v6(), ec);
        probe.set_option(asio::ip::v6_only(false), ec);
        probe.set_option(tcp::acceptor::reuse_address(true), ec);
        probe.bind(tcp::endpoint(asio::ip::address_v6::any(), default_port), ec);
        if (ec)
            GTEST_SKIP() << "port 8581 is in use: " << ec.message();
    }
    plugin_test_host host(document(handler_entry("stomp_host", "")), {"stomp_host"});
    host.start();
    EXPECT_EQ(host.text("/scheduler/stomp_host/opened_port"), "8581");
    EXPECT_TRUE(host.log_contains("Listening to \":::8581\".\n")) << host.log();
    EXPECT_EQ(host.std_err(), "");
}

TEST(stomp_host_plugin, port_zero_reports_the_system_port_and_a_python_client_gets_messages) {
    plugin_test_host host(document(handler_entry("stomp_host", "<port>0</port>")), {"stomp_host"});
    host.start();
    std::string const opened = host.text("/scheduler/stomp_host/opened_port");
    ASSERT_FALSE(opened.empty()) << host.log();
    std::uint16_t const port = static_cast<std::uint16_t>(std::stoi(opened));
    EXPECT_NE(port, 0);
    EXPECT_TRUE(host.log_contains("Listening to \":::" + opened + "\".\n")) << host.log();
    EXPECT_EQ(host.attribute("/scheduler/stomp_host", "status"), "good");

    // The server as another plug-in reaches it, by its handler's name.
    std::shared_ptr<stomp_host> server = lookup(host, "stomp_host");
    ASSERT_TRUE(server);
    python_client client("fanout", port);
    auto subscribed = [&] {
        return !server->sessions().empty() && server->sessions().front()->get_subscriptions().size() == 2;
    };
    ASSERT_TRUE(pump_until(host, [&] { return subscribed() || client.done(); })) << host.log();
    ASSERT_TRUE(subscribed()) << client.output() << host.log();
    server->queue_message("/topic/x", {{"content-type", "text/plain"}}, "hello", host.logger());
    ASSERT_TRUE(pump_until(host, [&] { return client.done(); })) << host.log();
    EXPECT_EQ(client.output(),
              "MESSAGE subscription=a message-id=0 destination=/topic/x content-type=text/plain body=hello\n"
              "MESSAGE subscription=b message-id=1 destination=/topic/x content-type=text/plain body=hello\n");
    EXPECT_EQ(client.exit_code(), 0);
    EXPECT_TRUE(host.log_contains("Accepted connection from ::ffff:127.0.0.1:")) << host.log();
}

struct bad_settings_case {
    std::string settings;
    std::string line;
};

// A bad number leaves a handler whose server never listens; max_queue_size
// is read only after a good port.
TEST(stomp_host_plugin, bad_settings_leave_an_idle_server) {
    std::string const bad_port = "Invalid port configuration.\n";
    std::string const bad_queue = "Invalid max_queue_size configuration.\n";
    bad_settings_case const cases[] = {
        {"<port>65536</port>", bad_port},
        {"<port>8581 </port>", bad_port},
        {"<port></port>", bad_port},
        {"<port>-</port>", bad_port},
        {"<port>http</port>", bad_port},
        {"<port>bad</port><max_queue_size>bad</max_queue_size>", bad_port},
        {"<port>0</port><max_queue_size>many</max_queue_size>", bad_queue},
        {"<port>0</port><max_queue_size></max_queue_size>", bad_queue},
        {"<port>0</port><max_queue_size>18446744073709551616</max_queue_size>", bad_queue},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.settings);
        plugin_test_host host(document(handler_entry("stomp_host", c.settings)), {"stomp_host"});
        host.start();
        EXPECT_EQ(host.log_count(c.line), 1u) << host.log();
        EXPECT_EQ(host.log_count("Invalid "), 1u) << host.log();
        EXPECT_FALSE(host.log_contains("Listening to")) << host.log();
        EXPECT_FALSE(host.exists("/scheduler/stomp_host/opened_port"));
        EXPECT_EQ(host.std_err(), "");
        // The handler exists, with a server that has no sessions to offer.
        std::shared_ptr<stomp_host> server = lookup(host, "stomp_host");
        ASSERT_TRUE(server);
        EXPECT_TRUE(server->sessions().empty());
    }
}

// One line with the port and the cause, and the status; the handler stays,
// idle (no factory failure for the engine to try again and again).
TEST(stomp_host_plugin, a_port_in_use_leaves_an_idle_handler_with_the_reason) {
    asio::io_context io;
    tcp::acceptor holder(io);
    holder.open(tcp::v6());
    holder.set_option(asio::ip::v6_only(false));
    holder.bind(tcp::endpoint(asio::ip::address_v6::any(), 0));
    holder.listen();
    std::string const port = std::to_string(holder.local_endpoint().port());

    plugin_test_host host(document(handler_entry("stomp_host", "<port>" + port + "</port>")), {"stomp_host"});
    host.start();
    host.settle();
    std::string const reason = "Cannot listen on port " + port + ": Address already in use";
    EXPECT_EQ(host.log_count(reason + ".\n"), 1u) << host.log();
    EXPECT_EQ(host.log_count(port), 1u) << host.log();
    EXPECT_FALSE(host.log_contains("No plugin of type")) << host.log();
    EXPECT_EQ(host.std_err().find("FAIL "), std::string::npos) << host.std_err();
    EXPECT_EQ(host.attribute("/scheduler/stomp_host", "status"), "error: " + reason);
    EXPECT_FALSE(host.exists("/scheduler/stomp_host/opened_port"));
    std::shared_ptr<stomp_host> server = lookup(host, "stomp_host");
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->sessions().empty());
}

TEST(stomp_host_plugin, opened_port_and_the_listener_go_with_the_actor) {
    plugin_test_host host(document(handler_entry("stomp_host", "<port>0</port>")), {"stomp_host"});
    host.start();
    std::string const opened = host.text("/scheduler/stomp_host/opened_port");
    ASSERT_FALSE(opened.empty());
    std::uint16_t const port = static_cast<std::uint16_t>(std::stoi(opened));

    host.with_document([&](trevo::node) { host.engine().reset(); });
    EXPECT_FALSE(host.exists("/scheduler/stomp_host/opened_port"));
    EXPECT_FALSE(accepts_connections(port)) << "the listener closes with its server";

    // The next initialisation makes a new handler with a new server.
    host.settle();
    EXPECT_TRUE(host.exists("/scheduler/stomp_host/opened_port"));
}

// Every handler entry that names the factory has a server of its own; the
// look-up finds each by its instance name, and nothing for a missing entry
// or one whose handler is of another class.
TEST(stomp_host_plugin, servers_are_found_by_instance_name) {
    plugin_test_host host(document(handler_entry("stomp_host", "<port>0</port>") +
                                   handler_entry("feed_stomp", "<port>0</port>") +
                                   "<handler name=\"plain\" type=\"testplug\"><interface>testplug</interface>"
                                   "</handler>"),
                          {"stomp_host", "testplug"});
    host.start();
    std::shared_ptr<stomp_host> main_server = lookup(host, "stomp_host");
    std::shared_ptr<stomp_host> feed_server = lookup(host, "feed_stomp");
    ASSERT_TRUE(main_server);
    ASSERT_TRUE(feed_server);
    EXPECT_NE(main_server, feed_server);
    EXPECT_EQ(lookup(host, "feed_stomp"), feed_server) << "the engine keeps the actor";
    EXPECT_FALSE(lookup(host, "plain"));
    EXPECT_FALSE(lookup(host, "missing"));
    std::string const feed_port = host.text("/scheduler/feed_stomp/opened_port");
    EXPECT_NE(feed_port, host.text("/scheduler/stomp_host/opened_port"));

    // A session handler registered through the found server sees a client
    // of that server before any of its frames is handled.
    std::vector<std::shared_ptr<stomp_session>> seen;
    feed_server->add_session_handler([&](std::shared_ptr<stomp_session> const& s) {
        EXPECT_TRUE(s->get_subscriptions().empty());
        seen.push_back(s);
    });
    raw_client client(static_cast<std::uint16_t>(std::stoi(feed_port)));
    client.send("CONNECT\naccept-version:1.2\nhost:x\n\n\0SUBSCRIBE\nid:1\ndestination:/d\n\n\0"s);
    ASSERT_TRUE(pump_until(host, [&] { return client.readable(); })) << host.log();
    EXPECT_EQ(client.read_some(), "CONNECTED\nversion:1.2\n\n\0"s);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(feed_server->sessions().front(), seen.front());
    EXPECT_TRUE(main_server->sessions().empty());
    seen.clear();
}

} // namespace
} // namespace tollary::plugin::stomp
