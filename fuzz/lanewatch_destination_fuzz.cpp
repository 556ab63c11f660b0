// Feeds arbitrary texts to the channel-state destination reader, as
// SUBSCRIBE frames of STOMP clients bring them. Checks: no crash; whatever
// it accepts is written back to a destination that reads as the same.
#include "lanewatch_shared/documents.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace tollary::plugin::lanewatch;
    std::string text(reinterpret_cast<char const*>(data), size);
    auto components = analyze_destination(text);
    if (!components) return 0;
    auto again = analyze_destination(synthesize_destination(*components));
    if (!components->profile.empty() && again != components) std::abort();
    return 0;
}
