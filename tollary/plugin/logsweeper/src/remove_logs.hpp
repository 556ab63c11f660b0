#pragma once

// The actor "logsweeper" (class remove_logs): an element of this handler
// deletes the daily log files of one family that are older than a number
// of days before the item's date: the engine's own ("qtol-YYYYMMDD....log"
// in the writable data directory) or the as-run files ("<base>-YYYY-MM-DD"
// beside the file /config/as_run_log_file names). Each item sweeps once,
// in its post phase.

#include <chrono>
#include <memory>
#include <string>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The sizes of a sweep's pieces (a step: an entry of the folder listed or
// looked at). Tests shrink them and look in between.
struct sweep_piece_sizes : kerrow::piece_sizes {
    sweep_piece_sizes() : piece_sizes{.steps_per_look = 16} {}
};
inline sweep_piece_sizes sweep_pieces;

// The sweeps go one after the other, each in pieces on the engine's event
// loop: the folder listed whole first, then what the date test puts before
// the cut removed, in the listing's order (links removed, not followed).
// The first error of the files ends a sweep with a level-20 line; a piece
// that fails ends its sweep through the piece runner (logged once) and the
// next sweep goes on.
class remove_logs : public schedule::actor_impl {
public:
    remove_logs(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    void post(schedule::item i) override;

private:
    struct sweeps;

    void log(int level, std::string const& text) const;
    int days_to_keep(trevo::node const& element) const;
    void sweep_as_run(trevo::node const& element, std::chrono::sys_days cut) const;

    schedule::sequencer engine_;
    std::shared_ptr<sweeps> sweeps_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin
