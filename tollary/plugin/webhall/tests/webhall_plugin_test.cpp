// webhall.qpx in a real engine: its settings, the ports it takes, the URL
// tree read from the document, and real clients (the raw peer, curl) on
// 127.0.0.1 and [::1] while the test drives the engine's loop.

#include "sequencer/testing/plugin_test_host.hpp"

#include "../../../../libraries/webhall_core/tests/http_peer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using tollary::schedule::testing::plugin_test_host;
using namespace webhall_test;

// Limits how long while_serving() drives the engine for a client that does not finish.
constexpr auto failsafe = std::chrono::seconds(30);

// Mounts two resources: the root, which answers according to the Accept header, and "coffee",
// which the tests recognize by its status 418.
std::string const tree = "<config><webhall><root id=\"\"/><coffee id=\"coffee\"/></webhall></config>";

// `settings` is pasted as raw XML into the handler element. The level decides what a test can find
// in the log: the tests that look for start-up messages use 30, the one that looks for traced
// requests uses 60.
std::string document(std::string const& settings, std::string const& log_level = "45") {
    return "<entry><scheduler><log_level>" + log_level + "</log_level><handler name=\"webhall\" type=\"webhall\">" +
           settings + "</handler></scheduler>" + tree + "</entry>";
}

// Runs `f` on a thread while the engine (and with it the server) runs.
template <class F>
auto while_serving(plugin_test_host& host, F f) {
    // The client blocks until it has its answer, and the server makes progress only while this
    // thread drives the engine. Run on this thread, the client would wait for an answer that could
    // not come.
    auto future = std::async(std::launch::async, std::move(f));
    auto const give_up = std::chrono::steady_clock::now() + failsafe;
    // Waiting for a millisecond both checks for the result and paces the loop, so the engine gets
    // a turn about that often until the client is done.
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up)
        host.settle();
    // Returns the result of `f` or rethrows its exception. It also waits if the time ran out, so
    // the client has to end on its own; in return, `f` may hold references to the caller's
    // variables.
    return future.get();
}

// Valid only after host.start(): until then the document has no opened port and the conversion
// would throw.
std::uint16_t opened_port(plugin_test_host& host) {
    return static_cast<std::uint16_t>(std::stoi(host.text("/scheduler/webhall/opened_port")));
}

// Gives only the output. The exit status is dropped, so a failed curl shows up as text that a test
// does not find.
std::string shell(std::string const& command) { return kerrow::testing::run_command(command).output; }

// The document sets nothing but the port, so the other values found afterwards were written by the
// plug-in.
TEST(webhall_plugin, default_settings_are_written) {
    plugin_test_host host("<entry><scheduler><handler name=\"webhall\" type=\"webhall\"><port>0</port>"
                          "</handler></scheduler></entry>",
                          {"webhall"});
    host.start();
    EXPECT_EQ(host.text("/scheduler/webhall/lookup_tree_ref"), "/config/webhall");
    EXPECT_EQ(host.text("/scheduler/webhall/maximum_inline_content"), "0");
    // The URL tree was not in the document either, so the plug-in creates the element that its
    // default reference points to.
    EXPECT_TRUE(host.exists("/config/webhall"));
    // Not every setting gets a default written: these two stay absent when they are not given.
    EXPECT_FALSE(host.exists("/scheduler/webhall/base_uri"));
    EXPECT_FALSE(host.exists("/scheduler/webhall/socket_timeout_seconds"));
    // The port that was really opened, not the configured 0.
    EXPECT_GT(opened_port(host), 0);
}

