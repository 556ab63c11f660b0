/*
 * Stores a timer and a logger, taking the system timer when the caller passes a null timer.
 */
#include "element_library/operation_timing.hpp"

namespace tollary::plugin::element_scheduling {

operation_timing::operation_timing(std::shared_ptr<kerrow::timer> c, kerrow::logger_ptr l)
    : clock(c ? std::move(c) : kerrow::get_system_timer()), logger(std::move(l)) {}

operation_timing::~operation_timing() = default;

} // namespace tollary::plugin::element_scheduling
