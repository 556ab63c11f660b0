// Events of a story: "msg_event_add" puts a new event element at its place
// in the story group, "msg_event_update" changes it in place or rebuilds
// it in its place, "msg_event_delete" removes it and "msg_event_channel"
// records its preferred channel.

#include "shapewright/clip_refs.hpp"
#include "shapewright/event_elements.hpp"
#include "shapewright/sequence.hpp"
#include "shapewright/shapewright_parser.hpp"
#include "shapewright/task_error.hpp"
#include "shapewright/time_info.hpp"
#include "stored_entry.hpp"
#include "tree_build.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

constexpr char const* update_story_missing =
    "Failed to update playlist. Couldn't obtain story node of the event node to be updated.";
constexpr char const* update_event_missing = "Failed to update playlist. Couldn't obtain event node to be updated.";

// Gives an empty node when the story is not there; each caller decides whether that is an error.
trevo::node story_of(trevo::node const& container, dmtask const& task) {
    return find_child_by_attribute(container, "story_id", task.story_id());
}

trevo::node event_of(trevo::node const& story, dmtask const& task) {
    return find_child_by_attribute(story, "event_id", task.event_id());
}

} // namespace

// The story group and the event element an update works on.
shapewright_parser::event_place shapewright_parser::event_to_update(dmtask const& task) {
    // Both contexts travel with the nodes, so callers need not look up the playlist again. A
    // missing story or event ends the task with an exception, which lets callers use both nodes
    // unchecked.
    event_place place{device_context(task), playlist_context(task), {}, {}};
    trevo::node const container = playlist_container(*place.device, *place.playlist);
    place.story = story_of(container, task);
    if (!place.story) throw task_error(update_story_missing);
    place.event = event_of(place.story, task);
    if (!place.event) throw task_error(update_event_missing);
    return place;
}

// Finds the story, builds the element for the kind of device, puts it in its place and then
// registers the completion. An event that is already there is handed to update_event instead.
void shapewright_parser::add_event(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    trevo::node const container = playlist_container(*device, *playlist);
    trevo::node const story = story_of(container, task);
    if (!story) throw task_error("Failed to build playlist. Couldn't obtain story node to be updated with a new event.");
    // A repeated add must not create a second element with the same event_id, since later lookups
    // go by that attribute.
    if (event_of(story, task)) {
        update_event(task);
        log(95, "Doing a 'msg_event_update' in place of an 'msg_event_add' operation since the event already  "
                "existed.\n");
        return;
    }
    // Done while the new element is still outside the story, so that an older sibling with the
    // same name gets the underscore and the new element keeps the plain name.
    rename_colliding_child(task.callup_code(), story);

    trevo::node event;
    // The order decides: a video device gets a clip even if it also has a cgh path, and the
    // template id matters only when neither applies.
    if (device->is_video())
        event = build_clip_ref(task);
    else if (device->has_cgh_path())
        event = build_cgh_element(task);
    else if (is_quenbydata_template(task, *device))
        event = build_quenbydata_ref(task);
    else
        event = build_cg_element(task);
    if (!event) throw task_error("Failed to build playlist. Couldn't create cg event.");

    if (!device->use_old_show_structure) {
        // The group name ties the event to its device and is written only in the new show
        // structure.
        event->set_attribute("group_name", device->device_name());
        place_in_sequence(task.prev_event_id(), "event_id", story, event, false, logger_);
    } else if (playlist->loading_playlist && playlist->adding_playlist) {
        // During the first load in the old structure the events are appended as they arrive,
        // without looking at prev_event_id.
        story->insert_before(event, trevo::node());
    } else {
        place_in_sequence(task.prev_event_id(), "event_id", story, event, false, logger_);
    }
    // Comes after the placing because the completion may run at once, and it should then find the
    // element in the tree. Clips have no template to complete.
    if (!device->is_video()) complete_when_fetched(event, playlist->show_element_path);
    // The refresh is given the story's path, so it runs once the new event is part of that story.
    if (device->pretime_auto_update) refresh_pretime_story(playlist->playlist_path, tu::path(story));
}

