#pragma once

// The form in which received messages appear in traffic traces.

#include <string>
#include <string_view>

namespace tollary::plugin::pennork_websocket {

// NUL, tab, LF and CR as \0 \t \n \r; '"' and '\' escaped with '\';
// other printable ASCII as is; every other byte as \xhh (lower case).
std::string escape_payload(std::string_view payload);

} // namespace tollary::plugin::pennork_websocket
