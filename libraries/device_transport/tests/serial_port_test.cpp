/*
 * Opens a serial transport on one end of a pseudo-terminal pair and checks the bytes it passes,
 * the line settings it applies, the options it refuses and how it reports a lost line. The fixture
 * owns the pair, log, receiver, failure recorder and I/O thread, and a helper hands them to a port
 * that the test holds as a local. Tests wait on the receiver or poll the recorder and log before
 * they assert, because the I/O runs on its own thread. The port goes with the test body, before
 * the fixture stops that thread.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include <boost/system/system_error.hpp>

#include "device_transport/serial_port.hpp"
#include "kerrow/testing/pty_pair.hpp"
#include "support.hpp"

namespace {

using namespace device_transport_test;

// The transport opens the pair's `device`, the automation peer `far_end`.
using kerrow::testing::pty_pair;

struct failures {
    std::mutex mutex;
    std::vector<std::string> seen;
    dt::failure_callback callback() {
        // The closure keeps a bare pointer to this recorder, so the recorder must outlive any port
        // that holds the callback.
        return [this](dt::io_direction d, std::string const& text) {
            std::lock_guard<std::mutex> g(mutex);
            // The direction prefix is 6 or 7 characters long; the lost-line test cuts it off by
            // that length to get the bare error text.
            seen.push_back((d == dt::io_direction::read ? "read: " : "write: ") + text);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> g(mutex);
        return seen;
    }
};

struct serial_fixture : testing::Test {
    pty_pair pty;
    test_log log;
    recording_receiver receiver;
    failures failed;
    io_runner io;

    // In the termios cases below, parity 1 sets PARODD, stop bits 0 and 2 clear and set CSTOPB,
    // flow 1 sets IXON and IXOFF, and flow 2 sets CRTSCTS.
    std::unique_ptr<dt::serial_port> open(int parity = 1, int stop_bits = 0, unsigned size = 8, int flow = 0) {
        return std::make_unique<dt::serial_port>(receiver, log.logger, io.io(), pty.device, 38400, parity,
                                                 stop_bits, size, flow, failed.callback());
    }
    void TearDown() override { io.stop(); }
};

TEST_F(serial_fixture, bytes_from_the_line_reach_the_receiver_and_writes_go_out_in_order) {
    auto port = open();
    child_process far(peer("--serial " + pty.far_end + " frame=1001 recv=9"));
    ASSERT_TRUE(receiver.wait_for_bytes(5)) << far.output();
    // The payload 10 01 arrives behind 02 and its length 02, and the last byte brings the
    // payload's sum to 0x100: 10 + 01 + ef.
    EXPECT_EQ(receiver.joined(), bytes({0x02, 0x02, 0x10, 0x01, 0xef}));
    port->write("one");
    port->write("two");
    port->write("six");
    EXPECT_EQ(far.wait(), 0) << far.output();
    std::string got;
    std::istringstream lines(far.output());
    // The peer may report the nine bytes in one "recv " line or several, depending on how its
    // reads split them, so the lines are joined before comparing.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("recv ", 0) == 0) got += line.substr(5) + " ";
    EXPECT_EQ(got, "6f 6e 65 74 77 6f 73 69 78 ");
    port->close();
    port->close();
    EXPECT_TRUE(failed.get().empty());
    EXPECT_FALSE(log.contains("\n")) << log.text(); // closing logs nothing
}

// The line options as the device's termios show them. The ptys of this
// test machine keep PARODD, CSTOPB, CRTSCTS and IXON/IXOFF but drop PARENB
// and refuse PARENB without PARODD and sizes other than 8 (EINVAL), so
// those bits are not asserted here.
TEST_F(serial_fixture, line_options_read_back_from_termios) {
    struct option_case {
        int parity, stop_bits, flow;
        tcflag_t set, clear, iset, iclear;
    };
    option_case const cases[] = {
        {1, 2, 2, PARODD | CSTOPB | CRTSCTS, 0, 0, IXON | IXOFF},
        {1, 0, 1, PARODD, CSTOPB | CRTSCTS, IXON | IXOFF, 0},
        {0, 0, 0, 0, PARENB | PARODD | CSTOPB | CRTSCTS, 0, IXON | IXOFF},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("parity " + std::to_string(c.parity) + " stop bits " + std::to_string(c.stop_bits) +
                     " flow " + std::to_string(c.flow));
        auto port = open(c.parity, c.stop_bits, 8, c.flow);
        // Termios settings belong to the terminal and not to a descriptor, so a second open of the
        // device sees what the port set. O_NONBLOCK keeps this open from waiting for a carrier.
        int fd = ::open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        ::close(fd);
        EXPECT_EQ(t.c_cflag & c.set, c.set);
        EXPECT_EQ(t.c_cflag & c.clear, 0u);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_iflag & c.iset, c.iset);
        EXPECT_EQ(t.c_iflag & c.iclear, 0u);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    }
}

TEST_F(serial_fixture, refused_options_and_a_missing_device) {
    try {
        open(1, 0, 9, 0);
        FAIL();
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "invalid character_size value");
    }
    try {
        // Stop bits 1 passes the range check that rejects 3 below, and fails only when the option
        // is set on the device, hence the other exception type.
        open(1, 1, 8, 0);
        FAIL() << "one and a half stop bits";
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("set_option", 0), 0u) << e.what();
    }
    try {
        dt::serial_port p(receiver, log.logger, io.io(), (pty.folder() / "missing").string(), 38400, 1, 0, 8, 0);
        FAIL();
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("open", 0), 0u) << e.what();
    }
    // For parity, stop bits and flow alike, 3 is the first number past the accepted range.
    EXPECT_THROW(open(3, 0, 8, 0), std::out_of_range);
    EXPECT_THROW(open(1, 3, 8, 0), std::out_of_range);
    EXPECT_THROW(open(1, 0, 8, 3), std::out_of_range);
}

TEST_F(serial_fixture, a_lost_line_is_logged_and_reported_once_per_direction) {
    auto port = open();
    child_process far(peer("--serial " + pty.far_end + " send=aa"));
    ASSERT_TRUE(receiver.wait_for_bytes(1));
    far.wait();
    pty.stop();

    // One deadline covers both polling loops, so the read and write failures together get five
    // seconds.
    auto const end = std::chrono::steady_clock::now() + 5s;
    while (failed.get().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(failed.get().size(), 1u);
    EXPECT_EQ(failed.get()[0].rfind("read: ", 0), 0u) << failed.get()[0];

    port->write("first");
    while (failed.get().size() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(failed.get().size(), 2u) << log.text();
    EXPECT_EQ(failed.get()[1].rfind("write: ", 0), 0u) << failed.get()[1];

    port->write("later");
    port->write("and later");
    // The 9 bytes are "and later", the second write after the failed one. Waiting for its line
    // ensures that both late writes were handled before the failures are counted again.
    EXPECT_TRUE(log.wait_for("Dropping 9 bytes: writing stopped\n")) << log.text();
    EXPECT_EQ(failed.get().size(), 2u);
    // One level-20 line for each direction, the error's text alone.
    std::size_t errors = 0;
    for (auto const& m : log.target->messages())
        if (m.level == 20) ++errors;
    EXPECT_EQ(errors, 2u) << log.text();
    EXPECT_TRUE(log.contains(failed.get()[0].substr(6) + "\n"));
    EXPECT_TRUE(log.contains(failed.get()[1].substr(7) + "\n"));
}

} // namespace
