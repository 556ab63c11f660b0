// Feeds bytes to the megalane datagram, event and parameter readers, as the
// feedback client routes them and each one directly. A record keeps its
// invariants: a message's sub-channel is A or B and its body lies inside
// the datagram; an event's name, sender and params are texts of the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "megalane_video/datagrams.hpp"

namespace mv = tollary::plugin::megalane_video;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    if (auto const m = mv::parse_megalane_message(text)) {
        if (m->channel == mv::subchannel::none || m->body.size() + 2 > text.size() ||
            text.find(m->body) == std::string_view::npos)
            std::abort();
    }
    if (auto const e = mv::parse_feedback_event(text)) {
        if (text.find(e->name) == std::string_view::npos || text.find(e->params) == std::string_view::npos)
            std::abort();
        (void)e->param("direction");
        // The tail of the input as a parameter name, over the input as params.
        mv::feedback_event probe;
        probe.params = std::string(text);
        (void)probe.param(text.substr(size / 2));
    }
    (void)mv::parse_megalane_sender(text);
    for (std::size_t start : {std::size_t{0}, size / 2, size, size + 1})
        (void)mv::find_braced_value(text, "PARAMS", start);
    mv::feedback_event any;
    any.params = std::string(text);
    (void)any.param("direction");
    return 0;
}
