// The WebSocket bridge plug-in in a real engine: the two handler entries it
// declares and their defaults, the relay through a handler, the settings it
// refuses, and a bridge in front of the STOMP plug-in. Real sockets; every
// listener is moved to a free port through the `port` setting.

#include "sequencer/testing/plugin_test_host.hpp"
#include "ws_test_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tollary::plugin::pennork_websocket {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using schedule::testing::plugin_test_host;
using namespace std::string_literals;

// Only keeps a broken test from hanging; no test depends on it.
constexpr int failsafe_ms = 30000;

void wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, failsafe_ms) <= 0)
        throw std::runtime_error("nothing to read");
}

// A TCP service on 127.0.0.1 that the test drives by hand.
class local_service {
public:
    local_service() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), peer_(io_) {}
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    void accept() {
        wait_readable(acceptor_.native_handle());
        acceptor_.accept(peer_);
    }
    // Empty at the end of the stream.
    std::string read_some() {
        wait_readable(peer_.native_handle());
        char buffer[4096];
        boost::system::error_code ec;
        std::size_t n = peer_.read_some(asio::buffer(buffer), ec);
        return std::string(buffer, ec ? 0 : n);
    }
    std::string read_exactly(std::size_t n) {
        std::string data;
        while (data.size() < n) {
            std::string chunk = read_some();
            if (chunk.empty())
                break;
            data += chunk;
        }
        return data;
    }
    void write(std::string const& bytes) { asio::write(peer_, asio::buffer(bytes)); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    tcp::socket peer_;
};

bool accepts_connections(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return !ec;
}

std::string entry(std::string const& name, std::string const& settings) {
    return "<handler name=\"" + name + "\" type=\"websocket\">" + settings + "</handler>";
}

std::string document(std::string const& handlers) {
    return "<entry><scheduler>" + handlers + "</scheduler></entry>";
}

// Both declared bridges, moved to ports of the system's choice.
std::string both_on_free_ports(std::string const& control = "", std::string const& stomp = "") {
    return entry("pennork_websocket", "<port>0</port>" + control) +
           entry("lanewatch_websocket", "<port>0</port>" + stomp);
}

std::uint16_t opened_port(plugin_test_host& host, std::string const& instance) {
    std::string const text = host.text("/scheduler/" + instance + "/opened_port");
    if (text.empty())
        throw std::runtime_error(instance + " has no opened_port");
    return static_cast<std::uint16_t>(std::stoi(text));
}

