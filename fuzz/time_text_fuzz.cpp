// Feeds arbitrary bytes to the time text readers (ISO 8601 with and without
// the format, decimal seconds). Every time read must be inside the range
// (UBSan stops the run on an overflow) and must read back unchanged from
// what the writers make of it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kerrow/time/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    try {
        kerrow::time const t = kerrow::from_iso8601(text);
        if (kerrow::from_iso8601(kerrow::as_iso8601_utc(t)) != t) std::abort();
    } catch (kerrow::bad_time_value const&) {
    }
    try {
        kerrow::timeformat format;
        kerrow::time const t = kerrow::from_iso8601_with_format(text, format);
        if (!format.is_local_time()) {
            format.fraction_of_seconds(true);
            kerrow::timeformat again;
            if (kerrow::from_iso8601_with_format(kerrow::as_iso8601(t, format), again) != t) std::abort();
        }
    } catch (kerrow::bad_time_value const&) {
    }
    try {
        kerrow::timedelta const d = kerrow::timedelta::from_string(text);
        if (kerrow::timedelta::from_string(kerrow::to_string(d)) != d) std::abort();
    } catch (kerrow::bad_time_value const&) {
    }
    return 0;
}
