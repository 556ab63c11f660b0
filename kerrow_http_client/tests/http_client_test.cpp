/*
 * Drives an HTTP client against real local server processes and checks what its receivers get: a
 * response, a libcurl error, a cancellation or nothing. A test starts requests, runs the shared
 * io_context until the recorders report an outcome, and then reads their fields. What happened on
 * the server's side is taken from the lines the server prints and from its stats page, so order,
 * overlap and requests that must not be sent are checked from there too. Parameterised suites run
 * one test body over a table of cases.
 */
#include "kerrow/protocols/http/client.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <optional>

#include "kerrow/curl_core.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/http_error.hpp"
#include "local_servers.hpp"

namespace {

namespace http = kerrow::protocols::http;
using kerrow::net::uri;
using test_support::run_until;

// Records every receiver call.
struct recorder : http::http_receiver_interface {
    // Set by on_response alone, so it stays empty after an error or a cancellation. Tests tell the
    // outcomes apart by this.
    std::optional<http::response> response;
    std::string error;
    std::string cancelled;
    // Counts all three kinds of call together, so that a second call for one request, or a call
    // where none may come, shows up.
    int calls = 0;
    // Runs last in the callbacks, after the fields are set. It may therefore read them, or destroy
    // the client from inside the call.
    std::function<void()> then;

    void on_response(http::response const& r) override {
        ++calls;
        response = r;
        if (then) then();
    }
    void on_error(std::string const& text) override {
        ++calls;
        error = text;
        if (then) then();
    }
    void on_cancelled(std::string const& text) override {
        ++calls;
        cancelled = text;
        if (then) then();
    }
    // True for whichever outcome came first; a test that needs a response must still check for
    // one.
    bool done() const { return calls > 0; }
};

// The order of the members matters. They are built from top to bottom and destroyed in reverse, so
// io, the logger and its context outlive the core and the client that use them.
struct client_fixture : testing::Test {
    boost::asio::io_context io;
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    // Level 50 keeps the curl trace out, whose lines carry level 95; the trace tests raise the
    // level to 100.
    std::shared_ptr<kerrow::line_logger> root = [this] {
        auto l = std::make_shared<kerrow::line_logger>("", 50);
        l->set_log_target(log);
        return l;
    }();
    // Request slots take their "http_curl" logger from the context.
    kerrow::scoped_logger_context context{root};
    // Kept apart from the client, so that tests can put further clients on the same core after the
    // first one is gone.
    std::shared_ptr<kerrow::curl_core> core = std::make_shared<kerrow::curl_core>(root->create_sublogger("curl"), io);
    // An optional, so that a test can destroy the client at a chosen moment while the rest of the
    // fixture lives on.
    std::optional<http::client> client{std::in_place, core};
    test_support::http_fixture server;

