// The serial side: the port's settings, the handler's start-up and the
// reader on a socat pty pair, fed by the story line peer.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <boost/asio/io_context.hpp>

#include "pty_support.hpp"
#include "story_host.hpp"
#include "storyport/communication_port.hpp"
#include "storyport/story_message.hpp"
#include "storyport/storyport_com_driver.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace storyport_test;
using strings = std::vector<std::string>;
using tollary::plugin::omnibus::etx;
using tollary::plugin::omnibus::stx;

std::string const c = "/data/cg/news";

// Bytes as the peer's TEXT: escapes for CR, LF, backslash and bytes
// outside printable ASCII.
std::string peer_text(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        if (b == '\r') out += "\\r";
        else if (b == '\n') out += "\\n";
        else if (b == '\\') out += "\\\\";
        else if (b >= 0x20 && b < 0x7f) out += static_cast<char>(b);
        else out += std::string("\\x") + digits[b >> 4] + digits[b & 15];
    }
    return out;
}
std::string raw(std::string const& bytes) { return "raw=" + peer_text(bytes); }
std::string frame(std::string const& body) { return std::string(1, stx) + body + std::string(1, etx); }
// An AS body of one SUPER line, after `reference`.
std::string add_body(std::string const& id, std::string const& reference = "-1", std::string const& line = "SUPERT-x") {
    return "AS\r" + reference + "\r" + id + "\r" + id + "\r\r" + line + "\r";
}

