#pragma once

namespace morflib {

// The result of every XML parse of the library.
enum class parse_status : int {
    ok = 0,
    read_error = 1,
    out_of_memory = 2,
    syntax_error = 3,
    semantic_error = 4,
};

} // namespace morflib
