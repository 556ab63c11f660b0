#include "kerrow/core/error_text.hpp"

namespace kerrow {

std::string error_text(std::exception_ptr const& error) {
    try {
        std::rethrow_exception(error);
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace kerrow
