#pragma once

// The SRC-8 III box: the driver asks for the status once ("*0SPA\r"),
// then reads status lines "S<unit>P,<x>,<in0>,...,<in7>" and reports the
// inputs that changed since the previous status.

#include <atomic>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "gpi/gpi_serial_driver.hpp"

namespace tollary::plugin {

class src_8_III : public gpi_serial_driver {
public:
    src_8_III(schedule::actor_impl& actor, schedule::sequencer const& engine, trevo::node const& entry);

    void set_relay(int value, bool high) override;

protected:
    void read_loop() override;

private:
    // Writes the line status from a status, under the document lock.
    void set_initial_status(std::vector<int> const& values);

    std::string previous_;
};

// Longest line kept; a longer one without line feed is bad data.
constexpr std::size_t src_8_III_max_line = 4096;

// Bytes up to a line feed, carriage returns dropped; stops early at end of
// file or stop. bad_data for a line cut at the length limit.
std::string read_src_8_III_line(std::streambuf& port, std::atomic<bool> const& stop, kerrow::logger_base* logger);
// The next status: banner lines skipped, leading junk logged and cut;
// bad_data "Invalid data received: ..." for a line without a status. Once
// `stop` is set it answers what it read, unchecked.
std::string read_src_8_III_status(std::streambuf& port, std::atomic<bool> const& stop, kerrow::logger_base* logger);
// Value 0 the unit digit, then the input values; bad_data when it does
// not parse.
std::vector<int> parse_src_8_III_status(std::string const& status);
// The changes (input, level) from one status to the next, in input order;
// none (and a level-30 log) when they cannot be compared.
std::vector<std::pair<int, int>> src_8_III_changes(std::string const& previous, std::string const& current,
                                                   kerrow::logger_base* logger);

} // namespace tollary::plugin