    // Only starts the request; the caller must run io before looking at the recorder. Once client
    // has been reset, via must be given, because the default dereferences the optional.
    std::shared_ptr<recorder> get(std::string const& path, http::client* via = nullptr) {
        auto r = std::make_shared<recorder>();
        (via ? *via : *client).request(http::request::GET(uri::parse(server.url(path))), r);
        return r;
    }
    bool all_done(std::vector<std::shared_ptr<recorder>> const& rs) {
        for (auto const& r : rs)
            if (!r->done()) return false;
        return true;
    }
    // Runs io until the answer is there. It goes through client, so that must still exist, and its
    // limits apply. Without a response the error text is returned, which then shows up in the
    // caller's failed comparison.
    std::string server_stat(std::string const& path) {
        auto r = get(path);
        EXPECT_TRUE(run_until(io, [&] { return r->done(); }));
        return r->response ? r->response->body : r->error;
    }
};

// --- outcomes -----------------------------------------------------------------

struct outcome_case {
    // Also becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    char const* name;
    std::function<std::string(client_fixture&)> url; // empty: the TLS server
    char const* status; // the response expected, or null
    CURLcode error;     // else libcurl's error
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(outcome_case const& c, std::ostream* out) { *out << c.name; }

class outcomes : public client_fixture, public testing::WithParamInterface<outcome_case> {};

TEST_P(outcomes, arrive_as_response_or_libcurl_error) {
    auto const& c = GetParam();
    // Started only for the case whose url is built from nullptr and so is an empty function; the
    // other cases save the cost of making a certificate.
    std::optional<test_support::tls_fixture> tls;
    if (!c.url) tls.emplace();
    auto r = std::make_shared<recorder>();
    // The table holds functions and not finished addresses because the server's port is known only
    // once the fixture of the running test exists.
    client->request(http::request::GET(uri::parse(c.url ? c.url(*this) : tls->url("/"))), r);
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    EXPECT_EQ(r->calls, 1);
    if (c.status) {
        ASSERT_TRUE(r->response) << r->error;
        EXPECT_EQ(r->response->status_code, c.status);
    } else {
        EXPECT_FALSE(r->response);
        EXPECT_EQ(r->error, curl_easy_strerror(c.error));
    }
}

// A 404 or 503 is a response like any other, not an error. The two redirect cases fix the limit
// from both sides: five hops still end in a 200, a sixth ends in an error.
INSTANTIATE_TEST_SUITE_P(
    cases, outcomes,
    testing::Values(
        outcome_case{"not_found", [](client_fixture& f) { return f.server.url("/status/404"); }, "404",
                     CURLE_OK},
        outcome_case{"server_error", [](client_fixture& f) { return f.server.url("/status/503"); }, "503",
                     CURLE_OK},
        outcome_case{"five_redirects", [](client_fixture& f) { return f.server.url("/redirect/5"); }, "200",
                     CURLE_OK},
        outcome_case{"sixth_redirect", [](client_fixture& f) { return f.server.url("/redirect/6"); }, nullptr,
                     CURLE_TOO_MANY_REDIRECTS},
        outcome_case{"refused_port",
                     [](client_fixture&) {
                         return "http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/";
                     },
                     nullptr, CURLE_COULDNT_CONNECT},
        outcome_case{"self_signed_tls", nullptr, nullptr, CURLE_PEER_FAILED_VERIFICATION},
        outcome_case{"no_other_protocol", [](client_fixture&) { return std::string("file:///etc/passwd"); },
                     nullptr, CURLE_UNSUPPORTED_PROTOCOL}),
    [](auto const& info) { return std::string(info.param.name); });

// The table above compares with curl_easy_strerror; this test pins the literal words, so a libcurl
// with another wording fails here alone.
TEST_F(client_fixture, the_sixth_redirect_text_is_libcurls) {
    auto r = get("/redirect/6");
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    EXPECT_EQ(r->error, "Number of redirects hit maximum amount");
}

TEST_F(client_fixture, a_redirect_chain_shows_only_the_final_response) {
    auto r = get("/redirect/3");
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    ASSERT_TRUE(r->response);
    EXPECT_EQ(r->response->version, "HTTP/1.1");
    EXPECT_EQ(r->response->status_code, "200");
    EXPECT_EQ(r->response->reason, "OK");
    EXPECT_EQ(r->response->body, "arrived");
    EXPECT_EQ(r->response->headers["X-Final"], "yes");
    // Only the three redirects on the way carry a Location. Finding one here would mean that
    // fields of an earlier hop were mixed into the final response.
    EXPECT_EQ(r->response->headers.find("Location"), r->response->headers.end());
}

TEST_F(client_fixture, without_following_the_redirect_itself_arrives) {
    // With following off, the 302 is the outcome itself, with its own fields and body, and not an
    // error.
    client->follow_redirect(false);
    auto r = get("/redirect/1");
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    ASSERT_TRUE(r->response);
    EXPECT_EQ(r->response->status_code, "302");
    EXPECT_EQ(r->response->headers["location"], "/redirect/0");
    EXPECT_EQ(r->response->body, "moved");
}

TEST_F(client_fixture, trailers_keep_the_body_and_are_not_fields) {
    auto r = get("/trailers");
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    ASSERT_TRUE(r->response) << r->error;
    EXPECT_EQ(r->response->body, "hello world");
    // The server sends this field after the chunked body, so it must neither appear among the
    // header fields nor disturb the body.
    EXPECT_EQ(r->response->headers.find("X-Checksum"), r->response->headers.end());
}

// --- methods and bodies ---------------------------------------------------------

struct method_case {
    char const* method;
    std::string body;
    // What the server must report in X-Method. The case "head" expects lower case back, so the
    // method has to go out exactly as given.
    char const* sent_method;
    std::string echoed;
};

// Prints the size only, since the bodies hold binary bytes and one of them is a mebibyte long.
void PrintTo(method_case const& c, std::ostream* out) { *out << c.method << " with " << c.body.size() << " bytes"; }

class methods : public client_fixture, public testing::WithParamInterface<method_case> {};

TEST_P(methods, go_out_with_their_body_whole) {
    auto const& c = GetParam();
    auto r = std::make_shared<recorder>();
    client->request(http::request(c.method, uri::parse(server.url("/echo")), {{"X-Test", "seen"}}, c.body), r);
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    ASSERT_TRUE(r->response) << r->error;
    EXPECT_EQ(r->response->headers["X-Method"], c.sent_method);
    EXPECT_EQ(r->response->headers["X-Got-Test"], "seen");
    EXPECT_EQ(r->response->body, c.echoed);
}

// The explicit length keeps the NUL bytes, at which a plain literal would be cut off after "a".
// Eleven bytes are written out and the twelfth is the literal's own terminator, so the body also
// ends in NUL.
std::string const nul_body("a\0b\0\0\xff\r\nend", 12);
// One mebibyte, in which byte i is i * 7 modulo 256: i = 37 gives 259, stored as 3. As 7 is odd,
// all 256 byte values occur before the pattern repeats.
std::string const large_body = [] {
    std::string s;
    for (int i = 0; i < 1 << 20; ++i) s += static_cast<char>(i * 7);
    return s;
}();

INSTANTIATE_TEST_SUITE_P(cases, methods,
                         testing::Values(method_case{"POST", nul_body, "POST", nul_body},
                                         method_case{"PUT", large_body, "PUT", large_body},
                                         method_case{"POST", "", "POST", ""}, method_case{"GET", "", "GET", ""},
                                         method_case{"HEAD", "", "HEAD", ""},
                                         method_case{"head", "", "head", ""}),
                         [](auto const& info) {
                             // The size keeps the two POST cases apart, as POST_12 and POST_0;
                             // test names in a suite must be unique.
                             return std::string(info.param.method) + "_" + std::to_string(info.param.body.size());
                         });

TEST_F(client_fixture, reused_handles_carry_nothing_of_the_request_before) {
    std::vector<std::shared_ptr<recorder>> rs;
    // The order is the point: the GET at index 1 follows a POST with a body, and the one at index
    // 3 follows a HEAD. Each request ends before the next begins, so its handle is free to be used
    // again.
    for (auto const& [method, body] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "first body"}, {"GET", ""}, {"HEAD", ""}, {"GET", ""}}) {
        auto r = std::make_shared<recorder>();
        client->request(http::request(method, uri::parse(server.url("/echo")), {}, body), r);
        ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
        rs.push_back(r);
    }
    ASSERT_TRUE(rs[1]->response && rs[3]->response);
    EXPECT_EQ(rs[1]->response->headers["X-Method"], "GET");
    EXPECT_EQ(rs[1]->response->body, "");
    EXPECT_EQ(rs[3]->response->headers["X-Method"], "GET");
    EXPECT_EQ(rs[3]->response->headers["X-Got-Test"], "");
}

