// The take and read line server over loopback in a real engine: the probe
// plug-in's elements in the handler's collection, clients on plain sockets
// and netcat, the settings of the port, every error line, and load.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cuewatch/cuewatch.hpp"
#include "cuewatch/cuewatch_connection.hpp"
#include "element_library/finds_in_pieces.hpp"
#include "failing_backing_file.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/testing/free_port.hpp"
#include "kerrow/testing/unexpected_throws.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "support.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using cuewatch_test::line_client;
using cuewatch_test::netcat;
using kerrow::testing::unexpected_throws;
using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;

constexpr int rounds = 6000; // about 30 s of settling

char const* const reply = "<user_defined_reply><reply_text_ok>OK</reply_text_ok></user_defined_reply>";
char const* const collection =
    "<element_collection>/show/p</element_collection><element_id_attribute><id>vid</id></element_id_attribute>";

std::string document(std::string const& settings, std::string const& more = "") {
    return R"(<entry format="2"><scheduler><handler type="cuewatch" name="cuewatch">)" + settings +
           R"(</handler></scheduler>
<show><playlist name="p"><elements>
  <varprobe name="a" vid="12" vars="command,profile"/>
  <varprobe name="b" vid="13" vars="command"/>
  <element name="bad" vid="E"/>
  <varprobe name="h" vid="20" hold="10"/>
</elements></playlist>
<playlist name="q"><elements><varprobe name="f" vid="40" vars="command"/></elements></playlist></show>)" +
           more + "</entry>";
}

class server : public testing::Test {
protected:
    explicit server(std::string const& settings = std::string("<port>0</port>") + reply + collection,
                    std::string const& more = "", std::vector<std::string> const& plugins = {"cuewatch", "varprobe"})
        : host(document(settings, more), plugins) {
        host.start();
        port = cuewatch_test::listening_port(host.log());
    }

    bool wait(std::function<bool()> const& done) { return host.settle_until(done, rounds); }
    // Sends the bytes and waits until `replies` line ends have arrived.
    std::string exchange(line_client& c, std::string const& bytes, std::size_t replies = 1) {
        c.send(bytes, [&] { host.settle(); });
        wait([&] { return lines_of(c.received()) >= replies; });
        return c.received();
    }
    static std::size_t lines_of(std::string const& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }
    std::string status() { return host.attribute("/scheduler/cuewatch", "status"); }
    std::string seen(char const* element) { return host.attribute(std::string("/show/p/elements/") + element, "seen"); }

    plugin_test_host host;
    int port = 0;
};

TEST_F(server, listens_and_runs_a_take_with_the_reply_text) {
    ASSERT_NE(port, 0) << host.log();
    EXPECT_EQ(status(), "listening");
    // Port 0: the port the system chose, as every listener shows it.
    EXPECT_EQ(host.text("/scheduler/cuewatch/opened_port"), std::to_string(port));
    line_client c(port);
    EXPECT_EQ(exchange(c, "take 12\n"), "OK\n");
    host.run_for(1);
    EXPECT_EQ(seen("a"), "{command=take,profile=}");
    // Routine lines are detail (60): nothing per line at the default level.
    EXPECT_FALSE(host.log_contains("cuewatch: received: ")) << host.log();
    EXPECT_FALSE(host.log_contains("scheduled\n")) << host.log();
}

struct with_detail_log : server {
    with_detail_log() : server(std::string("<port>0</port><log_level>60</log_level>") + reply + collection) {}
};

TEST_F(with_detail_log, every_line_is_logged_with_the_peer_bytes_escaped) {
    line_client c(port);
    EXPECT_EQ(exchange(c, "take 12\n"), "OK\n");
    exchange(c, "take \x01\x02\xff\xfe\n", 2);
    EXPECT_TRUE(host.log_contains("cuewatch: received: take 12\n")) << host.log();
    EXPECT_TRUE(host.log_contains("scheduled\n"));
    EXPECT_TRUE(host.log_contains("cuewatch: received: take \\x01\\x02\\xff\\xfe\n")) << host.log();
}

TEST_F(server, aliases_with_cr_lf_and_two_lines_in_one_segment) {
    line_client c(port);
    EXPECT_EQ(exchange(c, "PAGE_LOAD 12\r\nPROGRAM_START 13\r\n", 2), "OK\nOK\n");
    host.run_for(1);
    EXPECT_EQ(seen("a"), "{command=read,profile=}");
    EXPECT_EQ(seen("b"), "{command=take}");
    EXPECT_EQ(exchange(c, "PAGE_STOP 12\r\r\n", 3), "OK\nOK\nOK\n");
    host.run_for(1);
    EXPECT_EQ(seen("a"), "{command=read,profile=}{command=out,profile=}");
}

