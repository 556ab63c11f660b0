#pragma once

// The port stream of the serial boxes: a stream buffer over a tty's
// descriptor. A read waits in poll on the tty and on an eventfd that
// interrupt() signals; it completes 10 ms after the last byte or at 4096
// bytes. Once interrupted, every read that would wait answers end of file
// at once. A write waits at most 5000 ms and reports a short count. There
// is no put area; reads (one thread) and writes (another) share only the
// descriptor. Every failure throws std::system_error with the step's text.

#include <array>
#include <cstddef>
#include <streambuf>
#include <string>

namespace tollary::plugin {

class tty_streambuf : public std::streambuf {
public:
    static constexpr std::size_t buffer_size = 4096;

    // Opens the device for reading and writing, exclusive where the
    // device allows it.
    explicit tty_streambuf(std::string const& device);
    ~tty_streambuf() override;
    tty_streambuf(tty_streambuf const&) = delete;
    tty_streambuf& operator=(tty_streambuf const&) = delete;

    // Raw mode with these settings (device_transport::set_raw_line).
    // Stop-bit codes 0 (one), 1 (one and a
    // half: refused, termios has none), 2 (two); parity codes 0 none,
    // 1 odd, 2 even, 3 mark, 4 space; flow "None", "Hardware", "XonXoff".
    void configure(int baud_rate, int data_bits, int stop_bits, int parity, std::string const& flow_control);
    void interrupt();
    int native_handle() const noexcept { return fd_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize showmanyc() override;
    int_type underflow() override;
    std::streamsize xsputn(char const* s, std::streamsize n) override;

private:
    std::streamsize write_some(char const* s, std::streamsize n);

    int fd_ = -1;
    int stop_fd_ = -1;
    bool blocking_ = true;
    std::array<char, buffer_size> buffer_{};
};

} // namespace tollary::plugin
