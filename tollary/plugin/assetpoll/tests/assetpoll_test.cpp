// Availability polling: the receivers' classification of answers; the
// poll manager on kerrow's real poller against tests/peers/image_server.py
// (one poll per resource, the switch of an endpoint to a one-byte GET and
// back, the states, the log); the authorizing client; the handler in a
// real engine (settings, status, the document component).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assetpoll/listeners.hpp"
#include "assetpoll/poll_manager.hpp"
#include "assetpoll/poller_http_client.hpp"
#include "assetpoll/receivers.hpp"
#include "cuecard/cuecard.hpp"
#include "cuecard/handler_resources.hpp"
#include "cuecard/prepare_information.hpp"
#include "cuecard/resources.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/base64.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/testing/command.hpp"
#include "kerrow/testing/free_port.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "local_servers.hpp"
#include "rundown_ear/multicasters.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/refgraph/refgraph_service.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::assetpoll_detail {
namespace {

namespace http = kerrow::protocols::http;
using schedule::testing::plugin_test_host;

// Keeps the tasks posted to it; the test runs them.
class recording_serializer : public kerrow::task_serializer {
public:
    void add_task(kerrow::task_function task, std::string const& name) override {
        tasks.emplace_back(name, std::move(task));
    }
    // The delay is discarded, so a delayed task runs at the next run_all() like any other and the
    // tests need no clock.
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta) override {
        add_task(std::move(task), name);
    }
    std::vector<std::string> run_all() {
        std::vector<std::string> names;
        // The queue is emptied before anything runs: a task that posts another appends to the
        // member, not to the vector being iterated, and the new one waits for the next run_all().
        // The clear() gives the moved-from vector a defined state.
        auto taken = std::move(tasks);
        tasks.clear();
        for (auto& [name, task] : taken) {
            names.push_back(name);
            task();
        }
        return names;
    }
    std::vector<std::pair<std::string, kerrow::task_function>> tasks;
};

http::response answer(std::string const& status, std::string const& body = {}) {
    http::response r;
    r.version = "HTTP/1.1";
    r.status_code = status;
    r.body = body;
    return r;
}

struct receivers : ::testing::Test {
    // The receivers get this as a weak handle, so the fixture's pointer decides the serializer's
    // life; resetting it is how a test stands in for an engine that has gone away.
    std::shared_ptr<recording_serializer> serializer = std::make_shared<recording_serializer>();
    std::vector<std::string> calls;
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("assetpoll", 100);

    receivers() { logger->set_log_target(log); }

    // Callbacks append to calls only when the serializer runs them, so calls stays empty until
    // run_all(). The wrapper holds the only lasting reference to the inner receiver, and both go
    // when the returned pointer does.
    std::shared_ptr<log_receiver_wrapper> unknown(bool head) {
        auto inner = std::make_shared<unknown_receiver>(
            serializer, head, [this] { calls.push_back("available"); },
            [this](std::string const& r) { calls.push_back("failed " + r); },
            [this] { calls.push_back("head refused"); });
        return std::make_shared<log_receiver_wrapper>(inner, "unknown", kerrow::net::uri("http://h:81/a.png"), logger);
    }
    std::shared_ptr<log_receiver_wrapper> available() {
        auto inner = std::make_shared<available_receiver>(
            serializer, [this](std::string const& r) { calls.push_back("failed " + r); });
        return std::make_shared<log_receiver_wrapper>(inner, "available", kerrow::net::uri("http://h:81/a.png"),
                                                      logger);
    }
};

// Each row sends one status through a fresh receiver of each state. 404 and 405 are where the
// states differ: an unknown image meets 404 with silence and 405 with a switch request, an
// available one reports both as failures. 301 shows that a redirect is not treated as success.
TEST_F(receivers, answers_are_classified_by_state) {
    struct row {
        char const* status;
        char const* unknown_call;   // "" for none
        char const* available_call; // "" for none
    };
    std::vector<row> const table = {
        {"200", "available", ""},
        {"206", "available", ""},
        {"404", "", "failed Received an unexpected status code: 404"},
        {"405", "head refused", "failed Received an unexpected status code: 405"},
        {"500", "failed Received an unexpected status code: 500", "failed Received an unexpected status code: 500"},
        {"301", "failed Received an unexpected status code: 301", "failed Received an unexpected status code: 301"},
    };
    for (auto const& r : table) {
        SCOPED_TRACE(r.status);
        calls.clear();
        // The receiver is a temporary and is destroyed at the end of this statement, before
        // run_all(). The call still arrives because each posted task owns copies of the callback
        // and the reason.
        unknown(true)->on_response(answer(r.status));
        serializer->run_all();
        EXPECT_EQ(calls, *r.unknown_call ? std::vector<std::string>{r.unknown_call} : std::vector<std::string>{});
        calls.clear();
        available()->on_response(answer(r.status));
        serializer->run_all();
        EXPECT_EQ(calls, *r.available_call ? std::vector<std::string>{r.available_call} : std::vector<std::string>{});
    }
}

// The first 405 clears the receiver's pending flag as it arrives, not when its task runs, so the
// second is classed as a failure although nothing has been run yet. Task names are compared in
// posting order.
TEST_F(receivers, only_the_first_405_to_head_switches) {
    auto r = unknown(true);
    r->on_response(answer("405"));
    r->on_response(answer("405"));
    EXPECT_EQ(serializer->run_all(), (std::vector<std::string>{"got 405 method not allowed from unknown_receiver",
                                                               "operation_failed from unknown_receiver"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"head refused", "failed Received an unexpected status code: 405"}));
    calls.clear();
    // Built with head false, the flag starts cleared, and even the first 405 is a plain failure:
    // the receiver has no further method to ask for.
    unknown(false)->on_response(answer("405")); // a GET poll
    serializer->run_all();
    EXPECT_EQ(calls, std::vector<std::string>{"failed Received an unexpected status code: 405"});
}

// on_cancelled() has the same result as an error with that reason: it is posted under the
// operation_failed name and delivered through the failure callback. The two log lines differ,
// since the cancellation line carries the state but no URI.
TEST_F(receivers, failures_and_cancellations_are_failures_with_their_reason) {
    unknown(true)->on_error("Couldn't connect to server");
    available()->on_cancelled("disposed");
    EXPECT_EQ(serializer->run_all(), (std::vector<std::string>{"operation_failed from unknown_receiver",
                                                               "operation_failed from available_receiver"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"failed Couldn't connect to server", "failed disposed"}));
    EXPECT_TRUE(log->contains("Poll HTTP resource at http://h:81/a.png in unknown state failed. Reason: Couldn't "
                              "connect to server.\n"));
    EXPECT_TRUE(log->contains("Poll HTTP resource in available state cancelled. Reason: disposed.\n"));
}

TEST_F(receivers, the_log_tells_success_size_and_other_answers) {
    // One byte is the expected answer to a one-byte range, and the size check is strictly greater
    // than 1, so no warning appears.
    unknown(false)->on_response(answer("206", "x"));
    EXPECT_TRUE(log->contains("Poll HTTP resource at http://h:81/a.png in unknown state success.\nResponse: status = "
                              "206, body size = 1.\n"));
    EXPECT_FALSE(log->contains("more than 1 byte"));
    available()->on_response(answer("200", "0123456789"));
    EXPECT_TRUE(log->contains("The response body size is more than 1 byte. The server may not support \"Range\" "
                              "header request. This may cause performance issue.\n\t URI: http://h:81/a.png\n\t "
                              "Status code: 200\n\t Body size: 10\n"));
    unknown(true)->on_response(answer("404"));
    EXPECT_TRUE(log->contains("in unknown state got response.\nResponse: status = 404, body size = 0.\n"));
}