TEST_F(server, netcat_and_ipv6_clients) {
    netcat nc(port, "take 12\nread 13\n");
    ASSERT_TRUE(wait([&] { return nc.done(); }));
    EXPECT_EQ(nc.output(), "OK\nOK\n");
    line_client six(port, true);
    EXPECT_EQ(exchange(six, "take 13\n"), "OK\n");
    host.run_for(1);
    EXPECT_EQ(seen("b"), "{command=read}{command=take}");
}

TEST_F(server, every_failed_line_answers_an_error_and_the_connection_goes_on) {
    std::string const syntax = "Received wrong syntax command, expected syntax is COMMAND ID [TIMECODE FRAMERATE]";
    struct row {
        std::string line;
        std::string error;  // after "ERROR: "
        std::string status; // after "error: "
    } const rows[] = {
        {"", syntax, syntax},
        {"take", syntax, syntax},
        {"take  12", syntax, syntax},
        {" take 12", syntax, syntax},
        {"take 12 ", syntax, syntax},
        // Empty fields make the count right but are no fields.
        {"take 12  ", syntax, syntax},
        {"take 12 10:00:00:00 ", syntax, syntax},
        {"take 12  25", syntax, syntax},
        {"take ", syntax, syntax},
        {"take 12 10:00:00:00", syntax, syntax},
        {"take 12 10:00:00:00 25 x", syntax, syntax},
        {"\r\r\r", syntax, syntax},
        {"take 99", "Received invalid ID: 99", "Received invalid ID"},
        {"take E", "Received invalid element with ID: E", "Received invalid element"},
        {"take \x01\x02\xff\xfe", "Received invalid ID: \x01\x02\xff\xfe", "Received invalid ID"},
        {"take 12 10:00:00:00 -25", "Invalid framerate in received command: -25",
         "Invalid framerate in received command: -25"},
        {"take 12 10:00:00:00 25.0", "Invalid framerate in received command: 25.0",
         "Invalid framerate in received command: 25.0"},
        {"take 12 10:00:00:00 0", "Invalid framerate in received command: 0",
         "Invalid framerate in received command: 0"},
        {"take 12 10:00:00:00 4294967296", "Invalid framerate in received command: 4294967296",
         "Invalid framerate in received command: 4294967296"},
        {"take 12 25:61:00:00 25",
         "Invalid timecode in received command: Input was not a valid timecode: 25:61:00:00 (framerate = 25)",
         "Invalid timecode in received command: Input was not a valid timecode: 25:61:00:00 (framerate = 25)"},
        {"take 12 soon 25", "Invalid timecode in received command: Timecode format was not recognized: soon",
         "Invalid timecode in received command: Timecode format was not recognized: soon"},
        // No profile: no renderer for the element.
        {"take 12 10:00:00:00 25", "Invalid playout for timecode scheduling: No plexo actor in this profile.",
         "Invalid playout for timecode scheduling: No plexo actor in this profile."},
        {"take 99 10:00:00:00 25", "Received invalid ID: 99", "Received invalid ID"},
    };
    line_client c(port);
    std::size_t n = 0;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        std::string const before = c.received();
        std::string const got = exchange(c, r.line + "\n", ++n);
        EXPECT_EQ(got.substr(before.size()), "ERROR: " + r.error + "\n");
        EXPECT_EQ(status(), "error: " + r.status);
    }
    // Log lines name the peer; peer bytes are escaped there.
    EXPECT_TRUE(host.log_contains("cuewatch: Could not find generic element for: 99\nProblem from IP: 127.0.0.1:"))
        << host.log();
    // Still the same connection, and a good line puts the status back.
    EXPECT_EQ(exchange(c, "take 12\n", ++n).substr(c.received().size() - 3), "OK\n");
    EXPECT_EQ(status(), "listening");
}

TEST_F(server, lines_cut_over_segments_and_a_line_too_long) {
    line_client c(port);
    for (char const* piece : {"ta", "ke", " 1", "2\r", "\n"}) {
        c.send(piece, [&] { host.settle(); });
        host.settle();
    }
    ASSERT_TRUE(wait([&] { return c.received() == "OK\n"; })) << c.received();
    // A line without its line feed grows no buffer past the limit.
    std::string const long_line(70000, 'x');
    EXPECT_EQ(exchange(c, long_line, 2), "OK\nERROR: Line too long\n");
    EXPECT_EQ(status(), "error: Line too long");
    EXPECT_EQ(exchange(c, long_line + "\ntake 13\n", 3), "OK\nERROR: Line too long\nOK\n");
    EXPECT_EQ(host.log_count("cuewatch: Line too long\nProblem from IP: "), 1u) << host.log();
}

