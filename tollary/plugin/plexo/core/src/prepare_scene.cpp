/*
 * Handles items that carry a preparescene and a do element: the named scene is cloned on the
 * engine, filled with data, and the do children then run against the clone. take_preparescene
 * checks the request, and process_preparescene_do chooses between a first preparation, a repeated
 * one and plain reuse of the clone. start_preparescene registers a cleanup under the key node and
 * spawns run_preparation as a coroutine. The renderer's prepared_scenes record, found by the key
 * node's identity, is the shared state: later items wait on its future before they use the clone.
 */
#include "plexo/prepare_scene.hpp"

#include <optional>

#include <boost/coroutine/stack_traits.hpp>
#include <boost/system/system_error.hpp>

#include "coro/spawn.hpp"
#include "cuecard/resources.hpp"
#include "plexo/control_data.hpp"
#include "plexo/do_group_scheduler.hpp"
#include "plexo_engine/answers.hpp"
#include "plexo_engine/command_sender.hpp"
#include "plexo_engine/plexo_exception.hpp"
#include "plexo_engine/scene_records.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/node_identity.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

void log_line(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level))
        logger->stream(level) << text;
}

coro::attributes default_stack() { return coro::attributes(boost::coroutines::stack_traits::default_size()); }

// Waits until the renderer's engine connection is there; a connection lost
// since is replaced by an object that only connect starts.
void wait_until_connected(plexo_util::plexo_renderer& r, coro::yield_context yield) {
    auto const state = r.connection_state();
    if (!state->host.empty())
        r.connect(state->host, state->port);
    state->ready.get(yield);
}

// What one preparation works with; the key node is held weakly.
struct preparation {
    // A raw pointer: code that may run after the renderer has gone, such as the cleanup, tests the
    // alive flag first.
    plexo_util::plexo_renderer* renderer;
    trevo::weak_node key;
    // Taken while the key node is alive, so that its record can still be erased once the node has
    // gone.
    std::uint64_t key_id;
    trevo::node handler_element;
    // An existing clone to prepare again; when empty, run_preparation clones the scene first.
    std::string copy;
    // Set when the preparation starts.
    std::optional<plexo_util::task_serializer_with_scoped_item_logger_handler> handler;
    std::string scene;
    schedule::item item;
    trevo::node request;
    std::string object;
    trevo::node do_element;
};

// With the record erased, the next item with this key finds no state and starts over. The clone's
// name is passed apart from p because p.copy stays empty when the clone was made during this run.
void fail_preparation(preparation const& p, std::string const& text, std::string const& copy) {
    auto& r = *p.renderer;
    // A key node already gone has no resource to name.
    if (trevo::node const key = p.key.try_lock()) {
        if (auto const resource = plexo_util::prepared_scene_resource(key, p.handler_element)) {
            resource->set_state(cuecard::resource_on_engine::not_loaded);
            resource->add_error("Failed to prepare the scene: " + text);
        }
    }
    r.prepared_scenes().states().erase(p.key_id);
    if (!copy.empty())
        close_copied_scene(copy, p.handler_element, r);
    plexo_util::report_error_answer(p.item, text, r.address(), p.handler_element, r.logger());
}

// Returns the name even if the key node has gone, since the caller needs it to close the clone. An
// answer without a name throws while the caller's copy is still empty, so no close is sent.
std::string copy_scene_for_preparation(preparation const& p, coro::yield_context yield) {
    auto& r = *p.renderer;
    std::string const answer = send_and_await(r, "SCENE NEW SCENE*" + p.scene, yield, true);
    plexo_util::report_good_answer(p.item, p.handler_element, r.logger());
    std::string const name = plexo_util::scene_id_of_answer(answer);
    if (name.empty())
        throw plexo_engine::plexo_exception("Cannot extract copied scene-id from response(" + answer +
                                            "). The preparescene-do operation is cancelled.");
    if (trevo::node const key = p.key.try_lock())
        r.prepared_scenes().set_copied_scene(key, name);
    return name;
}

