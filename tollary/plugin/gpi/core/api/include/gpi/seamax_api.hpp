#pragma once

// The networked I/O module link the SeaLevelMAX driver calls. Modules
// speak Modbus TCP (libmodbus): "sealevel_tcp://HOST" or
// "sealevel_tcp://HOST:PORT" (port 502 when none is given); the unit
// address is the Modbus unit id. Data type 2 is the unit's discrete
// inputs, type 1 its coils (relays); start address 1 is Modbus address 0.
// A call on a link that was lost reconnects first. A unit that does not
// answer costs one response timeout (500 ms).
//
// Not thread-safe: the caller serialises calls (the driver's mutex).

#include <cstdint>
#include <memory>
#include <string>

namespace tollary::plugin {

class seamax_connection {
public:
    seamax_connection();
    ~seamax_connection();
    seamax_connection(seamax_connection const&) = delete;
    seamax_connection& operator=(seamax_connection const&) = delete;

    // 0 on success, else a failure code (the errno of the attempt; -1 for
    // a connection text it does not understand).
    int Open(std::string const& connection);
    void Close();
    // Reads `count` bits into buffer (lowest line in bit 0 of byte 0);
    // answers the number of bits read or a negative number on failure.
    int Read(int unit, int type, int start, int count, std::uint8_t* buffer);
    // Writes `count` coils from buffer (same bit order); the same answers.
    int Write(int unit, int type, int start, int count, std::uint8_t const* buffer);

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

} // namespace tollary::plugin
