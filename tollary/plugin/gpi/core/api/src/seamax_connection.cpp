// Modbus TCP through libmodbus.

#include "gpi/seamax_api.hpp"

#include <modbus.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace tollary::plugin {

// Owns the libmodbus context. `connected` is true only while `ctx` is set; a context without a
// connection is normal and means the next call tries to connect.
struct seamax_connection::impl {
    modbus_t* ctx = nullptr;
    bool connected = false;

    ~impl() { drop(); }

    // Clearing `ctx` makes a second drop() do nothing, so Close() followed by the destructor frees
    // the context once.
    void drop() {
        if (!ctx) return;
        if (connected) modbus_close(ctx);
        modbus_free(ctx);
        ctx = nullptr;
        connected = false;
    }

    bool connect() {
        if (connected) return true;
        if (!ctx) return false;
        // A failed attempt keeps the context, so a later Read or Write can try again without a new
        // Open.
        if (modbus_connect(ctx) != 0) return false;
        connected = true;
        return true;
    }

    // A failure that is no answer of the unit (a Modbus exception) means
    // the link is gone: the next call reconnects.
    void failed() {
        // Reads errno, so it must run right after the failed libmodbus call. A timeout (ETIMEDOUT)
        // lies below MODBUS_ENOBASE and closes the link; an exception such as illegal data address
        // lies above it and the link stays.
        if (errno < MODBUS_ENOBASE && connected) {
            modbus_close(ctx);
            connected = false;
        }
    }
};

seamax_connection::seamax_connection() : p_(std::make_unique<impl>()) {}
// Defaulted here and not in the header, because the unique_ptr needs the complete `impl` to delete
// it.
seamax_connection::~seamax_connection() = default;

int seamax_connection::Open(std::string const& connection) {
    // The old link goes first, so a connection text refused below leaves no link at all.
    p_->drop();
    std::string const scheme = "sealevel_tcp://";
    if (connection.compare(0, scheme.size(), scheme) != 0) return -1;
    std::string host = connection.substr(scheme.size());
    std::string port = "502";
    // HOST:PORT; a bracketed IPv6 address keeps its colons.
    auto const colon = host.rfind(':');
    auto const bracket = host.rfind(']');
    // Only a colon after the closing bracket starts a port: "box:1502" gives host "box" and port
    // 1502, while the colons inside "[...]" are left alone.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        port = host.substr(colon + 1);
        host.erase(colon);
        unsigned value = 0;
        auto const [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The whole text must be a number from 1 to 65535: "", "80x", "0" and "70000" are all
        // refused.
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return -1;
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return -1;
    p_->ctx = modbus_new_tcp_pi(host.c_str(), port.c_str());
    if (!p_->ctx) return errno ? errno : -1;
    modbus_set_response_timeout(p_->ctx, 0, 500000);
    // The context survives this failure, so although the code is returned, later reads and writes
    // still try to reach the module.
    if (!p_->connect()) {
        int const code = errno ? errno : -1;
        return code;
    }
    return 0;
}

void seamax_connection::Close() { p_->drop(); }

int seamax_connection::Read(int unit, int type, int start, int count, std::uint8_t* buffer) {
    if (!p_->ctx || count <= 0 || start < 1 || (type != 1 && type != 2)) return -1;
    if (!p_->connect()) return -1;
    modbus_set_slave(p_->ctx, unit);
    // libmodbus delivers one byte per bit, which is packed into the caller's buffer below.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(count));
    int const n = type == 2 ? modbus_read_input_bits(p_->ctx, start - 1, count, bits.data())
                            : modbus_read_bits(p_->ctx, start - 1, count, bits.data());
    if (n < 0) {
        p_->failed();
        return -1;
    }
    // The buffer must hold `count` bits rounded up to bytes: 10 bits clear 2 bytes, and bit 9 then
    // sets value 2 in byte 1. A failed read has returned by now and leaves the buffer as it was.
    for (int i = 0; i < (count + 7) / 8; ++i) buffer[i] = 0;
    for (int i = 0; i < n; ++i)
        if (bits[static_cast<std::size_t>(i)]) buffer[i / 8] = static_cast<std::uint8_t>(buffer[i / 8] | (1u << (i % 8)));
    return n;
}

int seamax_connection::Write(int unit, int type, int start, int count, std::uint8_t const* buffer) {
    if (!p_->ctx || count <= 0 || start < 1 || type != 1) return -1;
    if (!p_->connect()) return -1;
    modbus_set_slave(p_->ctx, unit);
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(count));
    // The reverse of the packing in Read: coil 9 comes from bit 1 of byte 1.
    for (int i = 0; i < count; ++i) bits[static_cast<std::size_t>(i)] = (buffer[i / 8] >> (i % 8)) & 1u;
    int const n = modbus_write_bits(p_->ctx, start - 1, count, bits.data());
    if (n < 0) p_->failed();
    return n;
}

} // namespace tollary::plugin
