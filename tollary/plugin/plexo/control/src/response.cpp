/*
 * Handles the engine's answers to what was sent for an item. A response_target carries what the
 * answer needs, and handle_response first updates the state of a loading scene, then either
 * schedules the item's response logic or falls back to the default answer handling. The target's
 * item is released on the first answer, or by a task on the serializer if none came.
 */
#include "plexo/actor.hpp"

#include "plexo_engine/answers.hpp"

#include "cuecard/resources.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include "kerrow/log/quote_for_log.hpp"
#include <ostream>

namespace tollary::plugin {

namespace {

void schedule_response_logic(schedule::item const& i, trevo::node const& logic, std::string const& answer) {
    // An item that has ended by the time the answer comes starts no logic.
    if (!i.is_active())
        return;
    schedule::item sub = i.subitem(logic);
    // Set before schedule(), so that the logic can read the answer from the start.
    sub.set_variable("response", answer);
    sub.when(i.get_sequencer().get_timer()->now());
    sub.schedule();
}

void update_resource_state(trevo::node const& handler, std::string const& answer, std::string const& scene,
                           std::string const& path) {
    auto const resource =
        cuecard::get_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, "SCENE*" + scene));
    // Without a resource for the scene, the state entry is left as it is too.
    if (!resource)
        return;
    auto const entry = trevo::treeutil::get_entry(handler, path);
    // Only the start of the text decides: any answer that doesn't begin with ERROR counts as
    // loaded.
    if (answer.compare(0, 5, "ERROR") == 0) {
        if (entry)
            trevo::treeutil::set_simple_text(entry, "FAILED");
        resource->set_state(cuecard::resource_on_engine::not_loaded);
        resource->add_error(answer);
    } else {
        if (entry)
            trevo::treeutil::set_simple_text(entry, "LOADED");
        resource->set_state(cuecard::resource_on_engine::loaded);
    }
}

} // namespace

// Copies what it needs out of the directives, so it holds no reference to them while waiting for
// the answer.
response_target::response_target(plexo_directives const& d, schedule::item i, kerrow::weak_task_serializer s)
    : scene_set(d.scene_set), response_logic(d.response_logic), state_entry_path(d.state_entry_path),
      loading_scene(d.loading_scene), deferred_work(d.deferred_work), toggle_or_copy(d.toggle_or_copy),
      item(std::move(i)), serializer(std::move(s)) {}

response_target::~response_target() {
    // The item goes on the engine's serializer, never inside an answer path.
    if (item.is_null())
        return;
    // The item is moved into the task and dropped when that runs; the lambda is mutable so that it
    // can clear its own copy.
    kerrow::add_delayed_task(serializer, [held = std::move(item)]() mutable { held = schedule::item(); },
                             "plexo response cleanup", kerrow::timedelta());
}

void plexo::handle_response(std::shared_ptr<response_target> const& target, std::string const& answer,
                            std::string const& address) {
    auto const handler = handler_element();
    schedule::item const i = target->item;
    // Scene copies are not made yet, so a response target never holds
    // deferred work here.
    if (!target->state_entry_path.empty())
        update_resource_state(handler, answer, target->loading_scene, target->state_entry_path);
    // Cleared after the copy above is taken. A further answer to the same target still updates the
    // scene's state, but then finds a null item and stops.
    target->item = schedule::item();
    if (i.is_null())
        return;
    if (!target->response_logic) {
        plexo_util::handle_answer(i, answer, address, handler, logger_);
        return;
    }
    schedule_response_logic(i, target->response_logic, answer);
    if (logger_ && logger_->should_log(85))
        logger_->stream(85) << target->response_logic << " triggered by " << i
                            << " with response=" << kerrow::quote_for_log(answer) << "\n";
}

} // namespace tollary::plugin
