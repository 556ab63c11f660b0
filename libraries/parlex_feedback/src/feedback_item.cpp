#include "parlex_feedback/feedback_item.hpp"

namespace tollary::plugin::parlex {

feedback_item::feedback_item() = default;
feedback_item::~feedback_item() = default;

} // namespace tollary::plugin::parlex
