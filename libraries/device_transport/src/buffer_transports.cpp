#include "device_transport/buffer_transports.hpp"

namespace tollary::device_transport {

transport::~transport() = default;

std::pair<std::shared_ptr<to_buffer_transport>, std::shared_ptr<simulated_communication_transport>>
make_simulated_transport(transport& receiver, kerrow::logger_ptr logger) {
    auto buffer = std::make_shared<shared_bytes>();
    auto sink = std::make_shared<to_buffer_transport>(buffer, logger);
    auto source = std::make_shared<simulated_communication_transport>(receiver, buffer, std::move(logger));
    return {std::move(sink), std::move(source)};
}

} // namespace tollary::device_transport