TEST_F(client_fixture, a_request_limit_ends_that_request_alone_and_leaves_no_trace_on_the_handle) {
    auto limited = std::make_shared<recorder>();
    http::request held = http::request::GET(uri::parse(server.url("/hold?limited")));
    // The server holds this reply back until /release is asked for, so nothing but the limit can
    // end the request.
    held.timeout = kerrow::timedelta::milliseconds(300);
    client->request(held, limited);
    ASSERT_TRUE(run_until(io, [&] { return limited->done(); }));
    EXPECT_FALSE(limited->response);
    EXPECT_EQ(limited->error, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));

    // With a client limit too, the shorter one holds.
    client->set_timeout(kerrow::timedelta::milliseconds(300));
    auto shorter = std::make_shared<recorder>();
    http::request long_limit = http::request::GET(uri::parse(server.url("/hold?shorter")));
    long_limit.timeout = kerrow::timedelta::seconds(60);
    client->request(long_limit, shorter);
    ASSERT_TRUE(run_until(io, [&] { return shorter->done(); }));
    EXPECT_EQ(shorter->error, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    // Takes the client's limit off again. Left at 300 ms it would also end the /slow request
    // below, which needs 1000 ms.
    client->set_timeout(kerrow::timedelta::zero());

    // A pooled handle of a quick limited request limits nothing later.
    auto quick = std::make_shared<recorder>();
    http::request fast = http::request::GET(uri::parse(server.url("/status/200")));
    fast.timeout = kerrow::timedelta::milliseconds(300);
    client->request(fast, quick);
    ASSERT_TRUE(run_until(io, [&] { return quick->done(); }));
    ASSERT_TRUE(quick->response) << quick->error;
    // Takes longer than the 300 ms of the request before it, so a limit left behind on the handle
    // would turn this response into a timeout.
    auto slow = get("/slow?ms=1000");
    ASSERT_TRUE(run_until(io, [&] { return slow->done(); }));
    ASSERT_TRUE(slow->response) << slow->error;
    EXPECT_EQ(slow->response->body, "slow");
    server_stat("/release");
}