// The servers behind a bridge answer only while the engine runs: `browser`
// talks on a thread of its own meanwhile (what it throws ends it).
void while_the_engine_runs(plugin_test_host& host, std::function<void()> const& browser) {
    std::atomic<bool> done{false};
    std::thread talk([&] {
        try {
            browser();
        } catch (std::exception const&) {
        }
        done = true;
    });
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(failsafe_ms);
    while (!done && std::chrono::steady_clock::now() < give_up) {
        host.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    talk.join();
}

TEST(websocket_plugin, declares_both_bridges_with_their_defaults) {
    plugin_test_host host("<entry/>", {"websocket"});
    // Only the declarations: the bridges would take their fixed ports.
    host.args() = host.args().initialize_plugins(false);
    host.start();
    for (char const* name : {"pennork_websocket", "lanewatch_websocket"}) {
        SCOPED_TRACE(name);
        std::string const path = "/scheduler/"s + name;
        EXPECT_EQ(host.attribute(path, "type"), "websocket");
        EXPECT_EQ(host.attribute(path, "implicit"), "yes");
        EXPECT_FALSE(host.exists(path + "/port"));
        EXPECT_FALSE(host.exists(path + "/opened_port"));
    }
    EXPECT_EQ(host.text("/scheduler/pennork_websocket/local_port"), "8594");
    EXPECT_FALSE(host.exists("/scheduler/pennork_websocket/opcode"));
    EXPECT_EQ(host.text("/scheduler/lanewatch_websocket/local_port"), "8581");
    EXPECT_EQ(host.text("/scheduler/lanewatch_websocket/opcode"), "binary");
}

TEST(websocket_plugin, both_bridges_listen_and_keep_the_settings_they_were_given) {
    plugin_test_host host(document(both_on_free_ports("<local_port>1234</local_port>", "<opcode></opcode>")),
                          {"websocket"});
    host.start();
    EXPECT_EQ(host.std_err(), "");
    EXPECT_EQ(host.text("/scheduler/pennork_websocket/local_port"), "1234");
    EXPECT_EQ(host.text("/scheduler/lanewatch_websocket/local_port"), "8581");
    EXPECT_EQ(host.text("/scheduler/lanewatch_websocket/opcode"), "binary") << "an empty setting takes its default";
    std::uint16_t const control = opened_port(host, "pennork_websocket");
    std::uint16_t const stomp = opened_port(host, "lanewatch_websocket");
    EXPECT_NE(control, stomp);
    for (std::uint16_t port : {control, stomp}) {
        SCOPED_TRACE(port);
        EXPECT_NO_THROW(ws_test::client("127.0.0.1", port)) << "the handshake completes";
    }
}

struct relay_case {
    char const* instance;
    ws_test::event::kind reply;
};

TEST(websocket_plugin, relays_between_browser_and_service) {
    relay_case const cases[] = {
        {"pennork_websocket", ws_test::event::kind::text},
        {"lanewatch_websocket", ws_test::event::kind::binary},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.instance);
        local_service service;
        // A port written with a plus sign is the same port.
        std::string const local = "<local_port>+" + std::to_string(service.port()) + "</local_port>";
        bool const control = c.instance == "pennork_websocket"s;
        plugin_test_host host(document(both_on_free_ports(control ? local : "", control ? "" : local)),
                              {"websocket"});
        host.start();
        ws_test::client browser("127.0.0.1", opened_port(host, c.instance));
        service.accept();
        browser.send_text("abc");
        EXPECT_EQ(service.read_exactly(3), "abc");
        service.write("xyz");
        auto reply = browser.next_event();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, c.reply);
        EXPECT_EQ(reply->payload, "xyz");
        // Nothing was added to the three bytes: the next thing the service
        // sees is the end of the connection.
        browser.close(1000, "done");
        EXPECT_EQ(service.read_some(), "");
    }
}

TEST(websocket_plugin, an_opcode_other_than_text_or_binary_gives_no_handler) {
    for (std::string text : {"Binary", "", "TEXT"}) {
        SCOPED_TRACE(text);
        plugin_test_host host(document(both_on_free_ports("<opcode>" + text + "</opcode>")), {"websocket"});
        host.start();
        EXPECT_NE(host.std_err().find("FAIL websocket could not create handler:\n     Invalid opcode '" + text +
                                      "'\n"),
                  std::string::npos)
            << host.std_err();
        EXPECT_FALSE(host.exists("/scheduler/pennork_websocket/opened_port"));
        EXPECT_TRUE(host.exists("/scheduler/lanewatch_websocket/opened_port")) << "the other bridge serves";
        host.with_document([&](trevo::node) {
            EXPECT_FALSE(host.engine().find_actor("websocket", "pennork_websocket"));
        });
    }
}

struct port_failure_case {
    std::string settings;
    std::string status;
};

// A further entry of the factory gets a bridge of its own; without a usable
// port the handler is made but failed, and nothing listens.
TEST(websocket_plugin, unusable_ports_fail_the_handler) {
    port_failure_case const cases[] = {
        {"<port>0</port>", "fail: Missing port configuration"},
        {"<local_port></local_port><port>0</port>", "fail: Missing port configuration"},
        {"<local_port>-1</local_port>", "fail: Missing port configuration"},
        {"<local_port>70000</local_port><port>0</port>", "fail: Port out of range: 70000"},
        {"<local_port>8594</local_port><port>-2</port>", "fail: Port out of range: -2"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.settings);
        plugin_test_host host(document(both_on_free_ports() + entry("extra_websocket", c.settings)), {"websocket"});
        host.start();
        EXPECT_EQ(host.attribute("/scheduler/extra_websocket", "status"), c.status);
        EXPECT_FALSE(host.exists("/scheduler/extra_websocket/opened_port"));
        host.with_document([&](trevo::node) {
            EXPECT_TRUE(host.engine().find_actor("websocket", "extra_websocket")) << "failed, but made";
        });
    }
}

