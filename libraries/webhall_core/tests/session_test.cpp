// The listener and its sessions over real sockets on 127.0.0.1, driven by
// the raw peer tests/peers/http_raw.py: the header checks, preconditions,
// negotiation, bodies, pipelining, HEAD, idle close, and replies released
// on other threads.

#include "http_peer.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/lookup.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/testing/command.hpp"
#include "kerrow/testing/descriptor_shortage.hpp"
#include "webhall_core/api/beast_webhall.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/root_resource.hpp"
#include "webhall_core/teapot_resource.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <regex>
#include <thread>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace http = kerrow::http;

// Answers GET with an entity tag, counts the body pieces of POST and PUT.
class probe_resource : public http::terminal_resource {
public:
    probe_resource() : terminal_resource(http::GET | http::POST | http::PUT) {}
    std::string etag(http::request_ptr const&) override { return "tag"; }
    void get(http::request_ptr const&, http::reply_ptr const& rep) override {
        http::reply_start(*rep, 200, http::mime::atom) << "probe";
    }
    http::body_handler_ptr post(http::request_ptr const&, http::reply_ptr const&) override { return counter(); }
    http::body_handler_ptr put(http::request_ptr const&, http::reply_ptr const&) override { return counter(); }

private:
    struct counting : http::body_handler {
        std::size_t pieces = 0, total = 0, largest = 0;
        void data(std::string_view piece) override {
            ++pieces;
            total += piece.size();
            largest = std::max(largest, piece.size());
        }
        void end(http::request_ptr const&, http::reply_ptr const& rep) override {
            http::reply_start(*rep, 200, http::mime::text_plain)
                << "pieces=" << pieces << " total=" << total << " largest=" << largest;
        }
    };
    static http::body_handler_ptr counter() { return std::make_unique<counting>(); }
};

// The probe whose tag is ready later, on another thread (as a tag made in
// pieces is); "/later_fail" fails making it. The tag made at once is not
// the one asked for.
class later_tag_resource : public probe_resource {
public:
    explicit later_tag_resource(bool fail) : fail_(fail) {}
    std::string etag(http::request_ptr const&) override { return "at_once"; }
    void async_etag(http::request_ptr const&, etag_done done) override {
        std::thread([this, done = std::move(done)] {
            if (fail_)
                done({}, std::make_exception_ptr(http::not_found_error("No tag.")));
            else
                done("tag", nullptr);
        }).detach();
    }

private:
    bool fail_;
};

// Keeps the reply and lets it go from another thread a little later.
class late_resource : public http::terminal_resource {
public:
    late_resource() : terminal_resource(http::GET) {}
    void get(http::request_ptr const&, http::reply_ptr const& rep) override {
        http::reply_start(*rep, 200, http::mime::text_plain) << "late";
        std::thread([held = rep]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            held.reset();
        }).detach();
    }
};

// A reply kept past its request and written into later: by the thread of
// `keeping` when `asking`, the resource of a later request on the same
// connection, runs (or after a second). Its text must reach no other
// request's answer.
struct late_writer {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool written = false;
};

class keeping_resource : public http::terminal_resource {
public:
    explicit keeping_resource(std::shared_ptr<late_writer> w) : terminal_resource(http::GET), writer_(std::move(w)) {}
    void get(http::request_ptr const&, http::reply_ptr const& rep) override {
        http::reply_start(*rep, 200, http::mime::text_plain) << "kept";
        std::thread([w = writer_, held = rep]() mutable {
            std::unique_lock<std::mutex> lock(w->mutex);
            w->changed.wait_for(lock, std::chrono::seconds(1), [&] { return w->asked; });
            held->body() << "stale";
            held.reset();
            w->written = true;
            w->changed.notify_all();
        }).detach();
    }

private:
    std::shared_ptr<late_writer> writer_;
};

class asking_resource : public http::terminal_resource {
public:
    explicit asking_resource(std::shared_ptr<late_writer> w) : terminal_resource(http::GET), writer_(std::move(w)) {}
    void get(http::request_ptr const&, http::reply_ptr const& rep) override {
        {
            std::unique_lock<std::mutex> lock(writer_->mutex);
            writer_->asked = true;
            writer_->changed.notify_all();
            writer_->changed.wait_for(lock, std::chrono::seconds(1), [this] { return writer_->written; });
        }
        http::reply_start(*rep, 200, http::mime::text_plain) << "own";
    }

private:
    std::shared_ptr<late_writer> writer_;
};

class failing_resource : public http::terminal_resource {
public:
    explicit failing_resource(int how) : terminal_resource(http::GET), how_(how) {}
    void get(http::request_ptr const&, http::reply_ptr const& rep) override {
        switch (how_) {
        case 0: throw std::logic_error("not a runtime error");
        case 1: rep->status(1000); break;
        case 2: http::reply_start(*rep, 204, http::mime::text_plain) << "must not go out"; break;
        case 3: throw http::client_error("409", "Conflict", "taken");
        }
    }

private:
    int how_;
};