std::string error_text(std::function<void()> const& f) {
    try {
        f();
    } catch (std::system_error const& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(communication_port, a_pty_at_9600_reads_back_as_raw_8n1_with_xon_xoff) {
    pty_pair pty;
    int const fd = tollary::plugin::open_communication_port(pty.device, 9600);
    ASSERT_GE(fd, 0);
    // The port object is gone; the descriptor stays open for its new owner.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & CREAD, static_cast<tcflag_t>(CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);

    tollary::plugin::communication_port_impl port(pty.device, 38400);
    auto const settings = port.get_control_settings();
    EXPECT_EQ(settings.baud_rate, 38400);
    int const kept = port.handle();
    EXPECT_EQ(port.release(), kept);
    EXPECT_EQ(port.handle(), -1);
    ::close(kept);
}

TEST(communication_port, failures_name_the_step_and_the_reason) {
    pty_pair pty;
    kerrow::testing::temp_dir dir;
    std::string const plain = (dir.path() / "plain").string();
    std::ofstream(plain) << "x";
    EXPECT_EQ(error_text([] { tollary::plugin::open_communication_port("/nonexistent/tty", 9600); }),
              "Couldn't open communications port '/nonexistent/tty': No such file or directory");
    EXPECT_EQ(error_text([&] { tollary::plugin::open_communication_port(plain, 9600); }),
              "Couldn't retrieve control settings for communications device: Inappropriate ioctl for device");
    for (std::int64_t rate : {12345, 0, -9600})
        EXPECT_EQ(error_text([&] { tollary::plugin::open_communication_port(pty.device, rate); }),
                  "Couldn't configure control settings for communications device: Invalid argument")
            << rate;
}

TEST(storyport_start, settings_decide_whether_a_port_opens) {
    pty_pair pty;
    struct {
        std::string settings, status, description;
    } const cases[] = {
        {"", "uninitialized (no port)", ""},
        {"<port>" + pty.device + "</port><driver_type>COM</driver_type>",
         "uninitialized (driver type 'COM' not supported)", ""},
        {"<port>/dev/nope-tty</port>", "error: Failed to initialize handler",
         "storyport handler failed to initialize: Couldn't open communications port '/dev/nope-tty': No such file or "
         "directory"},
        {"<port>" + pty.device + "</port><baudrate>fast</baudrate>", "error: Failed to initialize handler",
         "storyport handler failed to initialize: Invalid baudrate: 'fast' is not a decimal integer"},
        {"<port>" + pty.device + "</port><baudrate>12345</baudrate>", "error: Failed to initialize handler",
         "storyport handler failed to initialize: Couldn't configure control settings for communications device: "
         "Invalid argument"},
        {"<port>" + pty.device + "</port>", "good", ""},
        {"<port>" + pty.device + "</port><driver_type>serial</driver_type>", "good", ""},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.settings);
        story_host h(k.settings);
        std::string const entry = "/scheduler/storyport";
        EXPECT_EQ(h.host.attribute(entry, "status"), k.status);
        EXPECT_EQ(h.host.attribute(entry, "description"), k.description);
        if (!k.description.empty()) {
            EXPECT_TRUE(h.host.log_contains(k.description + "\n"));
        }
        if (k.settings.empty()) {
            EXPECT_FALSE(h.host.exists(entry + "/baudrate"));
            EXPECT_FALSE(h.host.exists(entry + "/driver_type"));
        } else {
            EXPECT_TRUE(h.host.exists(entry + "/baudrate"));
        }
        if (k.status == "good") {
            EXPECT_TRUE(h.host.log_contains("STORYPORT: Connected to '" + pty.device + "'\n"));
            EXPECT_EQ(h.host.text(entry + "/baudrate"), "9600");
        }
        for (std::string const setting : {"directory", "range_begin", "range_end", "offset", "super-delimiter",
                                          "replace-with-delimiter", "unconditional-deletes",
                                          "ignore-incorrect-mcu-events", "port"})
            EXPECT_TRUE(h.host.exists(entry + "/" + setting)) << setting;
        EXPECT_EQ(h.host.text(entry + "/super-delimiter"), "/");
    }
}

// One part of a message a turn of the loop while it lives.
struct one_part_a_turn {
    one_part_a_turn() { tollary::plugin::story_turns.piece_time = std::chrono::microseconds(0); }
    ~one_part_a_turn() { tollary::plugin::story_turns = {}; }
};

struct line_fixture : testing::Test {
    pty_pair pty;
    story_host h{"<port>" + pty.device + "</port><directory>/data/cg/news</directory>"};

    std::string send(std::vector<std::string> const& steps) { return run_peer(h.host, pty.far_end, steps); }
    // The peer writes the bytes while the test drives the engine; its
    // output when it is done.
    std::future<std::string> send_while_reading(std::string const& bytes) {
        std::string const file = (files.path() / ("bytes" + std::to_string(++sent))).string();
        std::ofstream(file, std::ios::binary) << bytes;
        std::string const command = "/usr/bin/python3 " + std::string(TOLLARY_SOURCE_DIR) +
                                    "/tests/peers/story_automation.py --serial " + shell_quote(pty.far_end) + " " +
                                    shell_quote("file=" + file) + " 2>&1";
        return std::async(std::launch::async, [command] { return kerrow::testing::run_command(command).output; });
    }
    kerrow::testing::temp_dir files;
    int sent = 0;
    bool wait_for_story(std::string const& id) {
        return h.host.settle_until([&] { return h.host.exists(c + "/story_" + id); }, 2000);
    }
};

TEST_F(line_fixture, messages_are_cut_from_any_bytes) {
    ASSERT_EQ(h.host.attribute("/scheduler/storyport", "status"), "good");
    // Bytes before any STX, an ETX without one, an STX that a later one
    // restarts: only the framed body counts.
    std::string out = send({raw("x" + std::string(1, etx) + std::string(1, stx) + "garbage" + frame(add_body("1")))});
    ASSERT_TRUE(wait_for_story("1")) << out << h.host.log();
    EXPECT_FALSE(h.host.log_contains("Error in protocool")) << h.host.log();
    // The received bytes in one log line, CR included.
    EXPECT_TRUE(h.host.log_contains("storyport: received: x\\x03\\x02garbage\\x02AS\\r-1\\r1\\r")) << h.host.log();

    // Two messages in one write, carried out in order.
    out = send({raw(frame(add_body("2", "1")) + frame(add_body("3", "2")))});
    ASSERT_TRUE(wait_for_story("3")) << out;
    EXPECT_EQ(h.children(c), (strings{"story_1", "story_2", "story_3"}));

    // An empty body is a command error; reading goes on.
    send({raw(frame(""))});
    ASSERT_TRUE(h.host.settle_until([&] {
        return h.host.log_contains("storyport: Iterator is not valid, cannot parse message.\n");
    }));
    // Latin-1 on the line, UTF-8 in the tree.
    send({raw(frame(add_body("4", "3", "SUPERT-\xe9t\xe9")))});
    ASSERT_TRUE(wait_for_story("4"));
    EXPECT_EQ(h.items(c + "/story_4/5300"), (strings{"\xc3\xa9t\xc3\xa9"}));
}

// However the line splits a message, and however long its pauses, it is
// carried out once its ETX has come.
TEST_F(line_fixture, an_unfinished_message_waits_for_the_reads_that_end_it) {
    // A whole message and the start of the next; the rest 300 ms later.
    std::string const second = frame(add_body("2", "1"));
    send({raw(frame(add_body("1")) + second.substr(0, 4)), "sleep=0.3", raw(second.substr(4))});
    ASSERT_TRUE(wait_for_story("2")) << h.host.log();
    EXPECT_TRUE(h.host.exists(c + "/story_1"));

    // A read holding only STX A S CR, the rest 300 ms later.
    std::string const third = frame(add_body("3", "2"));
    send({raw(third.substr(0, 4)), "sleep=0.3", raw(third.substr(4))});
    ASSERT_TRUE(wait_for_story("3")) << h.host.log();

    // In three pieces, each alone in its reads.
    std::string const fourth = frame(add_body("4", "3"));
    send({raw(fourth.substr(0, 1)), "sleep=0.3", raw(fourth.substr(1, 6)), "sleep=0.3", raw(fourth.substr(7))});
    ASSERT_TRUE(wait_for_story("4")) << h.host.log();
    EXPECT_EQ(h.children(c), (strings{"story_1", "story_2", "story_3", "story_4"}));
}

// A story longer than a read buffer (here 6 KB of SUPER lines).
TEST_F(line_fixture, a_story_longer_than_the_read_buffer_arrives_whole) {
    std::string body = "AS\r-1\rbig\rbig\r\r";
    int lines = 0;
    while (body.size() < 6000) body += "SUPERT-line " + std::to_string(lines++) + "/" + std::string(40, 'x') + "\r";
    ASSERT_GT(frame(body).size(), tollary::plugin::storyport_com_driver::read_buffer_size);
    kerrow::testing::temp_dir dir;
    std::string const file = (dir.path() / "story").string();
    std::ofstream(file, std::ios::binary) << frame(body);
    send({"file=" + file});
    ASSERT_TRUE(wait_for_story("big")) << h.host.log().substr(0, 2000);
    EXPECT_EQ(h.children(c + "/story_big").size(), static_cast<std::size_t>(lines));
}

// A message past the limit is dropped with a line naming its size; the
// message after it is read as usual.
TEST_F(line_fixture, a_message_past_the_limit_is_dropped_with_its_size) {
    std::size_t const size = tollary::plugin::omnibus::message_framer::max_body_size + 100;
    kerrow::testing::temp_dir dir;
    std::string const file = (dir.path() / "huge").string();
    std::ofstream(file, std::ios::binary) << frame(std::string(size, 'a')) + frame(add_body("after"));
    send({"file=" + file});
    ASSERT_TRUE(wait_for_story("after")) << h.host.log().substr(0, 2000);
    EXPECT_TRUE(h.host.log_contains("storyport: dropped a message of " + std::to_string(size) +
                                    " bytes (the limit is 1048576).\n"))
        << h.host.log().substr(0, 2000);
}

// A peer that sends nothing but bad messages gets one line a second, which
// counts those held back.
TEST_F(line_fixture, failed_messages_give_a_line_a_second_with_a_count) {
    std::string const bad = frame("XX\r\r\r\r\r");
    std::string const line = "Error in protocool: unknown command: 'XX'.";
    std::string burst;
    for (int i = 0; i < 50; ++i) burst += bad;
    send({raw(burst + frame(add_body("1")))});
    ASSERT_TRUE(wait_for_story("1")) << h.host.log();
    EXPECT_EQ(h.host.log_count(line), 1u) << h.host.log();
    send({raw(bad + frame(add_body("2", "1")))});
    ASSERT_TRUE(wait_for_story("2"));
    EXPECT_EQ(h.host.log_count(line), 1u);
    h.host.clock()->advance(kerrow::timedelta::seconds(1));
    send({raw(bad + frame(add_body("3", "2")))});
    ASSERT_TRUE(wait_for_story("3"));
    EXPECT_TRUE(h.host.log_contains(line + " (50 more failed messages since the last report)\n")) << h.host.log();
}

// The reader waits 10 ms after the last byte: a message in two writes 2 ms
// apart is one read and carried out once. Gaps the loaded machine makes
// longer than 8 ms prove nothing and are tried again.
TEST_F(line_fixture, a_message_in_two_writes_close_together_is_carried_out_once) {
    int proven = 0;
    for (int attempt = 0; attempt < 8 && proven < 2; ++attempt) {
        std::string const id = "t" + std::to_string(attempt);
        std::string const bytes = frame(add_body(id));
        std::string const count_before = h.host.text("/state/storyport/nostories");
        std::string const out = send({raw(bytes.substr(0, 5)), "sleep=0.002", raw(bytes.substr(5))});
        std::istringstream lines(out);
        std::vector<double> at;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("sent ", 0) == 0) at.push_back(std::stod(line.substr(line.rfind(' ') + 1)));
        ASSERT_EQ(at.size(), 2u) << out;
        // Whatever came of it, let a late read pass before the next attempt.
        h.host.settle_until([&] { return h.host.exists(c + "/story_" + id); }, 60);
        if (at[1] - at[0] > 0.008) continue;
        ++proven;
        ASSERT_TRUE(wait_for_story(id)) << out << h.host.log();
        EXPECT_EQ(h.children(c + "/story_" + id).size(), 1u);
        EXPECT_EQ(std::stoi(h.host.text("/state/storyport/nostories")),
                  (count_before.empty() ? 0 : std::stoi(count_before)) + 1);
    }
    EXPECT_GT(proven, 0) << "the peer never wrote twice within 8 ms";
}