// --- hostile servers --------------------------------------------------------------

struct endless_case {
    char const* mode;
    char const* error; // what the receiver gets
};

void PrintTo(endless_case const& c, std::ostream* out) { *out << c.mode; }

class endless_replies : public client_fixture, public testing::WithParamInterface<endless_case> {};

// A reply that never ends would otherwise be kept whole in memory until
// the process runs out of it.
TEST_P(endless_replies, end_their_transfer_with_an_error_and_the_client_goes_on) {
    auto const& c = GetParam();
    auto r = get(std::string("/endless?mode=") + c.mode);
    // The long wait leaves room for a reply that must first grow up to the client's limit before
    // the transfer is ended.
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }, std::chrono::seconds(120)));
    EXPECT_EQ(r->calls, 1);
    EXPECT_FALSE(r->response);
    EXPECT_EQ(r->error, c.error);
    // Only the client's own two texts are expected in the log; the case that ends with libcurl's
    // error is not looked up there.
    if (std::string(c.error) == http::response_too_large_text ||
        std::string(c.error) == http::response_header_too_large_text)
        EXPECT_NE(log->text().find(c.error), std::string::npos) << log->text();
    // The same client must still be usable after the aborted transfer.
    auto after = get("/status/200");
    ASSERT_TRUE(run_until(io, [&] { return after->done(); }));
    ASSERT_TRUE(after->response) << after->error;
    EXPECT_EQ(after->response->body, "status 200");
}

INSTANTIATE_TEST_SUITE_P(cases, endless_replies,
                         testing::Values(endless_case{"chunked", http::response_too_large_text},
                                         endless_case{"close", http::response_too_large_text},
                                         endless_case{"length", http::response_too_large_text},
                                         // libcurl's own bound on the header block comes first.
                                         endless_case{"headers", curl_easy_strerror(CURLE_RECV_ERROR)},
                                         // libcurl says "Out of memory" for one endless line.
                                         endless_case{"line", http::response_header_too_large_text}),
                         [](auto const& info) { return std::string(info.param.mode); });

// --- refused requests -----------------------------------------------------------