// Keeps the reply and answers it later on the loop with what work done in
// pieces failed with, as a feed written in pieces does.
class late_failing_resource : public http::terminal_resource {
public:
    explicit late_failing_resource(boost::asio::io_context& loop) : terminal_resource(http::GET), loop_(loop) {}
    void get(http::request_ptr const&, http::reply_ptr const& rep) override {
        boost::asio::post(loop_, [rep] { answer_failure(*rep, std::make_exception_ptr(std::bad_alloc())); });
    }

private:
    boost::asio::io_context& loop_;
};

// Work that begins its answer and then fails, as an answer made in pieces
// whose work ends early: "?streamed" sends a first part of a streamed body
// before; otherwise a field and part of a buffered body are set. The
// failure comes later on the loop, through answer_failure.
class failing_after_start_resource : public http::terminal_resource {
public:
    explicit failing_after_start_resource(boost::asio::io_context& loop) : terminal_resource(http::GET), loop_(loop) {}
    void get(http::request_ptr const& req, http::reply_ptr const& rep) override {
        auto const fail = [rep, &loop = loop_] {
            boost::asio::post(loop, [rep] {
                answer_failure(*rep, std::make_exception_ptr(http::client_error("409", "Conflict", "ended early")));
            });
        };
        http::reply_start(*rep, 200, http::mime::text_plain);
        if (req->query().count("streamed")) {
            auto const part = std::make_shared<std::string>("the first part");
            rep->async_write(*part, [part, fail](bool) { fail(); });
            return;
        }
        rep->location(kerrow::net::URI("http://example/made"));
        rep->header("X-Made", "yes");
        rep->body() << "half an answer";
        fail();
    }

private:
    boost::asio::io_context& loop_;
};

// Writes its body through a filtering stream, which flushes the stream it
// is given (as the image resource does).
class filtering_resource : public http::terminal_resource {
public:
    filtering_resource() : terminal_resource(http::GET) {}
    void get(http::request_ptr const&, http::reply_ptr const& rep) override {
        boost::iostreams::filtering_ostream out;
        out.push(http::reply_start(*rep, 200, http::mime::text_plain));
        out << "filtered";
        out.flush();
    }
};

// A buffered body larger than the socket takes at once (or of the size
// asked for with ?size=N).
std::string big_body(std::size_t size = 8 * 1024 * 1024) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('!' + i % 89);
    return text;
}

class big_resource : public http::terminal_resource {
public:
    big_resource() : terminal_resource(http::GET) {}
    void get(http::request_ptr const& req, http::reply_ptr const& rep) override {
        auto const size = req->query().find("size");
        http::reply_start(*rep, 200, http::mime::text_plain)
            << (size == req->query().end() ? big_body() : big_body(std::stoul(size->second)));
    }
};

// An answer whose fields are more than the connection keeps room for.
class wide_resource : public http::terminal_resource {
public:
    wide_resource() : terminal_resource(http::GET) {}
    void get(http::request_ptr const& req, http::reply_ptr const& rep) override {
        for (char c : std::string("abcd"))
            rep->header(std::string("X-Wide-") + c, std::string(1500, c));
        // The request's own wide field, when it has one, comes back.
        if (std::string const pad = req->header("X-Pad"); !pad.empty())
            rep->header("X-Pad-Length", std::to_string(pad.size()));
        http::reply_start(*rep, 200, http::mime::text_plain) << "wide";
    }
};

// Answers from another thread.
class threaded_lookup : public http::lookup_base {
public:
    void async_lookup(std::string const& path, http::request::query_map const& query, callback cb) override {
        std::thread([this, path, query, cb] { cb(lookup(path, query), std::nullopt); }).detach();
    }
    http::resource_ptr lookup(std::string const&, http::request::query_map const&) override {
        return std::make_shared<teapot_resource>(nullptr);
    }
};

