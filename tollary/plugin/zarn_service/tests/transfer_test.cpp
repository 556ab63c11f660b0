// One GET of the client-product service: built by make_request, run by
// perform_request from a coroutine on an event loop, against the product's
// stand-in (tests/peers/quenby_service.py), an openssl s_server with a
// temporary certificate and a silent listener; the bounds that keep a
// transfer from hanging or growing for ever.

#include "zarn_service/transfer.hpp"

#include "zarn_test_support.hpp"

#include "local_servers.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace zarn_test;
using tollary::plugin::quenby::curl_category;
using tollary::plugin::quenby::make_error_code;
using tollary::plugin::quenby::make_request;
using tollary::plugin::quenby::perform_request;
using tollary::plugin::quenby::transfer_limits;

struct outcome {
    boost::system::error_code ec;
    // Stays -1 when the transfer fails, as no response code is read then.
    long status = -1;
    std::string body;
};

struct transfer_test : ::testing::Test {
    coroutine_loop c;

    // Runs one transfer in a coroutine and drives the loop until it ends, so that the tests can be
    // written as plain calls. The lambda may capture o by reference because run comes back before
    // get does.
    outcome get(std::string const& url, bool insecure = false) {
        outcome o;
        EXPECT_TRUE(c.run([&](coro::yield_context yield) {
            auto t = make_request(url, insecure);
            // With yield[o.ec] a failure arrives as a code; a plain yield would throw it. CURLE_OK
            // has the value 0, so the check below takes it as no error.
            perform_request(c.curl, t.handle, yield[o.ec]);
            if (!o.ec) o.status = t.handle->response_code();
            // Copied out before t goes, and after a failure too, so it may hold the part that had
            // arrived by then.
            o.body = *t.body;
        }));
        return o;
    }

    // Restores the default bounds whatever a test set.
    void TearDown() override { tollary::plugin::quenby::set_transfer_limits(transfer_limits()); }
};

TEST(curl_category, names_itself_curl_and_speaks_libcurls_texts) {
    EXPECT_STREQ(curl_category().name(), "curl");
    EXPECT_EQ(curl_category().message(0), "No error");
    EXPECT_EQ(make_error_code(CURLE_COULDNT_RESOLVE_HOST).message(), "Couldn't resolve host name");
    EXPECT_EQ(make_error_code(CURLE_OK), make_error_code(CURLE_OK));
    // Both codes have the value 0, but error codes are equal just when their categories agree as
    // well. A finished transfer must therefore be compared with make_error_code(CURLE_OK) and not
    // with a default error_code.
    EXPECT_NE(make_error_code(CURLE_OK), boost::system::error_code());
    EXPECT_NE(make_error_code(CURLE_GOT_NOTHING), make_error_code(CURLE_OK));
}

TEST_F(transfer_test, answers_bodies_statuses_and_redirects_and_sends_the_user_agent) {
    quenby_peer peer;
    peer.command(R"({"cmd": "document", "path": "/doc", "body": "<a/>"})");
    peer.command(R"({"cmd": "document", "path": "/empty", "body": ""})");
    peer.command(R"({"cmd": "status", "path": "/gone", "status": 404, "body": "no such page"})");
    peer.command(R"({"cmd": "status", "path": "/moved", "status": 302, "location": "@BASE@/doc"})");

    outcome o = get(peer.url("/doc"));
    EXPECT_EQ(o.ec, make_error_code(CURLE_OK));
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.body, "<a/>");
    EXPECT_EQ(get(peer.url("/empty")).body, "");

    o = get(peer.url("/gone"));
    EXPECT_EQ(o.ec, make_error_code(CURLE_OK)) << "an HTTP error status is no transfer failure";
    EXPECT_EQ(o.status, 404);
    EXPECT_EQ(o.body, "no such page");

    o = get(peer.url("/moved"));
    EXPECT_EQ(o.status, 200) << "the status of the last response";
    EXPECT_EQ(o.body, "<a/>");

    // The peer logs each request after answering it, and its log is read
    // on a thread of its own: the lines may come in after the answers.
    ASSERT_TRUE(c.loop.run_until([&] { return peer.requests().size() >= 5; }));
    // Four calls make five requests, as /moved leads to a second one for /doc. The front line
    // belongs to the first /doc.
    auto requests = peer.requests();
    EXPECT_TRUE(contains(requests.front(), R"("User-Agent": "qtol/zarn_handler")")) << requests.front();
}

