// The one serial-line set-up: what each setting makes of a termios block,
// the settings termios cannot express, and a real device (a pty) opened
// through it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/system_error.hpp>

#include "device_transport/serial_line.hpp"
#include "kerrow/testing/pty_pair.hpp"

namespace {

namespace dt = tollary::device_transport;

// A block as a terminal in cooked mode would have it: line editing, echo,
// signals, CR translation, hang-up on close.
termios cooked() {
    termios block{};
    block.c_iflag = ICRNL | IXON | IXANY | PARMRK;
    block.c_oflag = OPOST | ONLCR;
    block.c_cflag = CS7 | PARENB | HUPCL;
    block.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    block.c_cc[VMIN] = 0;
    block.c_cc[VTIME] = 5;
    cfsetispeed(&block, B1200);
    cfsetospeed(&block, B1200);
    return block;
}

TEST(serial_line, each_setting_reads_back_from_the_block) {
    struct line_case {
        char const* what;
        dt::line_settings settings;
        tcflag_t cflag_set, cflag_clear, iflag_set, iflag_clear;
        speed_t speed;
    };
    using P = dt::line_parity;
    using S = dt::line_stop_bits;
    using F = dt::line_flow;
    line_case const cases[] = {
        {"8N1 without flow control", {9600, 8, P::none, S::one, F::none}, CS8 | CREAD | CLOCAL,
         PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS, IGNPAR, INPCK | IXON | IXOFF | IXANY | PARMRK, B9600},
        {"7O2 with RTS/CTS", {19200, 7, P::odd, S::two, F::hardware}, CS7 | PARENB | PARODD | CSTOPB | CRTSCTS,
         CMSPAR, INPCK, IGNPAR | IXON | IXOFF, B19200},
        {"8E1 with XON/XOFF", {38400, 8, P::even, S::one, F::software}, CS8 | PARENB, PARODD | CMSPAR | CSTOPB,
         INPCK | IXON | IXOFF, IGNPAR | IXANY, B38400},
        {"mark parity", {4800, 8, P::mark, S::one, F::none}, CS8 | PARENB | CMSPAR | PARODD, CSTOPB, INPCK, IGNPAR,
         B4800},
        {"space parity, 5 bits", {115200, 5, P::space, S::one, F::none}, CS5 | PARENB | CMSPAR, PARODD, INPCK,
         IGNPAR, B115200},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        termios block = cooked();
        ASSERT_TRUE(dt::set_raw_line(block, c.settings));
        EXPECT_EQ(block.c_cflag & CSIZE, c.cflag_set & CSIZE);
        EXPECT_EQ(block.c_cflag & c.cflag_set, c.cflag_set);
        EXPECT_EQ(block.c_cflag & c.cflag_clear, 0u);
        EXPECT_EQ(block.c_iflag & c.iflag_set, c.iflag_set);
        EXPECT_EQ(block.c_iflag & c.iflag_clear, 0u);
        EXPECT_EQ(cfgetospeed(&block), c.speed);
        EXPECT_EQ(cfgetispeed(&block), c.speed);
        EXPECT_EQ(dt::line_speed(block), c.settings.baud_rate);
        // Raw whatever the framing.
        EXPECT_EQ(block.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(block.c_iflag & ICRNL, 0u);
        EXPECT_EQ(block.c_oflag & OPOST, 0u);
        EXPECT_EQ(block.c_cc[VMIN], 1);
        EXPECT_EQ(block.c_cc[VTIME], 0);
        // Not the line's business: left as the device had it.
        EXPECT_EQ(block.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL));
        if (c.settings.flow == F::software) {
            EXPECT_EQ(block.c_cc[VSTART], 0x11);
            EXPECT_EQ(block.c_cc[VSTOP], 0x13);
        }
    }
}

TEST(serial_line, settings_termios_cannot_express_leave_the_block_alone) {
    struct refused_case {
        char const* what;
        dt::line_settings settings;
        int error;
    };
    using S = dt::line_stop_bits;
    refused_case const cases[] = {
        {"a rate without speed code", {12345, 8}, EINVAL},
        {"a zero rate", {0, 8}, EINVAL},
        {"a negative rate", {-9600, 8}, EINVAL},
        {"9 data bits", {9600, 9}, EINVAL},
        {"4 data bits", {9600, 4}, EINVAL},
        {"one and a half stop bits", {9600, 8, dt::line_parity::none, S::one_and_a_half}, EOPNOTSUPP},
    };
    kerrow::testing::pty_pair pty;
    int const fd = dt::open_serial_device(pty.device, false);
    ASSERT_GE(fd, 0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        termios const before = cooked();
        termios block = before;
        EXPECT_FALSE(dt::set_raw_line(block, c.settings));
        EXPECT_EQ(block.c_cflag, before.c_cflag);
        EXPECT_EQ(block.c_lflag, before.c_lflag);
        EXPECT_EQ(cfgetospeed(&block), cfgetospeed(&before));
        EXPECT_EQ(dt::configure_serial_line(fd, c.settings), c.error);
    }
    ::close(fd);
    termios block = cooked();
    EXPECT_FALSE(dt::set_line_speed(block, 14400));
    EXPECT_EQ(cfgetospeed(&block), static_cast<speed_t>(B1200));
}

TEST(serial_line, a_device_opens_configured_and_exclusive_when_asked) {
    kerrow::testing::pty_pair pty;
    int const fd = dt::open_serial_device(pty.device, true);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    dt::line_settings settings;
    settings.baud_rate = 57600;
    settings.flow = dt::line_flow::software;
    ASSERT_EQ(dt::configure_serial_line(fd, settings), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    if (::geteuid() != 0) {
        // Exclusive: a second open is refused (root passes).
        int const second = ::open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_LT(second, 0);
        EXPECT_EQ(errno, EBUSY);
        if (second >= 0) ::close(second);
    }
    ::close(fd);

    boost::asio::io_context io;
    auto port = dt::open_serial_port(io, pty.device, settings);
    EXPECT_TRUE(port.is_open());
    try {
        dt::open_serial_port(io, (pty.folder() / "missing").string(), settings);
        FAIL();
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()), "open: No such file or directory");
    }
    settings.baud_rate = 14400;
    try {
        dt::open_serial_port(io, pty.device, settings);
        FAIL();
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()), "set_option: Invalid argument");
    }
}

