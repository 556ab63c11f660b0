#pragma once

// Received bytes as the log shows them: \0 \t \n \r \" \\ escaped, 32 to
// 126 as they are, any other byte as \xNN (lowercase hex).

#include <ostream>
#include <string>
#include <string_view>

namespace tollary::plugin {

std::string escaped_text(std::string_view text);
void write_escaped_text(std::ostream& out, std::string_view text);

} // namespace tollary::plugin
