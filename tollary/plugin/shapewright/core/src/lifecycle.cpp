// The lifecycle of a loaded playlist: the end of its load, story changes,
// moves and deletes, the playlist's delete, its reservation and release,
// and the two status requests.

#include "shapewright/sequence.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "shapewright/task_error.hpp"
#include "stored_entry.hpp"
#include "tree_build.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

// Closes a load: acts on the reserved and adding flags first, then clears the loading flags and
// stores the context.
void shapewright_parser::end_load_playlist(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    // A playlist reserved before its load finished had no complete content to start. This makes up
    // for it with the same two steps as reserve_playlist.
    if (playlist->reserved) {
        start_custom_elements(task);
        autocue_first_element(task);
    }
    // Tied to adding_playlist, so the watch starts on the first load and not again after a reload.
    // The flag must still be set here, which is why it is cleared further down.
    if ((device->is_video() || !device->status_port.empty()) && playlist->adding_playlist)
        start_status_watch(playlist->playlist_path, device->device_name());
    if (device->pretime_auto_startup && playlist->adding_playlist) start_pretime_monitor(playlist->playlist_path);
    playlist->loading_playlist = false;
    playlist->adding_playlist = false;
    playlist->store();
}

void shapewright_parser::update_story(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    trevo::node const container = playlist_container(*device, *playlist);
    trevo::node const story = find_child_by_attribute(container, "story_id", task.story_id());
    if (!story) throw task_error("Failed to update playlist. Couldn't obtain story node for the event node to be updated.");
    auto const [page, air] = page_and_air_date(task.field_text());
    // Setting the name comes before the path is taken for the cursor below, so the path matches
    // the name the story now has.
    set_entry_name(story, task.story_id());
    story->set_attribute("page_number", page);
    story->set_attribute("description",
                         device->use_page_number_prefix ? page + " - " + task.story_name() : task.story_name());
    // Without the cursor option the method ends here and the air date is not recorded.
    if (!device->use_ncs_cursor) return;
    // Compares with the date from the last update, so it must run before the attribute is
    // overwritten. An empty date never sets the cursor but is still stored.
    if (air != story->get_attribute("air_date") && !air.empty()) set_ncs_cursor(tu::path(story), *device, *playlist);
    story->set_attribute("air_date", air);
}

void shapewright_parser::move_story(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    trevo::node const container = playlist_container(*device, *playlist);
    trevo::node const story = find_child_by_attribute(container, "story_id", task.story_id());
    if (!story) throw task_error("Failed to update playlist. Couldn't obtain story node to be moved.");
    // The story node itself is moved, so its events go with it and keep their order.
    place_in_sequence(task.prev_story_id(), "story_id", container, story, true, logger_);
}

void shapewright_parser::delete_story(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    trevo::node const container = playlist_container(*device, *playlist);
    // A story that is already gone is passed over without an error, unlike in move_story and
    // update_story.
    if (trevo::node const story = find_child_by_attribute(container, "story_id", task.story_id()))
        container->remove_child(story);
}

// Stops the monitor, removes the built playlist, clears the stored path and, in the new structure,
// takes the reference out of the playlist directory.
void shapewright_parser::delete_playlist(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    // Needs the path, so it comes before the path is cleared.
    if (device->pretime_auto_startup) stop_pretime_monitor(playlist->playlist_path);
    // An empty path would name the root element itself, and the root has
    // the document as its parent: only an element below another goes.
    if (playlist->playlist_path.empty()) return;
    trevo::node const built = tu::get_entry(root(), playlist->playlist_path);
    if (!built || !is_element(built->parent())) return;
    // The tree stays only if both settings are on; keep_playlist_on_monitor_off has no effect in
    // the new structure.
    if (!(device->keep_playlist_on_monitor_off && device->use_old_show_structure))
        built->parent()->remove_child(built);
    // Cleared even when the tree was kept. A second delete then ends at the check for an empty
    // path.
    playlist->playlist_path.clear();
    if (device->use_old_show_structure) return;
    // Only the new structure goes on to the directory. An empty name ends here, as there is no
    // entry to look for.
    std::string const name = stored_entry_name(playlist->playlist_id());
    if (name.empty()) return;
    trevo::node const directory = playlist_directory_group();
    if (trevo::node const reference = tu::find_child_element(directory, name)) directory->remove_child(reference);
}

// Does not look at build_playlist. The flag is set first and stored last, after the custom
// elements were started and the first element was cued.
void shapewright_parser::reserve_playlist(dmtask& task) {
    playlist_context_ptr const playlist = playlist_context(task);
    playlist->reserved = true;
    start_custom_elements(task);
    autocue_first_element(task);
    playlist->store();
}

void shapewright_parser::unreserve_playlist(dmtask& task) {
    playlist_context_ptr const playlist = playlist_context(task);
    // Only the flag changes; nothing that reserve_playlist started is stopped here.
    playlist->reserved = false;
    playlist->store();
}

// Answers true for any task without reading it, as does the event request below.
bool shapewright_parser::device_status_request(dmtask&) { return true; }

bool shapewright_parser::event_status_request(dmtask&) { return true; }

} // namespace tollary::plugin::shapewright
