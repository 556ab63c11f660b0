#include "device_transport/serial_line.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "kerrow/os/unique_descriptor.hpp"

namespace tollary::device_transport {

namespace {

struct speed_code {
    std::int64_t rate;
    speed_t code;
};

// The rates termios knows.
constexpr speed_code speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool code_of(std::int64_t rate, speed_t& code) noexcept {
    for (auto const& s : speeds)
        if (s.rate == rate) {
            code = s.code;
            return true;
        }
    return false;
}

} // namespace

int open_serial_device(std::string const& path, bool exclusive) noexcept {
    int const fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Where the device refuses exclusive use (not a tty), the step that
    // reads its settings tells.
    if (fd >= 0 && exclusive) (void)::ioctl(fd, TIOCEXCL);
    return fd;
}

bool set_line_speed(termios& block, std::int64_t rate) noexcept {
    speed_t code = B0;
    if (!code_of(rate, code)) return false;
    termios changed = block;
    if (::cfsetispeed(&changed, code) != 0 || ::cfsetospeed(&changed, code) != 0) return false;
    block = changed;
    return true;
}

std::int64_t line_speed(termios const& block) noexcept {
    speed_t const code = ::cfgetospeed(&block);
    for (auto const& s : speeds)
        if (s.code == code) return s.rate;
    return 0;
}

void set_line_flow(termios& block, line_flow flow) noexcept {
    block.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    block.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    switch (flow) {
    case line_flow::software:
        block.c_iflag |= IXON | IXOFF;
        block.c_cc[VSTART] = 0x11;
        block.c_cc[VSTOP] = 0x13;
        break;
    case line_flow::hardware: block.c_cflag |= CRTSCTS; break;
    case line_flow::none: break;
    }
}

bool set_raw_line(termios& block, line_settings const& settings) noexcept {
    if (settings.character_size < 5 || settings.character_size > 8) return false;
    if (settings.stop_bits == line_stop_bits::one_and_a_half) return false;
    termios changed = block;
    if (!set_line_speed(changed, settings.baud_rate)) return false;
    ::cfmakeraw(&changed);
    changed.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    changed.c_cflag |= CREAD | CLOCAL;
    tcflag_t const sizes[] = {CS5, CS6, CS7, CS8};
    changed.c_cflag |= sizes[settings.character_size - 5];
    if (settings.stop_bits == line_stop_bits::two) changed.c_cflag |= CSTOPB;
    changed.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK);
    switch (settings.parity) {
    case line_parity::none: changed.c_iflag |= IGNPAR; break;
    case line_parity::odd: changed.c_cflag |= PARENB | PARODD; break;
    case line_parity::even: changed.c_cflag |= PARENB; break;
    case line_parity::mark: changed.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case line_parity::space: changed.c_cflag |= PARENB | CMSPAR; break;
    }
    if (settings.parity != line_parity::none) changed.c_iflag |= INPCK;
    set_line_flow(changed, settings.flow);
    changed.c_cc[VMIN] = 1;
    changed.c_cc[VTIME] = 0;
    block = changed;
    return true;
}

int configure_serial_line(int fd, line_settings const& settings) noexcept {
    termios block{};
    if (::tcgetattr(fd, &block) != 0) return errno;
    termios wanted = block;
    if (!set_raw_line(wanted, settings))
        return settings.stop_bits == line_stop_bits::one_and_a_half ? EOPNOTSUPP : EINVAL;
    // A device that keeps only part of a request refuses one of which it
    // can keep nothing (a pty keeps no parity bit, so asking again for the
    // parity it dropped fails). Plain raw 8N1 first makes the settings a
    // change it can keep in part.
    line_settings plain;
    plain.baud_rate = settings.baud_rate;
    (void)set_raw_line(block, plain);
    if (::tcsetattr(fd, TCSANOW, &block) != 0) return errno;
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) return errno;
    return 0;
}

boost::asio::serial_port open_serial_port(boost::asio::io_context& io, std::string const& path,
                                          line_settings const& settings) {
    kerrow::unique_descriptor fd(open_serial_device(path, false));
    if (!fd)
        throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()), "open");
    if (int const error = configure_serial_line(fd.get(), settings); error != 0)
        throw boost::system::system_error(boost::system::error_code(error, boost::system::system_category()),
                                          "set_option");
    // The port owns the descriptor only once its constructor returned (it
    // throws when the descriptor cannot join the I/O context's reactor).
    boost::asio::serial_port port(io, fd.get());
    fd.release();
    return port;
}

} // namespace tollary::device_transport
