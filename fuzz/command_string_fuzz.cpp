// Feeds arbitrary bytes as a client-product command text: markers and
// tagged sections taken out, then retargeted to each layer name. A text
// without a separator after its scene keeps every byte outside it; the
// retargeting never throws (the scene reference is matched literally).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "prepare/command_string.hpp"

using namespace tollary::plugin::prepare;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    std::string text = input;
    bool const had_marker = remove_marker(text, "<ZARN_SEND_AS_IS/>");
    if (!had_marker && text != input) std::abort();
    std::string content;
    for (char const* tag : {"CUSTOM", "external", "mos", "ZARN_LAYER"}) {
        auto const before = text.size();
        if (extract_tag(text, tag, content) && text.size() >= before) std::abort();
    }
    for (char const* layer : {"FRONT", "BACK", "MAIN", "X"}) {
        std::string t = text;
        retarget_command_string(t, layer);
    }
    return 0;
}
