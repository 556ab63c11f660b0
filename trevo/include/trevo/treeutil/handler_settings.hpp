#pragma once

#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo::treeutil {

// The integer in the settings' "log_level" entry; -1 when there is none.
// Text that is not a plain decimal int (sign and digits, trailing blanks
// allowed) is reported on standard error and gives -1.
kerrow::log_level get_log_level_from_handler_settings(node const& settings);

} // namespace tollary::trevo::treeutil
