// Feeds bytes to the reader of a render engine's timecode answer at 25,
// 29.97 and 50 frames per second. Checks that only query_timecode_error
// comes out, that a read time of day lies in [0, 24 h), that an answer
// beginning "ERROR" always fails with itself as the message, and that the
// offset made from it lies in (-12 h, +12 h].
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "element_library/stored_tc.hpp"

namespace pu = tollary::plugin::plexo_util;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const answer(reinterpret_cast<char const*>(data), size);
    constexpr std::int64_t day = 86400000000000;
    for (double const rate : {25.0, 29.97, 50.0}) {
        try {
            std::int64_t const ns = pu::parse_tc_get_answer(answer, rate);
            if (ns < 0 || ns >= day || answer.rfind("ERROR", 0) == 0 || answer.find("TC=") == std::string::npos)
                std::abort();
            for (std::int64_t const now : {std::int64_t(0), day / 2, day - 1}) {
                std::int64_t const offset = pu::wrap_tc_offset(ns - now);
                if (offset <= -day / 2 || offset > day / 2)
                    std::abort();
            }
        } catch (pu::query_timecode_error const& e) {
            // what() ends at a NUL byte of the answer.
            if (answer.rfind("ERROR", 0) == 0 && answer.substr(0, answer.find('\0')) != e.what())
                std::abort();
        }
    }
    return 0;
}
