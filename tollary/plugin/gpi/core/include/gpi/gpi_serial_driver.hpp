#pragma once

// Base of the serial box drivers: the port settings of the handler entry
// (`port`, `parity`, `stopbits`, `databits`, `flowcontrol`, `baudrate`),
// the port, and listen/stop around the box's receive loop.

#include <memory>

#include "gpi/gpi_driver_base.hpp"
#include "gpi/tty_streambuf.hpp"
#include "sequencer/actor.hpp"

namespace tollary::plugin {

class gpi_serial_driver : public gpi_driver_base {
public:
    // Opens and configures the port; reports good or fail on the actor.
    // An empty `port` opens nothing and reports nothing. A device that
    // refuses the settings (a rate termios has no code for, 1.5 stop
    // bits) throws std::system_error.
    gpi_serial_driver(schedule::actor_impl& actor, schedule::sequencer const& engine, trevo::node const& entry);
    ~gpi_serial_driver() override;

    // Runs read_loop when a port is open; a loop that ends while nobody
    // stopped it (end of input) sets the error status.
    void listen() override;
    void stop() override;

protected:
    virtual void read_loop() = 0;
    tty_streambuf* port() const noexcept { return port_.get(); }

private:
    std::unique_ptr<tty_streambuf> port_;
};

// The way atoi reads: leading blanks, a sign, the digits up to the first
// other character; 0 without digits. Saturates instead of overflowing.
int atoi_like(std::string const& text);

} // namespace tollary::plugin
