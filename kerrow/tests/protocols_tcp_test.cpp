#include "kerrow/protocols/accept_retry.hpp"
#include "kerrow/protocols/dorrel_protocol.hpp"
#include "kerrow/protocols/listening_port.hpp"
#include "kerrow/protocols/message.hpp"
#include "kerrow/protocols/message_accumulator.hpp"
#include "kerrow/protocols/protocol_factory.hpp"
#include "kerrow/protocols/protocol_sink.hpp"
#include "kerrow/protocols/transport.hpp"
#include "kerrow/testing/descriptor_shortage.hpp"
#include "protocols/send_thread.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/iostreams/stream.hpp>

namespace {

using fields_t = std::vector<std::string>;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// Only keeps a broken test from hanging; nothing is timed.
constexpr auto failure_guard = 60s;

// What the server side saw, shared by all connections of a test.
struct events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<fields_t> messages;
    std::vector<std::string> framing_errors;
    std::vector<std::string> labels;
    std::vector<std::weak_ptr<kerrow::transport>> transports;
    int lost = 0;

    void note(std::function<void()> const& change) {
        {
            std::lock_guard l(m);
            change();
        }
        cv.notify_all();
    }
    bool wait(std::function<bool()> const& done) {
        std::unique_lock l(m);
        return cv.wait_for(l, failure_guard, done);
    }
};

enum class mode {
    echo,           // answers each line with its fields (plus a tag)
    answer_framing, // like echo, and answers bad framing instead of closing
    flood,          // writes without waiting until the connection is dropped
    paced,          // writes 8 MiB, each block after the last one is out
    select,         // hands the connection to an echo protocol on the first line
    answer_failures, // like echo, and answers a line whose handling threw
};

std::string const block(64 * 1024, 'q');
std::size_t const paced_blocks = 128;
std::size_t const small_output_limit = 256 * 1024;

// What a line "ID throw KIND" makes the handler throw.
void throw_kind(std::string const& kind) {
    if (kind == "logic_error") throw std::logic_error("refused");
    if (kind == "invalid_argument") throw std::invalid_argument("no such argument");
    if (kind == "runtime_error") throw std::runtime_error("failed");
    throw 7;
}

// An accumulator whose hook for the end of a field throws in the middle of
// a line "ID throw_mid KIND ...": the rest of that line is never read.
struct throwing_accumulator : kerrow::message_accumulator {
    using message_accumulator::message_accumulator;
    kerrow::message_parser_ptr field_ended() override {
        message_accumulator::field_ended();
        if (fields.size() == 3 && fields[1] == "throw_mid") throw_kind(fields[2]);
        return {};
    }
};

struct test_protocol : kerrow::dorrel_protocol, kerrow::message_consumer {
    test_protocol(std::shared_ptr<events> ev, mode m, asio::io_context& io, std::string tag = {})
        : ev_(std::move(ev)), mode_(m), io_(io), tag_(std::move(tag)) {}

    void connection_made() override {
        auto t = get_transport();
        t->set_delay(false);
        ev_->note([&] {
            ev_->labels.push_back(t->label());
            ev_->transports.push_back(t);
        });
        if (mode_ == mode::answer_failures) install_message_parser(std::make_shared<throwing_accumulator>(this));
        if (mode_ == mode::flood || mode_ == mode::paced) t->set_output_limit(small_output_limit);
        if (mode_ == mode::flood) flood(t, io_);
        if (mode_ == mode::paced) pace(t, 0);
    }

    static void flood(std::weak_ptr<kerrow::transport> w, asio::io_context& io) {
        auto t = w.lock();
        if (!t) return;
        t->write(block);
        asio::post(io, [w, &io] { flood(w, io); });
    }

    static void pace(std::weak_ptr<kerrow::transport> w, std::size_t n) {
        auto t = w.lock();
        if (!t) return;
        if (n == paced_blocks) {
            t->lose_connection();
            return;
        }
        t->write(block, [w, n](boost::system::error_code const& ec) {
            if (!ec) pace(w, n + 1);
        });
    }

    void message_received(fields_t const& fields) override {
        ev_->note([&] { ev_->messages.push_back(fields); });
        if (fields.size() > 2 && fields[1] == "throw") throw_kind(fields[2]);
        if (fields.size() > 1 && fields[1] == "bye") {
            write("reply bye\r\n");
            lose_connection();
            return;
        }
        kerrow::message reply(fields.at(0));
        for (std::size_t i = 1; i < fields.size(); ++i) reply(fields[i]);
        if (!tag_.empty()) reply(tag_);
        write(reply.text() + "\r\n");
    }

