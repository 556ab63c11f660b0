// Shows, playlists and story groups: "msg_playlist_add",
// "msg_start_load_playlst" and "msg_story_add", and the look-ups of the
// playlist's nodes that the later story and event handlers share.

#include <vector>

#include "sequencer/text_access.hpp"
#include "shapewright/sequence.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "shapewright/task_error.hpp"
#include "stored_entry.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

constexpr char const* shows_path = "/storage/shows";
constexpr char const* stored_playlists_path = "/storage/playlists";
constexpr char const* playlist_directories_path = "/directory/playlists";

bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

// Each piece starts with its own space, so calls can be chained straight after a tag name:
// attribute("name", "12") gives name="12" with a space before it. The value goes through xml_text
// because the result is parsed as markup; the name is used as it stands.
std::string attribute(char const* name, std::string const& value) {
    return std::string(" ") + name + "=\"" + xml_text(value) + "\"";
}

// A "." or ".." step would lead the show definition out of the cg root.
bool leaves_its_folder(std::string const& relative) {
    // Compares whole steps between slashes, so "a/../b.show" is caught at its second step while
    // "a..b.show" passes as one ordinary name.
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string const step = relative.substr(start, end - start);
        if (step == "." || step == "..") return true;
        start = end + 1;
    }
    return false;
}

// With the prefix on, page "12" and story "Weather" give "12 - Weather"; the page is the first
// half of what page_and_air_date reads from the field text.
std::string story_description(device_context_impl const& device, dmtask const& task) {
    if (!device.use_page_number_prefix) return task.story_name();
    return page_and_air_date(task.field_text()).first + " - " + task.story_name();
}

} // namespace

// -- look-ups -----------------------------------------------------------------

trevo::node shapewright_parser::playlist_container(device_context_impl const& device,
                                                   playlist_context_impl const& playlist) {
    if (playlist.playlist_path.empty())
        throw task_error(
            "Failed to update playlist. Couldn't obtain playlist node because the playlist path was empty.");
    // In the old structure the playlist's own group holds the stories. Otherwise they lie one
    // level deeper: for a playlist at "/storage/playlists/7" the container is
    // "/storage/playlists/7/elements".
    std::string const path = playlist.playlist_path + (device.use_old_show_structure ? "" : "/elements");
    trevo::node const container = tu::get_entry(root(), path);
    if (!container) throw task_error("Failed to update playlist. Couldn't obtain playlist node with path:" + path);
    return container;
}

// Follows the definition entry to the show: the entry's text is the show's path, and the show's
// element_path child names the node that holds its elements. The playlist context is filled on the
// way, and a definition without text gets a new show from create_show.
trevo::node shapewright_parser::resolve_show(playlist_context_impl& playlist, std::string const& cg_root) {
    std::string relative;
    // Drive "C" with directory "news" gives "C/news.show". A longer drive is left out here, as
    // take_device_config reads it as a profile name.
    if (playlist.drive.size() == 1) relative = playlist.drive + "/";
    relative += playlist.directory + ".show";
    std::string const definition_path = cg_root + "/" + relative;
    if (leaves_its_folder(relative))
        throw task_error("Failed to build playlist. The show definition path '" + definition_path +
                         "' steps out of the cg root.");
    trevo::node const definition = tu::acquire_entry(root(), definition_path);
    if (!definition)
        throw task_error("Failed to build playlist. Couldn't obtain the show definition with path:" + definition_path);
    std::string const show_path = tu::simple_flatten(definition);
    if (show_path.empty()) return create_show(playlist, definition);
    // When the show can't be acquired, the element path already in the context is kept, and the
    // check further down fails if that is empty too.
    if (trevo::node const show = tu::acquire_entry(root(), show_path)) {
        std::string const element_path = tu::simple_flatten(tu::find_child_element(show, "element_path"));
        if (element_path.empty())
            throw task_error("Failed to build playlist. The show at " + show_path + " has no element_path.");
        playlist.show_element_path = element_path;
        if (trevo::node const masters = tu::find_child_element(show, "mastertemplates")) {
            playlist.master_template_path = tu::path(masters) + "/";
            playlist.template_type = "master_template";
        }
    }
    if (playlist.show_element_path.empty())
        throw task_error("Failed to build playlist. The show at " + show_path + " has no element_path.");
    trevo::node const elements = tu::acquire_entry(root(), playlist.show_element_path);
    if (!elements)
        throw task_error("Failed to build playlist. Couldn't obtain the show's elements with path:" +
                         playlist.show_element_path);
    return elements;
}