class server : public ::testing::Test {
protected:
    void SetUp() override {
        auto root = std::make_shared<http::mount_lookup>();
        root->mount("", http::mk_item(new root_resource()));
        root->mount("coffee", http::mk_item(new teapot_resource(nullptr)));
        root->mount("probe", http::mk_item(new probe_resource()));
        root->mount("later", http::mk_item(new later_tag_resource(false)));
        root->mount("later_fail", http::mk_item(new later_tag_resource(true)));
        root->mount("late", http::mk_item(new late_resource()));
        root->mount("filtering", http::mk_item(new filtering_resource()));
        root->mount("threaded", http::mk_item(new threaded_lookup()));
        root->mount("big", http::mk_item(new big_resource()));
        root->mount("wide", http::mk_item(new wide_resource()));
        auto const writer = std::make_shared<late_writer>();
        root->mount("keeping", http::mk_item(new keeping_resource(writer)));
        root->mount("asking", http::mk_item(new asking_resource(writer)));
        for (int i = 0; i < 4; ++i)
            root->mount("fail" + std::to_string(i), http::mk_item(new failing_resource(i)));
        root->mount("fail_later", http::mk_item(new late_failing_resource(io_)));
        root->mount("fail_after_start", http::mk_item(new failing_after_start_resource(io_)));
        root_ = root;
        auto logger = std::make_shared<kerrow::line_logger>("test", 20);
        logger->set_log_target(target_);
        logger_ = logger;
        api::server_settings settings{root_, "Tollary/22764 ", kerrow::net::URI("http://example:8580"), std::nullopt,
                                      2, logger_};
        listener_ = api::make_beast_webhall(
            io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), settings);
        boost::system::error_code ec;
        listener_->start(ec);
        ASSERT_FALSE(ec) << ec.message();
        port_ = listener_->local_port();
        thread_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        boost::asio::post(io_, [this] { listener_->stop(); });
        work_.reset();
        boost::asio::post(io_, [this] { io_.stop(); });
        thread_.join();
    }

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        boost::asio::make_work_guard(io_)};
    std::shared_ptr<kerrow::memory_log_target> target_ = std::make_shared<kerrow::memory_log_target>();
    kerrow::logger_ptr logger_;
    http::lookup_ptr root_;
    std::shared_ptr<api::beast_webhall> listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::string get(std::string const& target, std::string const& fields = "", std::string const& version = "1.1") {
    return "GET " + target + " HTTP/" + version + "\r\nHost: h\r\n" + fields + "\r\n";
}

std::string closing(std::string const& request) {
    // The same request, asking the server to close afterwards.
    return request.substr(0, request.size() - 2) + "Connection: close\r\n\r\n";
}