    void message_framing_failed(std::string const& reason) override {
        ev_->note([&] { ev_->framing_errors.push_back(reason); });
        if (mode_ == mode::answer_framing)
            write("* error framing\r\n");
        else
            dorrel_protocol::message_framing_failed(reason);
    }

    void message_failed(std::string const& id, std::string const& text) override {
        if (mode_ == mode::answer_failures) write(kerrow::message(id)("error")(text).text() + "\r\n");
    }

    void connection_lost() override {
        ev_->note([&] { ++ev_->lost; });
    }

    std::shared_ptr<events> ev_;
    mode mode_;
    asio::io_context& io_;
    std::string tag_;
};

// Reads the first line, then hands the connection and every byte after that
// line to a new protocol, which answers the first line itself.
struct selector_protocol : kerrow::dorrel_protocol, kerrow::message_consumer {
    selector_protocol(std::shared_ptr<events> ev, asio::io_context& io) : ev_(std::move(ev)), io_(io) {}

    void connection_made() override {
        get_transport()->set_delay(false);
        install_message_parser(std::make_shared<kerrow::message_accumulator>(this));
    }

    void message_received(fields_t const& fields) override {
        if (promoted_) return;
        auto t = get_transport();
        promoted_ = std::make_shared<test_protocol>(ev_, mode::echo, io_, "B");
        promoted_->set_transport(t);
        promoted_->connection_made();
        auto previous = t->replace_protocol(promoted_);
        set_transport({});
        kerrow::message first(fields.at(0));
        for (std::size_t i = 1; i < fields.size(); ++i) first.add_field(fields[i]);
        promoted_->buffer().append(first.text() + "\n");
        promoted_->buffer().append(buffer().unparsed());
        buffer().consume_all();
        promoted_->received_data_added_to_buffer();
        // Let go of this protocol only after its own call has returned.
        asio::post(io_, [previous] {});
    }

    std::shared_ptr<events> ev_;
    asio::io_context& io_;
    std::shared_ptr<test_protocol> promoted_;
};

struct test_factory : kerrow::protocol_factory_base, kerrow::protocol_factory_with_logger {
    test_factory(std::shared_ptr<events> ev, mode m, asio::io_context& io, kerrow::logger_ptr logger)
        : protocol_factory_with_logger(std::move(logger)), ev_(std::move(ev)), mode_(m), io_(io) {}

    kerrow::protocol_ptr build_protocol() override {
        if (mode_ == mode::select) return std::make_shared<selector_protocol>(ev_, io_);
        return std::make_shared<test_protocol>(ev_, mode_, io_);
    }

    std::shared_ptr<events> ev_;
    mode mode_;
    asio::io_context& io_;
};

// A client that speaks raw bytes over a blocking socket.
class raw_client {
public:
    explicit raw_client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{};
        tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(failure_guard).count();
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~raw_client() { close(); }
    raw_client(raw_client const&) = delete;
    raw_client& operator=(raw_client const&) = delete;

    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

    int local_port() const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }

    // Sends what the peer takes; a peer that closed makes the rest vanish.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Up to `count` bytes; fewer when the connection ended first.
    std::string read(std::size_t count) {
        std::string out;
        char buf[65536];
        while (out.size() < count) {
            auto n = ::recv(fd_, buf, std::min(sizeof buf, count - out.size()), 0);
            if (n <= 0) {
                ended_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Everything until the connection ends.
    std::string read_to_end() { return read(std::string::npos); }
    bool ended() const { return ended_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
};

void expect_reply(raw_client& client, std::string const& expected) {
    EXPECT_EQ(client.read(expected.size()), expected);
}

class line_service : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = std::make_shared<kerrow::memory_log_target>();
        logger_ = std::make_shared<kerrow::line_logger>("", 50);
        logger_->set_log_target(log_);
        io_thread_ = std::thread([this] { io_.run(); });
    }

    void TearDown() override {
        if (listener_) listener_->stop_listening();
        listener_.reset();
        work_.reset();
        io_.stop();
        io_thread_.join();
    }

    void start(mode m) {
        factory_ = std::make_shared<test_factory>(ev_, m, io_, logger_);
        listener_ = kerrow::listen_tcp_asio(io_, 0, factory_);
        port_ = listener_->port();
    }

    std::shared_ptr<kerrow::transport> wait_for_transport(std::size_t index) {
        EXPECT_TRUE(ev_->wait([&] { return ev_->transports.size() > index; }));
        std::lock_guard l(ev_->m);
        return index < ev_->transports.size() ? ev_->transports[index].lock() : nullptr;
    }

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::thread io_thread_;
    std::shared_ptr<events> ev_ = std::make_shared<events>();
    std::shared_ptr<kerrow::memory_log_target> log_;
    std::shared_ptr<kerrow::line_logger> logger_;
    std::shared_ptr<test_factory> factory_;
    kerrow::listening_port_ptr listener_;
    int port_ = 0;
};

struct round_trip_case {
    char const* name;
    std::string sent;
    std::string answer;
};

std::string const all_bytes = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}();

