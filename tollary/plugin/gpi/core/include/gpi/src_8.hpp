#pragma once

// The SRC-8 box: 5-byte input frames "-xxHH" (HH the input mask in hex),
// output commands "P" + the mask in uppercase hex. Each frame runs the
// trigger "ADR" + HH and a "DH<i>"/"DL<i>" trigger per changed input.

#include <atomic>
#include <streambuf>
#include <string>

#include "gpi/gpi_serial_driver.hpp"

namespace tollary::plugin {

class src_8 : public gpi_serial_driver {
public:
    src_8(schedule::actor_impl& actor, schedule::sequencer const& engine, trevo::node const& entry);

    void set_offset(int offset) override;
    void set_relay(int value, bool high) override;

protected:
    void read_loop() override;

private:
    bool reversed_ = false;
};

// One frame from the port: the mask text (bytes 4 and 5), or what was
// gathered when end of file came first. Stray bytes before a "-" are
// logged (level 20) and skipped.
std::string read_src_8_frame(std::streambuf& port, std::atomic<bool> const& stop, kerrow::logger_base* logger);
// The mask text as hexadecimal ("0x" + text, leading hex digits; 0 when
// none).
unsigned src_8_mask_value(std::string const& text);
// Bits 0..7 mirrored.
unsigned reverse_8_bits(unsigned value);
// "P" + at least two uppercase hex digits.
std::string src_8_output_command(unsigned value);

} // namespace tollary::plugin
