#pragma once

// The networked I/O module driver: units of 16 inputs and 16 relays on one
// connection (`SeaLevelMAX/IP`), numbered across the units in their order
// (`SeaLevelMAX/Units/Unit-N/SlaveId`); inputs are polled every
// `SeaLevelMAX/PollDelay` microseconds.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpi/gpi_driver_base.hpp"
#include "gpi/seamax_api.hpp"

namespace tollary::plugin {

class seamax_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class sealevel_max : public gpi_driver_base {
public:
    sealevel_max(schedule::sequencer const& engine, trevo::node const& entry);
    ~sealevel_max() override;

    void listen() override;
    void stop() override;
    void set_relay(int line, bool high) override;

private:
    struct unit {
        int slave_id = 0;
        int input_bytes = 2;
        int output_bytes = 2;
        int input_lines = 16;
        int output_lines = 16;
        std::uint8_t last_inputs[2] = {0, 0};
        std::uint8_t outputs[2] = {0, 0};
    };

    void read_settings();
    void switch_relay(unit& u, int n, bool high);

    seamax_connection connection_;
    std::string address_;
    std::uint32_t poll_delay_ = 50000;
    std::vector<unit> units_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    std::mutex io_mutex_;
};

} // namespace tollary::plugin