TEST_F(client_fixture, line_breaks_in_header_fields_or_methods_are_refused_and_never_sent) {
    struct bad {
        char const* method;
        std::string name;
        std::string value;
    };
    // In turn: a line break in a value, one in a name, a NUL in a value, a line break in the
    // method, and an empty method. The length given for "a\0b" keeps its NUL.
    for (auto const& b : {bad{"GET", "X-Test", "a\r\nX-Injected: 1"}, bad{"GET", "X-Te\nst", "v"},
                          bad{"GET", "X-Test", std::string("a\0b", 3)}, bad{"GET /x HTTP/1.1\r\n", "X-Test", "v"},
                          bad{"", "X-Test", "v"}}) {
        auto r = std::make_shared<recorder>();
        http::request req(b.method, uri::parse(server.url("/echo?refused")), {{b.name, b.value}});
        // The refusal is an exception out of request() itself, so the receiver hears nothing and
        // the caller has to handle it.
        EXPECT_THROW(client->request(req, r), kerrow::http::http_error) << b.method << " " << b.name;
        EXPECT_EQ(r->calls, 0);
    }
    // A full round trip after the refusals gives anything sent by mistake time to reach the server
    // before its lines are searched.
    EXPECT_EQ(server_stat("/status/200"), "status 200");
    EXPECT_FALSE(server.entered("refused"));
}

// --- limits and the queue -------------------------------------------------------

TEST_F(client_fixture, per_host_limit_one_serialises_requests_even_through_a_copy) {
    // A copy shares its state with the original: the limit is set on the copy, while the requests
    // go through client.
    http::client copy = *client;
    copy.active_connections_per_host_limit(1);
    std::vector<std::shared_ptr<recorder>> rs;
    for (int i = 0; i < 3; ++i) rs.push_back(get("/slow?ms=50"));
    ASSERT_TRUE(run_until(io, [&] { return all_done(rs); }));
    for (auto const& r : rs) ASSERT_TRUE(r->response) << r->error;
    // The server's own highest number of simultaneous requests. Without the limit the three 50 ms
    // replies would overlap and raise it.
    EXPECT_EQ(server_stat("/stats"), "max=1");
}

TEST_F(client_fixture, per_host_limit_leaves_other_hosts_free) {
    client->active_connections_per_host_limit(1);
    // "localhost" is another host text than "127.0.0.1": both meet at the
    // barrier only if they run at the same time.
    auto a = get("/barrier?n=2&key=hosts");
    auto b = std::make_shared<recorder>();
    client->request(http::request::GET(uri("http", "localhost", "/barrier?n=2&key=hosts", server.port())), b);
    ASSERT_TRUE(run_until(io, [&] { return a->done() && b->done(); }));
    ASSERT_TRUE(a->response && b->response);
    EXPECT_EQ(a->response->body, "met");
    EXPECT_EQ(b->response->body, "met");
}

TEST_F(client_fixture, without_limits_requests_run_together) {
    std::vector<std::shared_ptr<recorder>> rs;
    // The barrier answers "met" only when four requests are inside at once, so any hidden default
    // limit below four would fail this test.
    for (int i = 0; i < 4; ++i) rs.push_back(get("/barrier?n=4&key=free"));
    ASSERT_TRUE(run_until(io, [&] { return all_done(rs); }));
    for (auto const& r : rs) {
        ASSERT_TRUE(r->response);
        EXPECT_EQ(r->response->body, "met");
    }
}

TEST_F(client_fixture, the_queue_runs_oldest_first) {
    // With one place in all, requests run strictly one after another, so the order in which they
    // finish is the order in which they were started.
    client->active_connections_limit(1);
    std::vector<std::string> order;
    std::vector<std::shared_ptr<recorder>> rs;
    for (std::string name : {"A", "B", "C", "D", "E"}) {
        auto r = get("/slow?ms=10&name=" + name);
        // Setting the hook after the request was made is in time, because io does not run before
        // run_until below. The name is captured by value, as the loop variable is gone by then.
        r->then = [&order, name] { order.push_back(name); };
        rs.push_back(r);
    }
    ASSERT_TRUE(run_until(io, [&] { return all_done(rs); }));
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    std::vector<std::string> arrivals;
    // The 5 is the length of "name=", and name is the last parameter, so a line ending in "name=C"
    // gives "C".
    for (auto const& line : server.entered_lines())
        if (line.find("name=") != std::string::npos) arrivals.push_back(line.substr(line.find("name=") + 5));
    EXPECT_EQ(arrivals, order);
}

