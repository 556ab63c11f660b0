#pragma once

// The I/O card driver: lists the cards at construction, opens the one in
// `SeaLevel/UseCard` in the listener thread and polls all its input ports
// every `SeaLevel/SampleInterval` microseconds; GPO commands switch single
// output lines.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpi/gpi_driver_base.hpp"
#include "gpi/seaio_api.hpp"

namespace tollary::plugin {

class SeaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SeaLevel : public gpi_driver_base {
public:
    SeaLevel(schedule::sequencer const& engine, trevo::node const& entry);
    ~SeaLevel() override;

    void listen() override;
    void set_relay(int line, bool high) override;

private:
    void open_card();
    void configure_card();
    std::uint32_t sample_interval();
    void report_error(int code, std::uint8_t const* bytes, std::uint32_t length);
    // Reads all ports; false (reported) on a failure or a short read.
    bool read_inputs(std::vector<std::uint8_t>& bytes);

    seaio::handle device_ = 0;
    seaio::adapter_info info_;
    std::vector<std::string> error_names_;
    std::vector<std::uint8_t> last_inputs_;
};

} // namespace tollary::plugin