TEST_F(line_service, fields_round_trip_over_the_wire) {
    start(mode::echo);
    std::vector<round_trip_case> const cases = {
        {"bare", "1 get /a/b\r\n", "1 get /a/b\r\n"},
        {"lone_lf", "2 get /a\n", "2 get /a\r\n"},
        {"counted", "3 set {5}a b c\r\n", "3 set {5}a b c\r\n"},
        {"counted_that_could_be_bare", "4 {2}ok\r\n", "4 ok\r\n"},
        {"empty", "5 {0} x {0}\r\n", "5 {0} x {0}\r\n"},
        {"chunks", "* xml {3}<a>{4}</a> {3}a b{0}\r\n", "* xml <a></a> {3}a b\r\n"},
        {"all_bytes", "6 {256}" + all_bytes + "\r\n", "6 {256}" + all_bytes + "\r\n"},
        {"utf8", "7 {6}gr\xc3\xbc\xc3\x9f\r\n", "7 {6}gr\xc3\xbc\xc3\x9f\r\n"},
        {"two_lines_one_write", "8 a\r\n9 b\n", "8 a\r\n9 b\r\n"},
        {"braces_are_counted_on_output", "10 {3}{x}\n", "10 {3}{x}\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        raw_client client(port_);
        ASSERT_TRUE(client.connected());
        client.send(c.sent);
        EXPECT_EQ(client.read(c.answer.size()), c.answer);
    }
    std::lock_guard l(ev_->m);
    EXPECT_EQ(ev_->messages[5], (fields_t{"*", "xml", "<a></a>", "a b"}));
    EXPECT_EQ(ev_->messages[6], (fields_t{"6", all_bytes}));
}

TEST_F(line_service, a_line_cut_across_writes_is_one_message_and_the_label_names_the_peer) {
    start(mode::echo);
    raw_client client(port_);
    client.send("1 {10}01234");
    auto t = wait_for_transport(0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->label(), "127.0.0.1:" + std::to_string(client.local_port()));
    client.send("56789 tail\r\n");
    expect_reply(client, "1 0123456789 tail\r\n");
}

// A read that takes less than the buffer holds counts as having emptied the
// socket, so the next read waits for readiness without trying first: bytes
// that come after such a read (each line of a request and answer exchange,
// the rest of a line cut across writes) must still be read, and so must
// input larger than the 64 KiB read buffer, read in full buffers.
TEST_F(line_service, input_after_short_reads_and_beyond_one_buffer_is_all_read) {
    start(mode::echo);
    raw_client client(port_);
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 200; ++i) {
        std::string const id = std::to_string(i);
        client.send(id + " ping\r\n");
        ASSERT_EQ(client.read(id.size() + 7), id + " ping\r\n");
    }
    client.send("cut {6}ab");
    auto t = wait_for_transport(0);
    ASSERT_TRUE(t);
    client.send("cdef\r\n");
    expect_reply(client, "cut abcdef\r\n");

    std::string burst, answers;
    for (int i = 0; i < 10000; ++i) {
        std::string const line = std::to_string(i) + " " + std::string(12, 'x') + "\r\n";
        burst += line;
        answers += line;
    }
    ASSERT_GT(burst.size(), 2u * 64 * 1024);
    std::thread sender([&] { client.send(burst); });
    std::string const got = client.read(answers.size());
    sender.join();
    EXPECT_EQ(got, answers);
}

