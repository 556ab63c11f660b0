/*
 * Names the timecode registers and holds a handler to the highest one offered so far.
 */
#include "avpcl_boards/preferred_register.hpp"

#include <ostream>

namespace tollary::plugin::avpcl {

char const* register_name(int register_code) {
    switch (register_code) {
    case 0: return "MIXED";
    case 17: return "ATC LTC";
    case 18: return "ATC VITC";
    default: return "Unknown";
    }
}

bool preferred_register::offer(int register_code, std::ostream& log) {
    // With 17 preferred, 0 is dropped, 17 passes silently and 18 takes over.
    if (register_code < code_) return false;
    if (register_code > code_) {
        code_ = register_code;
        log << "AV-PCL is using time code register: '" << register_name(register_code)
            << "' as preferred timecode signal.\n";
    }
    return true;
}

} // namespace tollary::plugin::avpcl
