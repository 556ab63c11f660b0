/*
 * Turns a stored exception into text by rethrowing it; types outside std::exception give the
 * fallback.
 */
#include "kerrow/core/error_text.hpp"

namespace kerrow {

std::string error_text(std::exception_ptr const& error, char const* unknown) {
    try {
        // The pointer must not be null here.
        std::rethrow_exception(error);
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return unknown;
    }
}

} // namespace kerrow
