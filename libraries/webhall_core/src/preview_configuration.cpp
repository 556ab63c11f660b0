#include "webhall_core/preview_configuration.hpp"

namespace tollary::plugin::webhall {

preview_configuration::~preview_configuration() = default;

void preview_configuration_impl::when_ready(std::function<void()> task, std::chrono::milliseconds) { task(); }

} // namespace tollary::plugin::webhall
