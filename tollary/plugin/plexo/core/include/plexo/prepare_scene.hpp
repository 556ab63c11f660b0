#pragma once

// Scene preparation: an element body with
//
//   <preparescene re_prepare="no">
//     <key_node>/path/of/the/key</key_node> <scene>news</scene>
//     <object>ctl</object> <data>...</data>
//   </preparescene>
//   <do>...children run with the copy as their scene...</do>
//
// makes one copy of the scene on the engine ("SCENE NEW SCENE*news"), fills
// its control object, waits until the engine can draw it and schedules the
// "do" children with `effective_scene` = the copy. Later items for the same
// key node reuse the copy; the copy is closed when the key node goes. The
// work runs in a coroutine of the renderer connection, not in the item's
// command batch.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "coro/yield.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "plexo/builder.hpp"
#include "plexo_engine/item_coroutines.hpp"
#include "plexo_engine/renderer.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The item went while its scene was being copied.
class item_deactivated_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One exchange with the renderer's engine: the answer, or with `check` a
// plexo_exception for an "ERROR" answer (its text after "ERROR").
std::string send_and_await(plexo_util::plexo_renderer& r, std::string const& text, coro::yield_context yield,
                           bool check);

// Asks whether the copy can be drawn; exactly "1" marks the key node's
// prepared-scene resource loaded.
void query_ready_to_draw(plexo_util::plexo_renderer& r, std::string const& scene, trevo::weak_node const& key,
                         trevo::node const& engine_node, coro::yield_context yield);

// True when the builder's item asks for a prepared scene (its build then
// ends); the work goes on in a coroutine of the builder's renderer.
bool take_preparescene(standard_command_builder& builder, coro::yield_context yield);

// The copy recorded for the key node (waiting for it while in flight);
// empty without a record. command_builder_exception when the record goes
// while waited for.
std::string get_prepared_scene(plexo_util::preparescene_collection& c, trevo::node const& key,
                               coro::yield_context yield);

// A carrier sub-item with `effective_scene` = copy and `scene` = scene, not
// earlier than `now`, under which the "do" children are scheduled.
void schedule_do_children(schedule::item const& item, trevo::node const& do_element, std::string const& scene,
                          std::string const& copy, schedule::moment const& now);

// "SCENE*<name> CLOSE" in a coroutine of its own; the answer goes to the
// handler's status.
void close_copied_scene(std::string const& name, trevo::node const& handler_element, plexo_util::plexo_renderer& r);

// The key node went: the preparation's coroutine stops; a task
// "Cleanup prepared scene" forgets the resource and closes the copy.
void cleanup_prepared_scene(plexo_util::plexo_renderer* r, plexo_util::alive_flag const& alive,
                            trevo::node const& handler_element,
                            plexo_util::task_serializer_with_scoped_item_logger_handler const& handler,
                            kerrow::weak_task_serializer const& serializer, std::uint64_t key_id,
                            std::string const& copied_scene);

// The control-object text of the request's data ("ON " and the field
// assignments): empty without fields.
std::string preparescene_data_text(schedule::item const& item, trevo::node const& request);

} // namespace tollary::plugin