// A port that is no number passes the factory; it fails that handler only.
TEST(websocket_plugin, a_port_that_is_no_number_fails_only_its_handler) {
    plugin_test_host host(document(both_on_free_ports("<local_port>8594x</local_port>")), {"websocket"});
    EXPECT_NO_THROW(host.start());
    EXPECT_TRUE(host.log_contains("Handler pennork_websocket could not be created: bad lexical cast")) << host.log();
    EXPECT_NE(host.std_err().find("Exception in initialize_plugin of "), std::string::npos) << host.std_err();
    EXPECT_FALSE(host.exists("/scheduler/pennork_websocket/opened_port"));
    EXPECT_TRUE(host.exists("/scheduler/lanewatch_websocket/opened_port"));
}

TEST(websocket_plugin, a_port_in_use_fails_only_its_handler) {
    asio::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::address_v6::any(), 0));
    std::string const port = std::to_string(holder.local_endpoint().port());
    plugin_test_host host(document(entry("pennork_websocket", "<port>0</port>") +
                                   entry("lanewatch_websocket", "<port>" + port + "</port>")),
                          {"websocket"});
    EXPECT_NO_THROW(host.start());
    std::string const reason = "Could not listen on port " + port + ": Address already in use";
    EXPECT_EQ(host.attribute("/scheduler/lanewatch_websocket", "status"), "fail: " + reason);
    EXPECT_FALSE(host.exists("/scheduler/lanewatch_websocket/opened_port"));
    EXPECT_TRUE(host.exists("/scheduler/pennork_websocket/opened_port"));
    host.with_document([&](trevo::node) {
        EXPECT_TRUE(host.engine().find_actor("websocket", "lanewatch_websocket")) << "failed, but made";
    });
    // The line names the entry users know, not the class (whose namespace
    // is the other bridge's name).
    EXPECT_NE(host.std_err().find("error: /scheduler/lanewatch_websocket handler failure: " + reason + "\n"),
              std::string::npos)
        << host.std_err();
    EXPECT_EQ(host.std_err().find("::websocket handler"), std::string::npos) << host.std_err();
}

TEST(websocket_plugin, opened_port_and_the_listener_go_with_the_actor) {
    plugin_test_host host(document(both_on_free_ports()), {"websocket"});
    host.start();
    std::uint16_t const control = opened_port(host, "pennork_websocket");
    std::uint16_t const stomp = opened_port(host, "lanewatch_websocket");
    ASSERT_TRUE(accepts_connections(control));

    host.with_document([&](trevo::node) { host.engine().reset(); });
    EXPECT_FALSE(host.exists("/scheduler/pennork_websocket/opened_port"));
    EXPECT_FALSE(host.exists("/scheduler/lanewatch_websocket/opened_port"));
    EXPECT_FALSE(accepts_connections(control));
    EXPECT_FALSE(accepts_connections(stomp));
}

// A browser's STOMP session through a bridge in binary mode, to the STOMP
// plug-in's server on the engine's own event loop.
TEST(websocket_plugin, a_binary_bridge_in_front_of_the_stomp_server) {
    plugin_test_host host(document(both_on_free_ports() + "<handler name=\"stomp_host\" type=\"stomp_host\">"
                                                          "<port>0</port></handler>"),
                          {"stomp_host", "websocket"});
    host.start();
    std::string const stomp_port = host.text("/scheduler/stomp_host/opened_port");
    ASSERT_FALSE(stomp_port.empty()) << host.log();
    host.insert("/scheduler", entry("stomp_bridge", "<local_port>" + stomp_port +
                                                        "</local_port><port>0</port><opcode>binary</opcode>"));
    host.with_document([&](trevo::node) { ASSERT_TRUE(host.engine().find_actor("websocket", "stomp_bridge")); });
    std::uint16_t const bridge_port = opened_port(host, "stomp_bridge");

    std::optional<ws_test::event> reply;
    while_the_engine_runs(host, [&] {
        ws_test::client client("127.0.0.1", bridge_port);
        client.send_binary("CONNECT\naccept-version:1.2\nhost:x\n\n\0"s);
        reply = client.next_event();
    });
    ASSERT_TRUE(reply) << host.log();
    EXPECT_EQ(reply->type, ws_test::event::kind::binary);
    EXPECT_EQ(reply->payload, "CONNECTED\nversion:1.2\n\n\0"s);
}