// Chooses by device in the same order as add_event. The quenbydata case is missing here because an
// update can turn such an event into a normal one or back, which update_template_event has to sort
// out.
void shapewright_parser::update_event(dmtask& task) {
    device_context_ptr const device = device_context(task);
    if (device->is_video())
        update_clip_event(task);
    else if (device->has_cgh_path())
        update_cgh_event(task);
    else
        update_template_event(task);
}

void shapewright_parser::update_clip_event(dmtask& task) {
    device_context_ptr const device = device_context(task);
    // Checked before event_to_update, which would throw for a story that was not built.
    if (!device->build_playlist) return;
    event_place const place = event_to_update(task);
    // Written into the tree directly: the values as they came, unescaped.
    auto const [name, channel] = clip_name_and_channel(task.data(), *device);
    trevo::node_impl* const text = leading_text(place.event);
    // The text is written only when the path differs, so an update with the same clip leaves that
    // node untouched.
    if (std::string const path = clip_path(name); text->value() != path) text->value(path);
    // Description and ext_clip_name hold the name as it came; only the text holds the path made
    // from it.
    place.event->set_attribute("description", name);
    place.event->set_attribute("ext_clip_name", name);
    place.event->set_attribute("channel_preferred", channel);
}

// Does not patch the old group but builds a new one from the template and swaps it in, so nothing
// of the earlier data remains.
void shapewright_parser::update_cgh_event(dmtask& task) {
    device_context_ptr const device = device_context(task);
    if (!device->build_playlist) return;
    event_place const place = event_to_update(task);
    auto const [found, group] = cgh_template_and_group(task);
    // A copy is filled, so the template group itself stays unchanged for the next event.
    trevo::node const fresh = tu::copy(group);
    // The description comes from the template that was found, not from the copied group.
    fresh->set_attribute("description", found->get_attribute("description"));
    fill_cgh_group(fresh, task.data(), *place.playlist);
    set_entry_name(fresh, task.callup_code());
    // The fresh group needs the same event_id, or the next update or delete would not find it.
    fresh->set_attribute("event_id", task.event_id());
    fresh->set_attribute("group_name", device->device_name());
    put_in_place_of(place.event, fresh);
}

// First compares the task with what the event holds now, then either rebuilds the event or changes
// it in place. A rebuild is needed only when the event switches between a quenbydata reference and
// a normal graphics element, because the two are different kinds of node.
void shapewright_parser::update_template_event(dmtask& task) {
    std::vector<std::string> data = task.data();
    device_context_ptr const device = device_context(task);
    if (!device->build_playlist) return;
    event_place const place = event_to_update(task);
    trevo::node const& event = place.event;

    std::string const wanted_name = stored_entry_name(task.callup_code());
    // An empty name from the task means no change, so the event keeps the name it has.
    bool const name_changed = !wanted_name.empty() && wanted_name != event->get_entry_name();
    // Must come before the values are joined, or the time part would end up in the description and
    // a new time alone would look like changed data.
    std::string const time = device->extract_time_info ? split_time_info(data, *device) : std::string();
    std::string const description = join_values(data);
    bool const description_changed = description != event->get_attribute("description");
    // ext_template records what the event was built from. It is read before anything is written,
    // since the comparisons below need the old state.
    std::string const built_from = event->get_attribute("ext_template");
    std::string const template_id = task.template_id();
    bool const template_changed = template_id != built_from;
    std::string const& quenby_template = device->quenbydata_template_id;

    if (built_from != quenby_template && template_id == quenby_template) {
        // The builder reads the data from the task again, so the cut made above in the local copy
        // does not reach it.
        trevo::node const fresh = build_quenbydata_ref(task);
        if (!fresh) throw task_error("Failed to update playlist. Couldn't create cg event reference.");
        keep_group_name(fresh, *device);
        put_in_place_of(event, fresh);
    } else if (built_from == quenby_template && template_id != quenby_template) {
        trevo::node const fresh = build_cg_element(task);
        if (!fresh) throw task_error("Failed to update playlist. Couldn't create cg event.");
        keep_group_name(fresh, *device);
        put_in_place_of(event, fresh);
        // Uses the fresh node, because event still names the element that was just replaced. The
        // quenbydata branch registers no completion.
        complete_when_fetched(fresh, place.playlist->show_element_path);
    } else {
        // Same kind before and after: the element stays, and the flags say which parts have to be
        // written.
        update_event_data(task, place.story, event, *device, *place.playlist, time, description, description_changed,
                          name_changed, template_changed, data);
    }
    // Applies to all three branches. The story node is not replaced by any of them, so its path
    // can still be taken.
    if (device->pretime_auto_update) refresh_pretime_story(place.playlist->playlist_path, tu::path(place.story));
}

