#include "storyport/communication_port.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tollary::plugin {

namespace {

struct speed_code {
    std::int64_t rate;
    speed_t code;
};

// The rates termios knows.
constexpr speed_code speeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool code_of(std::int64_t rate, speed_t& code) {
    for (auto const& s : speeds)
        if (s.rate == rate) {
            code = s.code;
            return true;
        }
    return false;
}

std::int64_t rate_of(speed_t code) {
    for (auto const& s : speeds)
        if (s.code == code) return s.rate;
    return 0;
}

[[noreturn]] void fail(int error, std::string const& text) {
    throw std::system_error(error, std::generic_category(), text);
}

} // namespace

struct communication_port_impl::holder {
    int fd = -1;
    ~holder() {
        if (fd >= 0) ::close(fd);
    }
};

void control_settings::defaults() {
    cfmakeraw(&block);
    block.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    block.c_cflag |= CS8 | CREAD | CLOCAL;
    block.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    block.c_cc[VMIN] = 1;
    block.c_cc[VTIME] = 0;
    baud_rate = 38400;
    dtr = true;
    rts = true;
}

void control_settings::xonxoff() {
    block.c_iflag |= IXON | IXOFF;
    block.c_cc[VSTART] = 0x11;
    block.c_cc[VSTOP] = 0x13;
}

communication_port::~communication_port() = default;

communication_port_impl::communication_port_impl(std::string const& device, std::int64_t baud_rate)
    : holder_(std::make_shared<holder>()) {
    holder_->fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (holder_->fd < 0) fail(errno, "Couldn't open communications port '" + device + "'");
    // No sharing: others (but root) are refused while the port is open.
    (void)::ioctl(holder_->fd, TIOCEXCL);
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
    settings.baud_rate = rate_of(cfgetospeed(&settings.block));
    int lines = 0;
    if (::ioctl(holder_->fd, TIOCMGET, &lines) == 0) {
        settings.dtr = (lines & TIOCM_DTR) != 0;
        settings.rts = (lines & TIOCM_RTS) != 0;
    }
    return settings;
}

void communication_port_impl::set_control_settings(control_settings const& settings) {
    std::string const text = "Couldn't configure control settings for communications device";
    if (!holder_) fail(EBADF, text);
    termios block = settings.block;
    speed_t code = B0;
    int error = 0;
    if (!code_of(settings.baud_rate, code))
        error = EINVAL;
    else if (cfsetispeed(&block, code) != 0 || cfsetospeed(&block, code) != 0 ||
             ::tcsetattr(holder_->fd, TCSANOW, &block) != 0)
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
        int const error = holder_ ? errno : EBADF;
        close();
        fail(error, "Couldn't retrieve timeout settings for communications device");
    }
    block.c_cc[VMIN] = 1;
    block.c_cc[VTIME] = 0;
    if (::tcsetattr(holder_->fd, TCSANOW, &block) != 0) {
        int const error = errno;
        close();
        fail(error, "Couldn't configure timeouts for communication device");
    }
}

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
