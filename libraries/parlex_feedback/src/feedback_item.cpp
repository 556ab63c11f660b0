/*
 * Keeps the first non-empty failure reason that an item receives; later reasons are dropped.
 */
#include "parlex_feedback/feedback_item.hpp"

namespace tollary::plugin::parlex {

feedback_item::feedback_item() = default;
feedback_item::~feedback_item() = default;

void feedback_item::work_failed(std::string const& reason) {
    if (failure.empty()) failure = reason;
}

} // namespace tollary::plugin::parlex
