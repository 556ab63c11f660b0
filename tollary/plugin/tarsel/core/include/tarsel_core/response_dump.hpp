#pragma once
// A reply the plug-in refused, written to the log for whoever looks into
// it: the status line, each header, the body, one record each. The values
// of Authorization, Proxy-Authorization, Cookie and Set-Cookie show as
// "<redacted>".

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/response.hpp"

namespace tollary::plugin::dramsey3 {

void log_response_dump(kerrow::logger_ptr const& logger, int level, kerrow::protocols::http::response const& r);

} // namespace tollary::plugin::dramsey3