TEST_F(server, the_end_of_stream_is_answered_and_closes_the_connection) {
    std::size_t const before = cuewatch_test::descriptor_count();
    {
        line_client c(port);
        c.send("take 12\ntake 99\ntake 13\n", [&] { host.settle(); });
        c.shutdown_write();
        ASSERT_TRUE(wait([&] { return c.closed(); })) << c.received();
        EXPECT_EQ(c.received(), "OK\nERROR: Received invalid ID: 99\nOK\n");
    }
    EXPECT_TRUE(wait([&] { return cuewatch_test::descriptor_count() == before; }));
}

// Each line of a peer "takes" a millisecond of the engine's clock: the
// clock moves as the line's received line is logged. Records whose lines
// they were (the first letter of the id) in the order they were handled.
class line_time_target final : public kerrow::log_message_stream_base {
public:
    explicit line_time_target(std::shared_ptr<kerrow::manual_clock> clock) : clock_(std::move(clock)) {}
    void write_message(kerrow::log_message const& m) override {
        constexpr std::string_view mark = "cuewatch: received: take ";
        if (m.text.rfind(mark, 0) != 0 || m.text.size() == mark.size()) return;
        {
            std::lock_guard lock(mutex_);
            order_ += m.text[mark.size()];
        }
        clock_->advance(kerrow::timedelta::milliseconds(1));
    }
    std::string order() const {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    std::shared_ptr<kerrow::manual_clock> clock_;
    mutable std::mutex mutex_;
    std::string order_;
};

// A turn ends once its lines have taken their time, however few: two
// peers' bursts, both there before the engine looks, take turns rather
// than one burst holding the loop for all its lines. Every reply still
// comes, in the order of its connection's lines.
TEST_F(with_detail_log, a_turn_ends_when_its_lines_have_taken_their_time) {
    auto const target = std::make_shared<line_time_target>(host.clock());
    kerrow::scoped_log_target_split const split(*host.logger(), target);
    line_client a(port), b(port);
    ASSERT_EQ(exchange(a, "take 12\n"), "OK\n");
    ASSERT_EQ(exchange(b, "take 12\n"), "OK\n");
    std::size_t const lines = cuewatch_connection::max_lines_per_turn;
    std::string burst_a, burst_b, expected_a = "OK\n", expected_b = "OK\n";
    for (std::size_t k = 0; k < lines; ++k) {
        burst_a += "take a" + std::to_string(k) + "\n";
        burst_b += "take b" + std::to_string(k) + "\n";
        expected_a += "ERROR: Received invalid ID: a" + std::to_string(k) + "\n";
        expected_b += "ERROR: Received invalid ID: b" + std::to_string(k) + "\n";
    }
    a.send(burst_a);
    b.send(burst_b);
    ASSERT_TRUE(wait([&] { return lines_of(a.received()) > lines && lines_of(b.received()) > lines; }))
        << a.received() << b.received();
    EXPECT_EQ(a.received(), expected_a);
    EXPECT_EQ(b.received(), expected_b);
    std::string const order = target->order();
    std::size_t const last_a = order.rfind('a'), first_b = order.find('b');
    ASSERT_NE(first_b, std::string::npos) << order;
    EXPECT_LT(first_b, last_a) << "one burst was handled whole before the other had a turn: " << order;
}

TEST_F(server, many_connections_and_many_lines_in_order) {
    std::size_t const before = cuewatch_test::descriptor_count();
    {
        std::vector<std::unique_ptr<line_client>> clients;
        for (int k = 0; k < 200; ++k) clients.push_back(std::make_unique<line_client>(port));
        for (auto& c : clients) c->send("take 12\n", [&] { host.settle(); });
        ASSERT_TRUE(wait([&] {
            for (auto& c : clients)
                if (c->received() != "OK\n") return false;
            return true;
        }));
        // Half go away in an orderly way, half with a reset.
        for (std::size_t k = 0; k < clients.size(); ++k) {
            if (k % 2) clients[k]->reset();
            else clients[k]->close();
        }
    }
    EXPECT_TRUE(wait([&] { return cuewatch_test::descriptor_count() == before; }))
        << cuewatch_test::descriptor_count() << " " << before;

    line_client c(port);
    std::string lines, expected;
    for (int k = 0; k < 1000; ++k) {
        if (k % 3) {
            lines += "read 13\n";
            expected += "OK\n";
        } else {
            lines += "read x" + std::to_string(k) + "\n";
            expected += "ERROR: Received invalid ID: x" + std::to_string(k) + "\n";
        }
    }
    EXPECT_EQ(exchange(c, lines, 1000), expected);
}

TEST_F(server, a_peer_reset_while_replies_are_due_ends_its_connection) {
    std::size_t const before = cuewatch_test::descriptor_count();
    {
        line_client c(port);
        std::string lines;
        for (int k = 0; k < 2000; ++k) lines += "read x" + std::to_string(k) + "\n";
        c.send(lines, [&] { host.settle(); });
        c.reset();
    }
    EXPECT_TRUE(wait([&] { return cuewatch_test::descriptor_count() == before; }));
    line_client next(port);
    EXPECT_EQ(exchange(next, "take 12\n"), "OK\n");
}

TEST_F(server, an_accept_that_fails_for_want_of_descriptors_is_tried_again) {
    line_client first(port);
    ASSERT_EQ(exchange(first, "take 12\n"), "OK\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The descriptor table full but for one place, which the next client
    // socket takes: the server's end of that connection finds none.
    std::vector<int> fillers{::open("/dev/null", O_RDONLY)};
    ASSERT_GE(fillers.front(), 0);
    int highest = 0;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::atoi(e.path().filename().c_str()));
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest) + 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd; (fd = ::dup(fillers.front())) >= 0;) fillers.push_back(fd);
    ::close(fillers.back());
    fillers.pop_back();
    std::unique_ptr<line_client> second;
    try {
        second = std::make_unique<line_client>(port);
    } catch (...) {
    }
    bool const refused = second && wait([&] { return status() == "error: Error while accepting connection"; });
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(second);
    ASSERT_TRUE(refused) << status() << host.log();
    EXPECT_TRUE(host.log_contains("Error while accepting connection: ")) << host.log();
    // A second later the waiting connection is taken, and the next ones.
    EXPECT_EQ(exchange(*second, "take 12\n"), "OK\n");
    EXPECT_EQ(status(), "listening");
    line_client third(port);
    EXPECT_EQ(exchange(third, "take 13\n"), "OK\n");
}

