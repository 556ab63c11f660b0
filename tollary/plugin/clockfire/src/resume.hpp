#pragma once

#include <stdexcept>
#include <string>

#include "entries.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/phase_end.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::clockfire {

class clockfire;

// A refused resume; nothing has changed.
class resume_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Resumes the paused clockfire element at `path` (from the root of the
// command's document): later adjustable children are shifted so that the
// first of them starts now, then planning goes on after the paused child.
void resume_scheduling(clockfire& handler, schedule::item const& command, std::string const& path,
                       schedule::phase_end end);

// Shifts the begin times of the adjustable children after the live event
// (up to the first fixed one) in the tree and in `live`; the position from
// which planning goes on.
position adjust_begin_times(entry_set& live, trevo::node const& live_event, kerrow::time now,
                            kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::clockfire