TEST_F(line_service, bad_count_closes_only_that_connection_after_earlier_answers) {
    start(mode::echo);
    raw_client other(port_);
    ASSERT_TRUE(wait_for_transport(0));
    raw_client bad(port_);
    bad.send("1 ok\r\n2 {x}\r\n3 ok\r\n");
    EXPECT_EQ(bad.read_to_end(), "1 ok\r\n");
    EXPECT_TRUE(bad.ended());
    bad.close();
    ASSERT_TRUE(ev_->wait([&] { return ev_->lost == 1; }));
    {
        std::lock_guard l(ev_->m);
        ASSERT_EQ(ev_->framing_errors.size(), 1u);
        EXPECT_EQ(ev_->framing_errors[0], "bad count: not a decimal number");
    }
    EXPECT_TRUE(log_->contains("bad framing, closing the connection: bad count"));
    other.send("4 still here\n");
    expect_reply(other, "4 still here\r\n");
}

TEST_F(line_service, a_protocol_may_answer_bad_framing_and_go_on_with_the_next_line) {
    start(mode::answer_framing);
    raw_client client(port_);
    client.send("1 {x}\r\n2 ok\r\n");
    expect_reply(client, "* error framing\r\n2 ok\r\n");
}

// Whatever a line's handler or parser throws, the line is logged once and
// answered in the protocol's error form where its id was read; the next
// line of the same write is read and answered after it. A protocol
// without an error form only logs it.
TEST_F(line_service, a_line_whose_handling_throws_is_answered_and_the_next_line_goes_on) {
    struct case_t {
        char const* name;
        mode m;
        std::string line;
        std::string answer; // before the next line's
        std::string logged;
    };
    std::string const long_id(kerrow::dorrel_protocol::max_answered_id + 1, 'i');
    std::vector<case_t> const cases{
        {"a logic_error of the handler", mode::answer_failures, "1 throw logic_error\r\n", "1 error refused\r\n",
         "message handling failed: refused"},
        {"an invalid_argument", mode::answer_failures, "1 throw invalid_argument\r\n",
         "1 error {16}no such argument\r\n", "message handling failed: no such argument"},
        {"an int", mode::answer_failures, "1 throw int\r\n", "1 error {17}unknown exception\r\n",
         "message handling failed: unknown exception"},
        {"a parser hook in the middle of a line", mode::answer_failures, "{3}a b throw_mid logic_error {2}xy z\r\n",
         "{3}a b error refused\r\n", "message parser failed: refused"},
        {"an id too long to answer", mode::answer_failures, long_id + " throw int\r\n", "",
         "message handling failed: unknown exception"},
        {"a protocol without an error form", mode::echo, "1 throw int\r\n", "",
         "message handling failed: unknown exception"},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        if (listener_) listener_->stop_listening();
        log_->clear();
        start(k.m);
        raw_client client(port_);
        ASSERT_TRUE(client.connected());
        client.send(k.line + "2 next\r\n");
        std::string const expected = k.answer + "2 next\r\n";
        EXPECT_EQ(client.read(expected.size()), expected);
        EXPECT_EQ(log_->text().find(k.logged), log_->text().rfind(k.logged)) << log_->text();
        EXPECT_NE(log_->text().find(k.logged), std::string::npos) << log_->text();
    }
}

TEST_F(line_service, oversized_line_is_refused) {
    start(mode::echo);
    raw_client client(port_);
    kerrow::framing_limits const limits;
    client.send("1 " + std::string(limits.max_line, 'a') + "\r\n2 ok\r\n");
    client.shutdown_write();
    EXPECT_EQ(client.read_to_end(), "");
    ASSERT_TRUE(ev_->wait([&] { return ev_->lost == 1; }));
    std::lock_guard l(ev_->m);
    ASSERT_EQ(ev_->framing_errors.size(), 1u);
    EXPECT_EQ(ev_->framing_errors[0], "line longer than " + std::to_string(limits.max_line) + " bytes");
    EXPECT_TRUE(ev_->messages.empty());
}