// A peer that pipelines lines faster than the engine gets through their
// items: the connection takes no further line while a bound of them is in
// the engine, and goes on, in order, as they finish.
TEST_F(server, lines_wait_while_their_work_is_in_the_engine_and_keep_their_order) {
    std::size_t const bound = cuewatch_connection::max_lines_in_engine;
    line_client c(port);
    std::string lines, expected;
    for (int k = 0; k < 1000; ++k) {
        // Every tenth line makes no item: it never waits for one.
        if (k % 10 == 5) {
            lines += "read y" + std::to_string(k) + "\n";
            expected += "ERROR: Received invalid ID: y" + std::to_string(k) + "\n";
        } else {
            lines += "read 20\n";
            expected += "OK\n";
        }
    }
    c.send(lines, [&] { host.settle(); });
    host.settle_until_quiet([&] { return c.received().size(); });
    // The items hold for 10 s of engine time: the first `bound` lines that
    // made one (and the refused ones among them) are answered, no more.
    std::size_t oks = 0, answered = 0;
    for (std::size_t at = 0; at < expected.size() && oks < bound; at = expected.find('\n', at) + 1, ++answered)
        if (expected.compare(at, 3, "OK\n") == 0) ++oks;
    EXPECT_EQ(c.received(), expected.substr(0, c.received().size()));
    EXPECT_EQ(lines_of(c.received()), answered) << "the server took lines while " << bound << " were in the engine";
    for (int round = 0; round < 40 && c.received().size() < expected.size(); ++round) {
        host.run_for(11);
        host.settle_until_quiet([&] { return c.received().size(); });
    }
    EXPECT_EQ(c.received(), expected);
}

TEST_F(server, connections_past_the_bound_are_refused_with_one_line) {
    std::size_t const bound = cuewatch_listener::max_connections;
    std::vector<std::unique_ptr<line_client>> clients;
    for (std::size_t k = 0; k < bound; ++k) clients.push_back(std::make_unique<line_client>(port));
    ASSERT_EQ(exchange(*clients.back(), "take 12\n"), "OK\n");
    std::vector<std::unique_ptr<line_client>> refused;
    for (int k = 0; k < 3; ++k) refused.push_back(std::make_unique<line_client>(port));
    for (auto& r : refused) ASSERT_TRUE(wait([&] { return r->closed(); })) << host.log();
    EXPECT_EQ(host.log_count(" refused: " + std::to_string(bound) + " connections are open"), 1u) << host.log();
    // One goes (the server has closed its end once it is removed): the
    // next is served.
    clients.front()->shutdown_write();
    ASSERT_TRUE(wait([&] { return clients.front()->closed(); }));
    line_client next(port);
    EXPECT_EQ(exchange(next, "take 13\n"), "OK\n") << host.log();
}

