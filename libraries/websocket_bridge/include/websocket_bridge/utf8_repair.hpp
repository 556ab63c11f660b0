#pragma once

// What a text-mode bridge does to the service's bytes before they become a
// text message: browsers close the connection on invalid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace tollary::plugin::pennork_websocket {

// Decodes `input` as UTF-8 from its start. Every byte of an illegal sequence
// becomes '?' (a bad continuation byte belongs to the illegal sequence); a
// character cut off by the end of the input is left out. `output` receives
// the repaired bytes taken, exactly as many as the returned count; the rest
// of the input is the start of a character still to come.
std::size_t repair_utf8(std::string_view input, std::string& output);

} // namespace tollary::plugin::pennork_websocket
