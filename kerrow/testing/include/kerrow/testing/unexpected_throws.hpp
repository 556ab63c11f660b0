#pragma once

// Throws of the kinds a door does not expect from what it calls (a
// handler, a callback, the tree): a standard exception of no kind it
// names, and one that is no std::exception at all. A test of a door runs
// each through its request and sees the error answer and the next request
// served.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kerrow::testing {

// No std::exception: what() gives nothing to a log line.
struct not_std_error {};

struct unexpected_throw {
    char const* name;
    std::function<void()> raise;
    // What kerrow::error_text says of it.
    std::string text;
};

inline std::vector<unexpected_throw> const& unexpected_throws() {
    static std::vector<unexpected_throw> const all = {
        {"invalid_argument", [] { throw std::invalid_argument("no such argument"); }, "no such argument"},
        {"logic_error", [] { throw std::logic_error("broken logic"); }, "broken logic"},
        {"not a std::exception", [] { throw not_std_error{}; }, "unknown exception"},
    };
    return all;
}

} // namespace kerrow::testing