// A flood of bad lines logs a line of each kind at most once a second (of
// the engine's clock), and the next one says how many were held back.
TEST_F(server, bad_lines_in_a_flood_are_logged_once_a_second_with_their_count) {
    struct row {
        char const* what;
        std::string line;
        std::string logged; // the problem line
    } const rows[] = {
        {"empty lines", "\n", "cuewatch: Received wrong syntax command"},
        {"bad frame rates", "take 12 10:00:00:00 x\n", "cuewatch: Invalid framerate in received command: x"},
        {"unknown ids", "take 99\n", "cuewatch: Could not find generic element for: 99"},
    };
    std::size_t const count = 5000;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        host.clear_log();
        std::string flood;
        {
            line_client c(port);
            for (std::size_t k = 0; k < count; ++k) flood += r.line;
            exchange(c, flood, count);
            EXPECT_EQ(host.log_count(r.logged), 1u);
            EXPECT_EQ(host.log_count("Problem from IP: "), 1u);
            host.run_for(1.5);
            exchange(c, r.line, count + 1);
            EXPECT_EQ(host.log_count(r.logged), 2u) << host.log();
            EXPECT_TRUE(host.log_contains(" (" + std::to_string(count - 1) + " more of this kind since the last report)"))
                << host.log();
            // Held back when the peer goes: the count is logged then.
            exchange(c, r.line, count + 2);
            c.close();
            ASSERT_TRUE(wait([&] { return host.log_contains("cuewatch: 1 more problems ("); })) << host.log();
        }
        // Far less log than input: two reports and the end, no line per
        // line (valid lines with an unknown id included).
        EXPECT_LT(host.log_count("Problem from IP: "), 4u);
        EXPECT_FALSE(host.log_contains("cuewatch: received: ")) << r.what;
        EXPECT_LT(host.log().size() * 5, flood.size()) << host.log();
    }
}

// Without log lines per line: the next test sends megabytes of them. (Its
// port is chosen here: no log line gives it.)
struct with_quiet_log : server {
    with_quiet_log() : with_quiet_log(kerrow::testing::free_port()) {}
    explicit with_quiet_log(int chosen)
        : server("<port>" + std::to_string(chosen) + "</port><log_level>10</log_level>" + reply + collection) {
        port = chosen;
    }
};

TEST_F(with_quiet_log, a_peer_that_reads_no_replies_stops_the_reading_and_loses_nothing) {
    line_client c(port);
    std::string const id(1000, 'x');
    std::string const line = "read " + id + "\n";
    std::string chunk;
    for (int k = 0; k < 64; ++k) chunk += line;
    // Far beyond what the socket buffers and the held replies take.
    std::size_t const limit = std::size_t(64) << 20;
    std::size_t sent = 0;
    while (sent < limit) {
        std::string_view const rest = std::string_view(chunk).substr(sent % chunk.size());
        std::size_t n = 0;
        // Half a second without room: the server has stopped reading.
        if (!host.settle_until([&] { return (n = c.try_send(rest)) > 0; }, 100)) break;
        sent += n;
    }
    EXPECT_LT(sent, limit) << "the server read on while its replies were held up";

    // Once the peer reads, every line is answered, in order.
    std::size_t const lines = (sent + line.size() - 1) / line.size();
    c.send(line.substr(sent % line.size() ? sent % line.size() : line.size()), [&] {
        host.settle();
        c.received();
    });
    std::string const answer = "ERROR: Received invalid ID: " + id + "\n";
    ASSERT_TRUE(host.settle_until([&] { return c.received().size() >= lines * answer.size(); }, rounds))
        << c.received().size() << " of " << lines * answer.size();
    EXPECT_EQ(c.received().size(), lines * answer.size());
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < lines; ++k)
        if (c.received().compare(k * answer.size(), answer.size(), answer) != 0) ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(exchange(c, "take 12\n", lines + 1).substr(lines * answer.size()), "OK\n");
}

// Without a reply text the server never writes.
struct without_reply : server {
    without_reply() : server(std::string("<port>0</port>") + collection) {}
};

TEST_F(without_reply, runs_commands_and_answers_nothing) {
    line_client c(port);
    c.send("take 12\ntake 99\n\n", [&] { host.settle(); });
    c.shutdown_write();
    ASSERT_TRUE(wait([&] { return c.closed(); }));
    host.run_for(1);
    EXPECT_EQ(seen("a"), "{command=take,profile=}");
    EXPECT_EQ(c.received(), "");
    EXPECT_EQ(status().rfind("error: Received wrong syntax command", 0), 0u) << status();
}

struct with_fallback : server {
    with_fallback()
        : server(std::string("<port>0</port>") + reply + collection +
                 "<fallback_collection>/show/q</fallback_collection><profile_path>/profiles/x</profile_path>",
                 "<profiles><entry name='x'/></profiles>") {}
};

TEST_F(with_fallback, an_id_missing_in_the_collection_is_found_in_the_fallback) {
    line_client c(port);
    EXPECT_EQ(exchange(c, "take 40\n"), "OK\n");
    host.run_for(1);
    EXPECT_EQ(host.attribute("/show/q/elements/f", "seen"), "{command=take}");
    EXPECT_EQ(exchange(c, "take 12\n", 2), "OK\nOK\n");
    host.run_for(1);
    EXPECT_EQ(seen("a"), "{command=take,profile=/profiles/x}");
}

