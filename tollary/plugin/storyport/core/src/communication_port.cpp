/*
 * Opens a serial device, configures it and hands out its descriptor. The constructor opens the
 * line, reads its present settings, lays the defaults, software flow control and the wanted speed
 * over them, writes them back and last sets how reads wait. defaults() must come before
 * set_baudrate(), as it puts 38400 in baud_rate. The descriptor lives in a shared holder that
 * closes it, so a step that throws leaves nothing open.
 */
#include "storyport/communication_port.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "device_transport/serial_line.hpp"

namespace tollary::plugin {

namespace {

[[noreturn]] void fail(int error, std::string const& text) {
    throw std::system_error(error, std::generic_category(), text);
}

} // namespace

// A negative fd means nothing to close: not opened, or taken out by release().
struct communication_port_impl::holder {
    int fd = -1;
    ~holder() {
        if (fd >= 0) ::close(fd);
    }
};

void control_settings::defaults() {
    device_transport::line_settings line;
    line.baud_rate = 38400;
    (void)device_transport::set_raw_line(block, line);
    // The modem lines stay as they are when the reader lets go.
    block.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    baud_rate = 38400;
    dtr = true;
    rts = true;
}

void control_settings::xonxoff() { device_transport::set_line_flow(block, device_transport::line_flow::software); }

communication_port::~communication_port() = default;

communication_port_impl::communication_port_impl(std::string const& device, std::int64_t baud_rate)
    : holder_(std::make_shared<holder>()) {
    // No sharing: others (but root) are refused while the port is open.
    holder_->fd = device_transport::open_serial_device(device, true);
    if (holder_->fd < 0) fail(errno, "Couldn't open communications port '" + device + "'");
    control_settings settings = get_control_settings();
    settings.defaults();
    settings.xonxoff();
    settings.set_baudrate(baud_rate);
    set_control_settings(settings);
    configure_timeouts();
}

communication_port_impl::~communication_port_impl() = default;

control_settings communication_port_impl::get_control_settings() const {
    control_settings settings;
    if (!holder_ || ::tcgetattr(holder_->fd, &settings.block) != 0)
        fail(holder_ ? errno : EBADF, "Couldn't retrieve control settings for communications device");
    settings.baud_rate = device_transport::line_speed(settings.block);
    int lines = 0;
    // A device without modem lines refuses this call, which is no error here: dtr and rts keep the
    // values the settings began with.
    if (::ioctl(holder_->fd, TIOCMGET, &lines) == 0) {
        settings.dtr = (lines & TIOCM_DTR) != 0;
        settings.rts = (lines & TIOCM_RTS) != 0;
    }
    return settings;
}

// A speed or settings block that is refused closes the port before the throw, and handle() gives
// -1 from then on.
void communication_port_impl::set_control_settings(control_settings const& settings) {
    std::string const text = "Couldn't configure control settings for communications device";
    if (!holder_) fail(EBADF, text);
    // A copy, because the speed is put into the block only here: baud_rate decides, not the speed
    // the block already holds.
    termios block = settings.block;
    int error = 0;
    if (!device_transport::set_line_speed(block, settings.baud_rate))
        error = EINVAL;
    else if (::tcsetattr(holder_->fd, TCSANOW, &block) != 0)
        error = errno;
    if (error != 0) {
        close();
        fail(error, text);
    }
    // A pty has no modem lines: ENOTTY or EINVAL, nothing to raise.
    int const dtr = TIOCM_DTR, rts = TIOCM_RTS;
    (void)::ioctl(holder_->fd, settings.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
    (void)::ioctl(holder_->fd, settings.rts ? TIOCMBIS : TIOCMBIC, &rts);
}

void communication_port_impl::configure_timeouts() {
    termios block{};
    if (!holder_ || ::tcgetattr(holder_->fd, &block) != 0) {
        // Saved first, since closing the descriptor may overwrite errno.
        int const error = holder_ ? errno : EBADF;
        close();
        fail(error, "Couldn't retrieve timeout settings for communications device");
    }
    // A read waits without limit for the first byte. The block was read afresh above, so the
    // settings just written stay.
    block.c_cc[VMIN] = 1;
    block.c_cc[VTIME] = 0;
    if (::tcsetattr(holder_->fd, TCSANOW, &block) != 0) {
        int const error = errno;
        close();
        fail(error, "Couldn't configure timeouts for communication device");
    }
}

// The caller owns the descriptor from here on. The holder keeps -1, so its destruction closes
// nothing and a second call returns -1.
int communication_port_impl::release() {
    if (!holder_) return -1;
    return std::exchange(holder_->fd, -1);
}

int communication_port_impl::handle() const { return holder_ ? holder_->fd : -1; }

void communication_port_impl::close() { holder_.reset(); }

int open_communication_port(std::string const& device, std::int64_t baud_rate) {
    communication_port_impl port(device, baud_rate);
    return port.release();
}

} // namespace tollary::plugin
