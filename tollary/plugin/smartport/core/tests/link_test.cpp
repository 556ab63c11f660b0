// The serial link: framing of the byte stream, the acknowledgements and
// their order, the fixed receive buffer, the write queue, read errors.
// Bytes go in through receive() (as reads bring them) or through a pty
// whose master side the test holds.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "kerrow/testing/pty_pair.hpp"
#include "support.hpp"

namespace tollary::plugin::smartport {
namespace {

using testing::ii_host;
namespace tu = trevo::treeutil;

TEST(link_framing, without_a_port_replies_go_to_response) {
    ii_host h("<entry name=\"base\">/data/cg</entry>");
    h.receive("M\\news\\\\\r\n");
    EXPECT_EQ(h.response(), "*\r\n");
    h.receive("M\\news\\\x05\\\\\r\n");
    EXPECT_EQ(h.response(), "*1\r\n");
    h.receive("V\\6\\1\\\\\r\n");
    EXPECT_EQ(h.response(), "*V\\6\\\\ B\r\n");
    h.receive("\r\n");
    EXPECT_EQ(h.response(), "00004190\r\n");
    EXPECT_EQ(h.link->held_bytes(), 0u);
}

TEST(link_framing, skipped_bytes_are_reported_escaped) {
    ii_host h("<entry name=\"base\">/data/cg</entry>");
    h.receive("12 M\\news\\\\\r\n");
    EXPECT_TRUE(h.host.log_contains("smartport: skipped unrecognized data '12 '.\n"));
    EXPECT_EQ(h.setting("directory"), "news");
    // Control bytes of the line never forge log lines or reach the status raw
    // (a second later: lines of skipped bytes come at most once a second).
    h.host.clock()->advance(kerrow::timedelta::seconds(1));
    h.receive(std::string("\r\0\xff\n", 4));
    EXPECT_EQ(h.status(), "error: skipped unrecognized data '\\r\\0\\xff\\n'.");
    EXPECT_TRUE(h.host.log_contains("smartport: skipped unrecognized data '\\r\\0\\xff\\n'.\n"));
    // Right after a bare line end nothing is skipped: the line fails.
    h.receive("\r\n12M\\other\\\\\r\n");
    EXPECT_EQ(h.status(), "error: Expected '\\' to follow command character., Command was: 12M\\\\other\\\\\\\\");
    EXPECT_EQ(h.setting("directory"), "news");
    // A long run shows its first 64 bytes and its count.
    h.receive(std::string(100, '0'));
    EXPECT_EQ(h.status(), "error: skipped unrecognized data '" + std::string(64, '0') + "'... (100 bytes).");
}

// A controller that sends junk or bad lines without end: the status shows
// each; the log has at most a line a second of each kind, and the next
// line counts what was held back.
TEST(link_framing, junk_and_bad_lines_give_a_line_a_second) {
    ii_host h("<entry name=\"base\">/data/cg</entry>");
    auto const at_once = [&](std::string const& bytes) {
        h.host.with_document([&](trevo::node const&) { h.link->receive(bytes); });
    };
    std::string junk, bad;
    // Lines with 2 bytes of junk before them, and lines of an unknown command.
    for (int i = 0; i < 200; ++i) {
        junk += "1 M\\news\\\\\r\n";
        bad += "Q\\x\\\\\r\n";
    }
    at_once(junk);
    at_once(bad);
    EXPECT_EQ(h.host.log_count("smartport: skipped unrecognized data"), 1u) << h.host.log();
    EXPECT_EQ(h.host.log_count("smartport: Unknown command 'Q'"), 1u) << h.host.log();
    EXPECT_EQ(h.status(), "error: Unknown command 'Q', Command was: Q\\\\x\\\\\\\\");
    h.host.clock()->advance(kerrow::timedelta::seconds(1));
    at_once("1 M\\news\\\\\r\nQ\\x\\\\\r\n");
    EXPECT_TRUE(h.host.log_contains("smartport: skipped unrecognized data '1 '. (398 more bytes skipped since the "
                                    "last report)\n"))
        << h.host.log();
    EXPECT_TRUE(h.host.log_contains("smartport: Unknown command 'Q', Command was: Q\\\\x\\\\\\\\ (199 more errors "
                                    "since the last report)\n"))
        << h.host.log();
    EXPECT_EQ(h.host.log_count("smartport: "), 4u);
}

TEST(link_framing, pieces_split_over_reads_wait_for_their_end) {
    ii_host h("<entry name=\"base\">/data/cg</entry>");
    h.receive("\x01\xc1");
    EXPECT_EQ(h.keyboard().numpad(), 0);
    // A keyboard block without its end holds back what follows.
    h.receive("M\\news\\\\\r\n");
    EXPECT_FALSE(h.has_setting("directory"));
    h.receive("\xc2\x02");
    EXPECT_EQ(h.keyboard().numpad(), 12);
    EXPECT_EQ(h.keyboard().line(), "M\\news\\\\");
    EXPECT_EQ(h.link->held_bytes(), 0u);
    h.receive("M\\ne");
    EXPECT_EQ(h.link->held_bytes(), 4u);
    h.receive("ws\\\\\r");
    EXPECT_FALSE(h.has_setting("directory"));
    h.receive("\nM");
    EXPECT_EQ(h.setting("directory"), "news");
    EXPECT_EQ(h.link->held_bytes(), 1u);
}

TEST(link_framing, a_full_buffer_without_a_piece_is_dropped) {
    ii_host h("<entry name=\"base\">/data/cg</entry>");
    h.receive(std::string(5000, 'A'));
    EXPECT_TRUE(h.host.log_contains("smartport: Receive buffer full, dropped 4096 bytes\n"));
    EXPECT_EQ(h.link->held_bytes(), 5000u - 4096u);
    // A second later (error lines come at most once a second).
    h.host.clock()->advance(kerrow::timedelta::seconds(1));
    h.receive("\x01" + std::string(4095, '\xc1'));
    EXPECT_EQ(h.host.log_count("smartport: Receive buffer full, dropped 4096 bytes"), 2u);
    // The line after it is whole again.
    h.receive("\r\nM\\news\\\\\r\n");
    EXPECT_EQ(h.setting("directory"), "news");
    // A line of exactly 4094 bytes and its CR LF fit.
    h.receive("M\\" + std::string(4088, 'x') + "\\\\\r\n");
    EXPECT_EQ(h.setting("directory"), std::string(4088, 'x'));
}

// A pty: the link opens the slave, the test is the controller on the master.
struct pty_link : ::testing::Test {
    pty_link() : h("<entry name=\"base\">/data/cg</entry>") {
        h.host.with_document([&](trevo::node const&) {
            boost::asio::serial_port port(h.host.engine().asio());
            port.open(pty.device);
            h.link = std::make_unique<serial_link>(*h.processor, std::move(port), "pty");
        });
    }
    void write(std::string const& bytes) {
        ASSERT_EQ(::write(pty.far_fd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What the controller reads until `n` bytes came (or a generous wait).
    std::string read(std::size_t n) {
        std::string got;
        h.host.settle_until([&] {
            char buffer[4096];
            ssize_t const r = ::read(pty.far_fd(), buffer, sizeof buffer);
            if (r > 0) got.append(buffer, static_cast<std::size_t>(r));
            return got.size() >= n;
        }, 4000);
        return got;
    }

    ii_host h;
    kerrow::testing::pty_pair pty{kerrow::testing::pty_pair::in_process}; // goes first, as a controller would
};

// CR LF CR LF: the answer to the bare line end, and nothing for the empty
// line after it; bytes right after a bare line end are not skipped. However
// the reads cut the bytes ("|"), the answers are the same.
TEST_F(pty_link, an_empty_line_is_no_message_however_the_reads_cut_it) {
    std::string const failed = "error: Expected '\\' to follow command character., Command was: 12M\\\\news\\\\\\\\";
    struct {
        std::string reads, answer, status;
    } const cases[] = {
        {"\r\n\r\n", "00004190\r\n", ""},
        {"\r\n|\r\n", "00004190\r\n", ""},
        {"\r|\n\r|\n", "00004190\r\n", ""},
        {"\r\n\r\n\r\n", "00004190\r\n00004190\r\n", ""},
        {"\r\n|\r\n|\r\n", "00004190\r\n00004190\r\n", ""},
        {"\r\n\r\n\r\n\r\n", "00004190\r\n00004190\r\n", ""},
        {"M\\news\\\\\r\n\r\n\r\n", "*\r\n00004190\r\n", ""},
        {"\r\n12M\\news\\\\\r\n", "00004190\r\n*\r\n", failed},
        {"\r\n|12M\\news\\\\\r\n", "00004190\r\n*\r\n", failed},
        {"\r\n|\x01\xc1\x02|\r\n", "00004190\r\n00004190\r\n", ""},
        // Junk before a bare line end is skipped up to it.
        {"12\r\n", "00004190\r\n", ""},
        {"12\r|\n", "00004190\r\n", ""},
        {"12|\r\n", "00004190\r\n", ""},
        {"\r\r\n", "00004190\r\n", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(escape_for_log(c.reads));
        h.host.clock()->advance(kerrow::timedelta::seconds(1));
        std::size_t start = 0;
        for (;;) {
            std::size_t const cut = c.reads.find('|', start);
            h.link->receive(std::string_view(c.reads).substr(start, cut == std::string::npos ? cut : cut - start));
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
        if (!c.status.empty()) {
            EXPECT_EQ(h.status(), c.status);
        }
        // The line after them shows that nothing else was answered.
        h.link->receive("M\\news\\\\\r\n");
        std::string const expected = c.answer + "*\r\n";
        EXPECT_EQ(read(expected.size()), expected);
        EXPECT_EQ(h.status(), "good: directory news");
    }
    EXPECT_FALSE(h.host.log_contains("Expected command parameters")) << h.host.log();
}

TEST_F(pty_link, acknowledgement_enquiry_and_reply_in_order) {
    std::string const expected = "*\r\n*1\r\n*V\\6\\\\ B\r\n";
    write("V\\6\\1\\\x05\\\\\r\n");
    EXPECT_EQ(read(expected.size()), expected);
    // The first reply went out alone; the two behind it in one write.
    EXPECT_EQ(h.link->writes_started(), 2u);
    write("\r\nm\\1\\x\\\\\r\nm\\2\\x\\\\\r\n");
    std::string const units = "00004190\r\n*\r\n*\r\n";
    EXPECT_EQ(read(units.size()), units);
    // A missing directory suppresses the enquiry's answer.
    h.host.with_document([](trevo::node const& root) {
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/base"), "/storage/shows");
    });
    write("M\\nowhere\\\x05\\\\\r\n");
    std::string const then = "*\r\n40B2\r\n";
    EXPECT_EQ(read(then.size()), then);
    EXPECT_EQ(h.setting("unit"), "1");
    EXPECT_TRUE(h.host.log_contains("pty: > \"M\\\\nowhere\\\\\\x05"));
    EXPECT_TRUE(h.host.log_contains("pty: < \"40B2\\r\\n\"\n"));
}

// With software flow control an XOFF from the controller stops the line
// before the acknowledgement goes out: its write is still in flight when
// the reply is queued behind it, and completes only after XON. The
// acknowledgement and the replies then arrive whole and in order.
TEST_F(pty_link, replies_queued_behind_a_write_held_by_xoff_follow_it_after_xon) {
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.device_fd(), &t), 0);
    t.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(::tcsetattr(pty.device_fd(), TCSANOW, &t), 0);
    // The line discipline takes the XOFF before the line behind it, so the
    // line is stopped by the time the link reads the line.
    write("\x13V\\6\\1\\\x05\\\\\r\n");
    ASSERT_TRUE(h.host.settle_until([&] { return h.host.log_contains("pty: < \"*V\\\\6\\\\\\\\ B\\r\\n\"\n"); }))
        << h.host.log();
    h.host.settle();
    EXPECT_EQ(h.link->writes_started(), 1u);
    char byte;
    EXPECT_EQ(::read(pty.far_fd(), &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    write("\x11");
    std::string const expected = "*\r\n*1\r\n*V\\6\\\\ B\r\n";
    EXPECT_EQ(read(expected.size()), expected);
    EXPECT_EQ(h.link->writes_started(), 2u);
    // The line goes on as before.
    write("V\\6\\1\\\\\r\n");
    EXPECT_EQ(read(std::string("*\r\n*V\\6\\\\ B\r\n").size()), "*\r\n*V\\6\\\\ B\r\n");
}

// What one read brings goes in pieces (here a line each), in order: a
// change to the tree between them reaches the lines after it, as if it had
// come between the reads of those lines, and the next read waits for the
// last piece.
TEST_F(pty_link, the_lines_of_a_read_go_in_pieces_each_as_it_comes) {
    std::string const lines = "M\\a\\\x05\\\\\r\nM\\b\\\x05\\\\\r\nM\\c\\\x05\\\\\r\n";
    auto const elsewhere = [this] {
        h.host.with_document([](trevo::node const& root) {
            tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/base"), "/storage/shows");
        });
    };
    // The change between the first line and the others, in reads of their own.
    write(lines.substr(0, lines.find("M\\b")));
    std::string const first = read(std::string("*\r\n*1\r\n").size());
    elsewhere();
    write(lines.substr(lines.find("M\\b")));
    std::string const one_piece = first + read(std::string("*\r\n40B2\r\n*\r\n40B2\r\n").size());
    EXPECT_EQ(one_piece, "*\r\n*1\r\n*\r\n40B2\r\n*\r\n40B2\r\n");
    std::string const directory = h.setting("directory");

    h.host.with_document([](trevo::node const& root) {
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/base"), "/data/cg");
        tu::set_simple_text(tu::get_entry(root, "/scheduler/ii/directory"), "");
    });
    int pieces = 0;
    line_pieces.piece_time = std::chrono::microseconds(0);
    line_pieces.between = [&] {
        if (++pieces == 1) elsewhere();
        EXPECT_FALSE(h.link->reading());
    };
    write(lines);
    std::string const in_pieces = read(one_piece.size());
    line_pieces = {};
    EXPECT_EQ(pieces, 2);
    EXPECT_EQ(in_pieces, one_piece);
    EXPECT_EQ(h.setting("directory"), directory);
    EXPECT_TRUE(h.link->reading());
}

// A piece that fails ends what is left of its read (logged once); the line
// reads on.
TEST_F(pty_link, a_failing_piece_drops_the_rest_of_its_read_and_the_line_reads_on) {
    line_pieces.piece_time = std::chrono::microseconds(0);
    line_pieces.between = [] { throw std::runtime_error("refused between"); };
    write("M\\a\\\\\r\nM\\b\\\\\r\n");
    EXPECT_EQ(read(3), "*\r\n");
    EXPECT_EQ(h.host.log_count("refused between"), 1u) << h.host.log();
    line_pieces = {};
    EXPECT_EQ(h.setting("directory"), "a");
    write("M\\c\\\\\r\n");
    EXPECT_EQ(read(3), "*\r\n");
    EXPECT_EQ(h.setting("directory"), "c");
}

// The link let go of between the pieces of a read (after its first piece
// posted: the first runs within the read's call): the rest of the read is
// dropped, and the pieces' end, called once the link is gone, touches
// nothing of it.
TEST_F(pty_link, a_link_let_go_of_between_the_pieces_of_a_read_ends_them) {
    int pieces = 0;
    line_pieces.piece_time = std::chrono::microseconds(0);
    line_pieces.between = [&] {
        if (++pieces == 2) h.link.reset();
    };
    write("M\\a\\\\\r\nM\\b\\\\\r\nM\\c\\\\\r\n");
    EXPECT_TRUE(h.host.settle_until([&] { return !h.link; }, 4000));
    h.host.run_for(1);
    line_pieces = {};
    EXPECT_EQ(pieces, 2);
    EXPECT_EQ(h.setting("directory"), "b");
}

TEST_F(pty_link, after_a_read_error_lines_are_still_answered) {
    pty.stop();
    ASSERT_TRUE(h.host.settle_until([&] { return !h.link->reading(); }, 4000));
    EXPECT_EQ(h.status().rfind("error: Got error: ", 0), 0u) << h.status();
    // The controller is gone; the line is still processed, the reply
    // dropped without harm.
    h.line("M\\news\\\\");
    EXPECT_EQ(h.setting("directory"), "news");
    h.host.run_for(1);
}

} // namespace
} // namespace tollary::plugin::smartport
