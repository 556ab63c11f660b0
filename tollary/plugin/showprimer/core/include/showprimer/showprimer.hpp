#pragma once

#include <memory>

#include "handler_pieces/ordered_phases.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin {

// The showprimer actor: in `pre` it prepares the show (or the entry that
// `path` names): what it uses on the render engines is read and collected
// in pieces on the engine's loop (prime_in_pieces), the "uses" tree bound
// to the item (and, with `store_in_trevo`, stored under the show), then
// the item's children are scheduled. A later item of the handler waits
// for the preparation before it.
class showprimer : public schedule::actor_impl {
public:
    showprimer(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;

private:
    void prepare(schedule::item const& i, ordered_phases::phase_end end);
    void fail(schedule::item const& i, std::string const& text) const;

    schedule::weak_sequencer engine_;
    bool store_;
    kerrow::logger_ptr logger_;
    ordered_phases phases_;
    // What the preparations under way are owned by.
    std::shared_ptr<char const> life_ = std::make_shared<char const>();
};

} // namespace tollary::plugin
