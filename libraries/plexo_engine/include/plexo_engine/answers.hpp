#pragma once

// Reporting engine answers that carry no response logic of their own: the
// status attribute of a node and, for an error, a failed item.

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

#include <string>

namespace tollary::plugin::plexo_util {

// "ERROR " (with the blank) and what follows is an error; anything else is good.
void handle_answer(schedule::item i, std::string const& answer, std::string const& context, trevo::node status_node,
                   kerrow::logger_ptr const& logger);
// status "error: " [context " "] message, a level-20 line, the item failed.
void report_error_answer(schedule::item i, std::string const& answer, std::string const& context,
                         trevo::node status_node, kerrow::logger_ptr const& logger);
// status "good: " and the element's description, or "good: Commands processed".
void report_good_answer(schedule::item i, trevo::node status_node, kerrow::logger_ptr const& logger);
// The answer without its first six characters; empty for six or fewer.
std::string scene_id_of_answer(std::string const& answer);

} // namespace tollary::plugin::plexo_util
