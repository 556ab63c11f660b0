/*
 * Turns a stored exception into text by rethrowing and catching it; the pointer must not be null.
 */
#include "error_text.hpp"

namespace tollary::schedule {

std::string error_text(std::exception_ptr const& error) {
    try {
        std::rethrow_exception(error);
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace tollary::schedule