struct without_collection : server {
    without_collection()
        : server(std::string("<port>0</port>") + reply + "<element_collection>/show/none</element_collection>") {}
};

TEST_F(without_collection, every_line_answers_the_configuration_error) {
    line_client c(port);
    ASSERT_TRUE(wait([&] { return status() == "error: Element_collection not found"; })) << status();
    EXPECT_TRUE(host.log_contains("cuewatch: element_collection error: Failed to create an element collection\n, "
                                  "received commands will not execute.\nProblem from IP: 127.0.0.1:"))
        << host.log();
    std::string const error = "ERROR: Invalid element_collection configuration! Received commands will not execute.\n";
    EXPECT_EQ(exchange(c, "take 12\nbad line with many fields\n", 2), error + error);
}

// A collection whose elements' place names no node yet (/made), alone and
// as the fallback: each connection is accepted and each line answered with
// the error of its lookup; once the node is there, the lines run.
TEST(collection_not_there_yet, connections_answer_each_line_with_an_error_until_the_node_is_there) {
    struct row {
        char const* name;
        std::string settings;
        std::string errors;  // of "take 12\ntake 40\n"
        std::string answers; // of the same, /made there
    } const rows[] = {
        {"alone", "<element_collection>/lib</element_collection>",
         "ERROR: Received invalid ID: 12\nERROR: Received invalid ID: 40\n", "OK\nOK\n"},
        {"as the fallback", std::string(collection) + "<fallback_collection>/lib</fallback_collection>",
         "OK\nERROR: Received invalid ID: 40\n", "OK\nOK\n"},
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        plugin_test_host host(document(std::string("<port>0</port>") + reply + r.settings +
                                           "<element_id_attribute><id>vid</id></element_id_attribute>",
                                       "<lib name=\"lib\"><entry name=\"element_path\">/made</entry></lib>"),
                              {"cuewatch", "varprobe"});
        host.start();
        int const port = cuewatch_test::listening_port(host.log());
        ASSERT_NE(port, 0) << host.log();
        auto const exchange = [&](line_client& c, std::string const& lines, std::size_t replies) {
            std::size_t const before = c.received().size();
            c.send(lines, [&] { host.settle(); });
            host.settle_until(
                [&] {
                    return std::count(c.received().begin() + static_cast<std::ptrdiff_t>(before), c.received().end(),
                                      '\n') >= static_cast<std::ptrdiff_t>(replies);
                },
                rounds);
            return c.received().substr(before);
        };
        line_client a(port), b(port);
        EXPECT_EQ(exchange(a, "take 12\ntake 40\n", 2), r.errors);
        EXPECT_EQ(exchange(b, "take 12\ntake 40\n", 2), r.errors);
        host.with_document([](trevo::node const& root) {
            trevo::node const made = root->get_document()->create_element("made");
            made->set_attribute("name", "made");
            for (char const* id : {"12", "40"}) {
                trevo::node const e = root->get_document()->create_element("varprobe");
                e->set_attribute("name", std::string("m") + id);
                e->set_attribute("vid", id);
                e->set_attribute("vars", "command");
                made->insert_before(e, trevo::node());
            }
            root->insert_before(made, trevo::node());
            return 0;
        });
        EXPECT_EQ(exchange(a, "take 12\ntake 40\n", 2), r.answers);
        line_client c(port);
        EXPECT_EQ(exchange(c, "take 40\n", 1), "OK\n");
        host.run_for(1);
        EXPECT_EQ(host.attribute("/made/m40", "seen"), "{command=take}{command=take}");
    }
}

// The element T's template lies in a stored entry (/templates, its file
// not read yet): the command's run meets the tree's failure there.
struct with_stored_templates : server {
    with_stored_templates()
        : server(std::string("<port>0</port>") + reply + collection,
                 "<templates name=\"templates\" backing=\"file:///nonexistent/templates.xml\"/>") {
        host.insert("/show/p/elements",
                    "<element name=\"tpl\" vid=\"T\"><master_template>/templates/t</master_template></element>");
    }
};

// Whatever a command's run throws fails that line alone: its "ERROR: "
// line with the text, and the next line is served.
TEST_F(with_stored_templates, a_line_whose_run_throws_answers_its_error_and_the_next_is_served) {
    for (auto const& c : unexpected_throws()) {
        SCOPED_TRACE(c.name);
        trevo_test::failing_backing_file const failing(c.raise);
        line_client l(port);
        EXPECT_EQ(exchange(l, "take T\ntake 12\n", 2), "ERROR: " + c.text + "\nOK\n") << host.log();
        EXPECT_TRUE(host.log_contains("cuewatch: " + c.text + "\nProblem from IP: 127.0.0.1:")) << host.log();
        EXPECT_EQ(status(), "listening");
    }
}

