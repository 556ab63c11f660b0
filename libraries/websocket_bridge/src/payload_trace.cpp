#include "websocket_bridge/payload_trace.hpp"

#include "kerrow/log/quote_for_log.hpp"

namespace tollary::plugin::pennork_websocket {

std::string escape_payload(std::string_view payload) { return kerrow::escaped_for_log(payload); }

} // namespace tollary::plugin::pennork_websocket