TEST_F(line_service, disconnect_inside_a_chunk_loses_that_line_only) {
    start(mode::echo);
    raw_client other(port_);
    ASSERT_TRUE(wait_for_transport(0));
    {
        raw_client cut(port_);
        cut.send("1 ok\r\n2 xml {100}<abc");
        expect_reply(cut, "1 ok\r\n");
    }
    ASSERT_TRUE(ev_->wait([&] { return ev_->lost == 1; }));
    {
        std::lock_guard l(ev_->m);
        EXPECT_EQ(ev_->messages, (std::vector<fields_t>{{"1", "ok"}}));
        ASSERT_EQ(ev_->framing_errors.size(), 1u);
        EXPECT_EQ(ev_->framing_errors[0], "connection closed inside a counted chunk (96 bytes missing)");
    }
    other.send("3 {3}a b\r\n");
    expect_reply(other, "3 {3}a b\r\n");
}

TEST_F(line_service, lose_connection_writes_what_was_queued_first) {
    start(mode::echo);
    raw_client client(port_);
    client.send("1 bye\r\n2 ignored\r\n");
    EXPECT_EQ(client.read_to_end(), "reply bye\r\n");
    EXPECT_TRUE(client.ended());
    client.close();
    ASSERT_TRUE(ev_->wait([&] { return ev_->lost == 1; }));
    std::lock_guard l(ev_->m);
    EXPECT_EQ(ev_->messages, (std::vector<fields_t>{{"1", "bye"}}));
}

TEST_F(line_service, output_cap_drops_a_peer_that_does_not_read) {
    start(mode::flood);
    raw_client client(port_);
    ASSERT_TRUE(ev_->wait([&] { return ev_->lost == 1; }));
    EXPECT_TRUE(log_->contains("dropping the connection: more than " + std::to_string(small_output_limit) +
                               " bytes of output queued"));
    client.read_to_end();
    EXPECT_TRUE(client.ended());
}

TEST_F(line_service, output_cap_counts_only_what_waits) {
    start(mode::paced);
    raw_client client(port_);
    auto const got = client.read_to_end();
    EXPECT_EQ(got.size(), paced_blocks * block.size());
    EXPECT_EQ(got.find_first_not_of('q'), std::string::npos);
    EXPECT_FALSE(log_->contains("dropping"));
}

TEST_F(line_service, writes_from_several_threads_keep_their_bytes_together) {
    start(mode::echo);
    raw_client client(port_);
    auto t = wait_for_transport(0);
    ASSERT_TRUE(t);
    constexpr int threads = 4, lines = 300;
    std::string const pad(200, '.');
    std::vector<std::thread> writers;
    for (int k = 0; k < threads; ++k) {
        writers.emplace_back([&, k] {
            for (int i = 0; i < lines; ++i) t->write("* t" + std::to_string(k) + " " + std::to_string(i) + " " + pad + "\r\n");
        });
    }
    for (auto& w : writers) w.join();
    std::size_t total = 0;
    for (int k = 0; k < threads; ++k)
        for (int i = 0; i < lines; ++i)
            total += ("* t" + std::to_string(k) + " " + std::to_string(i) + " " + pad + "\r\n").size();
    auto const got = client.read(total);
    ASSERT_EQ(got.size(), total);
    std::vector<int> next(threads, 0);
    std::size_t pos = 0;
    while (pos < got.size()) {
        auto end = got.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        auto line = got.substr(pos, end - pos);
        pos = end + 2;
        int k = -1, i = -1;
        char rest[256] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "* t%d %d %255s", &k, &i, rest), 3) << line;
        ASSERT_TRUE(k >= 0 && k < threads);
        EXPECT_EQ(i, next[k]++);
        EXPECT_EQ(std::string(rest), pad);
    }
}

TEST_F(line_service, replaced_protocol_gets_the_first_line_and_everything_after_it) {
    start(mode::select);
    raw_client client(port_);
    client.send("1 protocol other\r\n2 next\r\n3 {5}half");
    std::string const expected = "1 protocol other B\r\n2 next B\r\n";
    EXPECT_EQ(client.read(expected.size()), expected);
    client.send("! done\n");
    expect_reply(client, "3 half! done B\r\n");
    client.close();
    // The connection's end reaches the protocol that took it over.
    ASSERT_TRUE(ev_->wait([&] { return ev_->lost == 1; }));
}

TEST_F(line_service, second_listener_on_the_same_port_fails) {
    start(mode::echo);
    EXPECT_THROW(kerrow::listen_tcp_asio(io_, port_, factory_), kerrow::bind_failed);
    EXPECT_THROW(kerrow::listen_tcp_asio(io_, 70000, factory_), kerrow::bind_failed);
    // The first listener still serves.
    raw_client client(port_);
    client.send("1 ok\n");
    expect_reply(client, "1 ok\r\n");
}

