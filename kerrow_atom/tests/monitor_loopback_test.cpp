// The STOMP document monitor against real peers on loopback: the HTTP
// fixture serves the documents, the scripted STOMP server announces them.

#include "kerrow_atom/atom_document_monitor_stomp.hpp"

#include <gtest/gtest.h>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/curl_core.hpp"
#include "kerrow/protocols/http/client.hpp"

#include "fake_poller.hpp"
#include "script_server.hpp"

namespace {

namespace stomp = kerrow::protocols::stomp;
using atom_test::recording_receiver;
using kerrow::timedelta;
namespace http = kerrow::protocols::http;

struct loopback : testing::Test {
    test_support::http_fixture web;
    test_support::stomp_script_server broker;
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = [this] {
        auto l = std::make_shared<kerrow::line_logger>("", 50);
        l->set_log_target(log);
        return l;
    }();
    kerrow::scoped_logger_context context{logger};
    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>(logger);
    std::shared_ptr<kerrow::curl_core> core = std::make_shared<kerrow::curl_core>(logger, loop->get_io_service());
    std::shared_ptr<http::client> client = std::make_shared<http::client>(core);
    std::shared_ptr<http::poller> poller = [this] {
        auto p = std::make_shared<http::poller>(loop, client, logger);
        p->set_host_polling_interval(timedelta::milliseconds(50));
        return p;
    }();
    std::shared_ptr<stomp::connection_factory_tcp_asio> tcp =
        std::make_shared<stomp::connection_factory_tcp_asio>(loop->get_io_service(), logger);
    std::shared_ptr<stomp::endpoint_manager> endpoints =
        std::make_shared<stomp::endpoint_manager>(std::make_shared<stomp::auto_reconnection_factory>(
            tcp, loop, logger, timedelta::milliseconds(50), timedelta::milliseconds(50)));
    std::optional<kerrow::atom::atom_document_monitor_stomp> monitor{std::in_place, endpoints, poller, loop, logger};
    std::shared_ptr<recording_receiver> receiver = std::make_shared<recording_receiver>();

    ~loopback() override {
        monitor.reset();
        poller.reset();
        client.reset();
        endpoints.reset();
        for (int i = 0; i < 20; ++i) loop->process(timedelta::milliseconds(1));
    }

    template <class Pred>
    bool run_until(Pred done) {
        for (int i = 0; i < 3000; ++i) {
            if (done()) return true;
            loop->process(timedelta::milliseconds(5));
        }
        return done();
    }
    void run_for(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) loop->process(timedelta::milliseconds(5));
    }

    std::string monitor_link(std::string const& destination = "/topic/docs") {
        return broker.uri("/?destination=" + destination);
    }
    std::string entry(std::string const& id, std::string const& self, std::string const& monitor = "") {
        std::string e = R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>)" + id + R"(</id><link rel="self" href=")" +
                        self + R"("/>)";
        if (!monitor.empty()) e += R"(<link rel="monitor" href=")" + monitor + R"("/>)";
        return e + "</entry>";
    }
    void put_doc(std::string const& name, std::string const& body) {
        struct done_receiver : http::http_receiver_interface {
            bool done = false;
            void on_response(http::response const&) override { done = true; }
            void on_error(std::string const&) override { done = true; }
        };
        auto r = std::make_shared<done_receiver>();
        client->request(http::request::PUT(kerrow::net::uri::parse(web.url("/doc/" + name)), {}, body), r);
        ASSERT_TRUE(run_until([&] { return r->done; }));
    }
    std::size_t gets(std::string const& needle) {
        std::size_t n = 0;
        for (auto const& l : web.entered_lines()) n += l.find("ENTER GET " + needle) != std::string::npos;
        return n;
    }
};

