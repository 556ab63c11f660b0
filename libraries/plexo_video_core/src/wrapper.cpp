/*
 * Connects the schedule's actor interface to a clip player. In pre, an item becomes a task that is
 * given to the player at once, together with futures for its run and post phases; the promises
 * travel with the item as actor data for the later phases. The player itself comes from a stored
 * maker function, so it can be replaced when the configured host or port changes. The factory at
 * the end creates wrappers and turns a failed start into an empty actor.
 */
#include "plexo_video_core/wrapper.hpp"

#include <iostream>
#include <stdexcept>

#include "plexo_video_core/clip_source.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"

namespace tollary::plugin::plexo_video_util {

// The first player is made from the make_player member, not the argument, which has been moved
// from by then. The member must therefore stay declared before player_.
plexo_video_wrapper::plexo_video_wrapper(schedule::sequencer const& engine, trevo::node const& node,
                                         kerrow::logger_ptr logger_, player_maker make_player_)
    : actor_with_connection(node),
      make_player(std::move(make_player_)),
      player_(make_player()),
      serializer(engine.get_task_serializer()),
      tc_of_item([weak = engine.get_weak_reference()](schedule::item const& i) -> std::optional<timecode::location> {
          // Only a weak reference is kept, so this wrapper does not hold the sequencer alive. Once
          // it is gone, items simply count as having no timecode.
          schedule::sequencer const e = weak.lock();
          if (!e)
              return std::nullopt;
          return frame_accurate_tc_source(e, i);
      }),
      logger(std::move(logger_)) {}

void plexo_video_wrapper::pre(schedule::item i) {
    tc_of_item_function const tc = tc_of_item;
    plexo_video_task_ptr const task = make_plexo_video_task(i, tc, logger);
    // Reads the configuration afresh and compares it with the settings of the running player. A
    // new player is made only for another host or port, and before run_task, so that the check
    // itself already goes to the new one.
    if (task->command == "check connection") {
        auto const fresh = std::make_shared<plexo_video_settings_impl>(serializer, configuration(), logger);
        auto const current = player_->settings();
        if (fresh->hostname() != current->hostname() || fresh->port() != current->port())
            player_ = make_player();
    }
    auto phases = std::make_shared<phase_promises>();
    // The promises must be on the item before it can reach run and post, as those get nothing but
    // the item.
    i.set_actor_data(phases);
    player_->run_task(task, phases->run_phase.get_future(), phases->post_phase.get_future());
    auto const settings = player_->settings();
    // Items triggered by timecode are run early by the preload time, so the player has a lead:
    // with 2 seconds of preload, an item due at 12:00:10 moves to 12:00:08.
    if (settings->use_tc() && task->has_timecode)
        i.when(schedule::moment(i.when().system() - settings->preload()));
    i.move_to_run_queue();
}

void plexo_video_wrapper::run(schedule::item i) { set_run_phase(i); }

void plexo_video_wrapper::post(schedule::item i) { set_post_phase(i); }

void plexo_video_wrapper::verify_connection() {
    coro::promise<void> done;
    done.set_value();
    player_->run_task(make_command_task("check connection"), done.get_future(), done.get_future());
}

// Returns a function that builds a complete player on each call, with its own listener and freshly
// read settings. The node and the serializer are held weakly and checked per call, which throws if
// either is gone. The io_context is held by reference and must outlive the returned function.
player_maker make_player_function(schedule::sequencer const& engine, trevo::node const& node,
                                  kerrow::logger_ptr logger, player_builder build) {
    boost::asio::io_context& io = engine.asio();
    kerrow::weak_task_serializer serializer = engine.get_task_serializer();
    return [&io, serializer, &factory_io = io, weak_node = trevo::weak_node(node), logger, build] {
        auto listener = std::make_unique<plexo_engine::plexo_engine_udp_listener_impl>(io);
        trevo::node const handler = weak_node.try_lock();
        if (!handler)
            throw std::runtime_error("The handler entry of the clip player is gone");
        auto settings = std::make_shared<plexo_video_settings_impl>(serializer, handler, logger);
        // The strong reference lasts until build returns, so the serializer cannot vanish in
        // between.
        auto const held = serializer.lock();
        if (!held)
            throw std::runtime_error("The engine's task serializer is gone");
        return build(io, held, make_engine_connection_factory(factory_io), std::move(listener), std::move(settings),
                     logger);
    };
}

// The wrapper's constructor already makes a player, so a missing handler or a failed socket shows
// up inside this try block. Only runtime_error and its subclasses are caught; other exceptions
// reach the caller.
schedule::sequencer::actor_factory make_wrapper_factory(player_builder build) {
    return [build](schedule::sequencer engine, trevo::node node) -> schedule::actor {
        try {
            kerrow::logger_ptr logger = engine.get_logger(node);
            player_maker make = make_player_function(engine, node, logger, build);
            return schedule::actor(new plexo_video_wrapper(engine, node, logger, std::move(make)), node);
        } catch (std::runtime_error const& e) {
            std::cerr << "Could not create handler: " << e.what() << "\n";
            return schedule::actor();
        }
    };
}

} // namespace tollary::plugin::plexo_video_util