// The receiver outlives the serializer here. Its weak handle no longer resolves, so both posts are
// dropped and no callback touches state that went with the engine.
TEST_F(receivers, a_gone_serializer_drops_the_outcome) {
    auto r = unknown(true);
    serializer.reset();
    r->on_response(answer("200"));
    r->on_error("late");
    EXPECT_TRUE(calls.empty());
}

// -- the authorizing client ----------------------------------------------------

class capturing_client : public http::client_interface {
public:
    // Records the request and never answers, so the receiver may be null, and the returned
    // disposable has nothing to cancel.
    kerrow::disposable_ptr request(http::request req, http::http_receiver_ptr) override {
        seen.push_back(std::move(req));
        return std::make_shared<kerrow::generic_disposable>([] {});
    }
    std::vector<http::request> seen;
};

TEST(poller_http_client_test, credentials_go_only_to_authorized_endpoints) {
    auto inner = std::make_shared<capturing_client>();
    std::string const basic = "Basic " + kerrow::b64encode("user:pass word");
    poller_http_client both(inner, "user", "pass word", {"images.local:8080", "cdn"});
    // With an empty password the constructor stores no credentials at all, so listing the endpoint
    // has no effect.
    poller_http_client user_only(inner, "user", "", {"cdn"});
    poller_http_client unlisted(inner, "user", "pass word", {});
    struct row {
        poller_http_client* client;
        char const* uri;
        kerrow::protocols::rfc822_headers headers;
        char const* expected; // Authorization sent, "" for none
    };
    // Endpoints match as a whole, host and port together: a listing with port 8080 covers neither
    // the same host without a port nor another host on 8080. A header already present is kept, so
    // the Bearer row arrives unchanged and is not doubled.
    std::vector<row> const table = {
        {&both, "http://images.local:8080/a.png", {}, basic.c_str()},
        {&both, "http://cdn/b.png", {}, basic.c_str()},
        {&both, "http://images.local/a.png", {}, ""}, // another port, another endpoint
        {&both, "http://elsewhere:8080/a.png", {}, ""},
        {&both, "http://cdn/c.png", {{"Authorization", "Bearer given"}}, "Bearer given"},
        {&user_only, "http://cdn/b.png", {}, ""},
        {&unlisted, "http://cdn/b.png", {}, ""},
    };
    for (auto const& r : table) {
        SCOPED_TRACE(r.uri);
        inner->seen.clear();
        r.client->request(http::request::HEAD(kerrow::net::uri(r.uri), r.headers), nullptr);
        ASSERT_EQ(inner->seen.size(), 1u);
        auto const& h = inner->seen.front().headers;
        EXPECT_EQ(h.count("Authorization"), *r.expected ? 1u : 0u);
        if (*r.expected) {
            EXPECT_EQ(h["Authorization"], r.expected);
        }
        EXPECT_EQ(inner->seen.front().method, "HEAD");
    }
}

// -- the poll manager on the real poller -----------------------------------------