// The stream a writer opens on a sink: each handed buffer becomes one
// transport write, and the writer waits for each before going on.
struct write_tracker {
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    int waited = 0;
    boost::system::error_code last;

    // Notifies under the lock: the waiter may return and destroy the
    // tracker as soon as it can take the mutex again.
    void on_done(boost::system::error_code const& ec) {
        std::lock_guard l(m);
        ++done;
        last = ec;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock l(m);
        if (!cv.wait_for(l, failure_guard, [&] { return done > waited; })) throw std::runtime_error("no completion");
        ++waited;
        if (last) throw std::ios_base::failure("Protocol's transport was closed.");
    }
};

TEST_F(line_service, protocol_sink_writes_one_buffer_at_a_time) {
    start(mode::echo);
    raw_client client(port_);
    auto t = wait_for_transport(0);
    ASSERT_TRUE(t);
    write_tracker tracker;
    auto make_sink = [&] {
        return kerrow::protocol_sink(
            t, [&] { tracker.wait(); }, [&](boost::system::error_code const& ec) { tracker.on_done(ec); });
    };
    std::string payload(10000, 'x');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    {
        boost::iostreams::stream<kerrow::protocol_sink> out(make_sink(), 4096);
        out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
        out.close();
    }
    EXPECT_EQ(client.read(payload.size()), payload);
    EXPECT_GE(tracker.done, 3); // no write holds more than 4096 bytes
    EXPECT_EQ(tracker.done, tracker.waited);

    client.close();
    ASSERT_TRUE(ev_->wait([&] { return ev_->lost == 1; }));
    bool failed = false;
    try {
        boost::iostreams::stream<kerrow::protocol_sink> out(make_sink(), 4096);
        out << "late" << std::flush;
        failed = !out.good();
    } catch (std::exception const&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(tracker.done, tracker.waited);
}

// Bytes of a length that no socket buffer of loopback holds at once, in a
// pattern that shows a piece out of place.
std::string long_pattern() {
    std::string bytes(32u << 20, ' ');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i / 7) % 26);
    return bytes;
}

// Long bytes handed to the transport's own thread (write_held) keep their
// place before the writes after them, whatever ends the connection right
// then: the peer gets every byte, then the end.
TEST_F(line_service, held_bytes_keep_their_place_and_a_close_after_them_loses_nothing) {
    enum class ending { none, lose_connection, peer_ends_input };
    struct case_t {
        char const* what;
        ending end;
    };
    std::vector<case_t> const cases{{"left open", ending::none},
                                    {"lost at once", ending::lose_connection},
                                    {"the peer ends its side at once", ending::peer_ends_input}};
    start(mode::echo);
    std::string const held = long_pattern();
    std::string const expected = held + "after\r\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const& k = cases[i];
        raw_client client(port_);
        auto t = wait_for_transport(i);
        ASSERT_TRUE(t) << k.what;
        write_tracker tracker;
        ASSERT_TRUE(t->write_held(held, [&](boost::system::error_code const& ec) { tracker.on_done(ec); })) << k.what;
        t->write("after\r\n");
        if (k.end == ending::lose_connection) t->lose_connection();
        if (k.end == ending::peer_ends_input) client.shutdown_write();
        std::string const got = k.end == ending::none ? client.read(expected.size()) : client.read_to_end();
        EXPECT_EQ(got.size(), expected.size()) << k.what;
        EXPECT_TRUE(got == expected) << k.what;
        EXPECT_NO_THROW(tracker.wait()) << k.what;
    }
}

// The held write of a peer that does not read waits for room on its own:
// another connection's goes on meanwhile.
TEST_F(line_service, a_peer_that_does_not_read_holds_no_other_held_write) {
    start(mode::echo);
    raw_client stuck(port_);
    auto stuck_transport = wait_for_transport(0);
    raw_client reading(port_);
    auto reading_transport = wait_for_transport(1);
    ASSERT_TRUE(stuck_transport && reading_transport);
    std::string const held = long_pattern();
    write_tracker stuck_done, reading_done;
    ASSERT_TRUE(stuck_transport->write_held(
        held, [&](boost::system::error_code const& ec) { stuck_done.on_done(ec); }));
    ASSERT_TRUE(reading_transport->write_held(
        held, [&](boost::system::error_code const& ec) { reading_done.on_done(ec); }));
    EXPECT_TRUE(reading.read(held.size()) == held);
    EXPECT_NO_THROW(reading_done.wait());
    EXPECT_TRUE(stuck.read(held.size()) == held);
    EXPECT_NO_THROW(stuck_done.wait());
}

