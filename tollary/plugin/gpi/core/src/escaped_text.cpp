/*
 * Hands both forms, stream and string, to kerrow's log escaping, so their escapes agree.
 */
#include "gpi/escaped_text.hpp"

#include "kerrow/log/quote_for_log.hpp"

namespace tollary::plugin {

void write_escaped_text(std::ostream& out, std::string_view text) { kerrow::write_escaped_for_log(out, text); }

std::string escaped_text(std::string_view text) { return kerrow::escaped_for_log(text); }

} // namespace tollary::plugin