// Makes a show that resolve_show will find next time. For an id X the show lies at
// "/storage/shows/X" and its element_path text is "/storage/shows/X/elements", the same path that
// goes into the context.
trevo::node shapewright_parser::create_show(playlist_context_impl& playlist, trevo::node const& definition) {
    std::string const id = schedule::create_unique_id();
    std::string const show_path = std::string(shows_path) + "/" + id;
    // This text is the link from definition to show; left empty, the next resolve_show would
    // create another show.
    tu::set_simple_text(definition, show_path);
    trevo::node const show = parse_element(
        document_, "<entry" + attribute("name", id) + "><entry name=\"elements\"/><entry name=\"element_path\">" +
                       xml_text(show_path + "/elements") + "</entry></entry>");
    tu::acquire_entry(root(), shows_path)->insert_before(show, trevo::node());
    playlist.show_element_path = show_path + "/elements";
    return tu::find_child_element(show, "elements");
}

// The group carries the id twice: as its name in the form an entry can have, and unchanged as
// playlist_id, which build_show_playlist searches for when it replaces an older group.
trevo::node shapewright_parser::make_playlist_group(device_context_impl const& device, std::string const& playlist_id,
                                                    std::string const& description) {
    std::string xml = "<group" + attribute("name", stored_entry_name(playlist_id)) +
                      attribute("playlist_id", playlist_id) + attribute("description", description);
    if (device.protect_playlist) xml += attribute("groupstatus", "1");
    xml += attribute("presentation", "group") + "/>";
    return parse_element(document_, xml);
}

// Clears the show's element list of earlier groups for this playlist. In the old structure a new
// group is then placed there and returned; otherwise the result is null and build_stored_playlist
// provides the playlist.
trevo::node shapewright_parser::build_show_playlist(dmtask const& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    trevo::node const elements = resolve_show(*playlist, device->cg_root);
    std::string const id = task.playlist_id();
    while (trevo::node const old = find_child_by_attribute(elements, "playlist_id", id)) elements->remove_child(old);
    // The groups with this playlist_id are gone by now, so a child that still has the name is
    // something else in the show. For id "7" it becomes "7_", which keeps it and frees the name
    // for the playlist.
    if (trevo::node const named = tu::find_child_element(elements, stored_entry_name(id))) {
        named->set_attribute("name", id + "_");
        log(95, "Warning: Renamed template with id: '" + id + "' to '" + id +
                    "_', due to name collision with playlist id.\n");
    }
    if (!device->use_old_show_structure) return trevo::node();
    trevo::node const group = make_playlist_group(*device, id, playlist->playlist_name);
    place_in_sequence("0", "playlist_id", elements, group, false, logger_);
    return group;
}

trevo::node shapewright_parser::playlist_directory_group() {
    trevo::node const directories = tu::acquire_entry(root(), playlist_directories_path);
    if (trevo::node const existing = tu::find_child_element(directories, "dm")) return existing;
    trevo::node const group = document_->create_element("group");
    group->set_attribute("name", "dm");
    group->set_attribute("protected", "true");
    group->set_attribute("description", "DM Playlists");
    directories->insert_before(group, trevo::node());
    return group;
}

// Keeps two nodes in step: the playlist element below the stored playlists, and a "ref" in the
// directory group whose text is that element's path. Both are reused when they exist, so a
// repeated load updates the description and leaves the story groups in place.
trevo::node shapewright_parser::build_stored_playlist(dmtask const& task) {
    playlist_context_ptr const playlist = playlist_context(task);
    std::string const& id = playlist->playlist_id();
    std::string const name = stored_entry_name(id);
    if (name.empty())
        throw task_error("Failed to build playlist. The playlist id '" + id + "' can not name a playlist.");

    trevo::node const directory = playlist_directory_group();
    trevo::node reference = tu::find_child_element(directory, name);
    if (!reference) {
        reference = document_->create_element("ref");
        reference->set_attribute("name", name);
        directory->insert_before(reference, trevo::node());
    }
    reference->set_attribute("description", playlist->playlist_name);

    trevo::node const stored = tu::acquire_entry(root(), stored_playlists_path);
    trevo::node element = tu::find_child_element(stored, name);
    // An entry of that name but another kind can't serve as the playlist. It is removed and the
    // handle cleared, so that the next block makes a new one.
    if (element && element->name() != "playlist") {
        stored->remove_child(element);
        element.reset();
    }
    if (!element) {
        element = document_->create_element("playlist");
        element->set_attribute("name", name);
        element->insert_before(document_->create_element("elements"), trevo::node());
        stored->insert_before(element, trevo::node());
    }
    element->set_attribute("description", playlist->playlist_name);

    // Taken after the element is in the tree, since the path depends on where it stands.
    std::string const target = tu::path(element);
    trevo::node_impl* const first = reference->first_child();
    if (!first)
        reference->insert_before(document_->create_text_node(target), trevo::node());
    else if (first->type() == trevo::node_types::text_node) {
        if (first->value() != target) first->value(target);
    } else {
        tu::set_simple_text(reference, target);
    }
    return element;
}

