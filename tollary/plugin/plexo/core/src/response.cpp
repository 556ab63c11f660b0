/*
 * Processes the engine's answer to a sent command. A response_target carries what is needed from
 * the directives until the answer comes, and handle_response uses it to finish a scene copy,
 * update the resource state, and then either run the response logic or pass the answer to the
 * general handling. The renderer's copied_scenes map and the actor's scene toggles, both keyed by
 * the source scene, are the state shared with other items.
 */
#include "plexo/actor.hpp"

#include "plexo/builder.hpp"

#include "plexo_engine/answers.hpp"

#include "cuecard/resources.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include "kerrow/log/quote_for_log.hpp"
#include <ostream>

namespace tollary::plugin {

namespace {

void schedule_response_logic(schedule::item const& i, trevo::node const& logic, std::string const& answer) {
    if (!i.is_active())
        return;
    schedule::item sub = i.subitem(logic);
    sub.set_variable("response", answer);
    sub.when(i.get_sequencer().get_timer()->now());
    sub.schedule();
}

// Without a resource the state entry is left alone too. A failure is recognised by the answer's
// first five characters, so "ERROR 7" counts, while a shorter answer compares as different.
void update_resource_state(trevo::node const& handler, std::string const& answer, std::string const& scene,
                           std::string const& path) {
    auto const resource =
        cuecard::get_resource_on_engine(handler, cuecard::resource_on_engine_key(handler, "SCENE*" + scene));
    if (!resource)
        return;
    auto const entry = trevo::treeutil::get_entry(handler, path);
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

void log_line(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level))
        logger->stream(level) << text;
}

void cancel_scene_copy(plexo& actor, response_target const& target) {
    actor.first_renderer().copied_scenes().erase(target.deferred_work->scene());
}

// The "SCENE NEW" answer names the copy: waiting items learn its name, and
// the deferred "do" children run with the copy as their scene.
void complete_scene_copy(plexo& actor, schedule::item const& i, response_target const& target,
                         std::string const& answer) {
    auto& renderer = actor.first_renderer();
    std::string const& source = target.deferred_work->scene();
    std::string const id = plexo_util::scene_id_of_answer(answer);
    if (id.empty()) {
        log_line(actor.logger(), 20,
                 "Cannot extract copied scene-id from response(" + answer + "). The withscene-do operation is cancelled.\n");
        renderer.copied_scenes().erase(source);
        return;
    }
    // The record may have been removed while the engine was copying; then there is nobody to give
    // the name to.
    auto const it = renderer.copied_scenes().find(source);
    if (it == renderer.copied_scenes().end()) {
        log_line(actor.logger(), 50,
                 "Scene copying operation from " + source + " is cancelled due to the plexo handler is cleaning up\n");
        return;
    }
    it->second->name.set_value(id);
    auto& toggles = actor.scene_toggles();
    // Set before the scene variables are assigned, because that call reads the toggles. In AB mode
    // a scene-based toggle or copy flips the entry afterwards, from true to false, while the
    // variables keep what was assigned.
    toggles[source] = true;
    // The answer of an item already released has no item to run under.
    if (i.is_null())
        return;
    auto const handler = actor.handler_element();
    schedule::item const carrier(i, i.element());
    assign_scene_variables(carrier, source, id, handler, toggles);
    if (target.toggle_or_copy && is_scene_AB_mode(handler) && carrier.variable("scenebased") == "true")
        toggles[source] = !toggles[source];
    target.deferred_work->schedule(carrier);
}

} // namespace

// Takes over the directive fields it needs, so the answer can be handled without the
// plexo_directives object.
response_target::response_target(plexo_directives const& d, schedule::item i, kerrow::weak_task_serializer s)
    : scene_set(d.scene_set), response_logic(d.response_logic), state_entry_path(d.state_entry_path),
      loading_scene(d.loading_scene), deferred_work(d.deferred_work), toggle_or_copy(d.toggle_or_copy),
      item(std::move(i)), serializer(std::move(s)) {}

response_target::~response_target() {
    // The item goes on the engine's serializer, never inside an answer path.
    if (item.is_null())
        return;
    // The item is moved into the task and cleared when it runs, so this reference is dropped there
    // and not where the target happens to be destroyed.
    kerrow::add_delayed_task(serializer, [held = std::move(item)]() mutable { held = schedule::item(); },
                             "plexo response cleanup", kerrow::timedelta());
}

void plexo::handle_response(std::shared_ptr<response_target> const& target, std::string const& answer,
                            std::string const& address) {
    auto const handler = handler_element();
    // A copy of its own keeps the item usable after target->item is cleared further down.
    schedule::item const i = target->item;
    // A failed copy must not reach complete_scene_copy: its record is dropped and the do children
    // do not run.
    if (target->deferred_work && answer.compare(0, 5, "ERROR") == 0) {
        cancel_scene_copy(*this, *target);
        // The scene marked loading for the copy would otherwise stay so.
        if (!target->state_entry_path.empty())
            update_resource_state(handler, answer, target->loading_scene, target->state_entry_path);
        if (!i.is_null())
            plexo_util::handle_answer(i, answer, address, handler, logger_);
        return;
    }
    if (target->deferred_work)
        complete_scene_copy(*this, i, *target, answer);
    // Done before the null test below, because the resource state must follow the answer even when
    // the item has been released.
    if (!target->state_entry_path.empty())
        update_resource_state(handler, answer, target->loading_scene, target->state_entry_path);
    // Releases the item now, even if something holds the target longer; the destructor then has
    // nothing to hand over.
    target->item = schedule::item();
    if (i.is_null())
        return;
    // Response logic replaces the general handling: with logic present, handle_answer is not
    // called, and an ERROR text goes to the logic like any other answer.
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