// A connection whose set-up meets a throw (its collection in a stored
// entry that fails to load) answers its lines the configuration error; the
// acceptor goes on, and the next connection, whose collection loads, is
// served.
TEST(stored_collection, a_connection_whose_set_up_throws_answers_its_lines_and_the_next_is_served) {
    auto const stored = [](trevo::document const& doc) {
        trevo::node const top = doc->create_element("entry");
        top->set_attribute("name", "stored");
        trevo::node const playlist = doc->create_element("playlist");
        playlist->set_attribute("name", "p");
        trevo::node const elements = doc->create_element("elements");
        trevo::node const probe = doc->create_element("varprobe");
        probe->set_attribute("name", "s");
        probe->set_attribute("vid", "12");
        probe->set_attribute("vars", "command");
        elements->insert_before(probe, trevo::node());
        playlist->insert_before(elements, trevo::node());
        top->insert_before(playlist, trevo::node());
        return top;
    };
    std::string const error = "ERROR: Invalid element_collection configuration! Received commands will not execute.\n";
    for (auto const& c : unexpected_throws()) {
        SCOPED_TRACE(c.name);
        plugin_test_host host(document(std::string("<port>0</port>") + reply +
                                           "<element_collection>/stored/p</element_collection>"
                                           "<element_id_attribute><id>vid</id></element_id_attribute>",
                                       "<stored name=\"stored\" backing=\"file:///nonexistent/stored.xml\"/>"),
                              {"cuewatch", "varprobe"});
        host.start();
        int const port = cuewatch_test::listening_port(host.log());
        ASSERT_NE(port, 0) << host.log();
        trevo_test::failing_backing_file const failing(c.raise, stored);
        auto const exchange = [&](line_client& l, std::string const& lines) {
            l.send(lines, [&] { host.settle(); });
            host.settle_until([&] { return !l.received().empty() && l.received().back() == '\n'; }, rounds);
            return l.received();
        };
        line_client first(port);
        EXPECT_EQ(exchange(first, "take 12\n"), error) << host.log();
        EXPECT_TRUE(host.log_contains("cuewatch: element_collection error: " + c.text)) << host.log();
        line_client second(port);
        EXPECT_EQ(exchange(second, "take 12\n"), "OK\n") << host.log();
        host.run_for(1);
        EXPECT_EQ(host.attribute("/stored/p/elements/s", "seen"), "{command=take}");
    }
}

TEST_F(server, opened_port_goes_with_the_handler) {
    ASSERT_TRUE(host.exists("/scheduler/cuewatch/opened_port"));
    // Withdrawn: the actor goes, and the port it showed with it.
    host.with_document([&](trevo::node root) {
        tu::get_entry(root, "/scheduler/cuewatch")->set_attribute("mode", "disabled");
        return 0;
    });
    ASSERT_TRUE(wait([&] { return !host.exists("/scheduler/cuewatch/opened_port"); })) << host.log();
}

// Find pieces as the test sets them, put back after it.
struct find_pieces_reset : testing::Test {
    ~find_pieces_reset() override { find_pieces = {}; }
};

