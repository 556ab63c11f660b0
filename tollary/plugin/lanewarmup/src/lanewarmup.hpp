#pragma once

#include <memory>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/phase_end.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin {

// The sizes of the walk's pieces (a step: one node of the playlist).
extern kerrow::piece_sizes warmup_pieces;

// The container: its pre replays the channel resolution for the elements
// of a playlist (or of one part of it) on scratch items, a budget of
// nodes a piece; the piece that visits the last of them binds the names
// as the environment node "channels" and schedules the children at the
// item's moment. A change to the playlist (or to a reference's target it
// read) between the pieces starts the walk again, so the names are those
// of the instant they are bound; the playlist gone ends it with an error.
// The item keeps its place in the pre queue meanwhile (item::go_on_after):
// later items wait for the walk before them.
class lanewarmup : public schedule::actor_impl {
public:
    lanewarmup(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;

private:
    void warm_up(schedule::item const& i, schedule::phase_end end);

    kerrow::logger_ptr logger_;
    // Weak: the engine owns this handler.
    schedule::weak_sequencer engine_;
    // What the walks under way are owned by.
    std::shared_ptr<char const> life_ = std::make_shared<char const>();
};

} // namespace tollary::plugin
