/*
 * Runs one scheduled item at a time through either the layer invalidation or the runner, chosen by
 * an attribute of the item's element. The constructor creates the internal and published states
 * that both share with the action handler and the active profiles, then stores the published state
 * and the handler under the settings node.
 */
#include "lanewatch/lanewatch_actor.hpp"

#include "lanewatch_shared/store.hpp"
#include "rundown_ear/multicasters.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::lanewatch {

// Several parts receive raw pointers to the states, the profiles and the resolver, so this actor's
// members must outlive them.
lanewatch_actor::lanewatch_actor(kerrow::logger_ptr logger, trevo::node const& settings,
                                 schedule::sequencer const& engine)
    : coroutine_actor(engine), document_(settings->get_document()),
      scheduler_(trevo::treeutil::get_entry(document_.as_node(), "/scheduler")),
      internal_(std::make_shared<internal_state>()), state_(std::make_shared<state>()),
      action_handler_(std::make_shared<state_action_handler>(logger, document_, engine.get_weak_reference(),
                                                             internal_, state_)),
      profiles_(std::make_shared<active_profiles>(logger, state_.get(), document_)), resolver_(engine.asio()),
      listener_registration_(rundown_ear::add_rundown_ear(document_, profiles_)),
      invalidation_(state_.get(), profiles_.get(), internal_.get(), &resolver_, scheduler_, logger),
      runner_(document_, state_.get(), internal_.get(), profiles_.get(), &resolver_, logger,
              engine.get_atom_conflict_resolver()),
      logger_(std::move(logger)) {
    store_state(settings, state_, action_handler_);
}

lanewatch_actor::~lanewatch_actor() = default;

void lanewatch_actor::run_coroutine(coro::yield_context yield, schedule::item i) {
    trevo::node element = i.element();
    // An item without an element goes to the runner.
    if (element && element->get_attribute("invalidate_plexo_layer") == "yes")
        invalidation_(yield, i);
    else
        runner_(yield, i);
}

} // namespace tollary::plugin::lanewatch