// What a browser receives, as lines, until one of them starts with `last`
// (the messages are the control port's reads, cut anywhere).
std::vector<std::string> lines_until(ws_test::client& client, std::string const& last) {
    std::string received;
    std::vector<std::string> lines;
    for (;;) {
        auto const e = client.next_event();
        if (!e || e->type == ws_test::event::kind::closed)
            return lines;
        received += e->payload;
        for (std::size_t end; (end = received.find("\r\n")) != std::string::npos;) {
            lines.push_back(received.substr(0, end));
            received.erase(0, end + 2);
            if (lines.back().rfind(last, 0) == 0)
                return lines;
        }
    }
}

// A browser speaks to the control port through a bridge in front of it:
// commands whose filter or environment throws what the control server does
// not expect (the swapeach filter's std::invalid_argument) answer their
// error in the protocol's one form, and the commands read with them answer
// after them, in order, twiglet and Pennork alike.
TEST(websocket_plugin, a_control_client_through_the_bridge_gets_every_failure_answered_in_order) {
    plugin_test_host host("<entry><scheduler><handler name=\"twiglet\" type=\"twiglet\"><port>0</port></handler>"
                          "</scheduler><logic><entry name=\"init\"/></logic>"
                          "<swapeach name=\"sw\"><in>x</in></swapeach><entry name=\"plain\">x</entry>"
                          "<entry name=\"job\"/>"
                          "<env name=\"envbad\"><def var=\"v\"><swapeach><in>x</in></swapeach></def></env></entry>",
                          {"twiglet", "swapeach", "websocket"});
    host.start();
    std::string const control = host.text("/scheduler/twiglet/opened_port");
    ASSERT_FALSE(control.empty()) << host.log();
    host.insert("/scheduler", entry("control_bridge", "<local_port>" + control + "</local_port><port>0</port>"));
    host.with_document([&](trevo::node) { ASSERT_TRUE(host.engine().find_actor("websocket", "control_bridge")); });
    std::uint16_t const bridge_port = opened_port(host, "control_bridge");

    struct case_t {
        char const* name;
        std::string lines;
        std::vector<std::string> answers; // the replies after the first line's, events left out
    };
    std::string const invalid = "{33}Invalid regular expression object";
    std::vector<case_t> const cases{
        {"twiglet",
         "p protocol twiglet noevents\r\n1 flatten /sw /logic\r\n2 flatten /plain /envbad\r\n"
         "3 schedule /job /envbad\r\n4 get # 0\r\n",
         {"1 error " + invalid, "2 error " + invalid, "3 error " + invalid, "4 ok inexistant"}},
        {"Pennork",
         "p protocol pennork noevents\r\n1 schedule /job {0} {0} {0} /envbad\r\n2 get /plain\r\n",
         {"1 error unspecified " + invalid, "2 ok {29}<entry name=\"plain\">x</entry>"}},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> lines;
        while_the_engine_runs(host, [&] {
            ws_test::client client("127.0.0.1", bridge_port);
            client.send_text(k.lines);
            lines = lines_until(client, k.answers.back().substr(0, 2));
        });
        ASSERT_FALSE(lines.empty()) << host.log();
        EXPECT_EQ(lines.front().substr(0, 11), "p protocol ");
        std::vector<std::string> answers;
        for (auto at = lines.begin() + 1; at != lines.end(); ++at)
            if (at->rfind("* ", 0) != 0)
                answers.push_back(*at);
        EXPECT_EQ(answers, k.answers) << host.log();
    }
    EXPECT_FALSE(host.log_contains("message handling failed")) << host.log();
}

} // namespace
} // namespace tollary::plugin::pennork_websocket
