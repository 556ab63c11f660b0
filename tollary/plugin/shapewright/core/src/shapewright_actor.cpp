/*
 * Hands each item that reaches the post stage to the parser as a dmtask; pre just moves the item
 * on to the post queue and run does nothing.
 */
#include "shapewright/shapewright_actor.hpp"

#include "shapewright/dmtask.hpp"

namespace tollary::plugin::shapewright {

shapewright::shapewright(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(trevo::node()),
      context_(engine.create_context(settings)),
      parser_(engine, settings, context_, engine.get_logger(settings)) {}

void shapewright::pre(schedule::item i) { i.move_to_post_queue(); }

void shapewright::run(schedule::item) {}

void shapewright::post(schedule::item i) {
    dmtask task(i.element());
    parser_.process(task);
}

} // namespace tollary::plugin::shapewright