// Takes this device's event groups out of the stories of a reused playlist, so that a fresh load
// doesn't add to them. The stories themselves and the groups of other devices stay.
void shapewright_parser::remove_device_groups(trevo::node const& playlist, device_context_impl const& device) {
    // Null for a video device in the old structure, where neither builder runs.
    if (!playlist) return;
    trevo::node const elements = tu::find_child_element(playlist, "elements");
    if (!is_element(elements.get())) return;
    for (trevo::node_impl* story = elements->first_child(); story; story = story->next_sibling()) {
        // Collected first: removing a child inside the loop would lose the sibling link the walk
        // follows.
        std::vector<trevo::node> events;
        for (trevo::node_impl* e = story->first_child(); e; e = e->next_sibling())
            if (is_element(e) && e->get_attribute("group_name") == device.device_name()) events.emplace_back(e);
        for (trevo::node const& e : events) story->remove_child(e);
    }
}

trevo::node shapewright_parser::make_story_group(dmtask const& task) {
    device_context_ptr const device = device_context(task);
    std::string const story = task.story_id();
    return parse_element(document_, "<group" + attribute("name", stored_entry_name(story)) +
                                        attribute("story_id", story) +
                                        attribute("description", story_description(*device, task)) +
                                        attribute("page_number", page_and_air_date(task.field_text()).first) +
                                        attribute("presentation", "group") + "/>");
}

// New structure form of a story: it carries the device's instance type where make_story_group
// writes the presentation attribute, and "iterate" when the device asks for it.
trevo::node shapewright_parser::make_story_instance_group(dmtask const& task) {
    device_context_ptr const device = device_context(task);
    std::string const story = task.story_id();
    std::string xml = "<group" + attribute("name", stored_entry_name(story)) + attribute("story_id", story) +
                      attribute("description", story_description(*device, task)) +
                      attribute("page_number", page_and_air_date(task.field_text()).first) +
                      attribute("instance", device->group_instance_type);
    if (device->iterate_run_group) xml += attribute("iterate", "run");
    return parse_element(document_, xml + "/>");
}

// -- handlers -------------------------------------------------------------------

void shapewright_parser::msg_playlist_add(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    playlist->playlist_name = task.playlist_name();
    // Nothing is built yet. The flag makes the following msg_start_load_playlst build the
    // playlist, with the name stored above as its description.
    playlist->adding_playlist = true;
}

void shapewright_parser::msg_start_load_playlst(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    // The id names the playlist's group or element, and its path is what a
    // later delete removes: an id that names no entry of its own is refused.
    std::string const& id = playlist->playlist_id();
    if (id.empty() || id == "." || id == "..")
        throw task_error("Failed to build playlist. The playlist id '" + id + "' can not name a playlist.");
    // The directory comes from msg_device_config_add or a restored context and names the show
    // definition. Video devices have no show built here, so they may go without.
    if (playlist->directory.empty() && !device->is_video())
        throw task_error("Failed to build playlist. The directory are empty in the show definition in system.map.");
    if (playlist->adding_playlist) {
        trevo::node built;
        // Both builders run for a non-video device in the new structure: the first cleans the
        // show's elements and fills its paths but returns null, and the second supplies the
        // playlist element.
        if (!device->is_video()) {
            built = build_show_playlist(task);
            if (built) playlist->playlist_path = tu::path(built);
        }
        if (!device->use_old_show_structure) {
            built = build_stored_playlist(task);
            if (built) playlist->playlist_path = tu::path(built);
        }
        // Comes after the builders, because the cursor's home is found through the playlist_path
        // they set.
        if (device->use_ncs_cursor) clear_ncs_cursor(*device, *playlist);
        remove_device_groups(built, *device);
    }
    playlist->loading_playlist = true;
}

void shapewright_parser::msg_story_add(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    trevo::node const container = playlist_container(*device, *playlist);
    if (device->use_old_show_structure) {
        trevo::node const group = make_story_group(task);
        // In a full load of an added playlist the stories are appended in the order they arrive.
        // At other times the message names the story to insert after, and "0" means the front.
        if (playlist->loading_playlist && playlist->adding_playlist)
            container->insert_before(group, trevo::node());
        else
            place_in_sequence(task.prev_story_id(), "story_id", container, group, false, logger_);
        return;
    }
    // The check is on, so a story already at its place in a reused element stays there with its
    // events and the new group is dropped.
    place_in_sequence(task.prev_story_id(), "story_id", container, make_story_instance_group(task), true, logger_);
}

} // namespace tollary::plugin::shapewright
