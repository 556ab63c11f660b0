#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/moment.hpp"

namespace tollary::plugin::vdcp {

// The table key of a command: the type nibble of CMD-1 (its high four bits)
// and the whole CMD-2. The low nibble of CMD-1 takes no part.
constexpr std::uint16_t vdcp_key(unsigned char cmd1, unsigned char cmd2) noexcept {
    return static_cast<std::uint16_t>((cmd1 & 0xF0) * 256 + cmd2);
}

// One VDCP command: answers the data of a frame whose command bytes match
// one of its keys.
class vdcp_command {
public:
    virtual ~vdcp_command();

    // The complete reply bytes (ACK, NAK, a data reply frame, or nothing).
    virtual std::string execute(std::string const& data, schedule::moment const& received) = 0;

    void add_key(unsigned char cmd1, unsigned char cmd2) { keys_.push_back(vdcp_key(cmd1, cmd2)); }
    std::vector<std::uint16_t> const& keys() const noexcept { return keys_; }

private:
    std::vector<std::uint16_t> keys_;
};

// The state of one VDCP device as the automation sees it. So far only its
// command table: a frame without a command is answered NAK 05 01.
class vdcp_session {
public:
    explicit vdcp_session(kerrow::logger_ptr logger);

    // Enters the command under each of its keys; a key already present is
    // rebound to it.
    void register_command(std::shared_ptr<vdcp_command> command);

    // The reply to one checked frame: CMD-1, CMD-2, the data after CMD-2
    // (checksum excluded) and the moment its first byte arrived.
    std::string dispatch(unsigned char cmd1, unsigned char cmd2, std::string const& data,
                         schedule::moment const& received);

private:
    kerrow::logger_ptr logger_;
    std::map<std::uint16_t, std::shared_ptr<vdcp_command>> commands_;
};

} // namespace tollary::plugin::vdcp
