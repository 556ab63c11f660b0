#pragma once

#include <memory>

#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/phase_end.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin {

// The showprimer actor: in `pre` it prepares the show (or the entry that
// `path` names): what it uses on the render engines is read and collected
// in pieces on the engine's loop (prime_in_pieces), the "uses" tree bound
// to the item (and, with `store_in_trevo`, stored under the show), then
// the item's children are scheduled. The item keeps its place in the pre
// queue meanwhile (item::go_on_after): later items wait for the
// preparation before them.
class showprimer : public schedule::actor_impl {
public:
    showprimer(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;

private:
    void prepare(schedule::item const& i, schedule::phase_end end);
    void fail(schedule::item const& i, std::string const& text) const;

    schedule::weak_sequencer engine_;
    bool store_;
    kerrow::logger_ptr logger_;
    // What the preparations under way are owned by.
    std::shared_ptr<char const> life_ = std::make_shared<char const>();
};

} // namespace tollary::plugin
