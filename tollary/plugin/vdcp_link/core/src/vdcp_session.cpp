#include "vdcp_core/vdcp_session.hpp"

#include "vdcp_core/frame.hpp"

namespace tollary::plugin::vdcp {

vdcp_command::~vdcp_command() = default;

vdcp_session::vdcp_session(kerrow::logger_ptr logger) : logger_(std::move(logger)) {}

void vdcp_session::register_command(std::shared_ptr<vdcp_command> command) {
    for (std::uint16_t key : command->keys()) commands_[key] = command;
}

std::string vdcp_session::dispatch(unsigned char cmd1, unsigned char cmd2, std::string const& data,
                                   schedule::moment const& received) {
    auto it = commands_.find(vdcp_key(cmd1, cmd2));
    if (it == commands_.end()) {
        if (logger_ && logger_->should_log(50)) {
            std::string const c1(1, static_cast<char>(cmd1)), c2(1, static_cast<char>(cmd2));
            logger_->write(50, "No VDCP command [CMD1=" + hex_bytes(c1) + ", CMD2=" + hex_bytes(c2) + "]. " +
                                   " Returning NAK with the \"UNDEFINED ERROR\". \n");
        }
        return nak_undefined_command;
    }
    // Held while it runs: a command may rebind its own key.
    std::shared_ptr<vdcp_command> command = it->second;
    return command->execute(data, received);
}

} // namespace tollary::plugin::vdcp
