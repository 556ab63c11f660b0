/*
 * Runs curl_core against a local HTTP server and checks when completions are called, what they are
 * given and what is released afterwards. The tests add easy handles with a completion and then
 * drive the io_context themselves through run_until, so the flags and counters captured by
 * reference need no locking. Completions that expect to run remove their own handle from the core.
 * Lifetimes are watched through weak pointers and by counting open descriptors.
 */
#include "kerrow/curl_core.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>

#include <gtest/gtest.h>

#include "kerrow/curl/easy.hpp"
#include "kerrow/curl/multi.hpp"
#include "kerrow/log/logger.hpp"
#include "local_servers.hpp"

namespace {

using test_support::run_until;

// The order of the members matters: the logger's initialiser uses log, and core comes last so that
// it is destroyed before the io_context and the logger it was given.
struct core_fixture : testing::Test {
    boost::asio::io_context io;
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = [this] {
        auto l = std::make_shared<kerrow::line_logger>("", 50);
        l->set_log_target(log);
        return l;
    }();
    std::unique_ptr<kerrow::curl_core> core = std::make_unique<kerrow::curl_core>(logger, io);

    std::shared_ptr<curl::easy> make_easy(std::string const& url, std::string* body = nullptr) {
        auto e = std::make_shared<curl::easy>();
        e->setopt(CURLOPT_URL, url);
        // Reports the full size even when no body is wanted, because libcurl ends a transfer with
        // a write error when the function returns less. A body passed in must outlive the
        // transfer.
        e->set_write_function([body](char* p, std::size_t s, std::size_t n) {
            if (body) body->append(p, s * n);
            return s * n;
        });
        return e;
    }
};

TEST_F(core_fixture, transfers_complete_with_libcurls_code) {
    test_support::http_fixture server;
    struct outcome {
        std::string url;
        CURLcode expected;
        std::string body;
        // Starts with a value that no transfer ends with, so a case whose completion never ran
        // cannot pass as CURLE_OK.
        CURLcode got = CURL_LAST;
    };
    // Nothing is expected to listen on the free port, which makes the connect fail at once. With
    // the five echo requests below, seven transfers run side by side.
    std::vector<outcome> cases{{server.url("/status/200"), CURLE_OK, "status 200"},
                               {"http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/",
                                CURLE_COULDNT_CONNECT, ""}};
    for (int i = 0; i < 5; ++i) cases.push_back({server.url("/echo"), CURLE_OK, ""});
    // Sized before the loop, since the write functions keep pointers to the elements and growth
    // would move them.
    std::vector<std::string> bodies(cases.size());
    int finished = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto e = make_easy(cases[i].url, &bodies[i]);
        // The completion holds e by value and so keeps the handle alive until it is removed. The
        // view it receives is another wrapper around the same libcurl handle and does not own it.
        core->add_handle(e, [&, i, e](curl::easy& view, CURLcode code) {
            EXPECT_EQ(view.handle(), e->handle());
            EXPECT_FALSE(view.owned());
            cases[i].got = code;
            core->remove_handle(e);
            ++finished;
        });
    }
    ASSERT_TRUE(run_until(io, [&] { return finished == static_cast<int>(cases.size()); }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].expected) << cases[i].url;
        EXPECT_EQ(bodies[i], cases[i].body) << cases[i].url;
    }
}

TEST_F(core_fixture, a_removed_handle_gets_no_completion) {
    test_support::http_fixture server;
    auto e = make_easy(server.url("/slow?ms=50"));
    bool called = false;
    core->add_handle(e, [&](curl::easy&, CURLcode) { called = true; });
    // Runs what is ready without waiting, so the transfer can begin but its answer, due after 50
    // ms, is still to come.
    io.poll();
    core->remove_handle(e);
    // Answers after 100 ms, later than the removed request would have. Once it is done, a
    // completion for the removed handle would already have shown itself.
    auto control = make_easy(server.url("/slow?ms=100"));
    bool control_done = false;
    core->add_handle(control, [&](curl::easy&, CURLcode) { control_done = true; core->remove_handle(control); });
    ASSERT_TRUE(run_until(io, [&] { return control_done; }));
    EXPECT_FALSE(called);
}

TEST_F(core_fixture, adding_a_handle_twice_replaces_its_completion) {
    test_support::http_fixture server;
    auto e = make_easy(server.url("/status/200"));
    int first = 0, second = 0;
    core->add_handle(e, [&](curl::easy&, CURLcode) { ++first; });
    core->add_handle(e, [&](curl::easy&, CURLcode) {
        ++second;
        core->remove_handle(e);
    });
    // Waits for the second completion alone; the first must stay at 0 although both were given for
    // the same handle.
    ASSERT_TRUE(run_until(io, [&] { return second == 1; }));
    EXPECT_EQ(first, 0);
    auto text = log->text();
    auto once = text.find("Unexpected behavior in curl_core. curl handle re-added.\n");
    ASSERT_NE(once, std::string::npos);
    // Searching from one past the first match finds any repeat, so the warning must have been
    // logged exactly once.
    EXPECT_EQ(text.find("Unexpected behavior", once + 1), std::string::npos);
    EXPECT_NE(text.find(curl_multi_strerror(CURLM_ADDED_ALREADY)), std::string::npos);
}

