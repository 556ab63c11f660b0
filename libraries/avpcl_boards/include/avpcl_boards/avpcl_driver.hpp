#pragma once

#include <cstdint>

namespace tollary::plugin::avpcl {

// The driver library of the AV-PCL timecode cards, by role. Every call
// answers 0 for success or an error code for error_text, except
// error_text itself. There is no driver for Linux: the process-wide driver
// is the simulator (simulator.hpp).
//
// The interrupt handler is called on the driver's own thread with the
// card's handle, the interrupt source flags and a record of at least three
// 32-bit fields.
using interrupt_handler = void (*)(std::int32_t handle, std::uint32_t source_flags, std::uint32_t const* record);

class avpcl_driver {
public:
    virtual ~avpcl_driver();

    virtual std::int32_t open(std::int32_t* handle, std::int32_t port_id) = 0;
    virtual std::int32_t close(std::int32_t handle) = 0;
    virtual std::int32_t reset(std::int32_t handle, std::int32_t mode) = 0;
    virtual std::int32_t set_interrupt_mask(std::int32_t handle, std::uint32_t mask) = 0;
    // flags bit 0: drop frame. Rate codes: 36 (24), 37 (25), 48 and 176 (30).
    virtual std::int32_t read_register(std::int32_t handle, std::int32_t register_code, std::uint32_t* word,
                                       std::uint32_t* flags, std::uint32_t* other, std::uint32_t* rate_code,
                                       std::uint32_t* other2) = 0;
    // version: major * 256 + minor.
    virtual std::int32_t get_version(std::int32_t handle, std::uint32_t* out1, std::uint32_t* out2,
                                     std::uint32_t* version) = 0;
    virtual std::int32_t vitc_setup(std::int32_t handle, std::int32_t a, std::int32_t b, std::int32_t c) = 0;
    virtual std::int32_t get_board_type(std::int32_t handle, std::uint32_t* out1, std::uint32_t* out2,
                                        std::uint32_t* board_type) = 0;
    // Null or empty when the driver has no text of its own.
    virtual char const* error_text(std::int32_t code) = 0;
    virtual std::int32_t set_interrupt_handler(std::int32_t handle, interrupt_handler handler) = 0;
    virtual std::int32_t set_priority(std::int32_t handle, std::int32_t priority) = 0;
};

// The driver every card of the process goes through.
avpcl_driver& driver();

} // namespace tollary::plugin::avpcl
