#pragma once

// The SRC-8 box: 5-byte input frames "-xxHH" (HH the input mask in hex),
// output commands "P" + the mask in uppercase hex. Each frame runs the
// trigger "ADR" + HH and a "DH<i>"/"DL<i>" trigger per changed input.

#include <atomic>
#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

#include "gpi/gpi_serial_driver.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/time/clock.hpp"

namespace tollary::plugin {

class src_8 : public gpi_serial_driver {
public:
    src_8(schedule::actor_impl& actor, schedule::sequencer const& engine, trevo::node const& entry);

    void set_offset(int offset) override;
    // Sends the output register `value`.
    void set_relay(int value, bool high) override;
    int register_relays() const override { return 8; }

protected:
    void read_loop() override;

private:
    bool reversed_ = false;
    std::shared_ptr<kerrow::clock> clock_;
};

// Stray bytes before a frame's "-": one level-20 line per run of them (a
// run ends where a frame starts or when the port holds no more bytes for
// now) with their count and the first of them, at most one line a second;
// the runs held back are added to the next line. A box sending junk thus
// cannot flood the log. Used by one reader thread.
class src_8_junk {
public:
    src_8_junk(kerrow::logger_base* logger, std::shared_ptr<kerrow::clock> clock);

    void add(char byte);
    void end_run();

private:
    kerrow::logger_base* logger_;
    std::shared_ptr<kerrow::clock> clock_;
    kerrow::repeat_limiter lines_{kerrow::timedelta::seconds(1)};
    std::size_t count_ = 0;
    std::string first_; // the first bytes of them, shown in the line
};

// One frame from the port: the mask text (bytes 4 and 5), or what was
// gathered when end of file came first. Stray bytes before a "-" are
// skipped and given to `junk` (when there is one).
std::string read_src_8_frame(std::streambuf& port, std::atomic<bool> const& stop, kerrow::logger_base* logger,
                             src_8_junk* junk = nullptr);
// The mask text as hexadecimal ("0x" + text, leading hex digits; 0 when
// none).
unsigned src_8_mask_value(std::string const& text);
// Bits 0..7 mirrored.
unsigned reverse_8_bits(unsigned value);
// "P" + at least two uppercase hex digits.
std::string src_8_output_command(unsigned value);

} // namespace tollary::plugin
