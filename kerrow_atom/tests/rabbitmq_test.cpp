// The STOMP document monitor against a real broker (a private RabbitMQ
// node, rabbitmq_node.hpp).

#include "kerrow_atom/atom_document_monitor_stomp.hpp"

#include <gtest/gtest.h>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/curl_core.hpp"
#include "kerrow/protocols/http/client.hpp"

#include "fake_poller.hpp"
#include "local_servers.hpp"
#include "rabbitmq_node.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace stomp = kerrow::protocols::stomp;
namespace http = kerrow::protocols::http;
using atom_test::recording_receiver;
using kerrow::timedelta;

TEST(rabbitmq, watch_moves_between_stomp_and_polling) {
    if (!test_support::rabbitmq_node::installed()) GTEST_SKIP() << "rabbitmq-server is not installed";
    test_support::rabbitmq_node broker;
    ASSERT_TRUE(broker.up());
    test_support::http_fixture web;

    auto logger = std::make_shared<kerrow::line_logger>("", 50);
    auto log = std::make_shared<kerrow::memory_log_target>();
    logger->set_log_target(log);
    kerrow::scoped_logger_context context{logger};
    auto loop = std::make_shared<kerrow::asyncore>(logger);
    auto core = std::make_shared<kerrow::curl_core>(logger, loop->get_io_service());
    auto client = std::make_shared<http::client>(core);
    auto poller = std::make_shared<http::poller>(loop, client, logger);
    poller->set_host_polling_interval(timedelta::milliseconds(50));
    auto tcp = std::make_shared<stomp::connection_factory_tcp_asio>(loop->get_io_service(), logger);
    auto endpoints = std::make_shared<stomp::endpoint_manager>(std::make_shared<stomp::auto_reconnection_factory>(
        tcp, loop, logger, timedelta::milliseconds(100), timedelta::milliseconds(100)));
    std::optional<kerrow::atom::atom_document_monitor_stomp> monitor{std::in_place, endpoints, poller, loop, logger};
    auto receiver = std::make_shared<recording_receiver>();

    auto run_until = [&](auto done) {
        for (int i = 0; i < 6000; ++i) {
            if (done()) return true;
            loop->process(timedelta::milliseconds(5));
        }
        return done();
    };
    auto run_for = [&](int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) loop->process(timedelta::milliseconds(5));
    };
    auto gets = [&] {
        std::size_t n = 0;
        for (auto const& l : web.entered_lines()) n += l.find("ENTER GET /doc/d") != std::string::npos;
        return n;
    };
    std::string link = "stomp://guest:guest@127.0.0.1:" + std::to_string(broker.stomp_port()) +
                       "/?destination=/topic/docs";
    std::string doc = R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:d</id><link rel="self" href=")" +
                      web.url("/doc/d") + R"("/><link rel="monitor" href=")" + link + R"("/></entry>)";
    {
        struct done_receiver : http::http_receiver_interface {
            bool done = false;
            void on_response(http::response const&) override { done = true; }
            void on_error(std::string const&) override { done = true; }
        };
        auto r = std::make_shared<done_receiver>();
        client->request(http::request::PUT(kerrow::net::uri::parse(web.url("/doc/d")), {}, doc), r);
        ASSERT_TRUE(run_until([&] { return r->done; }));
    }
    auto publish = [&](std::string const& body) {
        std::string cmd = "/usr/bin/python3 " TOLLARY_SOURCE_DIR "/tests/peers/stomp_publish.py 127.0.0.1 " +
                          std::to_string(broker.stomp_port()) +
                          " guest guest /topic/docs identity=urn:d 'content-type=application/atom+xml;type=entry'";
        FILE* p = popen(cmd.c_str(), "w");
        ASSERT_TRUE(p);
        fwrite(body.data(), 1, body.size(), p);
        ASSERT_EQ(pclose(p), 0);
    };
    // Polling stops once the watch is on STOMP.
    auto settles = [&] {
        for (int round = 0; round < 40; ++round) {
            std::size_t before = gets();
            run_for(400);
            if (gets() == before) return true;
        }
        return false;
    };

    auto handle = monitor->subscribe_for_document(http::request::GET(kerrow::net::uri::parse(web.url("/doc/d"))),
                                                  receiver);
    ASSERT_TRUE(run_until([&] { return !receiver->responses.empty(); }));
    ASSERT_TRUE(settles()) << log->text();
    std::size_t delivered = receiver->responses.size();
    publish(doc);
    ASSERT_TRUE(run_until([&] { return receiver->responses.size() > delivered; }));
    EXPECT_EQ(receiver->responses.back().status_code, "200");
    EXPECT_EQ(receiver->responses.back().body, doc);

    // The broker drops the connection: the watch polls, then goes back.
    std::size_t polled = gets();
    ASSERT_EQ(broker.ctl("close_all_connections test"), 0);
    ASSERT_TRUE(run_until([&] { return gets() > polled; }));
    ASSERT_TRUE(settles());
    delivered = receiver->responses.size();
    publish(doc);
    ASSERT_TRUE(run_until([&] { return receiver->responses.size() > delivered; }));
    EXPECT_EQ(receiver->responses.back().body, doc);

    handle->dispose();
    monitor.reset();
    endpoints.reset();
    poller.reset();
    client.reset();
    for (int i = 0; i < 20; ++i) loop->process(timedelta::milliseconds(1));
}

} // namespace
