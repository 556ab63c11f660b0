// Element commands: cue (read), play (take, or continue for a repeated
// take of a custom-template element), stop (out) and the command a
// "command" message names, run on a custom element through tree logic, on
// an old-structure event through tree logic with the playlist's profile,
// or on a new-structure event through the element library; and the
// autocue of the element the newsroom names next.

#include <memory>

#include "element_library/element_factory.hpp"
#include "element_library/runnable_element.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "shapewright/take_memory.hpp"
#include "shapewright/task_error.hpp"
#include "stored_entry.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

// The ids as the groups and events are named; empty when one of them can
// name no entry of its own, so the path would step elsewhere.
std::string stored_steps(std::initializer_list<std::string> ids) {
    std::string path;
    // Each name brings its own slash, so the result can be appended straight to a base path: the
    // names "P" and "S" give "/P/S".
    for (std::string const& id : ids) {
        std::string const name = stored_entry_name(id);
        if (name.empty()) return std::string();
        path += "/" + name;
    }
    return path;
}

std::string command_failure(std::string const& word) { return "Failed to execute command: '" + word + "'."; }

} // namespace

// Picks the word to run and updates the shared memory in the same call, before anything is
// executed. It must therefore be called once per command, and a take counts as the last one even
// if running it fails afterwards. Taking A, then A again gives "take", "continue" for a
// custom-template element; A, B, A gives "take" three times.
std::string shapewright_parser::choose_take_command(dmtask const& task, std::string const& word) {
    device_context_ptr const device = device_context(task);
    take_memory& memory = shared_take_memory();
    // The memory is cleared whichever event is read or taken out, so the next take of the event
    // taken last starts afresh as "take".
    if (word == "read" || word == "out") {
        memory.forget();
        return word;
    }
    std::string const playlist_id = task.playlist_id();
    std::string const story_id = task.story_id();
    std::string const event_id = task.event_id();
    std::string chosen = word;
    if (word == "take" && memory.is_last(playlist_id, story_id, event_id))
        chosen = task.template_id() == device->custom_template_id ? "continue" : "take";
    // A "continue" is remembered too, so a third and fourth take in a row also continue.
    memory.remember(playlist_id, story_id, event_id);
    return chosen;
}

// The custom template id is tested first, so custom elements run the same way under the old and
// the new show structure.
void shapewright_parser::execute_command(dmtask const& task, std::string const& word) {
    device_context_ptr const device = device_context(task);
    if (task.template_id() == device->custom_template_id)
        run_custom_element_command(task, word);
    else if (device->use_old_show_structure)
        run_profile_element_command(task, word);
    else
        run_playlist_element_command(task, word);
}

// The first data value names the element. A missing name throws and so abandons the message, while
// a name without an element just logs and returns, so that command_play still goes on to its
// autocue.
void shapewright_parser::run_custom_element_command(dmtask const& task, std::string const& word) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    std::vector<std::string> const data = task.data();
    if (data.empty() || data[0].empty())
        throw task_error("Failed to execute custom element. No element name has been specified in the first tabfield.");
    custom_element const e = custom_element_of(*device, *playlist, data[0]);
    if (!e.node) {
        log(95, "Warning: Failed to execute command on custom element. Element with path: " + e.path +
                    " doesn't exist.\n");
        return;
    }
    schedule_logic(element_run_logic("Failed to run init logic."), {{"command", word}, {"element", e.path}});
}

// The element is addressed below the show as playlist, story and event: the names "P", "S" and "E"
// give show_element_path + "/P/S/E".
void shapewright_parser::run_profile_element_command(dmtask const& task, std::string const& word) {
    playlist_context_ptr const playlist = playlist_context(task);
    std::string const steps = stored_steps({task.playlist_id(), task.story_id(), task.event_name()});
    // Not looked up here: the logic finds the element.
    if (steps.empty())
        throw task_error(command_failure(word) + " Couldn't obtain element: '" + playlist->show_element_path + "/" +
                         task.playlist_id() + "/" + task.story_id() + "/" + task.event_name() + "'.");
    std::string const element = playlist->show_element_path + steps;
    trevo::node const logic = element_run_logic(command_failure(word));
    schedule_logic(logic, {{"command", word},
                           {"profile", playlist->profile},
                           {"element", element},
                           {"show", playlist->show_element_path},
                           {"plexo_program", "plexo_program"},
                           {"plexo_preview", "plexo_preview"}});
}

// Unlike the profile way, this looks the element up at once and runs it directly. The path holds
// no playlist id of its own, since playlist_path leads to the playlist already: story "S" and
// event "E" are sought at playlist_path + "/elements/S/E".
void shapewright_parser::run_playlist_element_command(dmtask const& task, std::string const& word) {
    playlist_context_ptr const playlist = playlist_context(task);
    run_context const context{context_, playlist->profile};
    std::string const steps = stored_steps({task.story_id(), task.event_name()});
    // With an id that can name no entry, the raw ids are put into the path for the error text
    // alone; the lookup below is skipped in that case.
    std::string const path = playlist->playlist_path + "/elements" +
                             (steps.empty() ? "/" + task.story_id() + "/" + task.event_name() : steps);
    trevo::node const found = steps.empty() ? trevo::node() : tu::get_entry(root(), path);
    if (!found) throw task_error(command_failure(word) + " Couldn't obtain element: '" + path + "'.");
    // The cast gives null both for an element of a kind that can not run and for no element at
    // all, so the one check after it covers both.
    auto const element = std::dynamic_pointer_cast<runnable_element>(create_element(found, logger_));
    if (!element) throw task_error(command_failure(word) + " The element at '" + path + "' can not run.");
    element->run_now(context, word);
}

// Cues the element of a nested message as if a read had arrived for it. An empty message or a
// missing id is logged and not thrown, as the command before it has already been carried out. The
// read also clears the take memory, so after a play with a successful autocue a repeated take is a
// "take" again, not a "continue".
void shapewright_parser::autocue(trevo::node const& message) {
    std::string playlist_id, story_id, event_id;
    if (message) {
        dmtask const next(message);
        playlist_id = next.playlist_id();
        story_id = next.story_id();
        event_id = next.event_id();
        if (!playlist_id.empty() && !story_id.empty() && !event_id.empty()) {
            execute_command(next, choose_take_command(next, "read"));
            return;
        }
    }
    log(20, "Couldn't autocue element: {playlist_id: '" + playlist_id + "', story_id: '" + story_id +
                "', event_id: '" + event_id + "'}.\n");
}

// -- handlers ---------------------------------------------------------------------

void shapewright_parser::command(dmtask& task) {
    // The word from the message runs as it stands, without choose_take_command: a "take" named
    // here is not turned into "continue", and the take memory stays unchanged unless the autocue
    // that follows clears it.
    execute_command(task, task.field("command"));
    if (device_context(task)->autocue_next_on_play) autocue(task.child_with_command("autocue_next_element"));
}

void shapewright_parser::command_cue(dmtask& task) { execute_command(task, choose_take_command(task, "read")); }

void shapewright_parser::command_play(dmtask& task) {
    // The take comes before the autocue. If it throws, the next element is not cued, and the order
    // also leaves the autocue's read as the last change to the take memory.
    execute_command(task, choose_take_command(task, "take"));
    if (device_context(task)->autocue_next_on_play) autocue(task.child_with_command("autocue_next_element"));
}

void shapewright_parser::command_stop(dmtask& task) { execute_command(task, choose_take_command(task, "out")); }

void shapewright_parser::command_pause(dmtask&) {}

void shapewright_parser::command_special(dmtask&) {}

} // namespace tollary::plugin::shapewright