// The answers without their Date fields; a Date that is no HTTP date of
// the right form stays and shows in a comparison.
std::string without_dates(std::string const& answers) {
    static std::regex const date("Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                                 "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                                 "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
    return std::regex_replace(answers, date, "");
}

std::size_t count_of(std::string const& text, std::string const& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A connect to 127.0.0.1 at the port; -1 when no descriptor was left.
int connect_to(std::uint16_t port) {
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits up to 100 ms for bytes and appends them to `got`; false once the
// server has closed.
bool receive_into(int fd, std::string& got) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return true;
    char buffer[4096];
    ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Everything the server sends until it closes (a guard of 30 s against a
// server that never answers).
std::string exchange_on(int fd, std::string const& request) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && receive_into(fd, got)) {
    }
    return got;
}

TEST_F(server, an_accept_that_fails_for_want_of_descriptors_is_tried_again) {
    // One request first: what it runs through for the first time (the
    // sanitizers' type checks need descriptors of their own) is done
    // before the shortage.
    ASSERT_EQ(statuses(run_http_raw(port_, closing(get("/coffee"))).received), std::vector<int>{418});
    logger_->log(20, "A first line: its time stamp is read before the shortage.\n");
    (void)target_->text();
    int waiting = -1;
    {
        kerrow::testing::descriptor_shortage shortage;
        waiting = connect_to(port_);
        ASSERT_GE(waiting, 0);
        // The server's end of it finds no descriptor; it keeps trying.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (target_->text().find("Accept: Too many open files") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(target_->text().find("Accept: Too many open files"), std::string::npos) << target_->text();
    // Descriptors are back: the waiting connection is served, and new ones.
    EXPECT_EQ(statuses(exchange_on(waiting, closing(get("/coffee")))), std::vector<int>{418});
    ::close(waiting);
    EXPECT_EQ(statuses(run_http_raw(port_, closing(get("/coffee"))).received), std::vector<int>{418});
}

TEST_F(server, header_checks_answer_their_status_and_close) {
    struct row {
        char const* name;
        std::string request;
        int status;
    };
    std::vector<row> const rows = {
        {"bad version", "GET / HTTP/1.2\r\nHost: h\r\n\r\n", 400},
        {"expect on 1.0", "GET / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", 400},
        {"other expect", "GET / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\n\r\n", 417},
        {"https target", "GET https://h/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"relative path", "OPTIONS a/b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"unknown method", "FROB / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"empty host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 400},
        {"trailer", "GET / HTTP/1.1\r\nHost: h\r\nTrailer: a, Content-LENGTH\r\n\r\n", 400},
        {"transfer coding", "POST /probe HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"syntax error", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        auto const result = run_http_raw(port_, r.request);
        EXPECT_EQ(result.exit_code, 0) << "the connection stays open";
        EXPECT_EQ(statuses(result.received), std::vector<int>{r.status}) << result.received;
        EXPECT_NE(result.received.find("Server: Tollary/22764\r\n"), std::string::npos);
    }
}

TEST_F(server, accepted_header_variants) {
    // HTTP/1.0 without Host, "*" as target and chunked bodies pass the checks.
    EXPECT_EQ(statuses(run_http_raw(port_, "GET /coffee HTTP/1.0\r\n\r\n").received), std::vector<int>{418});
    EXPECT_EQ(statuses(run_http_raw(port_, closing(get("*"))).received), std::vector<int>{404});
    auto const chunked = run_http_raw(
        port_, "POST /probe HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
               "3\r\nabc\r\n0\r\n\r\n");
    EXPECT_NE(chunked.received.find("total=3"), std::string::npos) << chunked.received;
}

TEST_F(server, not_found_keeps_the_connection_and_pipelined_requests_keep_their_order) {
    auto const result = run_http_raw(port_, get("/nothing/here") + get("/coffee") + closing(get("/probe")));
    EXPECT_EQ(statuses(result.received), (std::vector<int>{404, 418, 200})) << result.received;
    EXPECT_NE(result.received.find("Resource not found: '/nothing/here'."), std::string::npos);
    EXPECT_NE(result.received.find("Content-Type: text/html"), std::string::npos);
}

// The same answers whether the tag is made at once or ready later.
TEST_F(server, entity_tags_follow_the_origin) {
    for (std::string const probe : {"/probe", "/later"}) {
        SCOPED_TRACE(probe);
        auto const first = run_http_raw(port_, closing(get(probe, "Origin: Origin\r\n")));
        EXPECT_NE(first.received.find("ETag: \"tag_Origin\""), std::string::npos) << first.received;
        EXPECT_NE(first.received.find("\r\n\r\nprobe"), std::string::npos) << first.received;
        auto const again =
            run_http_raw(port_, closing(get(probe, "Origin: Origin\r\nIf-None-Match: \"tag_Origin\"\r\n")));
        EXPECT_EQ(statuses(again.received), std::vector<int>{304}) << again.received;
        EXPECT_NE(again.received.find("ETag: \"tag_Origin\""), std::string::npos);
        auto const other = run_http_raw(port_, closing(get(probe, "If-None-Match: \"tag_Origin\"\r\n")));
        EXPECT_EQ(statuses(other.received), std::vector<int>{200}) << "no Origin: the tag ends in _";
        auto const put = run_http_raw(port_, "PUT " + probe + " HTTP/1.1\r\nHost: h\r\nOrigin: Origin\r\n"
                                             "If-None-Match: \"tag_Origin\"\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
        EXPECT_EQ(statuses(put.received), std::vector<int>{412}) << put.received;
        EXPECT_NE(put.received.find("412 Precondition failed"), std::string::npos);
        auto const match = run_http_raw(port_, closing(get(probe, "If-Match: \"other\"\r\n")));
        EXPECT_EQ(statuses(match.received), std::vector<int>{412});
        // Pipelined: each request waits for its own tag, in order.
        auto const both = run_http_raw(port_, get(probe, "If-None-Match: \"tag_\"\r\n") + closing(get(probe)));
        EXPECT_EQ(statuses(both.received), (std::vector<int>{304, 200})) << both.received;
    }
    auto const failed = run_http_raw(port_, closing(get("/later_fail")));
    EXPECT_EQ(statuses(failed.received), std::vector<int>{404}) << failed.received;
    EXPECT_NE(failed.received.find("No tag."), std::string::npos) << failed.received;
}

TEST_F(server, accept_check_refuses_unfitting_successes_only) {
    auto const refused = run_http_raw(port_, closing(get("/probe", "Accept: text/plain\r\n")));
    EXPECT_EQ(statuses(refused.received), std::vector<int>{406}) << refused.received;
    EXPECT_NE(refused.received.find("Request accept: text/plain, Reply content-type: application/atom+xml"),
              std::string::npos);
    // The teapot's 418 is no success: sent unchecked.
    auto const teapot = run_http_raw(port_, closing(get("/coffee", "Accept: image/png\r\n")));
    EXPECT_EQ(statuses(teapot.received), std::vector<int>{418});
}

TEST_F(server, continue_comes_before_the_body) {
    auto const result = run_http_raw(port_, "POST /probe HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                                            "Content-Length: 5\r\nConnection: close\r\n\r\n"
                                            "<<<WAIT 100 Continue>>>\nhello");
    EXPECT_EQ(statuses(result.received), (std::vector<int>{100, 200})) << result.received;
    EXPECT_NE(result.received.find("total=5"), std::string::npos);
}

// A refusal the server makes itself before the body was asked for (406
// with "Expect: 100-continue") waits, as after a body, for the resource
// that kept the reply; the next request's answer carries only its own text.
TEST_F(server, a_refusal_before_continue_waits_for_the_kept_reply) {
    auto const result = run_http_raw(
        port_, get("/keeping", "Accept: image/png\r\nExpect: 100-continue\r\nContent-Length: 0\r\n") +
                   closing(get("/asking")));
    EXPECT_EQ(statuses(result.received), (std::vector<int>{406, 200})) << result.received;
    EXPECT_EQ(result.received.find("stale"), std::string::npos) << result.received;
    EXPECT_NE(result.received.find("\r\n\r\nown"), std::string::npos) << result.received;
}

TEST_F(server, bodies_pass_in_pieces_of_at_most_4096_bytes) {
    auto post = [&](std::size_t n) {
        return run_http_raw(port_, "POST /probe HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(n) +
                                       "\r\nConnection: close\r\n\r\n" + std::string(n, 'x'));
    };
    auto const exact = post(4096);
    EXPECT_NE(exact.received.find("total=4096 largest=4096"), std::string::npos) << exact.received;
    auto const more = post(4097);
    EXPECT_NE(more.received.find("total=4097 largest=4096"), std::string::npos) << more.received;
}

// Requests past a bound are answered with their status and the connection
// closes; the server goes on serving. A trailer is bounded as a header is:
// a field of 64 KiB once threw out of the read into the event loop.
TEST_F(server, requests_past_a_bound_are_answered_and_the_server_goes_on) {
    std::string const chunked = "POST /probe HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
    std::string many_fields; // about 10 KB of short fields
    for (int i = 0; i < 1000; ++i) many_fields += "X-" + std::to_string(i) + ": v\r\n";
    struct row {
        char const* name;
        std::string request;
        int status;
    };
    std::vector<row> const rows = {
        {"a header past 8 KiB", get("/", "X-Long: " + std::string(9000, 'a') + "\r\n"), 431},
        {"many header fields", get("/", many_fields), 431},
        {"a body past 1 MiB", "POST /probe HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n" +
                                  std::string(1048577, 'x'), 413},
        {"a chunk past 1 MiB", chunked + "100001\r\n" + std::string(1048577, 'x') + "\r\n0\r\n\r\n", 413},
        {"a trailer field of 64 KiB", chunked + "0\r\nX-Big: " + std::string(65535, 't') + "\r\n\r\n", 400},
        {"a trailer field of 9000 bytes", chunked + "0\r\nX-Big: " + std::string(9000, 't') + "\r\n\r\n", 400},
        {"many trailer fields", chunked + "0\r\n" + many_fields + "\r\n", 400},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        auto const result = run_http_raw(port_, r.request);
        EXPECT_EQ(result.exit_code, 0) << "closed by the server";
        EXPECT_EQ(statuses(result.received), std::vector<int>{r.status}) << result.received.substr(0, 300);
        EXPECT_NE(result.received.find("Connection: close\r\n"), std::string::npos) << result.received.substr(0, 300);
        EXPECT_EQ(statuses(run_http_raw(port_, closing(get("/coffee"))).received), std::vector<int>{418});
    }
    // A trailer within the bound passes.
    auto const small = run_http_raw(port_, "POST /probe HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                                           "Connection: close\r\n\r\n3\r\nabc\r\n0\r\nX-Small: " +
                                               std::string(4000, 's') + "\r\n\r\n");
    EXPECT_NE(small.received.find("total=3"), std::string::npos) << small.received.substr(0, 300);
}

TEST_F(server, head_sends_the_header_only) {
    auto const result = run_http_raw(port_, "HEAD /probe HTTP/1.1\r\nHost: h\r\n\r\n" + closing(get("/coffee")));
    EXPECT_EQ(statuses(result.received), (std::vector<int>{200, 418})) << result.received;
    EXPECT_EQ(result.received.find("probe"), std::string::npos);
}

TEST_F(server, head_gives_a_body_stream_that_takes_everything) {
    auto const result =
        run_http_raw(port_, "HEAD /filtering HTTP/1.1\r\nHost: h\r\n\r\n" + closing(get("/filtering")));
    EXPECT_EQ(statuses(result.received), (std::vector<int>{200, 200})) << result.received;
    EXPECT_EQ(result.received.find("filtered"), result.received.rfind("filtered")) << "one body only";
}

// Once the echo's chunked reply is under way, a bad chunk in the request
// can only end the connection: a 400 would go out inside the body.
TEST_F(server, a_bad_chunk_after_the_reply_began_closes_the_connection) {
    // A first chunk larger than the session's body buffer reaches the echo
    // (and starts its reply) before the next chunk is read.
    std::string const first(5000, 'x');
    auto const result = run_http_raw(port_, "POST /coffee HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                                            "1388\r\n" + first + "\r\n<<<WAIT xxxxxxxxxxxxxxxx>>>\nzz\r\nmore\r\n");
    EXPECT_EQ(result.exit_code, 0) << "closed by the server";
    EXPECT_EQ(statuses(result.received), std::vector<int>{200}) << result.received;
    EXPECT_NE(result.received.find("Transfer-Encoding: chunked"), std::string::npos) << result.received;
    EXPECT_EQ(result.received.find("Bad Request"), std::string::npos) << result.received;
    // Before any reply, the same fault is answered 400.
    auto const early = run_http_raw(port_, "POST /probe HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "zz\r\n");
    EXPECT_EQ(statuses(early.received), std::vector<int>{400}) << early.received;
}

// The connection keeps its answer's storage from one request to the next:
// each answer goes out with its own fields only, byte for byte.
TEST_F(server, answers_on_one_connection_carry_only_their_own_fields) {
    auto const result = run_http_raw(port_, get("/probe") + get("/coffee") + "HEAD /coffee HTTP/1.1\r\nHost: h\r\n\r\n" +
                                                get("/fail2") + get("/nothing") + closing(get("/coffee")));
    // Each answer carries its own date, right after the server's name.
    EXPECT_EQ(count_of(result.received, "Server: Tollary/22764\r\nDate: "), 6u) << result.received;
    std::string const server = "Server: Tollary/22764\r\n";
    std::string const teapot = "HTTP/1.1 418 I'm a teapot\r\n" + server;
    EXPECT_EQ(without_dates(result.received),
              "HTTP/1.1 200 OK\r\n" + server +
                  "ETag: \"tag_\"\r\nContent-Type: application/atom+xml\r\nContent-Length: 5\r\n\r\nprobe" + teapot +
                  "Content-Type: text/plain\r\nContent-Length: 16\r\n\r\nShort and stout\n" + teapot +
                  "Content-Type: text/plain\r\n\r\n"
                  "HTTP/1.1 204 No Content\r\n" + server +
                  "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n"
                  "HTTP/1.1 404 Not Found\r\n" + server +
                  "Content-Type: text/html\r\nContent-Length: 31\r\n\r\nResource not found: '/nothing'." + teapot +
                  "Connection: close\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n\r\nShort and stout\n");
}

// One answer read from the connection: its header and Content-Length's body
// (a guard of 30 s against a server that never answers).
std::string read_answer(int fd) {
    std::string got;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t want = std::string::npos;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        if (!receive_into(fd, got)) break;
        std::size_t const head = got.find("\r\n\r\n");
        if (want == std::string::npos && head != std::string::npos) {
            std::size_t const at = got.find("Content-Length: ");
            want = head + 4 + (at < head ? std::stoul(got.substr(at + 16)) : 0);
        }
    }
    return got;
}

// The same requests, each sent once the answer before it has come (the next
// request is read from the socket after an answer) and all at once (read
// from what is left in the buffer), get the same bytes: among them requests
// and answers whose fields are more than the connection keeps room for,
// and the small ones after them.
TEST_F(server, answers_are_the_same_bytes_whether_requests_wait_or_are_pipelined) {
    std::string const pad = "X-Pad: " + std::string(6000, 'p') + "\r\n";
    std::vector<std::string> const requests = {
        get("/coffee"),       get("/wide"),           get("/coffee"),         get("/wide", pad),
        get("/probe", pad),   get("/coffee"),         get("/nothing", pad),   get("/wide"),
        get("/probe"),        get("/coffee", "Connection: keep-alive\r\n", "1.0"),
        closing(get("/coffee"))};
    int const fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    std::string one_by_one;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ::send(fd, requests[i].data(), requests[i].size(), MSG_NOSIGNAL);
        std::string const answer = read_answer(fd);
        EXPECT_EQ(statuses(answer).size(), 1u) << "request " << i << ": " << answer.substr(0, 200);
        one_by_one += answer;
    }
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the connection closes after the last answer";
    ::close(fd);
    std::string all;
    for (auto const& r : requests)
        all += r;
    auto const pipelined = run_http_raw(port_, all);
    EXPECT_EQ(without_dates(pipelined.received), without_dates(one_by_one));
    EXPECT_EQ(statuses(one_by_one), (std::vector<int>{418, 200, 418, 200, 200, 418, 404, 200, 200, 418, 418}));

    std::string wide_fields;
    for (char c : std::string("abcd"))
        wide_fields += std::string("X-Wide-") + c + ": " + std::string(1500, c) + "\r\n";
    std::string const server = "Server: Tollary/22764\r\n";
    std::string const teapot = "HTTP/1.1 418 I'm a teapot\r\n" + server +
                               "Content-Type: text/plain\r\nContent-Length: 16\r\n\r\nShort and stout\n";
    std::string const wide = "HTTP/1.1 200 OK\r\n" + server + wide_fields;
    std::string const probe = "HTTP/1.1 200 OK\r\n" + server +
                              "ETag: \"tag_\"\r\nContent-Type: application/atom+xml\r\nContent-Length: 5\r\n\r\nprobe";
    std::string const plain = "Content-Type: text/plain\r\nContent-Length: 4\r\n\r\nwide";
    EXPECT_EQ(count_of(one_by_one, "\r\nDate: "), requests.size()) << one_by_one.substr(0, 400);
    EXPECT_EQ(without_dates(one_by_one),
              teapot + wide + plain + teapot + wide + "X-Pad-Length: 6000\r\n" + plain + probe + teapot +
                  "HTTP/1.1 404 Not Found\r\n" + server +
                  "Content-Type: text/html\r\nContent-Length: 31\r\n\r\nResource not found: '/nothing'." + wide +
                  plain + probe + "HTTP/1.0 418 I'm a teapot\r\n" + server +
                  "Connection: keep-alive\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n\r\nShort and stout\n" +
                  "HTTP/1.1 418 I'm a teapot\r\n" + server +
                  "Connection: close\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n\r\nShort and stout\n");
}

// What the socket does not take of an answer at once follows it whole and
// in order, before the next answer.
TEST_F(server, a_large_buffered_answer_goes_out_whole_before_the_next) {
    auto const result = run_http_raw(port_, get("/big") + closing(get("/coffee")), "--timeout 60");
    ASSERT_EQ(statuses(result.received.substr(0, 200)), std::vector<int>{200}) << result.received.substr(0, 200);
    std::string const body = big_body();
    std::size_t const start = result.received.find("\r\n\r\n") + 4;
    ASSERT_GE(result.received.size(), start + body.size());
    EXPECT_TRUE(result.received.compare(start, body.size(), body) == 0) << "the body arrived changed";
    std::string const rest = result.received.substr(start + body.size());
    EXPECT_EQ(statuses(rest), std::vector<int>{418}) << rest;
    EXPECT_EQ(rest.rfind("HTTP/1.1 418 I'm a teapot\r\n", 0), 0u) << rest;
}

// The socket is offered a block of an answer at once, the rest as later
// writes: bodies that end on either side of the block's end, or of the
// header's, come out whole and in order.
TEST_F(server, answers_about_the_size_of_the_first_block_go_out_whole) {
    for (std::size_t const size : {4097u, 65000u, 65535u, 65536u, 65537u, 70000u, 300000u}) {
        SCOPED_TRACE(size);
        auto const result =
            run_http_raw(port_, get("/big?size=" + std::to_string(size)) + closing(get("/coffee")), "--timeout 60");
        std::size_t const start = result.received.find("\r\n\r\n") + 4;
        ASSERT_EQ(statuses(result.received.substr(0, start)), std::vector<int>{200}) << result.received.substr(0, 200);
        std::string const body = big_body(size);
        ASSERT_GE(result.received.size(), start + body.size());
        EXPECT_TRUE(result.received.compare(start, body.size(), body) == 0) << "the body arrived changed";
        EXPECT_EQ(result.received.rfind("HTTP/1.1 418 I'm a teapot\r\n", start + body.size()), start + body.size());
    }
}

// The deadline (2 s here) is the request's: a connection whose requests
// keep coming, each well within it, stays open for longer than that.
TEST_F(server, a_connection_in_use_outlives_the_deadline_of_its_first_request) {
    std::string requests;
    for (int i = 0; i < 5; ++i)
        requests += get("/coffee");
    requests += closing(get("/coffee"));
    // 35-byte pieces 600 ms apart: about 3.5 s in all.
    auto const result = run_http_raw(port_, requests, "--chunk 35 --delay 600 --timeout 20");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(statuses(result.received), std::vector<int>(6, 418)) << result.received;
}

TEST_F(server, idle_and_half_sent_requests_close_at_the_deadline) {
    auto const idle = run_http_raw(port_, "", "--timeout 8");
    EXPECT_EQ(idle.exit_code, 0) << "closed by the server";
    auto const half = run_http_raw(port_, "GET / HTTP/1.1\r\nHost:", "--timeout 8");
    EXPECT_EQ(half.exit_code, 0);
    EXPECT_TRUE(half.received.empty());
}

TEST_F(server, replies_released_on_other_threads_continue_on_the_loop) {
    auto const result = run_http_raw(port_, get("/late") + get("/threaded") + closing(get("/late")));
    EXPECT_EQ(statuses(result.received), (std::vector<int>{200, 418, 200})) << result.received;
}

// Every failure is answered; a 500 leaves a line with the request and the
// answer's text in the log (the client's own fault, none).
TEST_F(server, every_failure_is_answered) {
    struct row {
        char const* path;
        int status;
        char const* text;
    };
    row const rows[] = {
        {"/fail0", 500, "Exception caught: not a runtime error"},
        {"/fail1", 500, "Exception caught: invalid status-code"},
        {"/fail3", 409, "taken"},
        {"/fail_later", 500, "Exception caught: std::bad_alloc"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.path);
        auto const result = run_http_raw(port_, closing(get(r.path)));
        EXPECT_EQ(statuses(result.received), std::vector<int>{r.status}) << result.received;
        EXPECT_NE(result.received.find(r.text), std::string::npos);
        std::string const line = std::string("GET ") + r.path + " answered 500: " + r.text + "\n";
        EXPECT_EQ(target_->text().find(line) != std::string::npos, r.status == 500) << target_->text();
    }
    auto const no_content = run_http_raw(port_, get("/fail2") + closing(get("/coffee")));
    EXPECT_EQ(statuses(no_content.received), (std::vector<int>{204, 418})) << no_content.received;
    EXPECT_EQ(no_content.received.find("must not go out"), std::string::npos);
}

// An answer whose work fails after it began is never a whole success: curl
// sees the error status alone (none of the fields or body set for the
// answer begun) when nothing had gone out, and an incomplete message
// (transfer closed before the last chunk: exit code 18) when its streamed
// body had begun; the server logs the early end and goes on.
TEST_F(server, an_answer_that_fails_after_it_began_is_the_error_or_incomplete) {
    struct row {
        char const* query;
        int status;
        int curl_exit;
        char const* body;
    };
    row const rows[] = {
        {"", 409, 0, "ended early"},
        {"?streamed", 200, 18, "the first part"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.query);
        auto const ran = kerrow::testing::run_command("curl -s -i --max-time 30 'http://127.0.0.1:" +
                                                      std::to_string(port_) + "/fail_after_start" + r.query + "'");
        EXPECT_EQ(ran.exit_code, r.curl_exit) << ran.output;
        EXPECT_EQ(statuses(ran.output), std::vector<int>{r.status}) << ran.output;
        std::string const body = ran.output.substr(std::min(ran.output.find("\r\n\r\n") + 4, ran.output.size()));
        if (r.curl_exit == 0) EXPECT_EQ(body, r.body) << ran.output;
        else EXPECT_NE(body.find(r.body), std::string::npos) << ran.output;
        EXPECT_EQ(ran.output.find("X-Made"), std::string::npos) << ran.output;
        EXPECT_EQ(ran.output.find("Location"), std::string::npos) << ran.output;
        EXPECT_EQ(ran.output.find("half an answer"), std::string::npos) << ran.output;
    }
    EXPECT_TRUE(target_->contains("The streamed answer ended early; the reply had begun, closing the connection."))
        << target_->text();
    auto const next = run_http_raw(port_, closing(get("/coffee")));
    EXPECT_EQ(statuses(next.received), std::vector<int>{418}) << next.received;
}

TEST_F(server, teapot_echo_reaches_a_slow_reader_whole) {
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += static_cast<char>('a' + i % 26);
    auto const result = run_http_raw(port_,
                                     "POST /coffee HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                                     "--chunk 1000 --delay 2 --read-size 512 --read-delay 1");
    ASSERT_EQ(statuses(result.received), std::vector<int>{200}) << result.received.substr(0, 300);
    EXPECT_NE(result.received.find("Transfer-Encoding: chunked"), std::string::npos);
    // Unchunk.
    std::string echoed;
    std::size_t pos = result.received.find("\r\n\r\n") + 4;
    while (pos < result.received.size()) {
        std::size_t const eol = result.received.find("\r\n", pos);
        std::size_t const n = std::stoul(result.received.substr(pos, eol - pos), nullptr, 16);
        if (n == 0)
            break;
        echoed += result.received.substr(eol + 2, n);
        pos = eol + 2 + n + 2;
    }
    EXPECT_EQ(echoed, body);
}

TEST_F(server, a_peer_that_resets_during_the_echo_leaves_nothing_behind) {
    // The peer sends half of a large echo and resets the connection without
    // reading: the echo's writes or the body read fail, and the session,
    // its reply and the echo handler must all go (LeakSanitizer checks at
    // exit); the server goes on serving.
    for (int round = 0; round < 3; ++round) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket s(io);
        s.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port_));
        std::string const request = "POST /coffee HTTP/1.1\r\nHost: h\r\nContent-Length: 4000000\r\n\r\n" +
                                    std::string(1000000, 'e');
        boost::system::error_code ec;
        boost::asio::write(s, boost::asio::buffer(request), ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.set_option(boost::asio::socket_base::linger(true, 0), ec);
        s.close(ec);
    }
    auto const after = run_http_raw(port_, closing(get("/coffee")));
    EXPECT_EQ(statuses(after.received), std::vector<int>{418});
}

TEST_F(server, teapot_get_and_empty_post) {
    auto const result = run_http_raw(port_, get("/coffee") + "POST /coffee HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n"
                                                             "Connection: close\r\n\r\n");
    EXPECT_EQ(statuses(result.received), (std::vector<int>{418, 200})) << result.received;
    EXPECT_NE(result.received.find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_NE(result.received.find("Short and stout\n"), std::string::npos);
}

} // namespace