// 50 stories of 20 SUPER lines in one write: mirrored in order, each
// message in an event-loop handler of its own (so the engine's run loop
// can take its turn between two), under a lock of its own.
TEST_F(line_fixture, fifty_stories_back_to_back_one_message_at_a_time) {
    std::string bytes;
    for (int s = 0; s < 50; ++s) {
        std::string body = "AS\r" + (s ? std::to_string(s - 1) : std::string("-1")) + "\r" + std::to_string(s) +
                           "\rstory " + std::to_string(s) + "\r\r";
        for (int l = 0; l < 20; ++l)
            body += "SUPERLower third-name " + std::to_string(s) + "/line " + std::to_string(l) + ";10:00:0" +
                    std::to_string(l % 10) + "\r";
        bytes += frame(body);
    }
    // The peer writes while the engine reads: the line holds far less than
    // the whole burst.
    auto peer = send_while_reading(bytes);

    auto count = [&] { return h.children(c).size(); };
    std::size_t seen = 0;
    bool one_at_a_time = true;
    auto const end = std::chrono::steady_clock::now() + 120s;
    while (seen < 50 && std::chrono::steady_clock::now() < end) {
        h.host.engine().asio().run_one_for(std::chrono::milliseconds(20));
        std::size_t const now = count();
        if (now > seen + 1) one_at_a_time = false;
        seen = now;
    }
    std::string const out = peer.get();
    ASSERT_NE(out.find("sent " + std::to_string(bytes.size())), std::string::npos) << out;
    ASSERT_EQ(seen, 50u) << h.host.log().substr(0, 2000);
    EXPECT_TRUE(one_at_a_time);
    // A story is in the tree before the last of its elements is integrated
    // (a later part of its message, when its first part used up its time).
    ASSERT_TRUE(h.host.settle_until(
        [&] { return h.host.log_count("STORYPORT: releasing document tree lock, no more edits.\n") == 50u; }));
    strings expected;
    for (int s = 0; s < 50; ++s) expected.push_back("story_" + std::to_string(s));
    EXPECT_EQ(h.children(c), expected);
    EXPECT_EQ(h.children(c + "/story_49").size(), 20u);
    EXPECT_EQ(h.items(c + "/story_49/9919"), (strings{"name 49", "line 19"}));
    EXPECT_EQ(h.host.attribute(c + "/story_49/9919", "template"), "Lower third");
    EXPECT_EQ(h.host.log_count("STORYPORT: aquiring document tree lock, preparing for edits.\n"), 50u);
    EXPECT_EQ(h.host.log_count("STORYPORT: releasing document tree lock, no more edits.\n"), 50u);
}

