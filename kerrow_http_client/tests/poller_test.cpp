/*
 * Drives the HTTP poller without real time or a network: the test answers each request by hand
 * through a fake client, and the loop's clock moves only when the test advances it. An outcome
 * goes to the receiver, a delayed task for the next request then stands on the loop, and moving
 * the clock past it adds another entry to the client's call list. The cases cover the waits
 * between requests and the ways a poll ends. The last case runs the poller over curl against a
 * local server in real time.
 */
#include "kerrow/protocols/http/poller.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/curl_core.hpp"
#include "kerrow/protocols/http/client.hpp"
#include "local_servers.hpp"

namespace {

namespace http = kerrow::protocols::http;
using kerrow::timedelta;

// A client whose requests the test answers by hand.
struct fake_client : http::client_interface {
    struct call {
        http::request req;
        http::http_receiver_ptr receiver;
        // Shared, so a copy of the call still sees the disposal after the list is cleared or has
        // grown.
        std::shared_ptr<bool> disposed = std::make_shared<bool>(false);
    };
    std::vector<call> calls;

    kerrow::disposable_ptr request(http::request req, http::http_receiver_ptr receiver) override {
        calls.push_back({std::move(req), std::move(receiver)});
        auto flag = calls.back().disposed;
        return std::make_shared<kerrow::generic_disposable>([flag] { *flag = true; });
    }
    void answer(std::string status) {
        http::response r;
        r.status_code = std::move(status);
        // Goes to the newest request, so at least one must have been made.
        calls.back().receiver->on_response(r);
    }
    void fail() { calls.back().receiver->on_error("refused"); }
};

struct outcomes : http::http_receiver_interface {
    std::vector<std::string> seen;
    void on_response(http::response const& r) override { seen.push_back(r.status_code); }
    void on_error(std::string const& text) override { seen.push_back("error " + text); }
};

// The members are built in this order: the loop needs the clock, and the poller needs both the
// loop and the client.
struct poller_fixture : testing::Test {
    std::shared_ptr<kerrow::manual_clock> clock = std::make_shared<kerrow::manual_clock>();
    std::shared_ptr<kerrow::asyncore> loop =
        std::make_shared<kerrow::asyncore>(kerrow::get_logger_context(), clock);
    std::shared_ptr<fake_client> client = std::make_shared<fake_client>();
    http::poller poller{loop, client, kerrow::get_logger_context()};
    std::shared_ptr<outcomes> receiver = std::make_shared<outcomes>();

