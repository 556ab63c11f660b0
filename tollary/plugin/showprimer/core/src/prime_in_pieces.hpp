#pragma once

// A show's preparation in pieces on the engine's loop. The entries (the
// children of the show's `elements`, or the one entry `path` names) are
// read into entry snapshots a step each, the whole document watched
// meanwhile (templates, profiles and channels are read wherever they are):
// a change between the pieces starts the reading again (from the fourth
// start on it reads to its end in one piece), so the snapshots are of the
// show, and of what it reads, at one instant. Then
// each snapshot is collected and let go of, a step each (the snapshots
// and their items do not change); the "uses" tree is written on the
// engine's pool into a document of its own from what was collected, and
// the loop's last piece adopts it, binds it to the item (stored under the
// show with `store`, where another writer's change of the old one
// meanwhile stands) and schedules the item's children.

#include <functional>
#include <memory>
#include <string>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/phase_end.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The sizes of the preparation's pieces (a step: an entry read, or a
// snapshot collected and let go of; an element's snapshot takes some
// microseconds).
extern kerrow::piece_sizes prime_pieces;

struct prime_request {
    schedule::item item;
    // Where the "uses" tree is stored, and what is watched.
    trevo::node show;
    // The entries: the children of `entries` (show form), else `entry` alone.
    trevo::node entries, entry;
    bool store = false;
    kerrow::logger_ptr logger;
};

// Prepares as above; `end` gets how it ends (a failure, logged by the
// runner, fails the pre as a throw would; `owner` gone before a piece
// ends it with kerrow::pieces_dropped, which fails the pre too).
void prime_in_pieces(schedule::sequencer const& engine, prime_request request,
                     std::function<std::shared_ptr<void const>()> owner, schedule::phase_end end);

} // namespace tollary::plugin
