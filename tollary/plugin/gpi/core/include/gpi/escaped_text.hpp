#pragma once

// Received bytes as the log shows them: kerrow's escapes for log lines
// (kerrow/log/quote_for_log.hpp, every byte that is not printable ASCII).

#include <ostream>
#include <string>
#include <string_view>

namespace tollary::plugin {

std::string escaped_text(std::string_view text);
void write_escaped_text(std::ostream& out, std::string_view text);

} // namespace tollary::plugin