// A bad value does not keep the plug-in from starting; it is reported and replaced by the default.
TEST(webhall_plugin, bad_settings_fall_back_with_their_messages) {
    // `log` is a part of the expected message, so text that follows it, such as the rest of the
    // default address, is left open.
    struct row {
        char const* settings;
        char const* log;
    };
    // An https address is refused as base URI. For the timeout both 0 and a value that is no
    // number lead to the default of 30.
    row const rows[] = {
        {"<port>0</port><base_uri>https://x/</base_uri>", "Invalid base-uri specified, defaulting to: http://"},
        {"<port>0</port><socket_timeout_seconds>0</socket_timeout_seconds>",
         "Using default timeout 30 due to invalid value: negative timeout value"},
        {"<port>0</port><socket_timeout_seconds>x</socket_timeout_seconds>",
         "Using default timeout 30 due to invalid value"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.settings);
        // Each row needs a new engine, since the messages are expected right after start and an
        // older log could already contain them.
        plugin_test_host host(document(r.settings, "30"), {"webhall"});
        host.start();
        EXPECT_TRUE(host.log_contains(r.log)) << host.log();
    }
    plugin_test_host host(document("<port>0</port><maximum_inline_content>-1</maximum_inline_content>"), {"webhall"});
    host.start();
    // This setting is reported in the handler's status attribute, not looked for in the log like
    // the rows above.
    EXPECT_NE(host.attribute("/scheduler/webhall", "status").find("Found invalid maximum_inline_content handler "
                                                                  "setting (-1). Fallback to 0."),
              std::string::npos)
        << host.xml("/scheduler");
}

// Asks for different resources over IPv4 and IPv6, then for the root once more with another Accept
// header.
TEST(webhall_plugin, serves_the_tree_on_both_families) {
    plugin_test_host host(document("<port>0</port>"), {"webhall"});
    host.start();
    std::uint16_t const port = opened_port(host);
    // "Connection: close" makes the server end the connection after the answer, so that the raw
    // client knows it has everything.
    auto const v4 = while_serving(host, [&] {
        return run_http_raw(port, "GET / HTTP/1.1\r\nHost: h\r\nAccept: application/atomsvc+xml\r\n"
                                  "Connection: close\r\n\r\n");
    });
    // Comparing the whole list also checks that exactly one answer came.
    EXPECT_EQ(statuses(v4.received), std::vector<int>{200}) << v4.received;
    EXPECT_NE(v4.received.find("Content-Type: application/atomsvc+xml"), std::string::npos);
    EXPECT_NE(v4.received.find("<collection href=\"http://h/profiles\">"), std::string::npos) << v4.received;
    // The same port number is used for IPv6, so both families share it although the system chose
    // it.
    auto const v6 = while_serving(host, [&] {
        return run_http_raw(port, "GET /coffee HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "--host ::1");
    });
    EXPECT_EQ(statuses(v6.received), std::vector<int>{418}) << v6.received;
    // The same URL as the first request; only the Accept header asks for the page in place of the
    // service document.
    auto const page = while_serving(host, [&] {
        return run_http_raw(port, "GET / HTTP/1.1\r\nHost: h\r\nAccept: text/html\r\nConnection: close\r\n\r\n");
    });
    // The test binary's folder has no www/ (the program's bin/ has; the
    // end-to-end test reads the page there): the whole page fails.
    EXPECT_EQ(statuses(page.received), std::vector<int>{500}) << page.received;
    EXPECT_NE(page.received.find("Could not find www data directory: "), std::string::npos) << page.received;
}

// Runs a real client over the parts of HTTP that the raw requests leave out: version 1.0, HEAD and
// the 100-continue handshake.
TEST(webhall_plugin, curl_variants) {
    plugin_test_host host(document("<port>0</port>"), {"webhall"});
    host.start();
    std::string const url = "http://127.0.0.1:" + std::to_string(opened_port(host));
    auto const http10 = while_serving(host, [&] { return shell("curl -s -i --http1.0 " + url + "/coffee"); });
    // The status line answers with the client's version, not with 1.1.
    EXPECT_NE(http10.find("HTTP/1.0 418"), std::string::npos) << http10;
    EXPECT_NE(http10.find("Short and stout"), std::string::npos);
    auto const head = while_serving(host, [&] { return shell("curl -s -I " + url + "/"); });
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
    EXPECT_NE(head.find("Server: Tollary/22764"), std::string::npos);
    // curl asks for permission before it sends the body, and -i prints the interim answer too, so
    // both the 100 and the final answer are in the output.
    auto const expect = while_serving(host, [&] {
        return shell("curl -s -i -H 'Expect: 100-continue' --data-binary hello " + url + "/coffee");
    });
    EXPECT_NE(expect.find("HTTP/1.1 100 Continue"), std::string::npos) << expect;
    // The body that was sent comes back in the answer, which shows that it was read after the
    // interim 100.
    EXPECT_NE(expect.find("hello"), std::string::npos);
}

// Losing one address family must not stop the other.
TEST(webhall_plugin, ipv6_serves_when_the_ipv4_port_is_taken) {
    asio::io_context io;
    // Binding to port 0 finds a free IPv4 port and keeps it. The acceptor stays open to the end of
    // the test, so the plug-in cannot get that port over IPv4.
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::any(), 0));
    std::uint16_t const port = taken.local_endpoint().port();
    plugin_test_host host(document("<port>" + std::to_string(port) + "</port>", "30"), {"webhall"});
    host.start();
    EXPECT_TRUE(host.log_contains("Cannot start http server over IPv4 on port " + std::to_string(port)));
    // Only the family that failed is reported.
    EXPECT_FALSE(host.log_contains("Cannot start http server over IPv6"));
    auto const v6 = while_serving(host, [&] {
        return run_http_raw(port, "GET /coffee HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "--host ::1");
    });
    EXPECT_EQ(statuses(v6.received), std::vector<int>{418}) << v6.received;
}

