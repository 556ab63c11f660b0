#include "crashtrail/client.hpp"
#include "test_support.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using crashtrail_test::eventually;
using namespace tollary::crashtrail;

std::string const terminator = "\r\n\r\n";

// Stands in for the companion: takes each request, answers with a fixed
// reply (none when `reply` is empty), then waits for the client to close.
class fake_companion {
public:
    explicit fake_companion(std::string reply)
        : reply_(std::move(reply)), acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~fake_companion() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int closed_by_client() const { return closed_; }

private:
    struct exchange_state {
        explicit exchange_state(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        asio::streambuf input;
        char byte = 0;
    };

    void accept() {
        auto state = std::make_shared<exchange_state>(io_);
        acceptor_.async_accept(state->socket, [this, state](boost::system::error_code ec) {
            if (ec) return;
            accept();
            asio::async_read_until(state->socket, state->input, terminator,
                                   [this, state](boost::system::error_code ec, std::size_t) {
                                       if (ec) return;
                                       auto data = state->input.data();
                                       {
                                           std::lock_guard lock(mutex_);
                                           requests_.emplace_back(asio::buffers_begin(data), asio::buffers_end(data));
                                       }
                                       if (reply_.empty()) {
                                           state->socket.close();
                                           return;
                                       }
                                       asio::async_write(state->socket, asio::buffer(reply_),
                                                         [this, state](boost::system::error_code ec, std::size_t) {
                                                             if (!ec) wait_for_close(state);
                                                         });
                                   });
        });
    }
    void wait_for_close(std::shared_ptr<exchange_state> const& state) {
        asio::async_read(state->socket, asio::buffer(&state->byte, 1),
                         [this, state](boost::system::error_code ec, std::size_t) {
                             if (ec) ++closed_;
                             else wait_for_close(state);
                         });
    }

    std::string reply_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<int> closed_{0};
};

struct logged {
    explicit logged(int level = 50) : logger(std::make_shared<kerrow::line_logger>("", level)) {
        logger->set_log_target(target);
    }
    bool has_messages(std::size_t n = 1) const {
        return eventually([&] { return target->messages().size() >= n; });
    }
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger;
};

std::string failure(std::string const& reason) {
    return "Failed to retrieve the chrashtrail of thread id 812. Reason: " + reason + "\n";
}

struct reply_case {
    char const* name;
    std::string reply;
    std::string logged;
};

// Names the case in test listings.
void PrintTo(reply_case const& c, std::ostream* out) { *out << c.name; }


class client_replies : public testing::TestWithParam<reply_case> {};

TEST_P(client_replies, are_logged_at_level_20) {
    fake_companion companion(GetParam().reply);
    logged log;
    crashtrail_client client(companion.port(), log.logger);
    client.request_trace(812);
    ASSERT_TRUE(log.has_messages());
    auto const messages = log.target->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, 20);
    EXPECT_EQ(messages[0].text, GetParam().logged);
    EXPECT_EQ(companion.requests(), std::vector<std::string>{"{\"thread_id\":\"812\"}" + terminator});
}