// A new connection's collection of 3,000 elements, alone and with a
// fallback: its index of ids is read in pieces from the connection's
// start, and the lines sent at once wait for it in order. Between two
// pieces an element early in the collection leaves, one late in it gets
// another id and one comes: the lines answer and run as with the index
// read at once after those changes; so do they when a piece throws.
TEST_F(find_pieces_reset, lines_of_a_new_connection_wait_for_the_index_and_see_the_changes_between_its_pieces) {
    struct outcome {
        std::string replies, seen;
        int pieces = 0;
    };
    struct row {
        char const* name;
        std::string settings, id_40_reply;
    };
    row const rows[] = {
        {"alone", "", "ERROR: Received invalid ID: 40\n"},
        {"with a fallback", "<fallback_collection>/show/q</fallback_collection>", "OK\n"},
    };
    std::string elements;
    for (int k = 0; k < 3000; ++k)
        elements += "<varprobe name=\"e" + std::to_string(k) + "\" vid=\"v" + std::to_string(k) + "\" vars=\"command\"/>";
    std::string const more = "<big><playlist name=\"b\"><elements>" + elements + "</elements></playlist></big>";
    std::vector<std::string> const ids = {"v5", "v6", "v2990", "REN", "NEW", "v2999", "nope", "v6", "40", "v0"};
    std::string lines;
    for (std::string const& id : ids) lines += "take " + id + "\n";
    auto const change = [](plugin_test_host& host) {
        host.with_document([](trevo::node const& root) {
            trevo::node const gone = tu::get_entry(root, "/big/b/elements/e5");
            trevo::node(gone->parent())->remove_child(gone);
            tu::get_entry(root, "/big/b/elements/e2990")->set_attribute("vid", "REN");
            trevo::node const came = root->get_document()->create_element("varprobe");
            came->set_attribute("name", "n");
            came->set_attribute("vid", "NEW");
            came->set_attribute("vars", "command");
            tu::get_entry(root, "/big/b/elements")->insert_before(came, trevo::node());
            return 0;
        });
    };
    for (row const& r : rows) {
        SCOPED_TRACE(r.name);
        std::string const settings = std::string("<port>0</port>") + reply +
                                     "<element_collection>/big/b</element_collection>"
                                     "<element_id_attribute><id>vid</id></element_id_attribute>" +
                                     r.settings;
        // `throws`: the first piece fails, after the change.
        auto const run = [&](bool in_pieces, bool throws = false) {
            outcome o;
            plugin_test_host host(document(settings, more), {"cuewatch", "varprobe"});
            host.start();
            int const port = cuewatch_test::listening_port(host.log());
            find_pieces.piece_time = in_pieces ? std::chrono::microseconds(0) : std::chrono::hours(1);
            find_pieces.between = [&] {
                if (o.pieces++ != 0) return;
                change(host);
                if (throws) throw std::runtime_error("a piece failed");
            };
            line_client c(port);
            // All there before the engine accepts the connection.
            c.send(lines);
            if (!in_pieces) change(host);
            EXPECT_TRUE(host.settle_until([&] { return std::count(c.received().begin(), c.received().end(), '\n') >=
                                                       static_cast<std::ptrdiff_t>(ids.size()); },
                                          rounds))
                << c.received();
            host.run_for(1);
            o.replies = c.received();
            for (char const* name : {"e6", "e2990", "n", "e2999", "e0"})
                o.seen += std::string(name) + "=" + host.attribute(std::string("/big/b/elements/") + name, "seen") + ";";
            find_pieces = {};
            return o;
        };
        outcome const whole = run(false);
        outcome const pieces = run(true);
        // The lines go on, each lookup reading what it needs at once.
        outcome const failed = run(true, true);
        EXPECT_EQ(failed.pieces, 1);
        EXPECT_EQ(failed.replies, whole.replies);
        EXPECT_EQ(failed.seen, whole.seen);
        EXPECT_EQ(whole.pieces, 0);
        // A line's lookup before the last piece would have read the rest at once.
        EXPECT_GT(pieces.pieces, 10) << "read in pieces";
        EXPECT_EQ(whole.replies, "ERROR: Received invalid ID: v5\nOK\nERROR: Received invalid ID: v2990\nOK\nOK\nOK\n"
                                 "ERROR: Received invalid ID: nope\nOK\n" +
                                     r.id_40_reply + "OK\n");
        EXPECT_EQ(pieces.replies, whole.replies);
        EXPECT_EQ(whole.seen, "e6={command=take}{command=take};e2990={command=take};n={command=take};"
                              "e2999={command=take};e0={command=take};");
        EXPECT_EQ(pieces.seen, whole.seen);
    }
}

TEST(port_setting, an_unusable_port_leaves_a_handler_that_never_listens) {
    struct row {
        char const* port;
        char const* status;
    } const rows[] = {
        {"", "error: Port not defined"},
        {"abc", "error: Port is not an integer"},
        {"12ab", "error: Port is not an integer"},
        {"99999999999", "error: Port is not an integer"},
        {"70000", "error: Port out of range"},
        {"-1", "error: Port out of range"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.port);
        plugin_test_host host(document(std::string("<port>") + r.port + "</port>" + collection), {"cuewatch"});
        host.start();
        EXPECT_EQ(host.attribute("/scheduler/cuewatch", "status"), r.status);
        EXPECT_EQ(cuewatch_test::listening_port(host.log()), 0);
        EXPECT_FALSE(host.exists("/scheduler/cuewatch/opened_port"));
    }
    // A missing port entry is made, empty.
    plugin_test_host host(document(collection), {"cuewatch"});
    host.start();
    EXPECT_TRUE(host.exists("/scheduler/cuewatch/port"));
    EXPECT_EQ(host.attribute("/scheduler/cuewatch", "status"), "error: Port not defined");
}

TEST(port_setting, a_busy_port_fails_the_handler) {
    int const busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t size = sizeof a;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &size);
    std::string const port = std::to_string(ntohs(a.sin_port));
    {
        plugin_test_host host(document("<port>" + port + "</port>" + collection), {"cuewatch"});
        host.start();
        EXPECT_NE(host.std_err().find("FAIL cuewatch could not create handler:\n     bind: "), std::string::npos)
            << host.std_err();
        EXPECT_EQ(host.attribute("/scheduler/cuewatch", "status"), "uninitialized");
    }
    ::close(busy);
}

} // namespace
} // namespace tollary::plugin
