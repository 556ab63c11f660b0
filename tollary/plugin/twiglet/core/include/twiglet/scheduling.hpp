#pragma once

#include "kerrow/log/quote_for_log.hpp"

// What the scheduling commands of both control protocols share: the
// routine that puts a node (or the children of an entry) on the engine
// under a base item carrying the client's environment, variables and
// feedback, and the feedback entry that a client follows in the tree.
//
// All of it runs inside a command, on the engine thread under the
// document lock.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/children_in_pieces.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

class feedback_base;

namespace tollary::plugin::parlex {

// The item variables of a run, (name, value) in the order the client gave them.
using variable_list = std::vector<std::pair<std::string, std::string>>;

// The item variable that tells logic which control connection started it.
inline constexpr char const* transport_label_variable = "__protocol_transport_label__";

// Pairs the fields name, value, name, value, ... in their order. A last
// name without a value is left out (the commands refuse such lines first).
variable_list make_variable_list(std::span<std::string const> fields);

// Quoting for log lines lives in the base library.
using kerrow::quote_for_log;

// The routine's own lines go to `logger` at level 85; a null logger gets none.
//
// Makes the run's base item below `context` (for `environment` when given,
// else for `n`), reads the environment into it, attaches `feedback` (when
// given) as its actor data, sets the transport label and the variables,
// then schedules the children of `n` when it is an `entry` without an
// `instance`, else `n` itself as one action.
void schedule_under_item(kerrow::logger_ptr const& logger, schedule::sequencer const& engine, trevo::node const& n,
                         trevo::node const& environment, variable_list const& variables,
                         std::string const& transport_label, std::shared_ptr<feedback_base> feedback,
                         schedule::item const& context);
// The same, except that the children of an `entry` are left to the pieces
// returned, for the caller to schedule (an action is queued at once and
// leaves none).
std::optional<schedule::children_in_pieces>
schedule_under_item_in_pieces(kerrow::logger_ptr const& logger, trevo::node const& n, trevo::node const& environment,
                              variable_list const& variables, std::string const& transport_label,
                              std::shared_ptr<feedback_base> feedback, schedule::item const& context);

// schedule_under_item under a new context item of the engine for `n`.
void schedule_in_context(kerrow::logger_ptr const& logger, schedule::sequencer const& engine, trevo::node const& n,
                         trevo::node const& environment, variable_list const& variables,
                         std::string const& transport_label, std::shared_ptr<feedback_base> feedback);
// The same, with the children of an `entry` left to the pieces returned.
std::optional<schedule::children_in_pieces>
schedule_in_context_in_pieces(kerrow::logger_ptr const& logger, schedule::sequencer const& engine, trevo::node const& n,
                              trevo::node const& environment, variable_list const& variables,
                              std::string const& transport_label, std::shared_ptr<feedback_base> feedback);

// Whether the children `pieces` leaves of an element of `children` are
// scheduled in pieces (more than command_pieces.schedule_at_once), else at
// once.
bool schedules_in_pieces(std::optional<schedule::children_in_pieces> const& pieces, std::size_t children);
// One piece of the scheduling of many children (`pieces`, held since the
// command): until `until` (the piece's end), scheduling them, then
// handing their held items to the engine. `answer` is called once all are
// scheduled, before any item is handed on, so that the client reads the
// reply before anything it started has run; `answered` keeps that between
// pieces. True once over.
bool schedule_children_piece(schedule::children_in_pieces& pieces, bool& answered,
                             std::chrono::steady_clock::time_point until, std::function<void()> const& answer);

// With a feedback base: appends a transient `entry` below it (name: the
// description with "/" as "_", `description`: the description as given),
// schedules `n` with a tree feedback writer of `log_level` over that entry
// and returns the entry. Without one (null node) it schedules `n` without
// feedback and returns the null node. The callers have checked the
// description (not empty) and the level (0 to 100).
trevo::node schedule_with_feedback(kerrow::logger_ptr const& logger, schedule::sequencer const& engine,
                                   trevo::node const& n, trevo::node const& feedback_base_node,
                                   std::string const& description, int log_level, variable_list const& variables,
                                   trevo::node const& environment, std::string const& transport_label);

// What schedule_with_feedback_in_pieces did: the feedback entry (or the
// null node) and the children of an `entry` left to schedule.
struct scheduled_with_feedback {
    trevo::node entry;
    std::optional<schedule::children_in_pieces> pieces;
};
// schedule_with_feedback with the children of an `entry` left to the pieces.
scheduled_with_feedback schedule_with_feedback_in_pieces(kerrow::logger_ptr const& logger,
                                                         schedule::sequencer const& engine, trevo::node const& n,
                                                         trevo::node const& feedback_base_node,
                                                         std::string const& description, int log_level,
                                                         variable_list const& variables, trevo::node const& environment,
                                                         std::string const& transport_label);

} // namespace tollary::plugin::parlex