void run_preparation(preparation const& p, coro::yield_context yield) {
    auto& r = *p.renderer;
    {
        // Locked in a scope of its own: a strong reference kept across the waits below would hold
        // the key node for the whole preparation.
        trevo::node const key = p.key.try_lock();
        if (!key)
            return; // the key went before the preparation began: nothing to do
        plexo_util::mark_prepared_scene_loading(key, p.handler_element);
    }
    std::string copy = p.copy;
    try {
        wait_until_connected(r, yield);
        if (copy.empty()) {
            // The copy's answer is taken even when the item goes meanwhile,
            // so that the copy is closed again.
            std::weak_ptr<bool> const resume = p.handler->resume_when_inactive();
            struct resume_guard {
                std::weak_ptr<bool> flag;
                explicit resume_guard(std::weak_ptr<bool> f) : flag(std::move(f)) {
                    if (auto const held = flag.lock()) *held = true;
                }
                // Runs on an exception too, so the flag is cleared however the block is left.
                ~resume_guard() {
                    if (auto const held = flag.lock()) *held = false;
                }
            } const guard(resume);
            copy = copy_scene_for_preparation(p, yield);
            // The clone exists by now. Throwing after copy has been assigned lets the handler
            // below close it on the engine.
            if (!p.item.is_active()) {
                std::string const first = "Operation is already cancelled while cloning the scene. ";
                std::string const second = "Stop further preparescene-do operation.";
                log_line(r.logger(), 50, first + second + "\n");
                throw item_deactivated_error(first + second);
            }
        }
        // Empty data sends no SET. With clone c1, object obj and data x=1 the command reads
        // SCENE*c1*TREE*obj*FUNCTION*ControlObject*in SET x=1.
        std::string const data = preparescene_data_text(p.item, p.request);
        if (!data.empty())
            send_and_await(r, "SCENE*" + copy + "*TREE*" + p.object + "*FUNCTION*ControlObject*in SET " + data, yield,
                           true);
        bool const can_tell = r.ready_to_draw_supported().get(yield);
        // Without engine support or without data the resource counts as loaded at once. An answer
        // other than 1 leaves its state as it was, and the do children are scheduled all the same.
        if (can_tell && !data.empty()) {
            query_ready_to_draw(r, copy, p.key, p.handler_element, yield);
        } else if (trevo::node const key = p.key.try_lock()) {
            if (auto const resource = plexo_util::prepared_scene_resource(key, p.handler_element))
                resource->set_state(cuecard::resource_on_engine::loaded);
        }
        schedule_do_children(p.item, p.do_element, p.scene, copy, r.moment_timer()->now());
    } catch (boost::system::system_error const& e) {
        fail_preparation(p, e.what(), copy);
    } catch (plexo_engine::plexo_exception const& e) {
        fail_preparation(p, e.what(), copy);
    } catch (item_deactivated_error const& e) {
        fail_preparation(p, e.what(), copy);
    } catch (coro::no_result_exception const&) {
        // An answer that never came: the connection went away.
    }
}

// The cleanup is registered before the coroutine is spawned, so the record is there when the
// clone's name is stored. The coroutine owns p and does not touch b, which may be gone when it
// resumes.
void start_preparescene(standard_command_builder& b, preparation p) {
    auto& r = *p.renderer;
    // Not a structured binding: the lambda below captures the handler.
    auto made = r.make_item_handler(p.item);
    auto const handler = made.first;
    auto const registration = made.second;
    p.handler = handler;
    auto cleanup = [renderer = p.renderer, alive = r.alive(), element = p.handler_element, handler,
                    serializer = kerrow::weak_task_serializer(b.item().get_sequencer().get_task_serializer())](
                       std::uint64_t id, std::string copied) {
        cleanup_prepared_scene(renderer, alive, element, handler, serializer, id, copied);
    };
    trevo::node const key = p.key.try_lock();
    // A repeated preparation keeps the record and swaps the callback, so that a later cleanup
    // shuts down the new handler instead of the old one.
    if (!p.copy.empty() && r.prepared_scenes().states().count(p.key_id))
        r.prepared_scenes().replace_callback(key, std::move(cleanup));
    else
        r.prepared_scenes().add(key, std::move(cleanup));
    (void)plexo_util::spawn(
        handler,
        [p = std::move(p), registration = std::make_shared<kerrow::scoped_dispose>(registration)](
            coro::yield_context yield) { run_preparation(p, yield); },
        default_stack());
}