// A pty keeps no parity bit: asking it once more for the parity it dropped
// changes nothing it keeps, which it refuses unless the request is a change.
TEST(serial_line, a_pty_takes_the_same_parity_settings_again) {
    kerrow::testing::pty_pair pty;
    dt::line_settings settings;
    settings.baud_rate = 38400;
    settings.parity = dt::line_parity::odd;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int const fd = dt::open_serial_device(pty.device, false);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(dt::configure_serial_line(fd, settings), 0);
        ::close(fd);
    }
}

} // namespace

namespace {

// The descriptors of the process that are epoll instances.
std::set<int> epoll_descriptors() {
    std::set<int> found;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto const target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec && target.string() == "anon_inode:[eventpoll]") found.insert(std::stoi(e.path().filename().string()));
    }
    return found;
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

} // namespace

// The device opened and configured, but the I/O context cannot take it
// (its reactor refuses the descriptor): the error comes out and the
// device's descriptor is closed, not left open with nothing to close it.
TEST(serial_line, a_port_the_io_context_refuses_leaves_no_descriptor_open) {
    kerrow::testing::pty_pair pty;
    boost::asio::io_context io;
    auto const before = epoll_descriptors();
    // A descriptor of the context makes its reactor (an epoll instance).
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    boost::asio::posix::stream_descriptor reader(io, ends[0]);
    ::close(ends[1]);
    std::vector<int> made;
    for (int fd : epoll_descriptors())
        if (!before.count(fd)) made.push_back(fd);
    ASSERT_EQ(made.size(), 1u);
    // In the epoll instance's place, a descriptor that is none: every
    // registration with the reactor fails from now on.
    int const null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    ASSERT_EQ(::dup3(null, made.front(), O_CLOEXEC), made.front());
    ::close(null);

    std::size_t const open_before = open_descriptors();
    dt::line_settings settings;
    settings.baud_rate = 9600;
    EXPECT_THROW(dt::open_serial_port(io, pty.device, settings), boost::system::system_error);
    EXPECT_EQ(open_descriptors(), open_before);
}