// The rebuilt element stays the loading device's, as the add made it: a
// reload removes the device's events by their group_name.
void shapewright_parser::keep_group_name(trevo::node const& fresh, device_context_impl const& device) {
    if (!device.use_old_show_structure) fresh->set_attribute("group_name", device.device_name());
}

// Changes the event in place, in the order time, description, name, template attributes, data and
// template reference. The flags must have been worked out before the call, because the attributes
// they were compared with are overwritten here.
void shapewright_parser::update_event_data(dmtask const& task, trevo::node const& story, trevo::node const& event,
                                           device_context_impl const& device, playlist_context_impl const& playlist,
                                           std::string const& time, std::string const& description,
                                           bool description_changed, bool name_changed, bool template_changed,
                                           std::vector<std::string> const& data) {
    // Set first, so the event counts as incomplete until the completion registered at the end has
    // run.
    event->set_attribute("complete", "false");
    // With extract_time_info off the caller passes an empty time, so this holds only if the event
    // carries a time attribute with a value.
    if (time != event->get_attribute("time")) {
        if (device.extract_time_info) event->set_attribute("time", time);
        if (device.use_inews_timeinfo) {
            decoded_time_info const decoded = decode_time_info(time, device.timecode_mask,
                                                               device.default_take_duration, device.frames_per_second);
            // An all-zero start counts as no time only when the device ignores zero timecodes.
            // Both attributes are then emptied, so that an earlier timecode does not survive an
            // update that brings none.
            bool const none = decoded.in.empty() || (decoded.in == "00:00:00:00" && device.ignore_zero_timecodes);
            event->set_attribute("timecode", none ? std::string() : decoded.in);
            event->set_attribute("take_duration", none ? std::string() : decoded.duration);
        }
    }
    if (description_changed) event->set_attribute("description", description);
    if (name_changed) {
        // The event still has its old name here, so the lookup meets only another child. If A is
        // to become B and a sibling B exists, the sibling becomes B_ before the event takes the
        // name.
        rename_colliding_child(task.callup_code(), story);
        set_entry_name(event, task.callup_code());
    }
    std::string const template_id = task.template_id();
    std::string const mapped = extid_path(device, template_id);
    if (template_changed) {
        // The attributes are taken over now only if the mapped entry is already in memory.
        // Otherwise complete_external_template copies the same two later.
        if (!mapped.empty() && tu::exists_in_memory(root(), mapped)) {
            if (trevo::node const target = tu::get_entry(root(), mapped)) {
                event->set_attribute("plexo_program", target->get_attribute("plexo_program"));
                event->set_attribute("ext_continue_count", target->get_attribute("continue_count"));
            }
        }
        if (device.use_old_show_structure) event->set_attribute("template", template_id);
        // Keeps the record for the next update, which compares its template id with this
        // attribute.
        event->set_attribute("ext_template", template_id);
    }
    if (description_changed) {
        // A quenbydata event keeps its target in its own text and has no data_sequence, so it is
        // dealt with here and returns before the steps for normal elements.
        if (is_quenbydata_template(task, device)) {
            std::string const& configured = device.quenbydata_template_id;
            // The id is read from data[1] and the count from data[2], so three values are the
            // least that can be used.
            if (data.size() < 3) {
                // The description written above is emptied again. A later task with usable data
                // therefore counts as changed and gets through to this block: even three empty
                // values join to "//".
                mark_quenbydata_error(event, "Unexpected format in quenbydata template with iNews template id: '" +
                                                 configured + "'.");
                return;
            }
            std::string const zarn_id = zarn_id_from_field(data[1]);
            if (zarn_id == "-1") {
                mark_quenbydata_error(event, "Missing ZARN DB ID in quenbydata template with iNews template id: '" +
                                                 configured + "'.");
                return;
            }
            // Written into the tree directly: the values as they came.
            event->set_attribute("external_status", std::string());
            event->set_attribute("continue_count", continue_count_from_field(data[2]));
            tu::set_simple_text(event, quenby_elements_base + zarn_id);
            // Returns before the template part, so no templates child or data_sequence is put
            // below the reference.
            return;
        }
        // The whole sequence is swapped, so a shorter list of values leaves no old items behind.
        put_in_place_of(tu::acquire_child_element(event, "data_sequence"), data_sequence_node(document_, data));
    }
    if (template_changed) {
        trevo::node reference;
        bool marked = false;
        trevo::node replaced;
        // Three forms of reference, chosen as in build_cg_element: an entry named by template_type
        // in the old structure, a direct reference for a mapped template, and otherwise a
        // templates entry with a ref below it.
        if (device.use_old_show_structure) {
            replaced = tu::acquire_child_element(event, playlist.template_type);
            reference = template_entry_node(document_, template_id, playlist);
        } else {
            replaced = tu::acquire_child_element(event, "templates");
            if (!mapped.empty()) {
                reference = templates_extid_ref_node(document_, mapped);
                marked = true;
            } else {
                reference = templates_ref_node(document_, template_id, playlist.show_element_path);
            }
        }
        trevo::node const marker = tu::find_child_element(event, "quenby");
        // The quenby child must be there exactly when the template is mapped. Going from a mapped
        // to an unmapped template removes it, the other way adds it, and between two mapped
        // templates it stays.
        if (marker && !marked) event->remove_child(marker);
        if (!marker && marked) event->insert_before(document_->create_element("quenby"), trevo::node());
        put_in_place_of(replaced, reference);
        // These children go with the former template. When only the data changes they are left
        // alone.
        for (char const* name : {"data", "layer", "plexo"})
            if (trevo::node const child = tu::find_child_element(event, name)) event->remove_child(child);
    }
    // Follows the swap of the sequence above, since a mark set earlier would be lost with the
    // replaced node.
    if (description_changed || template_changed)
        tu::acquire_child_element(event, "data_sequence")->set_attribute("integrated", "no");
    // Also needed when only the name or the time changed, because complete was set to false at the
    // start in every case.
    complete_when_fetched(event, playlist.show_element_path);
}