    void run_ready() {
        // Stops when process reports nothing done; the cap of 20 rounds keeps work that renews
        // itself from hanging the test.
        for (int i = 0; i < 20 && loop->process(timedelta::zero()); ++i) {
        }
    }
    // The wait before the next request, and moves the clock past it.
    timedelta next_wait() {
        // Runs what the last outcome left ready, so that a delayed task set up by it can be seen
        // below.
        run_ready();
        auto wait = loop->time_to_next_delayed_task();
        // With no task waiting, the result is a value that no expected wait equals, so the
        // caller's comparison fails.
        if (!wait) return timedelta::min();
        clock->advance(*wait);
        run_ready();
        return *wait;
    }
};

TEST_F(poller_fixture, repeats_at_the_interval_and_backs_off_on_failure) {
    poller.set_host_polling_interval(timedelta::seconds(1));
    poller.set_host_max_backoff_interval(timedelta::seconds(4));
    auto handle = poller.schedule_for_polling(http::request::GET(kerrow::net::uri::parse("http://h/x")), receiver);
    ASSERT_EQ(client->calls.size(), 1u); // the first request goes out at once
    EXPECT_EQ(client->calls[0].req.uri.path, "/x");

    struct step {
        char const* outcome;
        std::int64_t wait_s;
    };
    // A failure straight after a good answer waits the plain interval, and each further one
    // doubles it up to the maximum: 1, 2, 4, then 4 again. A 503 counts as a failure here, while a
    // 404 counts as an answer and brings the wait back to 1.
    step const steps[] = {{"200", 1}, {"fail", 1}, {"503", 2}, {"fail", 4}, {"fail", 4}, {"404", 1}, {"fail", 1}};
    for (auto const& s : steps) {
        SCOPED_TRACE(s.outcome);
        std::size_t before = client->calls.size();
        if (std::string(s.outcome) == "fail")
            client->fail();
        else
            client->answer(s.outcome);
        // This call also moves the clock, which is what sends the request counted on the next
        // line.
        EXPECT_EQ(next_wait(), timedelta::seconds(s.wait_s));
        EXPECT_EQ(client->calls.size(), before + 1);
    }
    EXPECT_EQ(receiver->seen, (std::vector<std::string>{"200", "error refused", "503", "error refused",
                                                        "error refused", "404", "error refused"}));
}

TEST_F(poller_fixture, dispose_and_last_release_stop_the_poll) {
    for (bool by_release : {false, true}) {
        SCOPED_TRACE(by_release);
        client->calls.clear();
        receiver->seen.clear();
        auto handle = poller.schedule_for_polling(http::request::GET(kerrow::net::uri::parse("http://h/")), receiver);
        ASSERT_EQ(client->calls.size(), 1u);
        // A copy keeps the receiver and the flag within reach once the poll has let go of its
        // request.
        auto in_flight = client->calls[0];
        if (by_release)
            handle.reset();
        else
            handle->dispose();
        EXPECT_TRUE(*in_flight.disposed);
        in_flight.receiver->on_response({}); // a late outcome is not delivered
        run_ready();
        EXPECT_FALSE(loop->time_to_next_delayed_task());
        EXPECT_TRUE(receiver->seen.empty());
        EXPECT_EQ(client->calls.size(), 1u);
    }
}

TEST_F(poller_fixture, a_receiver_may_dispose_its_poll) {
    kerrow::disposable_ptr handle;
    struct disposing : http::http_receiver_interface {
        kerrow::disposable_ptr* handle;
        int calls = 0;
        void on_response(http::response const&) override {
            ++calls;
            // Drops the last reference to the poll from inside its own delivery; no later request
            // may be scheduled after that.
            handle->reset();
        }
        void on_error(std::string const&) override {}
    };
    auto r = std::make_shared<disposing>();
    r->handle = &handle;
    handle = poller.schedule_for_polling(http::request::GET(kerrow::net::uri::parse("http://h/")), r);
    client->answer("200");
    run_ready();
    EXPECT_EQ(r->calls, 1);
    EXPECT_FALSE(loop->time_to_next_delayed_task());
}

TEST(poller, outcomes_are_dropped_once_the_serializer_is_gone) {
    auto client = std::make_shared<fake_client>();
    auto loop = std::make_shared<kerrow::asyncore>();
    http::poller p(loop, client, kerrow::get_logger_context());
    auto receiver = std::make_shared<outcomes>();
    auto handle = p.schedule_for_polling(http::request::GET(kerrow::net::uri::parse("http://h/")), receiver);
    // The poll's handle is still held here, so only the missing loop can keep the answer from the
    // receiver.
    loop.reset();
    client->answer("200");
    EXPECT_TRUE(receiver->seen.empty());
}

// Against a real server, through the real client.
TEST(poller, polls_a_local_server) {
    test_support::http_fixture server;
    auto loop = std::make_shared<kerrow::asyncore>();
    auto core = std::make_shared<kerrow::curl_core>(kerrow::get_logger_context(), loop->get_io_service());
    auto client = std::make_shared<http::client>(core);
    {
        http::poller p(loop, client, kerrow::get_logger_context());
        p.set_host_polling_interval(timedelta::milliseconds(10));
        auto receiver = std::make_shared<outcomes>();
        auto handle =
            p.schedule_for_polling(http::request::GET(kerrow::net::uri::parse(server.url("/status/200"))), receiver);
        // Ends with the third outcome; the bound on rounds keeps a silent server from hanging the
        // test.
        for (int i = 0; i < 2000 && receiver->seen.size() < 3; ++i) loop->process(timedelta::milliseconds(5));
        EXPECT_EQ(receiver->seen, (std::vector<std::string>{"200", "200", "200"}));
        handle->dispose();
    }
    client.reset();
    // Gives the loop a few more rounds for work left over from the disposed poll and the released
    // client.
    for (int i = 0; i < 10; ++i) loop->process(timedelta::milliseconds(1));
}

} // namespace