TEST_F(transfer_test, failed_transfers_come_back_as_codes_without_exception) {
    // The .invalid domain is reserved, so the name can't belong to a real host.
    outcome o = get("http://no-such-host.invalid/x");
    EXPECT_EQ(o.ec, make_error_code(CURLE_COULDNT_RESOLVE_HOST));
    EXPECT_EQ(o.ec.message(), "Couldn't resolve host name");
    EXPECT_EQ(get("http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/").ec,
              make_error_code(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(get("http://[bad").ec, make_error_code(CURLE_URL_MALFORMAT));
    // Only http and https.
    EXPECT_EQ(get("file:///etc/hostname").ec, make_error_code(CURLE_UNSUPPORTED_PROTOCOL));
}

TEST_F(transfer_test, tls_verification_stays_on_unless_insecure) {
    // One server with its temporary certificate is asked twice: the default call refuses it, and
    // the insecure flag is what lets the second one through.
    test_support::tls_fixture tls;
    EXPECT_EQ(get(tls.url("/")).ec, make_error_code(CURLE_PEER_FAILED_VERIFICATION));
    outcome o = get(tls.url("/"), true);
    EXPECT_EQ(o.ec, make_error_code(CURLE_OK));
    EXPECT_EQ(o.status, 200);
}

TEST_F(transfer_test, a_redirect_loop_ends_after_thirty_redirects) {
    quenby_peer peer;
    peer.command(R"({"cmd": "status", "path": "/loop", "status": 302, "location": "@BASE@/loop"})");
    EXPECT_EQ(get(peer.url("/loop")).ec, make_error_code(CURLE_TOO_MANY_REDIRECTS));
    // The request and thirty redirects; the peer logs each after answering.
    EXPECT_TRUE(c.loop.run_until([&] { return peer.count_requests("GET /loop") == 31; }));
    // The count has reached 31 already; the extra 100 ms would let a 32nd request show up.
    c.loop.run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer.count_requests("GET /loop"), 31u);
}

TEST_F(transfer_test, a_silent_server_ends_the_transfer_when_nothing_flows) {
    transfer_limits limits;
    // Set to 1 s so that the test needn't wait for the default bound.
    limits.low_speed_time = std::chrono::seconds(1);
    tollary::plugin::quenby::set_transfer_limits(limits);
    // Listens and never reads or answers: the kernel completes connects.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the kernel choose a free one, which getsockname reads back for the URL.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    outcome o = get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
    ::close(s);
    // libcurl reports a transfer stopped for low speed with its time-out code.
    EXPECT_EQ(o.ec, make_error_code(CURLE_OPERATION_TIMEDOUT));
}

TEST_F(transfer_test, a_body_past_the_bound_ends_the_transfer) {
    transfer_limits limits;
    limits.max_body_bytes = 100000;
    tollary::plugin::quenby::set_transfer_limits(limits);
    quenby_peer peer;
    // The bound is inclusive: 100000 bytes arrive whole, one more ends the transfer. A run of x
    // needs no JSON escaping, so the commands are put together by hand.
    peer.command(R"({"cmd": "document", "path": "/fits", "body": ")" + std::string(100000, 'x') + "\"}");
    peer.command(R"({"cmd": "document", "path": "/big", "body": ")" + std::string(100001, 'x') + "\"}");
    outcome o = get(peer.url("/fits"));
    EXPECT_EQ(o.ec, make_error_code(CURLE_OK));
    EXPECT_EQ(o.body.size(), 100000u);
    o = get(peer.url("/big"));
    // libcurl gives this code when the write callback doesn't accept the data.
    EXPECT_EQ(o.ec, make_error_code(CURLE_WRITE_ERROR));
}

TEST_F(transfer_test, an_owner_gone_during_the_transfer_is_not_resumed) {
    quenby_peer peer;
    peer.command(R"({"cmd": "document", "path": "/slow", "body": "late"})");
    peer.command(R"({"cmd": "delay", "path": "/slow", "seconds": 0.5})");
    bool resumed = false, sent = false;
    // The coroutine belongs to c.handler, which is shut down below while the transfer is pending.
    // The locals it captures live until the end of the test, beyond the last run of the loop.
    coro::spawn(c.handler, [&](coro::yield_context yield) {
        auto t = make_request(peer.url("/slow"), false);
        // Set before the transfer is handed over, since nothing after perform_request is expected
        // to run.
        sent = true;
        boost::system::error_code ec;
        perform_request(c.curl, t.handle, yield[ec]);
        resumed = true;
    });
    ASSERT_TRUE(c.loop.run_until([&] { return sent; }));
    c.handler.shutdown();
    ASSERT_TRUE(c.loop.run_until([&] { return peer.count_requests("GET /slow") == 1; }));
    // The answer is out by now; 200 ms more gives a wrong resumption the time to happen.
    c.loop.run_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(c.loop.log.at(20).empty());
}

} // namespace