INSTANTIATE_TEST_SUITE_P(
    cases, client_replies,
    testing::Values(
        reply_case{"trace",
                   "{\n    \"status\": \"ok\",\n    \"crashtrail\": \"#0 a\\n#1 b\\/c\"\n}\n" + terminator,
                   "Crashtrail of thread id: 812\n#0 a\n#1 b/c\n"},
        reply_case{"status_error", "{\"status\":\"error\",\"message\":\"bad thread id\"}" + terminator,
                   failure("Received status error (bad thread id).")},
        reply_case{"no_status", "{\"crashtrail\":\"x\"}" + terminator,
                   failure("No \"status\" field from the received json message (No such node (status)).")},
        reply_case{"ok_without_trace", "{\"status\":\"ok\"}" + terminator,
                   failure("No \"status\" field from the received json message (No such node (crashtrail)).")},
        reply_case{"error_without_message", "{\"status\":\"fine\"}" + terminator,
                   failure("No \"status\" field from the received json message (No such node (message)).")},
        reply_case{"not_utf8", "{\n    \"status\": \"ok\",\n    \"crashtrail\": \"\xff\"\n}\n" + terminator,
                   failure("Received non-json message (<unspecified file>(3): invalid code sequence).")},
        reply_case{"not_json", "status=ok" + terminator,
                   failure("Received non-json message (<unspecified file>(1): expected value).")},
        reply_case{"no_reply", "", failure("End of file")}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(crashtrail_client, nothing_is_read_or_written_when_level_20_is_not_logged) {
    fake_companion companion("{\"status\":\"ok\"}" + terminator);
    logged quiet(10);
    logged sentinel(50);
    crashtrail_client client(companion.port(), quiet.logger);
    client.request_trace(812);
    ASSERT_TRUE(eventually([&] { return companion.closed_by_client() == 1; }));
    // Requests share the client's one thread: once a later one is logged,
    // the first has finished.
    client.request_trace(812, sentinel.logger);
    ASSERT_TRUE(sentinel.has_messages());
    EXPECT_TRUE(quiet.target->messages().empty());
}

TEST(crashtrail_client, refused_connection_is_logged) {
    // Bound but not listening: connecting is refused for as long as it stays.
    int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);

    logged log;
    crashtrail_client client(ntohs(address.sin_port), log.logger);
    client.request_trace(812);
    ASSERT_TRUE(log.has_messages());
    EXPECT_EQ(log.target->text(), failure("Connection refused"));
    ::close(bound);
}

TEST(crashtrail_client, destroying_the_client_drops_requests_in_flight) {
    // A companion that takes the request and never answers.
    asio::io_context io;
    tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    logged log;
    tcp::socket peer(io); // stays open past the client
    {
        crashtrail_client client(silent.local_endpoint().port(), log.logger);
        client.request_trace(812);
        silent.accept(peer);
    }
    EXPECT_TRUE(log.target->messages().empty());
}

TEST(crashtrail_client, refuses_a_null_logger) {
    EXPECT_THROW(crashtrail_client(1, nullptr), std::invalid_argument);
}

TEST(log_crashtrail, does_nothing_without_an_instance) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            log_crashtrail(812);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(log_crashtrail, goes_to_the_latest_instance) {
    std::string const reply = "{\"status\":\"error\",\"message\":\"m\"}" + terminator;
    fake_companion first(reply), second(reply);
    logged log;
    create_crashtrail_client_instance(first.port(), log.logger);
    create_crashtrail_client_instance(second.port(), log.logger);
    log_crashtrail(812);
    ASSERT_TRUE(log.has_messages());
    EXPECT_EQ(log.target->text(), failure("Received status error (m)."));
    EXPECT_EQ(second.requests().size(), 1u);
    EXPECT_TRUE(first.requests().empty());
}

TEST(log_crashtrail, writes_the_trace_of_a_real_thread) {
    crashtrail_test::child_process target({CRASHTRAIL_TEST_TARGET, CRASHTRAIL_SERVER_PROGRAM});
    std::string thread_id;
    std::uint16_t port = 0;
    while (thread_id.empty() || port == 0) {
        auto line = target.read_line();
        ASSERT_TRUE(line) << target.read_all_stderr();
        if (line->rfind("thread ", 0) == 0) thread_id = line->substr(7);
        else if (auto p = crashtrail_test::listening_port(*line)) port = *p;
    }
    logged log;
    create_crashtrail_client_instance(port, log.logger);
    log_crashtrail(static_cast<std::uint32_t>(std::stoul(thread_id)));
    ASSERT_TRUE(log.has_messages());
    std::string const text = log.target->text();
    EXPECT_EQ(text.rfind("Crashtrail of thread id: " + thread_id + "\n#0 ", 0), 0u) << text;
    EXPECT_NE(text.find("crashtrail_test_target::wait_in_known_function"), std::string::npos) << text;
}

} // namespace