// A held write still waiting for a peer that does not read when its
// loop's context goes: the send thread stops with the context, before the
// context's own handlers go, and ends the write there; its end, posted to
// the context that is going, is dropped unrun, so nothing is left waiting
// or held.
TEST(held_writes, a_held_write_waiting_when_its_context_goes_is_let_go_of) {
    auto ev = std::make_shared<events>();
    auto called = std::make_shared<std::atomic<int>>(0);
    std::string const held = long_pattern();
    std::unique_ptr<raw_client> client; // outlives the context, never reads on
    std::weak_ptr<kerrow::transport> gone;
    {
        asio::io_context io;
        auto work = asio::make_work_guard(io);
        auto listener = kerrow::listen_tcp_asio(
            io, 0, std::make_shared<test_factory>(ev, mode::echo, io, std::make_shared<kerrow::line_logger>("", 50)));
        std::thread runner([&] { io.run(); });
        client = std::make_unique<raw_client>(listener->port());
        ASSERT_TRUE(ev->wait([&] { return !ev->transports.empty(); }));
        auto t = ev->transports.front().lock();
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->write_held(held, [called](boost::system::error_code const&) { ++*called; }));
        // The write is under way: its first bytes have come.
        EXPECT_EQ(client->read(1), held.substr(0, 1));
        gone = t;
        t.reset();
        listener->stop_listening();
        work.reset();
        io.stop();
        runner.join();
    }
    EXPECT_EQ(called->load(), 0);
    EXPECT_TRUE(gone.expired());
}

// A held write handed to a send thread that has stopped ends at once with
// operation_aborted, and the connection with it: the write queued behind
// it and a graceful close after them wait for nothing.
TEST_F(line_service, a_held_write_after_its_send_thread_stopped_ends_and_holds_nothing_up) {
    start(mode::echo);
    raw_client client(port_);
    auto t = wait_for_transport(0);
    ASSERT_TRUE(t);
    asio::use_service<kerrow::send_thread>(io_).stop();
    std::string const held = "held\r\n";
    write_tracker held_done, after_done;
    ASSERT_TRUE(t->write_held(held, [&](boost::system::error_code const& ec) { held_done.on_done(ec); }));
    t->write("after\r\n", [&](boost::system::error_code const& ec) { after_done.on_done(ec); });
    t->lose_connection();
    EXPECT_THROW(held_done.wait(), std::ios_base::failure);
    EXPECT_EQ(held_done.last, asio::error::operation_aborted);
    EXPECT_THROW(after_done.wait(), std::ios_base::failure);
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_TRUE(client.ended());
}