TEST_F(client_fixture, a_host_below_its_limit_passes_an_older_request_of_a_full_host) {
    client->active_connections_per_host_limit(1);
    auto held = get("/hold?mixed");
    auto older = get("/status/200?older");
    auto other_host = std::make_shared<recorder>();
    client->request(http::request::GET(uri("http", "localhost", "/status/200?other", server.port())), other_host);
    ASSERT_TRUE(run_until(io, [&] { return other_host->done(); }));
    EXPECT_TRUE(other_host->response);
    EXPECT_FALSE(older->done());
    EXPECT_FALSE(server.entered("older"));

    // The release needs a client of its own. Through client it would queue for the very place that
    // the held request occupies, and neither would ever end.
    http::client releaser(core);
    auto release = get("/release", &releaser);
    ASSERT_TRUE(run_until(io, [&] { return held->done() && older->done() && release->done(); }));
    EXPECT_TRUE(older->response);
}

TEST_F(client_fixture, several_event_loop_threads_share_one_client) {
    // Shared by all requests and called from four threads, hence the atomic counters and the mutex
    // around the string.
    struct counter : http::http_receiver_interface {
        std::atomic<int> ok{0}, failed{0}, cancelled{0};
        std::mutex m;
        std::string errors;
        void on_response(http::response const& r) override {
            if (r.status_code == "200") {
                ++ok;
                return;
            }
            // Counted before the text is added, so the total can be complete a moment before
            // errors is. The test reads errors only after joining the threads.
            ++failed;
            std::lock_guard l(m);
            errors += "status " + r.status_code + ";";
        }
        void on_error(std::string const& e) override {
            ++failed;
            std::lock_guard l(m);
            errors += e + ";";
        }
        void on_cancelled(std::string const&) override { ++cancelled; }
        int total() const { return ok + failed + cancelled; }
    };
    client->active_connections_per_host_limit(3);
    auto r = std::make_shared<counter>();
    // Without the guard, run() would return in the threads as soon as they found no work, possibly
    // before the first request is made.
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    constexpr int total = 60;
    std::vector<kerrow::disposable_ptr> handles;
    for (int i = 0; i < total; ++i) {
        handles.push_back(client->request(http::request::GET(uri::parse(server.url("/slow?ms=5"))), r));
        // Picks a handle from halfway back: i = 14 disposes handle 7, and i = 0 the one just made.
        // These calls race with the loop threads on purpose, and whatever the state, each request
        // must still count exactly once.
        if (i % 7 == 0) handles[i / 2]->dispose(); // running, waiting or already answered
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits with a deadline, so that a lost callback shows as a wrong total and not as a test that
    // hangs.
    while (r->total() < total && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    EXPECT_EQ(r->total(), total);
    EXPECT_EQ(r->failed, 0) << r->errors;
    // After stop(), run() returns at once until the context is restarted, and server_stat below
    // needs it to run.
    io.restart();
    auto stats = server_stat("/stats");
    ASSERT_EQ(stats.rfind("max=", 0), 0u);
    // An upper bound only, as how many requests really overlap depends on timing. "max=3" gives 3
    // after its first four characters.
    EXPECT_LE(std::stoi(stats.substr(4)), 3);
}

// --- cancellation ---------------------------------------------------------------

TEST_F(client_fixture, dispose_cancels_waiting_and_running_requests) {
    // With one place per host, running takes it, and waiting and next queue behind it in that
    // order.
    client->active_connections_per_host_limit(1);
    auto running = std::make_shared<recorder>();
    auto waiting = std::make_shared<recorder>();
    auto next = std::make_shared<recorder>();
    auto d_running = client->request(http::request::GET(uri::parse(server.url("/hold?cancel"))), running);
    auto d_waiting = client->request(http::request::GET(uri::parse(server.url("/status/200?waiting"))), waiting);
    client->request(http::request::GET(uri::parse(server.url("/status/201?next"))), next);
    // Makes sure that the first request has reached the server, so its dispose below meets a
    // transfer under way.
    ASSERT_TRUE(run_until(io, [&] { return server.entered("/hold?cancel"); }));

    // The waiting request must go first. If running were disposed before it, the freed place could
    // pass to waiting, which would then no longer be cancelled as a queued request.
    d_waiting->dispose();
    // Checked without running io in between: dispose() calls the receiver before it returns.
    EXPECT_EQ(waiting->cancelled, "Queued HTTP request cancelled by dispose().");
    d_running->dispose();
    EXPECT_EQ(running->cancelled, "Initiated HTTP request cancelled by dispose().");
    EXPECT_TRUE(log->contains("Cancelling http request."));

    // The oldest waiting request that fits takes the freed place.
    ASSERT_TRUE(run_until(io, [&] { return next->done(); }));
    ASSERT_TRUE(next->response);
    EXPECT_EQ(next->response->status_code, "201");
    EXPECT_EQ(running->calls, 1);
    EXPECT_EQ(waiting->calls, 1);
    EXPECT_FALSE(server.entered("waiting"));
    server_stat("/release");
}

TEST_F(client_fixture, dispose_after_the_response_does_nothing) {
    auto r = std::make_shared<recorder>();
    auto d = client->request(http::request::GET(uri::parse(server.url("/status/200"))), r);
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    // Emptied so that the check below sees only what the two dispose() calls write.
    log->clear();
    d->dispose();
    d->dispose();
    EXPECT_EQ(r->calls, 1);
    EXPECT_FALSE(log->contains("Cancelling http request."));
}

// --- lifetime -------------------------------------------------------------------

TEST_F(client_fixture, a_client_released_mid_transfer_never_calls_back) {
    auto r = get("/hold?released");
    ASSERT_TRUE(run_until(io, [&] { return server.entered("/hold?released"); }));
    client.reset();
    // Another client on the same core releases the hold, so the first
    // transfer ends while the core still runs.
    http::client other(core);
    auto release = get("/release", &other);
    ASSERT_TRUE(run_until(io, [&] { return release->done(); }));
    // run_until may leave the context stopped, and run() would then return at once without
    // finishing the held transfer.
    io.restart();
    io.run(); // until the held transfer has ended too
    // Releasing the client is silent: not even on_cancelled is called, unlike with dispose().
    EXPECT_EQ(r->calls, 0);
}

struct release_case {
    // A path with a leading slash is taken on the fixture's server; anything else is used as a
    // complete address.
    char const* path;
    bool response;
};

void PrintTo(release_case const& c, std::ostream* out) { *out << c.path; }

class release_inside : public client_fixture, public testing::WithParamInterface<release_case> {};

TEST_P(release_inside, a_receiver_may_release_the_last_client) {
    auto r = std::make_shared<recorder>();
    client->request(http::request::GET(uri::parse(GetParam().path[0] == '/' ? server.url(GetParam().path)
                                                                              : std::string(GetParam().path))),
                    r);
    // Destroys the client while its own callback is still on the stack, so the code that called
    // the receiver must not rely on the client afterwards.
    r->then = [this] { client.reset(); };
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    EXPECT_FALSE(client);
    EXPECT_EQ(static_cast<bool>(r->response), GetParam().response);
    // The core serves new clients afterwards.
    http::client other(core);
    EXPECT_EQ(r->calls, 1);
    auto again = get("/status/200", &other);
    ASSERT_TRUE(run_until(io, [&] { return again->done(); }));
    EXPECT_TRUE(again->response);
}

INSTANTIATE_TEST_SUITE_P(cases, release_inside,
                         testing::Values(release_case{"/status/200", true},
                                         release_case{"http://127.0.0.1:1/", false}),
                         [](auto const& info) { return std::string(info.param.response ? "response" : "error"); });

TEST_F(client_fixture, receiver_exceptions_are_logged_and_the_client_goes_on) {
    struct thrower : recorder {
        void on_response(http::response const&) override {
            // Counted before the throw, since done() would otherwise stay false and run_until
            // would wait in vain.
            ++calls;
            throw std::runtime_error("receiver broke");
        }
    };
    auto bad = std::make_shared<thrower>();
    client->request(http::request::GET(uri::parse(server.url("/status/200"))), bad);
    ASSERT_TRUE(run_until(io, [&] { return bad->done(); }));
    EXPECT_TRUE(log->contains("Exception in HTTP receiver: receiver broke"));
    auto good = get("/status/200");
    ASSERT_TRUE(run_until(io, [&] { return good->done(); }));
    EXPECT_TRUE(good->response);
}

TEST_F(client_fixture, destroying_core_and_client_mid_transfer_leaks_nothing) {
    std::vector<std::shared_ptr<recorder>> rs;
    for (int i = 0; i < 3; ++i) rs.push_back(get("/hold?leak=" + std::to_string(i)));
    // The requests must have arrived at the server before the teardown; otherwise it would not
    // meet transfers under way.
    ASSERT_TRUE(run_until(io, [&] { return server.entered("leak=2") && server.entered("leak=0"); }));
    client.reset();
    core.reset();
    io.restart();
    // run() returns once no work is left, so a wait that outlived the core would keep the test
    // here.
    io.run();
    for (auto const& r : rs) EXPECT_EQ(r->calls, 0);
}

// --- the debug trace --------------------------------------------------------------

TEST_F(client_fixture, the_trace_never_shows_secrets) {
    // Must come before the request; at the fixture's level of 50 the trace lines of level 95 would
    // not reach the log.
    root->set_accepted_level(100);
    auto r = std::make_shared<recorder>();
    client->request(http::request::GET(uri::parse(server.url("/setcookie")),
                                       {{"Authorization", "Basic c2MsifN6CRXxXVD="},
                                        {"Cookie", "session=topsecret"},
                                        {"Proxy-Authorization", "Basic cHJveHk="},
                                        {"X-Test", "visible"}}),
                    r);
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    ASSERT_TRUE(r->response);
    EXPECT_EQ(r->response->headers["Set-Cookie"], "sid=servercookie"); // the response itself is whole
    auto text = log->text();
    EXPECT_NE(text.find("< GET /setcookie"), std::string::npos);
    EXPECT_NE(text.find("Authorization: <redacted>"), std::string::npos);
    EXPECT_NE(text.find("Cookie: <redacted>"), std::string::npos);
    EXPECT_NE(text.find("X-Test: visible"), std::string::npos);
    EXPECT_NE(text.find("> HTTP/1.1 200"), std::string::npos);
    // The names of these fields stay in the trace while their values do not. The last value comes
    // from the server's Set-Cookie, so the received fields are covered as well as the sent ones.
    for (char const* secret : {"c2MsifN6CRXxXVD=", "topsecret", "cHJveHk=", "servercookie"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    for (auto const& m : log->messages())
        if (m.labels == "http_curl") {
            EXPECT_EQ(m.level, 95);
        }
}

TEST_F(client_fixture, verbose_true_silences_the_trace) {
    // Level 100 would let the trace through, as the test above shows, so its absence here is the
    // work of verbose(true).
    root->set_accepted_level(100);
    client->verbose(true);
    auto r = get("/status/200");
    ASSERT_TRUE(run_until(io, [&] { return r->done(); }));
    for (auto const& m : log->messages()) {
        EXPECT_NE(m.labels, "http_curl") << m.text;
    }
}

} // namespace