TEST_F(loopback, polled_version_then_stomp_then_announced_content) {
    std::string doc = entry("urn:d1", web.url("/doc/d1"), monitor_link());
    put_doc("d1", doc);
    auto handle = monitor->subscribe_for_document(http::request::GET(kerrow::net::uri::parse(web.url("/doc/d1"))),
                                                  receiver);
    ASSERT_TRUE(run_until([&] { return !receiver->responses.empty() && broker.saw("SUBSCRIBE sub-1 /topic/docs"); }));
    EXPECT_EQ(receiver->responses[0].body, doc);
    // On STOMP the GETs stop.
    run_for(500); // a GET already on its way may still arrive
    std::size_t polled = gets("/doc/d1");
    run_for(300);
    EXPECT_EQ(gets("/doc/d1"), polled);

    // Inline MESSAGE: the document itself.
    broker.send("MESSAGE", {{"destination", "/topic/docs"}, {"identity", "urn:d1"},
                            {"content-type", "application/atom+xml;type=entry"}},
                doc);
    ASSERT_TRUE(run_until([&] { return receiver->responses.size() == 2; }));
    EXPECT_EQ(receiver->responses[1].status_code, "200");
    EXPECT_EQ(receiver->responses[1].headers["identity"], "urn:d1");

    // Announced MESSAGE: a GET with If-Match, whose answer is delivered.
    put_doc("d1", doc); // now version 2
    broker.send("MESSAGE", {{"destination", "/topic/docs"}, {"identity", "urn:d1"}, {"location", web.url("/doc/d1")},
                            {"etag", "\"v2\""}});
    ASSERT_TRUE(run_until([&] { return receiver->responses.size() == 3; }));
    EXPECT_TRUE(web.entered("ENTER GET /doc/d1 If-Match:\"v2\""));
    EXPECT_EQ(receiver->responses[2].headers["ETag"], "\"v2\"");
    // The fetch ended with its content.
    run_for(300);
    EXPECT_EQ(gets("/doc/d1 If-Match"), 1u);

    // "refresh": the watch drops STOMP and polls the given address.
    put_doc("d1b", doc);
    broker.send("MESSAGE", {{"destination", "/topic/docs"}, {"identity", "urn:d1"},
                            {"content-type", "application/atom+xml;type=entry"}, {"refresh", web.url("/doc/d1b")}},
                doc);
    ASSERT_TRUE(run_until([&] { return gets("/doc/d1b") >= 1; }));
    ASSERT_TRUE(run_until([&] { return broker.saw("UNSUBSCRIBE sub-1"); }));
}

TEST_F(loopback, error_before_connected_falls_back_to_polling) {
    broker.refuse_next("not today");
    std::string doc = entry("urn:d2", web.url("/doc/d2"), monitor_link());
    put_doc("d2", doc);
    auto handle = monitor->subscribe_for_document(doc, receiver);
    ASSERT_TRUE(run_until([&] { return !receiver->responses.empty(); }));
    EXPECT_GE(gets("/doc/d2"), 1u);
    EXPECT_TRUE(log->contains("received stomp error frame: not today"));
    // The polled version sends the watch back to STOMP, which now answers.
    ASSERT_TRUE(run_until([&] { return broker.saw("SUBSCRIBE"); }));
}

TEST_F(loopback, two_documents_share_one_subscribe) {
    std::string a = entry("urn:a", web.url("/doc/a"), monitor_link());
    std::string b = entry("urn:b", web.url("/doc/b"), monitor_link());
    auto rb = std::make_shared<recording_receiver>();
    auto ha = monitor->subscribe_for_document(a, receiver);
    auto hb = monitor->subscribe_for_document(b, rb);
    ASSERT_TRUE(run_until([&] { return broker.saw("SUBSCRIBE"); }));
    run_for(100);
    EXPECT_EQ(broker.count("SUBSCRIBE"), 1u);
    EXPECT_EQ(broker.count("CONNECT"), 1u);
    broker.send("MESSAGE", {{"destination", "/topic/docs"}, {"content-type", "application/atom+xml;type=entry"}}, b);
    ASSERT_TRUE(run_until([&] { return !rb->responses.empty(); }));
    EXPECT_TRUE(receiver->responses.empty());
    EXPECT_EQ(gets("/doc/"), 0u); // nothing polled
}

TEST_F(loopback, bad_port_location_then_a_good_frame) {
    std::string doc = entry("urn:d4", web.url("/doc/d4"), monitor_link());
    auto handle = monitor->subscribe_for_document(doc, receiver);
    ASSERT_TRUE(run_until([&] { return broker.saw("SUBSCRIBE"); }));
    run_for(50);
    broker.send("MESSAGE", {{"destination", "/topic/docs"}, {"identity", "urn:d4"}, {"location", "http://127.0.0.1:x/"}});
    broker.send("MESSAGE", {{"destination", "/topic/docs"}, {"identity", "urn:d4"},
                            {"content-type", "application/atom+xml;type=entry"}},
                doc);
    ASSERT_TRUE(run_until([&] { return !receiver->responses.empty(); }));
    EXPECT_TRUE(log->contains("Invalid port number from http://127.0.0.1:x/."));
}

} // namespace
