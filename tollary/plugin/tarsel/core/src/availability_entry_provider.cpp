#include "tarsel_core/availability_entry_provider.hpp"

namespace tollary::plugin::dramsey3 {

availability_entry_observer::~availability_entry_observer() = default;
availability_entry_provider::~availability_entry_provider() = default;

} // namespace tollary::plugin::dramsey3