// -- delete and channel -----------------------------------------------------------

void shapewright_parser::delete_event(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    trevo::node const container = playlist_container(*device, *playlist);
    trevo::node const story = story_of(container, task);
    if (!story) throw task_error("Failed to update playlist. Couldn't obtain story node of the event node to be deleted.");
    // A missing event is only logged, so deleting twice is no error, while a missing story throws.
    if (trevo::node const event = event_of(story, task))
        story->remove_child(event);
    else
        log(95, "Warning: Event already deleted.\n");
}

void shapewright_parser::set_event_channel(dmtask& task) {
    device_context_ptr const device = device_context(task);
    playlist_context_ptr const playlist = playlist_context(task);
    if (!device->build_playlist) return;
    trevo::node const container = playlist_container(*device, *playlist);
    trevo::node const story = story_of(container, task);
    if (!story)
        throw task_error(
            "Failed to update playlist. Couldn't obtain story node of the event node to be channel updated.");
    // Unlike a delete, this needs the event to be there and throws without it.
    trevo::node const event = event_of(story, task);
    if (!event) throw task_error("Failed to update playlist. Couldn't obtain event node to be channel updated.");
    std::string const channel = task.channel();
    log(95, "msg_event_channel: [channel_prefered: '" + channel + "'].\n");
    // Only the attribute changes; the element is neither rebuilt nor completed again.
    event->set_attribute("channel_preferred", channel);
}

} // namespace tollary::plugin::shapewright
