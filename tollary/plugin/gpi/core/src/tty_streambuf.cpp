/*
 * Makes a serial device usable as a std::streambuf, so that line readers need not know about
 * descriptors. The constructor opens the device and an event object, and configure then sets the
 * line parameters. Reads are gathered in a buffer by underflow, which waits on both descriptors,
 * so interrupt can end a wait that has no time limit. Writes bypass any buffer and give up after a
 * fixed time.
 */
#include "gpi/tty_streambuf.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "device_transport/serial_line.hpp"

namespace tollary::plugin {

namespace {

[[noreturn]] void raise(int error, std::string const& text) {
    throw std::system_error(error, std::generic_category(), text);
}

// Bytes that follow within this gap belong to the same read.
constexpr int gap_ms = 10;
// Limits one whole write_some call, not each wait inside it.
constexpr auto write_timeout = std::chrono::milliseconds(5000);

} // namespace

// A constructor that throws runs no destructor, so each failure path closes by hand what is
// already open.
tty_streambuf::tty_streambuf(std::string const& device) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) raise(errno, "Couldn't create event object");
    // No sharing: later opens (but root's) are refused while it is open.
    fd_ = device_transport::open_serial_device(device, true);
    if (fd_ < 0) {
        // Saved first, because close may overwrite errno.
        int const error = errno;
        ::close(stop_fd_);
        raise(error, "Couldn't open olcommstream");
    }
    // The terminal calls in configure need a terminal, so a path to something else, such as a
    // plain file, is refused here.
    if (!::isatty(fd_)) {
        ::close(fd_);
        ::close(stop_fd_);
        raise(ENOTTY, "Couldn't open olcommstream");
    }
    // The empty get area sends the first read to underflow.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

// No reader may still be waiting on these descriptors when they are closed.
tty_streambuf::~tty_streambuf() {
    if (fd_ >= 0) ::close(fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void tty_streambuf::configure(int baud_rate, int data_bits, int stop_bits, int parity,
                              std::string const& flow_control) {
    termios block{};
    if (::tcgetattr(fd_, &block) != 0) raise(errno, "Couldn't retrieve control settings for communications device");
    std::string const refused = "Couldn't configure communications device";
    // Checked before the tables below are indexed with these values.
    if (data_bits < 5 || data_bits > 8 || stop_bits < 0 || stop_bits > 2 || parity < 0 || parity > 4)
        raise(EINVAL, refused);
    namespace dt = device_transport;
    dt::line_parity const parities[] = {dt::line_parity::none, dt::line_parity::odd, dt::line_parity::even,
                                        dt::line_parity::mark, dt::line_parity::space};
    // stop_bits is an index and not a count: 0 is one stop bit, 2 is two, and 1 is one and a half.
    dt::line_stop_bits const stops[] = {dt::line_stop_bits::one, dt::line_stop_bits::one_and_a_half,
                                        dt::line_stop_bits::two};
    dt::line_settings line;
    line.baud_rate = baud_rate;
    line.character_size = static_cast<unsigned>(data_bits);
    line.parity = parities[parity];
    line.stop_bits = stops[stop_bits];
    // The spelling must match exactly; any other text means no flow control.
    line.flow = flow_control == "Hardware"  ? dt::line_flow::hardware
                : flow_control == "XonXoff" ? dt::line_flow::software
                                            : dt::line_flow::none;
    // A rate without speed code and one and a half stop bits are refused.
    if (!dt::set_raw_line(block, line)) raise(EINVAL, refused);
    if (::tcsetattr(fd_, TCSANOW, &block) != 0) raise(errno ? errno : EINVAL, refused);
    // RTS on (a pty has no modem lines: nothing to raise).
    int const rts = TIOCM_RTS;
    (void)::ioctl(fd_, TIOCMBIS, &rts);
}

void tty_streambuf::interrupt() {
    // An eventfd takes an eight-byte integer, hence the fixed type.
    std::uint64_t const one = 1;
    // The counter only grows: once signalled it stays signalled.
    (void)!::write(stop_fd_, &one, sizeof one);
}

std::streamsize tty_streambuf::showmanyc() {
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) raise(errno, "Couldn't check for received bytes on communications device");
    return n;
}

// Returns end of input for a hang-up and for an interrupt alike; callers tell them apart by their
// own stop flag.
tty_streambuf::int_type tty_streambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // When not blocking, only bytes that have already arrived are asked for, so with none waiting
    // the answer is end of input at once.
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
        // The event object is watched only while nothing has been read. Bytes already gathered are
        // thus delivered first, and a pending interrupt ends the next wait. Bytes 3 ms apart end
        // up in one read; a silence of 10 ms closes it.
        int const ready = ::poll(fds, got == 0 ? 2 : 1, got == 0 ? -1 : gap_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            raise(errno, failed);
        }
        if (ready == 0) break;
        // An interrupt wins over data that became ready at the same moment.
        if (got == 0 && (fds[1].revents & POLLIN)) return traits_type::eof();
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t const n = ::read(fd_, buffer_.data() + got, wanted - got);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            if (got > 0) break;  // the error shows at the next read
            raise(errno, failed);
        }
        // Bytes gathered before the end of input are still handed out, as only an empty result
        // returns end of input.
        if (n == 0) end = true;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

// Returns the number of bytes written, which is less than n if the time ran out; only real errors
// throw.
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
        // Computed anew on each round, so the waits add up to one limit: after 1200 ms the next
        // poll may take 3800.
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd fds{fd_, POLLOUT, 0};
        if (::poll(&fds, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            raise(errno, "Couldn't write data to Win32 file.");
    }
    return done;
}

// Writes the single byte directly. An end-of-input argument writes nothing and returns the failure
// value.
tty_streambuf::int_type tty_streambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    char const ch = traits_type::to_char_type(c);
    return write_some(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize tty_streambuf::xsputn(char const* s, std::streamsize n) { return write_some(s, n); }

} // namespace tollary::plugin