// Header names stay in the trace and the values of the two credential headers are replaced.
TEST(webhall_plugin, request_trace_redacts_credentials) {
    plugin_test_host host(document("<port>0</port>", "60"), {"webhall"});
    host.start();
    std::uint16_t const port = opened_port(host);
    while_serving(host, [&] {
        return run_http_raw(port, "GET /coffee HTTP/1.1\r\nHost: h\r\nAuthorization: Basic c2VjcmV0\r\n"
                                  "Cookie: session=secret\r\nConnection: close\r\n\r\n");
    });
    // Shows first that the request was traced at all; otherwise the absence of the values below
    // would prove nothing.
    EXPECT_TRUE(host.log_contains("GET /coffee HTTP/1.1")) << host.log();
    EXPECT_TRUE(host.log_contains("Authorization: <redacted>"));
    EXPECT_TRUE(host.log_contains("Cookie: <redacted>"));
    EXPECT_FALSE(host.log_contains("secret"));
    EXPECT_FALSE(host.log_contains("c2VjcmV0"));
}

} // namespace

namespace {

// Serves files from disk, with one directory set up properly apart from its listing flag and one
// that lacks its path.
TEST(webhall_plugin, fs_directory_serves_the_writable_data_folder) {
    plugin_test_host host("<entry><scheduler><log_level>45</log_level><handler name=\"webhall\" type=\"webhall\">"
                          "<port>0</port></handler></scheduler><config><webhall>"
                          "<fs_directory id=\"files\" path=\"$(WRITABLE_DATA_DIRECTORY)\" list_contents=\"yes\"/>"
                          "<fs_directory type=\"fs_directory\" id=\"nopath\"/></webhall></config></entry>",
                          {"webhall"});
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the engine starts.
    std::ofstream(host.data_directory() / "hello.txt") << "hello file";
    host.start();
    // The entry without a path is only reported; the requests below show that the other directory
    // is still served.
    EXPECT_TRUE(host.log_contains("Resource type \"fs_directory\" must have a \"path\" attribute"));
    EXPECT_TRUE(host.log_contains("The current value, \"yes\" is interpreted as false"));
    std::uint16_t const port = opened_port(host);
    auto const result = while_serving(host, [&] {
        // Three requests go out at once on one connection, and only the last one asks to close it.
        // "%2e%2e" decodes to "..", so the third path leads out of the folder.
        return run_http_raw(port, "GET /files/hello.txt HTTP/1.1\r\nHost: h\r\n\r\n"
                                  "GET /files/ HTTP/1.1\r\nHost: h\r\n\r\n"
                                  "GET /files/%2e%2e/hello.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    });
    // The answers come in the order of the requests: the file is found, the listing is refused
    // because "yes" does not switch it on, and the path through the parent folder names nothing.
    EXPECT_EQ(statuses(result.received), (std::vector<int>{200, 404, 404})) << result.received;
    EXPECT_NE(result.received.find("hello file"), std::string::npos);
}

} // namespace