// A clone with re_prepare is filled again; a clone without it just runs the do children. No clone
// with re_prepare is logged and dropped; no clone without it starts a first preparation.
void process_preparescene_do(standard_command_builder& b, trevo::node const& request, bool re_prepare,
                             trevo::node const& key, trevo::node const& do_element, std::string const& scene,
                             coro::yield_context yield) {
    schedule::item const& item = b.item();
    std::string const object = schedule::get_string(item, request, "object");
    if (object.empty())
        return;
    auto& r = *b.renderer();
    // May wait for another item's preparation, so the item's activity is tested again afterwards.
    std::string const copy = get_prepared_scene(r.prepared_scenes(), key, yield);
    // Filled by position, so the order must follow the members of preparation; the {} leaves
    // handler empty until start_preparescene sets it.
    preparation p{b.renderer(), key,  trevo::node_identity(key), b.handler_element(), copy, {}, scene, item,
                  request,      object, do_element};
    if (!copy.empty()) {
        if (!item.is_active()) {
            log_line(b.logger(), 50,
                     "Operation is already cancelled while wating for the copied scene id. Stop further "
                     "preparescene-do operation.\n");
            return;
        }
        if (re_prepare)
            start_preparescene(b, std::move(p));
        else
            schedule_do_children(item, do_element, scene, copy, r.moment_timer()->now());
        return;
    }
    if (re_prepare) {
        log_line(b.logger(), 30, "Cannot re-prepare the scene at as it is not yet prepared\n");
        return;
    }
    start_preparescene(b, std::move(p));
}

} // namespace

// Suspends the coroutine until the answer arrives. Without check the text comes back as it is, for
// a caller that judges it itself.
std::string send_and_await(plexo_util::plexo_renderer& r, std::string const& text, coro::yield_context yield,
                           bool check) {
    plexo_util::command_sender sender(r.connection_state()->connection, r.logger(), r.alive());
    sender << text;
    std::string const answer = sender.send_buffered().get(yield);
    if (check)
        sender.check_answers(yield);
    return answer;
}

void query_ready_to_draw(plexo_util::plexo_renderer& r, std::string const& scene, trevo::weak_node const& key,
                         trevo::node const& engine_node, coro::yield_context yield) {
    std::string const answer = send_and_await(r, "SCENE*" + scene + "*STATUS*READY_TO_DRAW GET_ASYNC", yield, false);
    trevo::node const element = key.try_lock();
    if (!element || answer != "1")
        return;
    if (auto const resource = plexo_util::prepared_scene_resource(element, engine_node))
        resource->set_state(cuecard::resource_on_engine::loaded);
}

// An empty result means that no preparation is recorded for the key. One that ends without a
// result, or is removed during the wait, becomes a command_builder_exception, which
// take_preparescene logs.
std::string get_prepared_scene(plexo_util::preparescene_collection& c, trevo::node const& key,
                               coro::yield_context yield) {
    auto const it = c.states().find(trevo::node_identity(key));
    if (it == c.states().end())
        return std::string();
    // The map entry may be erased during the wait, which would invalidate the iterator. So the
    // future is copied, the record is held weakly, and the iterator is not used again.
    std::weak_ptr<plexo_util::preparescene_state> const record = it->second;
    coro::future<bool> const ready = it->second->ready_future;
    try {
        ready.get(yield);
    } catch (coro::no_result_exception const& e) {
        throw command_builder_exception(std::string("In get_prepared_scene: ") + e.what());
    }
    auto const held = record.lock();
    if (!held)
        throw command_builder_exception("In get_prepared_scene: The state object is removed!");
    return held->copied_scene;
}

