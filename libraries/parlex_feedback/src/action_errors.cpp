#include "parlex_feedback/action_errors.hpp"

namespace tollary::plugin::parlex {

// Defined here so that the classes have one identity across modules.
transient_action_error::transient_action_error(std::string const& text) : std::runtime_error(text) {}
transient_action_error::~transient_action_error() = default;

permanent_action_error::permanent_action_error(std::string const& text) : std::runtime_error(text) {}
permanent_action_error::~permanent_action_error() = default;

} // namespace tollary::plugin::parlex