// A long story is carried out a part at a time, each part an event-loop
// handler of its own: built apart, placed whole, then its elements
// integrated over later handlers. The messages after it in the same write
// wait for it, in order, and the tree is the one the messages make each
// at once (a new story, one after it, more elements for the first).
TEST_F(line_fixture, a_long_story_goes_in_parts_and_the_next_messages_wait_for_it) {
    one_part_a_turn const parts;
    using tollary::plugin::omnibus::AddStory;
    std::vector<std::string> lines, more;
    for (std::size_t l = 0; l < 20 * AddStory::steps_per_part; ++l)
        lines.push_back("SUPERLower third-name " + std::to_string(l) + "/line;10:00:0" + std::to_string(l % 10));
    for (int l = 0; l < 10; ++l) more.push_back("SUPERT-more " + std::to_string(l));
    std::vector<std::string> const bodies = {story_body("AS", "big", "-1", "big", lines), add_body("after", "big"),
                                             story_body("AS", "big", "-1", "big", more)};
    std::string bytes;
    for (auto const& b : bodies) bytes += frame(b);
    auto peer = send_while_reading(bytes);

    std::string const added = "Story big added.\n";
    bool placed_before_added = false;
    auto const end = std::chrono::steady_clock::now() + 120s;
    while (h.host.log_count(added) < 2 && std::chrono::steady_clock::now() < end) {
        // A handler at a time until the story is seen placed before it is
        // added; then the rest in runs (each look reads the whole log).
        if (placed_before_added) {
            h.host.engine().asio().run_for(std::chrono::milliseconds(20));
            continue;
        }
        h.host.engine().asio().run_one_for(std::chrono::milliseconds(20));
        if (h.host.exists(c + "/story_big") && !h.host.log_contains(added)) placed_before_added = true;
    }
    std::string const out = peer.get();
    ASSERT_NE(out.find("sent " + std::to_string(bytes.size())), std::string::npos) << out;
    ASSERT_EQ(h.host.log_count(added), 2u) << h.host.log().substr(0, 2000);
    EXPECT_TRUE(placed_before_added) << "the story was placed and integrated in one handler";
    EXPECT_EQ(h.children(c), (strings{"story_big", "story_after"}));
    // The third message's elements are numbered within the first's, and
    // take the places of those of their numbers.
    EXPECT_EQ(h.children(c + "/story_big").size(), lines.size());

    story_host at_once{"<directory>/data/cg/news</directory>"};
    for (auto const& b : bodies) ASSERT_EQ(at_once.send(b), "");
    auto xml = [](story_host& host, std::string const& path) {
        return host.host.with_document([&](tollary::trevo::node const& root) {
            return tollary::trevo::treeutil::element_to_xml(tollary::trevo::treeutil::get_entry(root, path));
        });
    };
    for (std::string const path : {c, std::string("/state/storyport")})
        EXPECT_EQ(xml(h, path), xml(at_once, path)) << path;
    EXPECT_EQ(h.host.log_count("STORYPORT: aquiring document tree lock, preparing for edits.\n"), 3u);
    EXPECT_EQ(h.host.log_count("STORYPORT: releasing document tree lock, no more edits.\n"), 3u);
}