class image_server {
public:
    image_server() : process_({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/image_server.py"}, true) {
        // The peer's first line carries the port it listens on: the text after the first space is
        // converted, so a line of the form WORD 8080 gives 8080. Reading it here means the port is
        // known before any URL is built.
        std::string const line = process_.read_line();
        port_ = std::stoi(line.substr(line.find(' ') + 1));
    }
    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    // Sets how the peer answers a path from now on. The loop reads until the matching CUED line,
    // so the next step of a test starts after the peer has acknowledged the change.
    void cue(std::string const& path, std::string const& answer) {
        process_.write_line("CUE " + path + " " + answer);
        while (process_.read_line() != "CUED " + path) {
        }
    }
    // "METHOD PATH range=... auth=..." of every request so far.
    std::vector<std::string> const& requests() {
        // Takes in the lines the peer has written so far without waiting for more. REQUEST and its
        // space are 8 characters, cut off so that entries start at the method; other lines are
        // skipped. The list only grows, so later counts are never smaller than earlier ones.
        std::string line;
        while (process_.try_read_line(line))
            if (line.rfind("REQUEST ", 0) == 0) requests_.push_back(line.substr(8));
        return requests_;
    }
    // Matches from the start of the entry, so a prefix can stop after the path or go on into
    // range= and auth=. Polls continue while a test waits, which is why many callers compare with
    // a lower bound.
    std::size_t count(std::string const& prefix) {
        std::size_t n = 0;
        for (auto const& r : requests())
            if (r.rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    test_support::child_process process_;
    int port_ = 0;
    std::vector<std::string> requests_;
};

struct poll_manager_test : ::testing::Test {
    // Declared first and so destroyed last: the peer object stays in place while the host, with
    // any poll still in flight, is torn down.
    image_server server;
    std::optional<plugin_test_host> host;
    std::shared_ptr<poll_manager> manager;
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("assetpoll", 100);
    static constexpr double unknown_interval = 0.1, available_interval = 0.5;

    poll_manager_test() {
        logger->set_log_target(log);
        host.emplace(R"(<entry format="2"><scheduler/></entry>)");
        host->start();
        host->run_until_idle();
        poll_configuration const configuration{host->engine().get_io_task_serializer(),
                                               host->engine().get_http_client(),
                                               kerrow::timedelta::from_seconds(unknown_interval),
                                               kerrow::timedelta::from_seconds(available_interval)};
        manager = std::make_shared<poll_manager>(host->engine().get_task_serializer(), configuration, logger);
    }
    ~poll_manager_test() override {
        host->with_document([&](trevo::node) {
            manager.reset();
            return 0;
        });
    }
    std::shared_ptr<cuecard::http_resource> resource(std::string const& path) {
        return std::make_shared<cuecard::http_resource>(server.url(path));
    }
    kerrow::disposable_ptr track(std::shared_ptr<cuecard::http_resource> const& r) {
        return host->with_document([&](trevo::node) { return manager->schedule_polling(r); });
    }
    void untrack(kerrow::disposable_ptr const& d) {
        host->with_document([&](trevo::node) {
            d->dispose();
            return 0;
        });
    }
    // Runs the engine, on the manual clock and in wall-clock time, until
    // `done` holds; false after many rounds.
    bool wait_for(std::function<bool()> const& done) {
        // Each round first gives real network I/O a chance to finish, then moves the manual clock
        // by 0.05 s, half the unknown interval, so a due poll is reached within about two rounds.
        // 2000 rounds cover 100 s of engine time before giving up.
        for (int round = 0; round < 2000; ++round) {
            if (host->with_document([&](trevo::node) { return done(); })) return true;
            host->settle_until([&] { return host->with_document([&](trevo::node) { return done(); }); }, 2);
            host->run_for(unknown_interval / 2);
        }
        return false;
    }
    static bool available(cuecard::http_resource const& r) { return r.get_status().value == 100; }
    static std::vector<std::string> errors(cuecard::http_resource const& r) {
        std::vector<std::string> out;
        for (auto const& e : *r.get_errors()) out.push_back(*e);
        return out;
    }
    // Counts messages, not occurrences: a message that holds the needle twice adds one. A needle
    // ending in a newline matches only where the line stops there, which keeps one URL from
    // matching a longer one.
    std::size_t log_count(std::string const& needle) const {
        std::size_t n = 0;
        for (auto const& m : log->messages())
            if (m.text.find(needle) != std::string::npos) ++n;
        return n;
    }
};

// Schedule polling is logged per tracker, the unknown polling and the endpoint entry per resource,
// hence 2, 1 and 1 for two trackers of one image.
TEST_F(poll_manager_test, two_trackers_share_one_poll) {
    auto const image = resource("/head/a.png");
    auto const first = track(image);
    auto const second = track(image);
    ASSERT_TRUE(wait_for([&] { return available(*image); })) << log->text();
    EXPECT_EQ(log_count("Schedule polling for " + server.url("/head/a.png") + "\n"), 2u);
    EXPECT_EQ(log_count("Do unknown polling for HEAD, " + server.url("/head/a.png")), 1u);
    EXPECT_EQ(log_count("Add resource " + server.url("/head/a.png") + " to " + server.endpoint() + "\n"), 1u);
    EXPECT_TRUE(log->contains("An HTTP resource at " + server.url("/head/a.png") + " has become available.\n"));

    // Ending the first tracker leaves the resource in place. The second is the last one, and its
    // end removes the resource from polling and from its endpoint, and the endpoint itself, as
    // nothing else uses it.
    untrack(first);
    EXPECT_EQ(log_count("Remove tracker from resource " + server.url("/head/a.png") + "\n"), 1u);
    EXPECT_FALSE(log->contains("from polling_resource"));
    untrack(second);
    EXPECT_TRUE(log->contains("Remove resource " + server.url("/head/a.png") + " from polling_resource \n"));
    EXPECT_TRUE(log->contains("Remove resource " + server.url("/head/a.png") + " from " + server.endpoint() + "\n"));
    EXPECT_TRUE(log->contains("Remove endpoint " + server.endpoint() + "\n"));
    EXPECT_EQ(manager->tracked_resources(), 0u);
}

// The method belongs to the endpoint, not to the image. Under /nohead the peer refuses HEAD, so a
// 405 turns the shared endpoint to GET, and both a and b become available through it.
TEST_F(poll_manager_test, a_405_switches_the_endpoint_to_a_one_byte_get_until_its_last_resource_goes) {
    auto const a = resource("/nohead/a.png");
    auto const b = resource("/nohead/b.png");
    auto const ta = track(a);
    auto const tb = track(b);
    ASSERT_TRUE(wait_for([&] { return available(*a) && available(*b); })) << log->text();
    EXPECT_EQ(manager->endpoint_method(server.endpoint()), "GET");
    EXPECT_GE(server.count("GET /nohead/a.png range=bytes=0-0"), 1u);
    EXPECT_GE(server.count("GET /nohead/b.png range=bytes=0-0"), 1u);
    // The space after range= makes this match only a request with an empty range, so 0 means that
    // no GET asked for the whole image.
    EXPECT_EQ(server.count("GET /nohead/a.png range= "), 0u);
    EXPECT_TRUE(log->contains("does not support HEAD method. Use GET method instead.\n"));
    EXPECT_TRUE(errors(*a).empty());

    // A resource added now starts with the endpoint's GET.
    auto const c = resource("/nohead/c.png");
    auto const tc = track(c);
    ASSERT_TRUE(wait_for([&] { return available(*c); }));
    EXPECT_EQ(server.count("HEAD /nohead/c.png"), 0u);

    untrack(ta);
    untrack(tb);
    untrack(tc);
    // An empty string means the manager no longer knows the endpoint. The learned method goes with
    // the last resource, so d starts over with HEAD, which the peer sees at least once.
    EXPECT_EQ(manager->endpoint_method(server.endpoint()), "");
    auto const d = resource("/nohead/d.png");
    auto const td = track(d);
    ASSERT_TRUE(wait_for([&] { return available(*d); }));
    EXPECT_GE(server.count("HEAD /nohead/d.png"), 1u);
}

TEST_F(poll_manager_test, not_found_is_quiet_when_unknown_and_a_failure_when_available) {
    auto const missing = resource("/missing.png");
    auto const tm = track(missing);
    // Three requests show that a 404 does not stop the polling, and the image ends up neither
    // available nor with an error.
    ASSERT_TRUE(wait_for([&] { return server.count("HEAD /missing.png") >= 3; }));
    EXPECT_FALSE(available(*missing));
    EXPECT_TRUE(errors(*missing).empty());

    auto const image = resource("/head/x.png");
    auto const ti = track(image);
    ASSERT_TRUE(wait_for([&] { return available(*image); }));
    // The image has been available, so the same 404 that was silent for the missing one is now a
    // failure: the status is withdrawn and the reason becomes the resource's error.
    server.cue("/head/x.png", "404");
    ASSERT_TRUE(wait_for([&] { return !available(*image); })) << log->text();
    EXPECT_EQ(errors(*image), std::vector<std::string>{"Received an unexpected status code: 404"});
    EXPECT_TRUE(log->contains("An HTTP resource at " + server.url("/head/x.png") +
                              " has become unavailable. Reason: Received an unexpected status code: 404.\n"));

    // Back through the unknown state with the same request.
    std::size_t const heads = server.count("HEAD /head/x.png");
    server.cue("/head/x.png", "ok");
    ASSERT_TRUE(wait_for([&] { return available(*image); }));
    EXPECT_GT(server.count("HEAD /head/x.png"), heads);
    EXPECT_TRUE(errors(*image).empty());
    // The line marks an entry into the unknown state, not a request: once when tracking began and
    // once after the 404, however many HEADs each stay took.
    EXPECT_EQ(log_count("Do unknown polling for HEAD, " + server.url("/head/x.png")), 2u);
}

TEST_F(poll_manager_test, other_answers_set_the_error_and_polling_goes_on) {
    auto const image = resource("/head/locked.png");
    // Cued before tracking starts, so the very first poll is already answered 401. That is neither
    // success, 404 nor 405 and reaches the resource as an error.
    server.cue("/head/locked.png", "401-unless Basic nobody");
    auto const t = track(image);
    ASSERT_TRUE(wait_for([&] { return !errors(*image).empty(); }));
    EXPECT_EQ(errors(*image), std::vector<std::string>{"Received an unexpected status code: 401"});
    std::size_t const seen = server.count("HEAD /head/locked.png");
    ASSERT_TRUE(wait_for([&] { return server.count("HEAD /head/locked.png") > seen; }));
    EXPECT_FALSE(available(*image));
}

TEST_F(poll_manager_test, a_whole_body_is_warned_about) {
    auto const image = resource("/head/big.png");
    server.cue("/head/big.png", "big");
    auto const t = track(image);
    ASSERT_TRUE(wait_for([&] { return available(*image); }));
    // Ten bytes exceed the limit of 1 and bring the warning, yet the image has become available:
    // the size affects the log and not the outcome.
    EXPECT_TRUE(log->contains("The response body size is more than 1 byte."));
    EXPECT_TRUE(log->contains("\t Body size: 10\n"));
}

TEST_F(poll_manager_test, many_entries_sharing_few_images_make_one_poll_each) {
    std::vector<std::shared_ptr<cuecard::http_resource>> images;
    for (int n = 0; n < 100; ++n) images.push_back(resource("/head/" + std::to_string(n) + ".png"));
    std::vector<kerrow::disposable_ptr> trackers;
    // Tracker n uses image n % 100, so each of the 100 images gets 100 trackers. The counts below
    // go by image: 100 resources and 100 unknown polls, not 10000. All images share one host and
    // port, so a single endpoint is removed at the end.
    host->with_document([&](trevo::node) {
        for (int n = 0; n < 10000; ++n) trackers.push_back(manager->schedule_polling(images[n % 100]));
        return 0;
    });
    EXPECT_EQ(manager->tracked_resources(), 100u);
    EXPECT_EQ(log_count("Do unknown polling for HEAD"), 100u);
    host->with_document([&](trevo::node) {
        for (auto& t : trackers) t->dispose();
        return 0;
    });
    EXPECT_EQ(manager->tracked_resources(), 0u);
    EXPECT_EQ(log_count("Remove endpoint "), 1u);
}

// nginx-light with auth_basic in front of one image: with the credentials
// for its endpoint the image becomes available, without them the poll
// fails with 401.
class basic_auth_server {
public:
    basic_auth_server() {
        std::filesystem::create_directories(dir_ / "www");
        // The stream is a temporary, so the file is flushed and closed by the end of the
        // statement; the same holds for the password file and the configuration, which must be
        // complete before the server starts.
        std::ofstream(dir_ / "www" / "a.png") << "png";
        auto const hash = kerrow::testing::run_command("openssl passwd -apr1 secret").output;
        std::ofstream(dir_ / "htpasswd") << "poller:" << hash;
        port_ = kerrow::testing::free_port();
        // With daemon and master_process off the server is one foreground process, the very one
        // process_ holds. The pid file, error log and temp paths all lie in the temporary
        // directory, so the run does not depend on write access to nginx's built-in locations.
        std::ofstream(dir_ / "nginx.conf")
            << "daemon off; master_process off; pid " << (dir_ / "nginx.pid").string() << "; error_log "
            << (dir_ / "error.log").string() << ";\nevents { worker_connections 64; }\nhttp { access_log off;\n"
            << "client_body_temp_path " << (dir_ / "body").string() << "; proxy_temp_path " << (dir_ / "proxy").string()
            << "; fastcgi_temp_path " << (dir_ / "fastcgi").string() << "; uwsgi_temp_path "
            << (dir_ / "uwsgi").string() << "; scgi_temp_path " << (dir_ / "scgi").string() << ";\n"
            << "server { listen 127.0.0.1:" << port_ << "; root " << (dir_ / "www").string() << ";\n"
            << "location / { auth_basic \"images\"; auth_basic_user_file " << (dir_ / "htpasswd").string()
            << "; } } }\n";
        process_.emplace(std::vector<std::string>{"/usr/sbin/nginx", "-p", dir_.path().string(), "-c",
                                                  (dir_ / "nginx.conf").string(), "-e", (dir_ / "error.log").string()});
        // Starting the process does not mean the port is open yet. Up to 400 probes 25 ms apart
        // give it about 10 s.
        for (int i = 0; i < 400 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    bool listening() const {
        int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        bool const ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    // Declared before process_, so it is destroyed after it: the directory holding the
    // configuration and logs outlives the process object that uses them.
    kerrow::testing::temp_dir dir_{"assetpoll-nginx"};
    int port_ = 0;
    std::optional<test_support::child_process> process_;
};

TEST(assetpoll_basic_auth, credentials_reach_an_authorized_endpoint_only) {
    basic_auth_server nginx;
    plugin_test_host host(R"(<entry format="2"><scheduler/></entry>)");
    host.start();
    host.run_until_idle();
    auto const logger = std::make_shared<kerrow::line_logger>("assetpoll", 0);
    auto manager_with = [&](std::set<std::string> endpoints) {
        auto client = std::make_shared<poller_http_client>(host.engine().get_http_client(), "poller", "secret",
                                                           std::move(endpoints));
        poll_configuration const configuration{host.engine().get_io_task_serializer(), client,
                                               kerrow::timedelta::from_seconds(0.1),
                                               kerrow::timedelta::from_seconds(0.5)};
        return std::make_shared<poll_manager>(host.engine().get_task_serializer(), configuration, logger);
    };
    struct row {
        std::set<std::string> endpoints;
        bool available;
    };
    for (auto const& r : {row{{nginx.endpoint()}, true}, row{{}, false}}) {
        SCOPED_TRACE(r.available ? "authorized" : "not authorized");
        auto manager = manager_with(r.endpoints);
        auto const image = std::make_shared<cuecard::http_resource>(nginx.url("/a.png"));
        auto const tracker = host.with_document([&](trevo::node) { return manager->schedule_polling(image); });
        // Either outcome ends the wait. Waiting for availability alone would make the unauthorized
        // row run through all 1000 rounds, 50 s of engine time.
        auto const done = [&] {
            return host.with_document([&](trevo::node) {
                return image->get_status().value == 100 || !image->get_errors()->empty();
            });
        };
        for (int round = 0; round < 1000 && !done(); ++round) {
            host.settle_until(done, 2);
            host.run_for(0.05);
        }
        host.with_document([&](trevo::node) {
            EXPECT_EQ(image->get_status().value == 100, r.available);
            // begin() may be dereferenced only if there is an error; if the list is empty the
            // inner check is skipped and the emptiness expectation that follows reports it.
            if (!r.available && !image->get_errors()->empty()) {
                EXPECT_EQ(**image->get_errors()->begin(), "Received an unexpected status code: 401");
            }
            EXPECT_EQ(image->get_errors()->empty(), r.available);
            tracker->dispose();
            manager.reset();
            return 0;
        });
    }
}

// -- the handler in the engine ----------------------------------------------------

std::string handler_document(std::string const& settings) {
    return R"(<entry format="2"><scheduler><handler type="assetpoll" name="assetpoll">)" + settings +
           "</handler></scheduler></entry>";
}

TEST(assetpoll_handler, defaults_status_and_the_document_component) {
    plugin_test_host host(handler_document(""), {"assetpoll"});
    host.start();
    host.run_until_idle();
    // The two intervals are read by a function that writes the default into the document when the
    // element is absent; the other three are only looked up, so they stay absent.
    EXPECT_EQ(host.text("/scheduler/assetpoll/unknown_state_interval"), "1.0");
    EXPECT_EQ(host.text("/scheduler/assetpoll/available_state_interval"), "5.0");
    EXPECT_FALSE(host.exists("/scheduler/assetpoll/username"));
    EXPECT_FALSE(host.exists("/scheduler/assetpoll/password"));
    EXPECT_FALSE(host.exists("/scheduler/assetpoll/authorized_endpoints"));
    EXPECT_EQ(host.attribute("/scheduler/assetpoll", "status"), "good");
    EXPECT_TRUE(host.with_document([](trevo::node root) {
        return root->get_document().as_node()->get_component("assetpoll") != nullptr;
    }));
}

// The text soon cannot be parsed as a time, and the exception skips the client, the manager and
// the registration. The component is set after the try block, so the document is marked all the
// same.
TEST(assetpoll_handler, a_bad_interval_is_an_error_but_still_marks_the_document) {
    plugin_test_host host(handler_document("<unknown_state_interval>soon</unknown_state_interval>"), {"assetpoll"});
    host.start();
    host.run_until_idle();
    EXPECT_EQ(host.attribute("/scheduler/assetpoll", "status").rfind("error: ", 0), 0u)
        << host.attribute("/scheduler/assetpoll", "status");
    EXPECT_TRUE(host.with_document([](trevo::node root) {
        return root->get_document().as_node()->get_component("assetpoll") != nullptr;
    }));
}

TEST(assetpoll_handler, credentials_without_endpoints_are_unused) {
    plugin_test_host host(handler_document("<username>u</username><password>p</password>"), {"assetpoll"});
    host.start();
    host.run_until_idle();
    // Both credentials are present, so the client has them, but the empty endpoint set means they
    // are never sent. The handler says so once and still counts as good: this is a warning, not an
    // error.
    EXPECT_EQ(host.log_count("username and password are set but authorized_endpoints lists no endpoint"), 1u)
        << host.log();
    EXPECT_EQ(host.attribute("/scheduler/assetpoll", "status"), "good");
}

// -- the playlist listeners ---------------------------------------------------
// The handler in an engine; the test announces activations through the
// document's rundown_ear multicaster and entry events through a publisher
// of its own, as the playlist monitor would. Entries get cuecards whose
// images the test chooses.

struct playlist_listeners : ::testing::Test {
    image_server server;
    std::optional<plugin_test_host> host;
    std::shared_ptr<trevo::refgraph::refgraph_service> graph;
    // Keyed by entry path and read when a cuecard updates, so an entry's images have to be in here
    // before card() is called for it.
    std::map<std::string, cuecard::prepare_information> plan;
    std::unique_ptr<kerrow::scoped_dispose> registration;
    std::shared_ptr<kerrow::memory_log_target> own_log; // the test's own listener's

    // The lines of the listener's log.
    std::size_t log_count(std::string const& text) const {
        // Without a log of its own the test reads the handler's lines from the host's log. With
        // one, the loop counts non-overlapping occurrences in the whole text, moving on by the
        // length of the match each time, so two matches in one message count as 2.
        if (!own_log) return host->log_count(text);
        std::string const all = own_log->text();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
        return n;
    }
    std::string log_text() const { return own_log ? own_log->text() : host->log(); }
    void clear_logs() {
        host->clear_log();
        if (own_log) own_log->clear();
    }
    std::shared_ptr<kerrow::line_logger> publisher_logger = std::make_shared<kerrow::line_logger>("publisher", 0);

    playlist_listeners() : playlist_listeners(false) {}
    // `own_listener`: the listener is the test's (its piece sizes those the
    // test shrinks), not the handler's in its module.
    explicit playlist_listeners(bool own_listener) {
        // For the test's own listener the element is a plain entry and not a handler, so the
        // handler's listener is not there to answer the same activations. The handler form
        // shortens the intervals from the defaults of 1.0 and 5.0 s to 0.1 and 0.5.
        std::string const handler = own_listener ? R"(<entry name="assetpoll"><log_level>90</log_level></entry>)"
                                                 : R"(<handler type="assetpoll" name="assetpoll">
                <unknown_state_interval>0.1</unknown_state_interval>
                <available_state_interval>0.5</available_state_interval></handler>)";
        host.emplace(R"(<entry format="2"><scheduler><log_level>90</log_level>)" + handler + R"(</scheduler>
            <profiles><entry name="p1"/><entry name="p2"/></profiles>
            <show><entry name="pl"><entry name="elements">
              <element name="one"/><element name="two"/><element name="three"/><element name="plain"/>
            </entry></entry></show></entry>)",
                     std::vector<std::string>{"assetpoll"});
        host->start();
        host->run_until_idle();
        host->with_document([&](trevo::node root) {
            graph = std::make_shared<trevo::refgraph::refgraph_service>(root->get_document());
            if (own_listener) listen(root);
            return 0;
        });
        // one uses A, two uses A and B, three uses C. With all three tracked that makes 4 trackers
        // on 3 images at 1 endpoint, the 4, 3, 1 that later tests expect.
        plan["/show/pl/elements/one"].add_image(server.url("/head/A.png"), "E1");
        plan["/show/pl/elements/two"].add_image(server.url("/head/A.png"), "E1");
        plan["/show/pl/elements/two"].add_image(server.url("/head/B.png"), "E1");
        plan["/show/pl/elements/three"].add_image(server.url("/head/C.png"), "E1");
        for (char const* e : {"one", "two", "three"}) card(std::string("/show/pl/elements/") + e);
    }
    ~playlist_listeners() override {
        // Cuecards are erased while the graph they were acquired with is still there, and the
        // test's own listener is withdrawn before the host goes.
        host->with_document([&](trevo::node root) {
            for (char const* e : {"one", "two", "three"})
                cuecard::erase_cuecard(trevo::treeutil::get_entry(root, std::string("/show/pl/elements/") + e));
            graph.reset();
            registration.reset();
            return 0;
        });
    }

    // The handler's part, in the test: the component, a poll manager and
    // its activation listener.
    void listen(trevo::node const& root) {
        schedule::sequencer const engine = host->engine();
        own_log = std::make_shared<kerrow::memory_log_target>();
        auto const logger = std::make_shared<kerrow::line_logger>("assetpoll", 90);
        logger->set_log_target(own_log);
        auto client = std::make_shared<poller_http_client>(engine.get_http_client(), "", "", std::set<std::string>{});
        poll_configuration const configuration{engine.get_io_task_serializer(), client,
                                               kerrow::timedelta::from_seconds(0.1),
                                               kerrow::timedelta::from_seconds(0.5)};
        auto manager = std::make_shared<poll_manager>(engine.get_task_serializer(), configuration, logger);
        registration = std::make_unique<kerrow::scoped_dispose>(
            rundown_ear::add_rundown_ear(root->get_document(), std::make_shared<activation_listener>(manager, logger)));
        root->get_document().as_node()->set_component("assetpoll", std::make_shared<kerrow::body>());
    }

    // Gives the entry a cuecard and waits for its first update.
    void card(std::string const& path) {
        cuecard::cuecard* c = host->with_document([&](trevo::node root) {
            auto factory = [this](schedule::item const&, trevo::node const& entry, kerrow::logger_ptr) {
                return std::make_shared<cuecard::prepare_information const>(plan[trevo::treeutil::path(entry)]);
            };
            auto provider = std::make_shared<cuecard::get_resources_for_plexo_handlers>(
                trevo::treeutil::get_entry(root, "/profiles/p1"), root->get_document(), "/show/pl",
                kerrow::get_logger_context());
            cuecard::cuecard* made =
                cuecard::acquire_cuecard(factory, provider, host->engine(), trevo::treeutil::get_entry(root, path),
                                         trevo::treeutil::get_entry(root, "/show/pl"), graph);
            cuecard::schedule_update(graph, *host->engine().get_low_pri_task_serializer(), made);
            return made;
        });
        // An entry tracked before its cuecard has resources would have nothing to poll. The wait
        // ends only for a non-empty set, so card() suits only entries with at least one image in
        // plan.
        ASSERT_TRUE(host->settle_until([&] {
            return host->with_document([&](trevo::node) { return !c->get_used_image_http_resource().empty(); });
        }));
    }

    using publisher_ptr = std::shared_ptr<rundown_ear::playlist_event_multicaster>;
    publisher_ptr activate(std::string const& playlist, std::string const& profile) {
        // Each activation gets a fresh publisher. Entry events for it must go through the returned
        // one, so a test with two activations keeps two publishers and chooses between them in
        // add() and remove().
        auto publisher = std::make_shared<rundown_ear::playlist_event_multicaster>(publisher_logger);
        host->with_document([&](trevo::node root) {
            schedule::item i(host->engine(), trevo::treeutil::get_entry(root, "/show"), host->at(host->now()));
            rundown_ear::acquire_playlist_changed_multicaster(root->get_document())
                ->playlist_activated(i, *publisher, playlist, profile);
            return 0;
        });
        return publisher;
    }
    void deactivate(std::string const& playlist, std::string const& profile) {
        host->with_document([&](trevo::node root) {
            schedule::item i(host->engine(), trevo::treeutil::get_entry(root, "/show"), host->at(host->now()));
            rundown_ear::acquire_playlist_changed_multicaster(root->get_document())
                ->playlist_deactivated(i, playlist, profile);
            return 0;
        });
        // Lets the tasks left by the deactivation run, so the counts read afterwards include
        // trackers that are released later, in pieces.
        host->settle();
    }
    template <class Event>
    void event(Event e) {
        host->with_document([&](trevo::node root) {
            schedule::item i(host->engine(), trevo::treeutil::get_entry(root, "/show"), host->at(host->now()));
            e(i, root);
            return 0;
        });
        host->settle();
    }
    void add(publisher_ptr const& p, std::string const& entry) {
        event([&](schedule::item i, trevo::node) { p->entry_added(i, "/show/pl/elements/" + entry); });
    }
    void remove(publisher_ptr const& p, std::string const& entry) {
        event([&](schedule::item i, trevo::node root) {
            p->entry_removed(i, "/show/pl/elements/" + entry,
                             trevo::treeutil::get_entry(root, "/show/pl/elements/" + entry));
        });
    }
    void modify(publisher_ptr const& p, std::string const& entry) {
        event([&](schedule::item i, trevo::node) { p->entry_modified(i, "/show/pl/elements/" + entry); });
    }
    std::size_t logged(std::string const& text, std::string const& path) { return log_count(text + server.url(path)); }
};

// Both profiles track A, so there are two trackers on one polled resource. Ending p1 takes one
// tracker and leaves the resource; ending p2 takes the last one and the resource with it.
TEST_F(playlist_listeners, two_profiles_keep_their_own_trackers) {
    auto const p1 = activate("/show/pl", "/profiles/p1");
    auto const p2 = activate("/show/pl", "/profiles/p2");
    add(p1, "one");
    add(p2, "one");
    EXPECT_EQ(logged("Schedule polling for ", "/head/A.png"), 2u) << host->log();
    EXPECT_EQ(logged("Do unknown polling for HEAD, ", "/head/A.png"), 1u);
    deactivate("/show/pl", "/profiles/p1");
    EXPECT_EQ(logged("Remove tracker from resource ", "/head/A.png"), 1u) << host->log();
    EXPECT_EQ(logged("Remove resource ", "/head/A.png"), 0u);
    deactivate("/show/pl", "/profiles/p2");
    EXPECT_EQ(logged("Remove resource ", "/head/A.png"), 2u); // from polling_resource, from the endpoint
    deactivate("/show/pl", "/profiles/p2");                    // not active: nothing
}

TEST_F(playlist_listeners, an_entry_with_two_images_has_two_trackers) {
    auto const p = activate("/show/pl", "/profiles/p1");
    add(p, "two");
    EXPECT_EQ(logged("Schedule polling for ", "/head/A.png"), 1u);
    EXPECT_EQ(logged("Schedule polling for ", "/head/B.png"), 1u);
    // Removing the entry ends both its trackers, and as each was its image's last, both images
    // leave polling. The second removal must leave the count at 2.
    remove(p, "two");
    EXPECT_EQ(host->log_count(" from polling_resource \n"), 2u) << host->log();
    remove(p, "two"); // no longer tracked: nothing
    EXPECT_EQ(host->log_count("Remove tracker from resource "), 2u);
}

TEST_F(playlist_listeners, entries_added_and_removed_repeatedly_leave_no_tracker) {
    auto const p = activate("/show/pl", "/profiles/p1");
    // A round schedules 3 trackers, two for the entry two and one for one, so 50 rounds make 150
    // and remove as many. When two goes, B leaves polling but A still has one's tracker; A leaves
    // when one goes.
    for (int n = 0; n < 50; ++n) {
        add(p, "two");
        add(p, "one");
        remove(p, "two");
        remove(p, "one");
    }
    EXPECT_EQ(host->log_count("Schedule polling for "), 150u);
    EXPECT_EQ(host->log_count("Remove tracker from resource "), 150u);
    EXPECT_EQ(host->log_count(" from polling_resource \n"), 100u); // A and B, 50 times each
}

// The old tracker is ended before the new one is made, so C drops to none in between: it is
// removed from polling and from its endpoint (2 lines) and enters the unknown state a second time.
TEST_F(playlist_listeners, modifying_the_only_user_tracks_the_image_afresh) {
    auto const p = activate("/show/pl", "/profiles/p1");
    add(p, "three");
    modify(p, "three");
    EXPECT_EQ(logged("Remove resource ", "/head/C.png") , 2u) << host->log();
    EXPECT_EQ(logged("Schedule polling for ", "/head/C.png"), 2u);
    EXPECT_EQ(logged("Do unknown polling for HEAD, ", "/head/C.png"), 2u);
}

// The second add costs one tracker per image, not the image itself. Neither image ever reaches
// zero trackers, so neither leaves polling, in contrast to a modification.
TEST_F(playlist_listeners, an_entry_added_twice_keeps_its_first_trackers) {
    auto const p = activate("/show/pl", "/profiles/p1");
    add(p, "two");
    add(p, "two");
    EXPECT_EQ(logged("Remove tracker from resource ", "/head/A.png"), 1u) << host->log();
    EXPECT_EQ(logged("Remove tracker from resource ", "/head/B.png"), 1u);
    EXPECT_EQ(host->log_count(" from polling_resource \n"), 0u);
}

// The same playlist and profile announced again end the trackers of the first activation: A had
// only one's, so it is removed from polling and from the endpoint, which makes the 2 lines.
TEST_F(playlist_listeners, a_second_activation_replaces_the_first) {
    auto const first = activate("/show/pl", "/profiles/p1");
    add(first, "one");
    auto const second = activate("/show/pl", "/profiles/p1");
    EXPECT_EQ(logged("Remove resource ", "/head/A.png"), 2u) << host->log();
    add(first, "three"); // the first registration is gone
    EXPECT_EQ(logged("Schedule polling for ", "/head/C.png"), 0u);
    add(second, "three");
    EXPECT_EQ(logged("Schedule polling for ", "/head/C.png"), 1u);
}

// A deactivated playlist's trackers end in pieces of one entry; `first`
// runs after the first piece that leaves work (engine thread, lock held).
struct one_entry_pieces {
    // Changes the shared tracker_release_pieces for the object's lifetime. Nothing is released up
    // front, and a zero time budget looked at after each step ends a piece after one entry. saved_
    // is initialised before this body runs, so it holds the former values.
    one_entry_pieces() {
        tracker_release_pieces.at_once = 0;
        tracker_release_pieces.steps_per_look = 1;
        tracker_release_pieces.piece_time = std::chrono::microseconds(0);
        tracker_release_pieces.between = [this] {
            // made counts the calls; only the call that finds it at 0 runs first, so a hook that
            // causes further releases is not entered again.
            if (made++ == 0 && first) first();
        };
    }
    // Also drops the hook, which holds a pointer to this object; for the same reason copying is
    // disabled.
    ~one_entry_pieces() { tracker_release_pieces = saved_; }
    one_entry_pieces(one_entry_pieces const&) = delete;
    one_entry_pieces& operator=(one_entry_pieces const&) = delete;
    std::function<void()> first;
    std::size_t made = 0;

private:
    kerrow::piece_sizes const saved_ = tracker_release_pieces;
};

// The entries one (A), two (A, B) and three (C) tracked, then deactivated.
struct released_in_pieces : playlist_listeners {
    released_in_pieces() : playlist_listeners(true) {}
    void activate_and_add_all() {
        publisher = activate("/show/pl", "/profiles/p1");
        for (char const* e : {"one", "two", "three"}) add(publisher, e);
    }
    // Within a piece: no settling.
    publisher_ptr activate_now(std::string const& entry) {
        // add() would settle and so run the remaining pieces from inside the current one; the
        // event is therefore sent directly, and the caller returns to the interrupted release.
        auto const p = activate("/show/pl", "/profiles/p1");
        host->with_document([&](trevo::node root) {
            schedule::item i(host->engine(), trevo::treeutil::get_entry(root, "/show"), host->at(host->now()));
            p->entry_added(i, "/show/pl/elements/" + entry);
            return 0;
        });
        return p;
    }
    void deactivate_now() {
        host->with_document([&](trevo::node root) {
            schedule::item i(host->engine(), trevo::treeutil::get_entry(root, "/show"), host->at(host->now()));
            rundown_ear::acquire_playlist_changed_multicaster(root->get_document())
                ->playlist_deactivated(i, "/show/pl", "/profiles/p1");
            return 0;
        });
    }
    std::vector<std::size_t> removals() {
        return {log_count("Remove tracker from resource "), log_count(" from polling_resource \n"),
                log_count("Remove endpoint ")};
    }
    publisher_ptr publisher;
};

TEST_F(released_in_pieces, end_the_same_trackers_as_one_piece) {
    activate_and_add_all();
    clear_logs();
    deactivate("/show/pl", "/profiles/p1");
    // The first pass uses the usual sizes and sets the reference. The second repeats it with the
    // pieces shrunk; that object is made after the adds, so only the release is cut up.
    std::vector<std::size_t> const whole = removals();
    EXPECT_EQ(whole, (std::vector<std::size_t>{4, 3, 1})) << log_text();

    activate_and_add_all();
    clear_logs();
    one_entry_pieces pieces;
    deactivate("/show/pl", "/profiles/p1");
    // The hook runs after a piece that leaves work. Three entries at one a piece leave work twice,
    // after the first and the second.
    EXPECT_GE(pieces.made, 2u) << "an entry a piece";
    EXPECT_EQ(removals(), whole) << log_text();
}

TEST_F(released_in_pieces, a_tracker_added_between_the_pieces_polls_its_image_afresh) {
    activate_and_add_all();
    EXPECT_EQ(logged("Do unknown polling for HEAD, ", "/head/A.png"), 1u);
    one_entry_pieces pieces;
    publisher_ptr again;
    // One entry ended: A has a tracker still ending, which the new one
    // must not go on with.
    pieces.first = [&] { again = activate_now("one"); };
    deactivate("/show/pl", "/profiles/p1");
    // again is set only by the hook, so this fails if the release went through in a single piece,
    // in which case the counts below would mean nothing.
    ASSERT_TRUE(again) << "in pieces";
    EXPECT_EQ(logged("Do unknown polling for HEAD, ", "/head/A.png"), 2u) << log_text();
    // These are the old trackers of one and two, while the new one lives on; the next deactivation
    // ends it and makes 3. In all 4 + 1 were scheduled and 5 removed.
    EXPECT_EQ(logged("Remove tracker from resource ", "/head/A.png"), 2u);
    deactivate("/show/pl", "/profiles/p1");
    EXPECT_EQ(logged("Remove tracker from resource ", "/head/A.png"), 3u);
    EXPECT_EQ(log_count("Remove tracker from resource "), log_count("Schedule polling for "));
}

TEST_F(released_in_pieces, a_deactivation_between_the_pieces_ends_both_sets) {
    activate_and_add_all();
    one_entry_pieces pieces;
    // In the middle of the first release a new activation tracks C once more and is deactivated at
    // once, so a second set has to end while the first is unfinished.
    pieces.first = [&] {
        activate_now("three");
        deactivate_now();
    };
    deactivate("/show/pl", "/profiles/p1");
    EXPECT_GE(pieces.made, 1u);
    // 4 come from the first activation and 1 from the hook. The endpoint is removed once because
    // some tracker remains on it until the last of both sets has ended.
    EXPECT_EQ(log_count("Schedule polling for "), 5u) << log_text();
    EXPECT_EQ(log_count("Remove tracker from resource "), 5u);
    EXPECT_EQ(log_count("Remove endpoint "), 1u);
}

TEST_F(released_in_pieces, a_piece_that_throws_ends_the_rest_at_once) {
    activate_and_add_all();
    clear_logs();
    one_entry_pieces pieces;
    // Thrown out of the hook after the first piece, with work left. The exception is logged once,
    // and the remaining trackers must still end, or their images would go on being polled for a
    // playlist that is no longer active.
    pieces.first = [] { throw std::runtime_error("a piece failed"); };
    deactivate("/show/pl", "/profiles/p1");
    EXPECT_EQ(log_count("Exception in "), 1u) << log_text();
    EXPECT_TRUE(own_log->contains("the end of a playlist's image trackers"));
    EXPECT_EQ(removals(), (std::vector<std::size_t>{4, 3, 1}));
}

// The playlist's monitor deactivates its item, which the activation was
// told with, right after telling of the deactivation; or alone, when it
// goes with its actor.
struct under_an_activation_item : released_in_pieces {
    // Hides the function of the same name in released_in_pieces. It keeps the activation's item as
    // a member, where activate() makes a temporary one, so that end_activation() can deactivate
    // that very item.
    void activate_and_add_all() {
        host->with_document([&](trevo::node root) {
            activation =
                schedule::item(host->engine(), trevo::treeutil::get_entry(root, "/show"), host->at(host->now()));
            publisher = std::make_shared<rundown_ear::playlist_event_multicaster>(publisher_logger);
            rundown_ear::acquire_playlist_changed_multicaster(root->get_document())
                ->playlist_activated(activation, *publisher, "/show/pl", "/profiles/p1");
            return 0;
        });
        for (char const* e : {"one", "two", "three"}) add(publisher, e);
    }
    // The items of the playlist's entries below `i`.
    static std::size_t entry_items_below(schedule::item const& i) {
        // Walks the whole subtree: a child named element counts 1, the comparison being added as a
        // number, and its own children are counted whether or not it matched.
        std::size_t n = 0;
        for (schedule::item const& c : schedule::lock_child_items_still_alive(i))
            n += (c.element()->name() == "element") + entry_items_below(c);
        return n;
    }
    void end_activation(bool told) {
        host->with_document([&](trevo::node) {
            // Both happen in one hold of the document, so no piece that is left to a later task
            // can run between the telling and the item's end.
            if (told) deactivate_now();
            activation.deactivate();
            return 0;
        });
        host->settle();
    }
    schedule::item activation;
};

TEST_F(under_an_activation_item, its_deactivation_after_the_playlists_leaves_the_entries_to_the_pieces) {
    activate_and_add_all();
    // Entry items below it would all end at once with it.
    EXPECT_EQ(host->with_document([&](trevo::node) { return entry_items_below(activation); }), 0u);
    clear_logs();
    one_entry_pieces pieces;
    // A start value outside the expected result: if the second piece never comes it stays 99 and
    // the check for 0 fails.
    std::size_t c_at_the_second_piece = 99;
    // Replaces the hook set by one_entry_pieces, whose destructor still restores the former sizes.
    // The call that finds made at 1 comes after the second piece, when two entries have ended and
    // C must still have its tracker.
    tracker_release_pieces.between = [&] {
        if (pieces.made++ == 1) c_at_the_second_piece = logged("Remove tracker from resource ", "/head/C.png");
    };
    end_activation(true);
    EXPECT_EQ(c_at_the_second_piece, 0u) << "the third entry's tracker ends in its own piece";
    EXPECT_GE(pieces.made, 2u);
    EXPECT_EQ(removals(), (std::vector<std::size_t>{4, 3, 1})) << log_text();
}

TEST_F(under_an_activation_item, its_deactivation_alone_ends_every_tracker) {
    activate_and_add_all();
    clear_logs();
    // Only the item ends; no deactivation of the playlist is announced. The trackers must go with
    // the item, and the later announcement must not end anything twice: the log is not cleared in
    // between, so the unchanged 4, 3, 1 shows it.
    end_activation(false);
    EXPECT_EQ(removals(), (std::vector<std::size_t>{4, 3, 1})) << log_text();
    // Told afterwards: nothing is left to end.
    deactivate("/show/pl", "/profiles/p1");
    EXPECT_EQ(removals(), (std::vector<std::size_t>{4, 3, 1}));
}

TEST_F(playlist_listeners, conflicts_missing_playlists_and_entries_without_cuecard_track_nothing) {
    host->with_document([&](trevo::node root) {
        // The presence of this component is the conflict, so it is set before the activation. The
        // activation then has no effect, and the add that follows schedules nothing.
        root->get_document().as_node()->set_component("tarsel_image", std::make_shared<kerrow::body>());
        return 0;
    });
    auto const p = activate("/show/pl", "/profiles/p1");
    EXPECT_TRUE(host->log_contains("Found conflict configurations. Both tarsel actor for image and assetpoll actor "
                                   "are enabled. Doing nothing.\n\tPlaylist: /show/pl.\n"))
        << host->log();
    add(p, "one");
    EXPECT_EQ(host->log_count("Schedule polling for "), 0u);
    host->with_document([&](trevo::node root) {
        // Taken away again, or the next activations would stop at the conflict and never reach the
        // checks for a missing playlist or cuecard.
        root->get_document().as_node()->remove_component("tarsel_image");
        return 0;
    });

    activate("/show/gone", "/profiles/p1");
    EXPECT_TRUE(host->log_contains("Activating a non-existing playlist. Doing nothing.\n\tPlaylist: /show/gone.\n"));

    auto const q = activate("/show/pl", "/profiles/p2");
    add(q, "plain");
    EXPECT_TRUE(host->log_contains("Unable to get cuecard for /show/pl/elements/plain.\n"));
    EXPECT_EQ(host->log_count("Schedule polling for "), 0u);
}

TEST_F(playlist_listeners, an_image_of_an_active_playlist_becomes_available) {
    auto const p = activate("/show/pl", "/profiles/p1");
    add(p, "one");
    // one has a single image, so the first of the set is A. The pointer is taken once and then
    // watched, since the poll's result is written onto this very resource.
    auto const image = host->with_document([&](trevo::node root) {
        return *cuecard::get_cuecard(trevo::treeutil::get_entry(root, "/show/pl/elements/one"))
                    ->get_used_image_http_resource()
                    .begin();
    });
    for (int round = 0; round < 400 && image->get_status().value != 100; ++round) {
        host->settle_until([&] { return image->get_status().value == 100; }, 2);
        host->run_for(0.05);
    }
    EXPECT_EQ(image->get_status().value, 100) << host->log();
    EXPECT_GE(server.count("HEAD /head/A.png"), 1u);
}

TEST(assetpoll_handler, withdrawing_the_handler_unmarks_the_document_and_ends_its_registration) {
    plugin_test_host host(handler_document("<unknown_state_interval>0.1</unknown_state_interval>"), {"assetpoll"});
    host.start();
    host.run_until_idle();
    auto const marked = [&] {
        return host.with_document([](trevo::node root) {
            return root->get_document().as_node()->get_component("assetpoll") != nullptr;
        });
    };
    // A playlist activation, as the monitor would announce it.
    auto const publisher = std::make_shared<rundown_ear::playlist_event_multicaster>(
        std::make_shared<kerrow::line_logger>("publisher", 0));
    host.with_document([&](trevo::node root) {
        host.insert("/show/pl/elements", "<element name=\"one\"/>");
        schedule::item i(host.engine(), trevo::treeutil::get_entry(root, "/show"), host.at(host.now()));
        rundown_ear::acquire_playlist_changed_multicaster(root->get_document())
            ->playlist_activated(i, *publisher, "/show/pl", "/profiles/p1");
        return 0;
    });
    ASSERT_TRUE(marked());
    host.with_document([&](trevo::node root) {
        // Disabling through the document withdraws the handler while the engine runs; its
        // destructor removes the component and ends the registration. One second of engine time
        // lets that happen.
        trevo::treeutil::get_entry(root, "/scheduler/assetpoll")->set_attribute("mode", "disabled");
        return 0;
    });
    host.run_for(1);
    EXPECT_FALSE(marked());
    // The registration went with it: a later activation reaches nobody.
    host.clear_log();
    host.with_document([&](trevo::node root) {
        schedule::item i(host.engine(), trevo::treeutil::get_entry(root, "/show"), host.at(host.now()));
        // A path that does not exist is used because a registered listener would log that at once,
        // so the line's absence shows that none was left.
        rundown_ear::acquire_playlist_changed_multicaster(root->get_document())
            ->playlist_activated(i, *publisher, "/show/missing", "/profiles/p1");
        return 0;
    });
    EXPECT_FALSE(host.log_contains("Activating a non-existing playlist."));
}

} // namespace
} // namespace tollary::plugin::assetpoll_detail
