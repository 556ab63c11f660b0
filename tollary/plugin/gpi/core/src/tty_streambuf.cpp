#include "gpi/tty_streambuf.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace kerrow::io {

namespace {

[[noreturn]] void raise(int error, std::string const& text) {
    throw std::system_error(error, std::generic_category(), text);
}

struct speed_code {
    int rate;
    speed_t code;
};

constexpr speed_code speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Bytes that follow within this gap belong to the same read.
constexpr int gap_ms = 10;
constexpr auto write_timeout = std::chrono::milliseconds(5000);

} // namespace

tty_streambuf::tty_streambuf(std::string const& device) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) raise(errno, "Couldn't create event object");
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        int const error = errno;
        ::close(stop_fd_);
        raise(error, "Couldn't open olcommstream");
    }
    if (!::isatty(fd_)) {
        ::close(fd_);
        ::close(stop_fd_);
        raise(ENOTTY, "Couldn't open olcommstream");
    }
    // No sharing: later opens (but root's) are refused while it is open.
    (void)::ioctl(fd_, TIOCEXCL);
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

tty_streambuf::~tty_streambuf() {
    if (fd_ >= 0) ::close(fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void tty_streambuf::configure(int baud_rate, int data_bits, int stop_bits, int parity,
                              std::string const& flow_control) {
    termios block{};
    if (::tcgetattr(fd_, &block) != 0) raise(errno, "Couldn't retrieve control settings for communications device");
    std::string const refused = "Couldn't configure communications device";
    speed_t code = B0;
    bool known = false;
    for (auto const& s : speeds)
        if (s.rate == baud_rate) {
            code = s.code;
            known = true;
        }
    if (!known || data_bits < 5 || data_bits > 8 || stop_bits == 1 || stop_bits < 0 || stop_bits > 2 || parity < 0 ||
        parity > 4)
        raise(EINVAL, refused);
    ::cfmakeraw(&block);
    block.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    block.c_cflag |= CREAD | CLOCAL;
    tcflag_t const sizes[] = {CS5, CS6, CS7, CS8};
    block.c_cflag |= sizes[data_bits - 5];
    if (stop_bits == 2) block.c_cflag |= CSTOPB;
    switch (parity) {
    case 1: block.c_cflag |= PARENB | PARODD; break;
    case 2: block.c_cflag |= PARENB; break;
    case 3: block.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: block.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    block.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (flow_control == "Hardware") block.c_cflag |= CRTSCTS;
    if (flow_control == "XonXoff") block.c_iflag |= IXON | IXOFF;
    block.c_cc[VMIN] = 1;
    block.c_cc[VTIME] = 0;
    if (::cfsetispeed(&block, code) != 0 || ::cfsetospeed(&block, code) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &block) != 0)
        raise(errno ? errno : EINVAL, refused);
    // RTS on (a pty has no modem lines: nothing to raise).
    int const rts = TIOCM_RTS;
    (void)::ioctl(fd_, TIOCMBIS, &rts);
}

void tty_streambuf::interrupt() {
    std::uint64_t const one = 1;
    // The counter only grows: once signalled it stays signalled.
    (void)!::write(stop_fd_, &one, sizeof one);
}

std::streamsize tty_streambuf::showmanyc() {
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) raise(errno, "Couldn't check for received bytes on communications device");
    return n;
}

tty_streambuf::int_type tty_streambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::size_t const wanted =
        blocking_ ? buffer_.size() : std::min<std::size_t>(buffer_.size(), static_cast<std::size_t>(showmanyc()));
    if (wanted == 0) return traits_type::eof();
    std::string const failed = "Couldn't read data from Win32 file. Error in communications (readfile).";
    std::size_t got = 0;
    bool end = false;
    // The first byte without limit (or until interrupted), then more until
    // a gap of 10 ms or a full buffer.
    while (got < wanted && !end) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        int const ready = ::poll(fds, got == 0 ? 2 : 1, got == 0 ? -1 : gap_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            raise(errno, failed);
        }
        if (ready == 0) break;
        if (got == 0 && (fds[1].revents & POLLIN)) return traits_type::eof();
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t const n = ::read(fd_, buffer_.data() + got, wanted - got);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            if (got > 0) break;  // the error shows at the next read
            raise(errno, failed);
        }
        if (n == 0) end = true;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize tty_streambuf::write_some(char const* s, std::streamsize n) {
    auto const deadline = std::chrono::steady_clock::now() + write_timeout;
    std::streamsize done = 0;
    while (done < n) {
        ssize_t const w = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
        if (w > 0) {
            done += w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            raise(errno, "Couldn't write data to Win32 file. WriteFile failed, but it isn't delayed.");
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd fds{fd_, POLLOUT, 0};
        if (::poll(&fds, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            raise(errno, "Couldn't write data to Win32 file.");
    }
    return done;
}

tty_streambuf::int_type tty_streambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    char const ch = traits_type::to_char_type(c);
    return write_some(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize tty_streambuf::xsputn(char const* s, std::streamsize n) { return write_some(s, n); }

} // namespace kerrow::io