// False means that the item is no usable preparescene request and nothing was started. True means
// that it was taken, even if the processing then failed or the object text was empty.
bool take_preparescene(standard_command_builder& b, coro::yield_context yield) {
    namespace tu = trevo::treeutil;
    schedule::item const& item = b.item();
    trevo::node const element = item.element();
    trevo::node const request = tu::get_entry(element, "preparescene");
    trevo::node const do_element = tu::get_entry(element, "do");
    if (!request || !do_element || !b.renderer())
        return false;
    trevo::node const key_entry = tu::get_entry(request, "key_node");
    std::string const key_path = key_entry ? item.flatten_children(key_entry) : std::string();
    if (key_path.empty())
        return false;
    trevo::node const key = tu::get_entry(b.handler_element()->get_document().as_node(), key_path);
    if (!key)
        return false;
    trevo::node const scene_entry = tu::get_entry(request, "scene");
    if (!scene_entry || !tu::get_entry(request, "object") || !tu::get_entry(request, "data"))
        return false;
    bool const re_prepare = request->get_attribute("re_prepare") == "yes";
    std::string const scene = strip_scene_prefix(item.flatten_children(scene_entry));
    try {
        process_preparescene_do(b, request, re_prepare, key, do_element, scene, yield);
    } catch (command_builder_exception const& e) {
        log_line(b.logger(), 30,
                 "Error while processing process_preparescene_do for scenename " + scene + ". " + e.what() + "\n");
    }
    return true;
}

// The children run under a carrier item that gives them both names: effective_scene is the clone,
// scene the original. A past moment is raised to now: due at 10 with now 14 becomes 14, while due
// at 20 stays 20.
void schedule_do_children(schedule::item const& item, trevo::node const& do_element, std::string const& scene,
                          std::string const& copy, schedule::moment const& now) {
    schedule::item const carrier(item, item.element());
    carrier.set_variable("effective_scene", copy);
    carrier.set_variable("scene", scene);
    if (carrier.when() < now)
        carrier.when(now);
    do_group_scheduler(do_element, scene).schedule(carrier);
}

// Needs a non-empty name, which both callers test. It runs under a handler of its own, because the
// preparation's handler may already be shut down.
void close_copied_scene(std::string const& name, trevo::node const& handler_element, plexo_util::plexo_renderer& r) {
    auto const made = r.register_item_handler();
    auto const& handler = made.first;
    auto const& registration = made.second;
    (void)coro::spawn(
        *handler,
        [renderer = &r, name, handler_element, registration = std::make_shared<kerrow::scoped_dispose>(registration)](
            coro::yield_context yield) {
            try {
                send_and_await(*renderer, "SCENE*" + name + " CLOSE", yield, true);
                plexo_util::report_good_answer(schedule::item(), handler_element, renderer->logger());
            } catch (boost::system::system_error const& e) {
                plexo_util::report_error_answer(schedule::item(), e.what(), renderer->address(), handler_element,
                                                renderer->logger());
            } catch (plexo_engine::plexo_exception const& e) {
                plexo_util::report_error_answer(schedule::item(), e.what(), renderer->address(), handler_element,
                                                renderer->logger());
            } catch (coro::no_result_exception const&) {
            }
        },
        default_stack());
}

// The shutdown happens at once; the resource reset and the close go to the serializer. The alive
// flag is tested inside that task because the renderer may go before it runs.
void cleanup_prepared_scene(plexo_util::plexo_renderer* r, plexo_util::alive_flag const& alive,
                            trevo::node const& handler_element,
                            plexo_util::task_serializer_with_scoped_item_logger_handler const& handler,
                            kerrow::weak_task_serializer const& serializer, std::uint64_t key_id,
                            std::string const& copied_scene) {
    handler.base().shutdown();
    kerrow::add_task(
        serializer,
        [r, alive, handler_element, key_id, copied_scene] {
            if (!*alive)
                return;
            cuecard::reset_resource_on_engine(handler_element,
                                              cuecard::resource_on_engine_key(handler_element, std::to_string(key_id)));
            if (!copied_scene.empty())
                close_copied_scene(copied_scene, handler_element, *r);
        },
        "Cleanup prepared scene");
}

std::string preparescene_data_text(schedule::item const& item, trevo::node const& request) {
    // Declared before the walk, which refers to it.
    trevo::treeutil::walk_budget budget;
    plexocmd::reference_walk references(budget);
    return plexocmd::control_data_text(item, request, references);
}

} // namespace tollary::plugin