// A turn that fails (its `between` throwing after the first turn) ends the
// message under way with its error logged once; the next message is read
// and carried out, and so are the later ones.
TEST_F(line_fixture, a_failed_turn_ends_its_message_and_the_next_is_read) {
    one_part_a_turn const parts;
    int turns = 0;
    tollary::plugin::story_turns.between = [&] {
        if (++turns == 1) throw std::runtime_error("the turn failed");
    };
    using tollary::plugin::omnibus::AddStory;
    std::vector<std::string> lines;
    for (std::size_t l = 0; l < 4 * AddStory::steps_per_part; ++l) lines.push_back("SUPERT-line " + std::to_string(l));
    send({raw(frame(story_body("AS", "big", "-1", "big", lines)) + frame(add_body("after")))});
    ASSERT_TRUE(wait_for_story("after")) << h.host.log().substr(0, 2000);
    EXPECT_FALSE(h.host.exists(c + "/story_big"));
    EXPECT_EQ(h.host.log_count("Exception in a piece of the story messages in pieces: the turn failed\n"), 1u)
        << h.host.log().substr(0, 2000);
    std::string const done = "STORYPORT: releasing document tree lock, no more edits.\n";
    EXPECT_EQ(h.host.log_count(done), 2u);

    send({raw(frame(add_body("later", "after")))});
    ASSERT_TRUE(wait_for_story("later"));
    EXPECT_EQ(h.children(c), (strings{"story_after", "story_later"}));
    EXPECT_GT(turns, 1);
}

