#pragma once

#include <memory>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/phase_end.hpp"
#include "sequencer/sequencer.hpp"
#include "state.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::clockfire {

// The sizes of a start's pieces: what the earlier run planned withdrawn,
// the children read, the entries planned, each step one child.
extern kerrow::piece_sizes planning_pieces;

// A start's work after its first instant, in pieces on the engine's loop:
// the earlier run's children planned from now on are withdrawn (its
// listener is off already), the element's children as they were at the
// start are read into `state` (one gone meanwhile is passed over, one the
// listener took in meanwhile is not read again), then the entries from
// `now` to the first pause are planned (the pause set first), each still
// waiting then. Changes between the pieces reach the run's listener, which
// keeps the entries without planning while the children are read and
// takes in hand any child it hears while they are planned, so the run ends
// as the start in one piece followed by those changes. Each piece finds the
// element in the document and `state` its state still, else the work ends
// with an error. `end` is called when the work ends, with its error (the
// pre then fails as a throw of its own would).
void plan_in_pieces(schedule::sequencer const& engine, std::shared_ptr<clockfire_state> const& state,
                    std::shared_ptr<clockfire_state> earlier, kerrow::time now, kerrow::logger_ptr const& logger,
                    schedule::phase_end end);

// Plans the entries from p up to the next pause entry from now (with every
// entry sharing its time) in pieces, as clockfire_state::schedule_from does
// at once (a resume).
void schedule_from_in_pieces(schedule::sequencer const& engine, std::shared_ptr<clockfire_state> const& state,
                             position p, kerrow::time now, kerrow::logger_ptr const& logger, schedule::phase_end end);

} // namespace tollary::plugin::clockfire
