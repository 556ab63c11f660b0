#pragma once

// A serial device opened for the story reader: raw 8N1 with XON/XOFF flow
// control in both directions at the requested rate, DTR and RTS raised.
// The reader takes the descriptor over (release) and the port object goes
// away without closing it.

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tollary::plugin {

// The line settings of a port: its termios block, the rate asked for (a
// termios block holds a speed code) and the two modem lines.
struct control_settings {
    termios block{};
    std::int64_t baud_rate = 0;
    bool dtr = false;
    bool rts = false;

    // Raw input and output, 8 data bits, no parity, one stop bit, the
    // receiver on, modem status ignored, no flow control, 38400 baud, DTR
    // and RTS on. What it does not name keeps the device's values.
    void defaults();
    // XON/XOFF flow control both ways, with 0x11 and 0x13 as the characters.
    void xonxoff();
    void set_baudrate(std::int64_t rate) { baud_rate = rate; }
};

class communication_port {
public:
    virtual ~communication_port();

    // The device's current settings; std::system_error "Couldn't retrieve
    // control settings for communications device".
    virtual control_settings get_control_settings() const = 0;
    // Applies them; on failure (a rate termios has no code for included)
    // the port is closed and std::system_error "Couldn't configure control
    // settings for communications device" thrown. Modem lines are set
    // where the device has them (a pty has none).
    virtual void set_control_settings(control_settings const& settings) = 0;
    // The descriptor, which the caller then owns; -1 stays behind.
    virtual int release() = 0;
    virtual int handle() const = 0;
};

class communication_port_impl : public communication_port {
public:
    // Opens the device non-blocking, for reading and writing, exclusive
    // where the device allows it, and gives it the settings above with the
    // rate. Every failure is std::system_error with the text of the step
    // (the device name in the first: "Couldn't open communications port
    // 'NAME'") and the errno; nothing stays open.
    communication_port_impl(std::string const& device, std::int64_t baud_rate);
    // Closes the descriptor unless it was released.
    ~communication_port_impl() override;

    control_settings get_control_settings() const override;
    void set_control_settings(control_settings const& settings) override;
    int release() override;
    int handle() const override;

    // A read returns once a byte is there (VMIN 1, VTIME 0): the 10 ms gap
    // that ends a read is the reader's own (VTIME counts tenths).
    // std::system_error "Couldn't retrieve timeout settings for
    // communications device" / "Couldn't configure timeouts for
    // communication device", the port closed.
    void configure_timeouts();
    void close();

private:
    struct holder;
    std::shared_ptr<holder> holder_;
};

// Opens and configures the port and hands its descriptor over.
int open_communication_port(std::string const& device, std::int64_t baud_rate);

} // namespace tollary::plugin