TEST_F(core_fixture, a_throwing_completion_is_logged_and_the_loop_goes_on) {
    test_support::http_fixture server;
    auto e = make_easy(server.url("/status/200"));
    core->add_handle(e, [&](curl::easy&, CURLcode) {
        // Removed before the throw, as nothing after the throw would run.
        core->remove_handle(e);
        throw std::runtime_error("completion failed");
    });
    auto next = make_easy(server.url("/status/204"));
    bool next_done = false;
    core->add_handle(next, [&](curl::easy&, CURLcode) { next_done = true; core->remove_handle(next); });
    // Waits for both signs, because the two transfers may finish in either order.
    ASSERT_TRUE(run_until(io, [&] { return next_done && log->contains("completion failed"); }));
    EXPECT_TRUE(log->contains("Exception in HTTP transfer completion: completion failed"));
}

// libcurl may close a cached connection long after its transfer, through
// the close-socket function that lives in the easy handle that opened it.
TEST_F(core_fixture, an_easy_handle_lives_while_libcurl_caches_its_connection) {
    test_support::http_fixture server;
    std::weak_ptr<curl::easy> weak;
    // The block below drops the test's own reference, leaving the one in the completion and
    // whatever the core holds.
    bool done = false;
    {
        auto e = make_easy(server.url("/status/200"));
        weak = e;
        core->add_handle(e, [&, e](curl::easy&, CURLcode code) {
            EXPECT_EQ(code, CURLE_OK);
            core->remove_handle(e);
            done = true;
        });
    }
    ASSERT_TRUE(run_until(io, [&] { return done; }));
    // run_until may leave the io_context stopped, and poll() would then do nothing. The extra
    // round runs leftover handlers, so that a reference they held cannot be mistaken for the one
    // the cached connection needs.
    io.restart();
    io.poll();
    EXPECT_FALSE(weak.expired()); // its kept-alive connection still needs it
    core.reset();                 // closes the connection
    EXPECT_TRUE(weak.expired());
}

// The count includes the descriptor that the directory iterator itself opens. That adds the same
// one to each call, so differences between two counts stay exact.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A listener whose accept queue is full: connects to it stay in progress.
struct full_listener {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    // The address has port 0, so the kernel picks a free one and getsockname reads it back. On
    // Linux a backlog of 0 still admits one waiting connection; the filler takes that place and is
    // never accepted, so later connects get no answer.
    full_listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 0);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~full_listener() {
        ::close(filler);
        ::close(listener);
    }
};

// libcurl closes a socket whose connect is in progress with its own
// close() when the transfer is removed, not through the close-socket
// callback.
TEST_F(core_fixture, removing_a_transfer_that_is_connecting_releases_socket_and_handle) {
    test_support::http_fixture server;
    auto transfer = [&](std::string const& path) {
        bool done = false;
        auto e = make_easy(server.url(path));
        core->add_handle(e, [&, e](curl::easy&, CURLcode code) {
            EXPECT_EQ(code, CURLE_OK);
            done = true;
            core->remove_handle(e);
        });
        EXPECT_TRUE(run_until(io, [&] { return done; }));
    };
    transfer("/status/200"); // the event loop's and libcurl's own descriptors now exist

    full_listener busy;
    // Taken after the listener and its filler exist, so that their two sockets are part of the
    // base count.
    int before = open_descriptors();
    std::weak_ptr<curl::easy> weak;
    {
        auto e = make_easy("http://127.0.0.1:" + std::to_string(busy.port) + "/");
        weak = e;
        core->add_handle(e, [](curl::easy&, CURLcode) { ADD_FAILURE() << "no completion expected"; });
        // Waits until the connect has opened its descriptors; removing the handle earlier would
        // not test a connect in progress.
        ASSERT_TRUE(run_until(io, [&] { return open_descriptors() >= before + 2; }));
        core->remove_handle(e);
    }
    io.restart();
    io.poll();
    // No connection was established that could be cached, so unlike after a finished transfer
    // nothing may keep the handle alive.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(open_descriptors(), before);
    // State left behind under a freed descriptor number would disturb this transfer.
    transfer("/status/204?again"); // new sockets may get the freed numbers
}

TEST_F(core_fixture, destroying_the_core_mid_transfer_calls_nothing_back) {
    test_support::http_fixture server;
    int called = 0;
    std::vector<std::weak_ptr<curl::easy>> handles;
    for (int i = 0; i < 3; ++i) {
        auto e = make_easy(server.url("/hold?core=" + std::to_string(i)));
        // Only weak pointers stay with the test; e goes out of scope at the end of each round.
        handles.push_back(e);
        core->add_handle(e, [&called](curl::easy&, CURLcode) { ++called; });
    }
    // Waits until the server has seen all three requests, so the core is destroyed while their
    // answers are outstanding.
    ASSERT_TRUE(run_until(io, [&] {
        return server.entered("/hold?core=0") && server.entered("/hold?core=1") && server.entered("/hold?core=2");
    }));
    core.reset();
    io.restart();
    // run() returns once no work is left, so a pending operation left by the core would keep the
    // test from ending.
    io.run();
    EXPECT_EQ(called, 0);
    for (auto const& w : handles) EXPECT_TRUE(w.expired());
}

} // namespace