// A connected pair on loopback: the peer's blocking socket (its reads time
// out after failure_guard) and the server's end, the descriptor the test
// hands on.
struct loopback_pair {
    loopback_pair() {
        int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        peer = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{};
        tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(failure_guard).count();
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~loopback_pair() { ::close(peer); }
    loopback_pair(loopback_pair const&) = delete;
    loopback_pair& operator=(loopback_pair const&) = delete;

    // Reads until the stream ends: the bytes, or nothing when it did not
    // end (an error, the timeout).
    std::optional<std::string> read_to_end() const {
        std::string out;
        char buf[65536];
        for (;;) {
            auto const n = ::recv(peer, buf, sizeof buf, 0);
            if (n == 0) return out;
            if (n < 0) return std::nullopt;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

    int peer = -1;
    int server = -1;
};

// The end of one write handed to a send thread, shared with its handler.
struct write_end {
    std::mutex m;
    std::condition_variable cv;
    std::optional<boost::system::error_code> ec;
    static std::function<void(boost::system::error_code const&)> handler(std::shared_ptr<write_end> const& end) {
        return [end](boost::system::error_code const& e) {
            std::lock_guard l(end->m);
            end->ec = e;
            end->cv.notify_all();
        };
    }
    std::optional<boost::system::error_code> wait() {
        std::unique_lock l(m);
        cv.wait_for(l, failure_guard, [&] { return ec.has_value(); });
        return ec;
    }
    bool over() {
        std::lock_guard l(m);
        return ec.has_value();
    }
};

// A send thread that stops (its context's shutdown, or a stop of its own)
// ends every write not over then, whether it had started it or not: each
// ends with operation_aborted and its descriptor closed (the peer reads the
// end), so a transport waiting for it goes on. The stop comes while a
// write's end holds the thread: the write handed over after that one has
// not started.
TEST(held_writes, a_stopped_send_thread_ends_every_write_not_over_with_its_descriptor_closed) {
    asio::io_context io;
    auto& sender = asio::use_service<kerrow::send_thread>(io);
    std::string const held = long_pattern();
    loopback_pair stuck, holding, later;
    auto const stuck_end = std::make_shared<write_end>(), later_end = std::make_shared<write_end>();
    // Waits for room: its peer does not read.
    sender.write(stuck.server, asio::ip::tcp::v4(), held, write_end::handler(stuck_end));
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, let_go = false;
    sender.write(holding.server, asio::ip::tcp::v4(), "x", [&](boost::system::error_code const&) {
        std::unique_lock l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return let_go; });
    });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, failure_guard, [&] { return entered; }));
    }
    sender.write(later.server, asio::ip::tcp::v4(), "never started", write_end::handler(later_end));
    std::thread stopper([&] { sender.stop(); });
    // While the thread is held, a write that ends inside its call says the
    // stop has begun; those handed over before that end with the others.
    for (;;) {
        auto const probe = std::make_shared<write_end>();
        sender.write(-1, asio::ip::tcp::v4(), {}, write_end::handler(probe));
        if (probe->over()) break;
        std::this_thread::yield();
    }
    {
        std::lock_guard l(m);
        let_go = true;
        cv.notify_all();
    }
    stopper.join();
    EXPECT_EQ(stuck_end->wait(), asio::error::operation_aborted);
    EXPECT_EQ(later_end->wait(), asio::error::operation_aborted);
    EXPECT_EQ(later.read_to_end(), "") << "the descriptor of the write not started is closed";
    EXPECT_TRUE(stuck.read_to_end());
    EXPECT_EQ(holding.read_to_end(), "x");
}

// Descriptors held at the top of the table (links, files opened while it
// was full) and free places only below them, where earlier clients were:
// each accepted socket gets a low number, yet the clients may not take the
// last free places.
TEST_F(line_service, clients_leave_the_reserve_free_below_descriptors_held_at_the_top) {
    start(mode::echo);
    // Once through everything that runs for the first time (the sanitizers'
    // checks of it need descriptors of their own).
    {
        raw_client warm(port_);
        warm.send("1 a\r\n");
        expect_reply(warm, "1 a\r\n");
    }
    // The server's side of it let go of before the shortage: the checks
    // the sanitizers make as its protocol is destroyed open a pipe, and
    // failing that they report a bad object.
    std::weak_ptr<kerrow::transport> const warm_side = wait_for_transport(0);
    ASSERT_TRUE(ev_->wait([&] { return ev_->lost == 1; }));
    for (auto const until = std::chrono::steady_clock::now() + failure_guard;
         !warm_side.expired() && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_TRUE(warm_side.expired());
    long const reserve = kerrow::accept_retry::descriptor_reserve;
    std::vector<std::unique_ptr<raw_client>> served;
    int refused = 0;
    int free_at_the_end = 0;
    std::size_t served_count = 0;
    {
        kerrow::testing::descriptor_shortage shortage(static_cast<int>(reserve) + 40, 300);
        // Two places each (the client's end and the server's): more than
        // the free places outside the reserve.
        for (int k = 0; k < 30; ++k) {
            auto client = std::make_unique<raw_client>(port_);
            if (!client->connected()) break;
            client->send("2 b\r\n");
            if (client->read(5) == "2 b\r\n")
                served.push_back(std::move(client));
            else
                ++refused;
        }
        free_at_the_end = shortage.free_places();
        served_count = served.size();
        served.clear();
    }
    EXPECT_GE(free_at_the_end, reserve) << served_count << " served";
    EXPECT_GT(refused, 0);
    // Descriptors again: the next is served.
    raw_client next(port_);
    next.send("3 c\r\n");
    expect_reply(next, "3 c\r\n");
}

} // namespace