// A large story removed (alone, or with every story: id -1) is out of the
// tree at once and announced once; its nodes are let go of over later
// handlers, beside the message after it, which does not wait for them.
struct removal_fixture : line_fixture {
    // Its first element, the last let go of, is watched.
    void removes_in_parts(std::string const& id) {
        one_part_a_turn const parts;
        std::vector<std::string> lines;
        for (std::size_t l = 0; l < 8 * tollary::plugin::story_turns.steps_per_look; ++l)
            lines.push_back("SUPERT-name " + std::to_string(l));
        std::string const done = "STORYPORT: releasing document tree lock, no more edits.\n";
        auto peer = send_while_reading(frame(story_body("AS", "big", "-1", "big", lines)));
        ASSERT_TRUE(h.host.settle_until([&] { return h.host.log_count(done) == 1; }, 4000)) << h.host.log().substr(0, 2000);
        peer.get();
        h.take_events();
        trevo::weak_node const big = h.host.with_document(
            [&](trevo::node const& root) { return trevo::weak_node(tu::get_entry(root, c + "/story_big/5000")); });
        ASSERT_FALSE(big.expired());

        peer = send_while_reading(frame("RS\r\r" + id + "\r\r\r") + frame(add_body("after")));
        bool out_while_held = false, after_while_held = false;
        auto const end = std::chrono::steady_clock::now() + 120s;
        while ((h.host.log_count(done) < 3 || !big.expired()) && std::chrono::steady_clock::now() < end) {
            h.host.engine().asio().run_one_for(std::chrono::milliseconds(20));
            bool const held = !big.expired();
            if (held && !h.host.exists(c + "/story_big")) out_while_held = true;
            if (held && h.host.log_count(done) == 3) after_while_held = true;
        }
        peer.get();
        ASSERT_EQ(h.host.log_count(done), 3u) << h.host.log().substr(0, 2000);
        EXPECT_TRUE(big.expired()) << "the removed story was never let go of";
        EXPECT_TRUE(out_while_held) << "the story was removed and let go of in one handler";
        EXPECT_TRUE(after_while_held) << "the next message waited for the removed story to be let go of";
        EXPECT_EQ(h.children(c), (strings{"story_after"}));
        EXPECT_EQ(h.take_events(), (strings{"deleted " + c + "/story_big", "created " + c + "/story_after"}));
    }
};

TEST_F(removal_fixture, a_large_story_removed_is_let_go_of_in_parts_beside_the_next_messages) {
    removes_in_parts("big");
}

TEST_F(removal_fixture, every_story_removed_is_let_go_of_in_parts_beside_the_next_messages) {
    removes_in_parts("-1");
}

TEST_F(line_fixture, the_reader_goes_when_the_handler_goes) {
    send({raw(frame(add_body("1")))});
    ASSERT_TRUE(wait_for_story("1"));
    h.host.with_document([&](trevo::node const& root) {
        tu::get_entry(root, "/scheduler/storyport")->set_attribute("mode", "disabled");
        return 0;
    });
    h.host.settle();
    send({raw(frame(add_body("2")))});
    h.host.settle_until([] { return false; }, 40);
    EXPECT_FALSE(h.host.exists(c + "/story_2"));
}

} // namespace
