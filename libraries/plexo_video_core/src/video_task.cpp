/*
 * Turns schedule items into plexo_video_task objects that a player can run without looking at the
 * item again. Details of the clip are looked up only for commands that deal with a clip, and
 * speed, frames and timecode only for the one command that uses each. Values with several possible
 * sources are tried in a fixed order, and the first that is not empty wins. Text that is missing
 * stays empty instead of raising an error.
 */
#include "plexo_video_core/video_task.hpp"

#include "cuecard/playlist_functions.hpp"
#include "element_library/asset_entry.hpp"
#include "plexo_video_core/clip_source.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::plexo_video_util {

namespace {

// An item without an element gives empty text, the same as an absent attribute.
std::string element_attribute(schedule::item const& item, std::string const& name) {
    trevo::node const e = item.element();
    if (!e || e->type() != trevo::node_types::element_node)
        return {};
    return e->get_attribute(name);
}

std::string plain_child(schedule::item const& item, std::string const& name) {
    trevo::node const e = item.element();
    if (!e || e->type() != trevo::node_types::element_node)
        return {};
    return trevo::treeutil::simple_flatten(e->child(name));
}

} // namespace

// Decides whether make_plexo_video_task looks up a clip. A new command that needs a clip, layer or
// marks has to be added here, or those fields stay unset.
bool is_clip_command(std::string const& c) {
    return c == "take" || c == "cue" || c == "prepare" || c == "cue_append" || c == "read";
}

// Finds the clip's name and its low resolution copy and joins them with clip_path. Empty text is
// returned if no name is known.
std::string clip_of_task_item(schedule::item const& item, kerrow::logger_ptr const& logger) {
    trevo::node const collection = cuecard::find_collection_for_node(item.element());
    video_clip_info const info = clip_of_item(collection, item);
    if (info.name.empty()) {
        // The level is asked first so that the node's path is not worked out for a message that
        // would be dropped.
        if (logger && logger->should_log(20))
            logger->log(20, "Empty clip name: " + trevo::treeutil::path(item.element()) +
                                " - the clip might not be available at the " + "playout device yet.\n");
        return {};
    }
    std::string proxy = info.proxy;
    // The proxy found with the clip comes first, then the item's own lowres_smb, then lowres_uri.
    // A clip with none of them is still returned; the gap is only logged.
    if (proxy.empty())
        proxy = plain_child(item, "lowres_smb");
    if (proxy.empty())
        proxy = plain_child(item, "lowres_uri");
    if (proxy.empty() && logger)
        logger->log(20, "Missing lowres path for clip: " + info.name + "\n");
    return clip_path(info.name, proxy);
}

std::string description_of_item(schedule::item const& item) { return element_attribute(item, "description"); }

std::string layer_of_item(schedule::item const& item) { return item.variable("plexo_layer"); }

// The most specific source wins: the item's variable, then the element's attribute, then the entry
// that the "profile" variable points to. With "2" in the variable and "5" in the attribute, the
// result is "2".
std::string effect_duration_of_item(schedule::item const& item) {
    if (std::string v = item.variable("effect_duration"); !v.empty())
        return v;
    if (std::string a = element_attribute(item, "effect_duration"); !a.empty())
        return a;
    std::string const profile = item.variable("profile");
    if (!profile.empty()) {
        // The profile path is resolved relative to the item's element. A path that leads nowhere,
        // or to an entry without the child, ends in empty text.
        trevo::node const entry = trevo::treeutil::get_entry(item.element(), profile);
        if (entry && entry->type() == trevo::node_types::element_node)
            if (trevo::node const child = entry->child("effect_duration"))
                return trevo::treeutil::simple_flatten(child);
    }
    return {};
}

// Collects all values at the time of the call, so later changes to the item do not reach the task.
plexo_video_task_ptr make_plexo_video_task(schedule::item const& item, tc_of_item_function const& tc_of_item,
                                           kerrow::logger_ptr const& logger) {
    auto task = std::make_shared<plexo_video_task>();
    task->command = command_of_item(item);
    if (is_clip_command(task->command)) {
        task->clip = clip_of_task_item(item, logger);
        task->description = description_of_item(item);
        task->layer = layer_of_item(item);
        task->mark_in = mark_in_of_item(item);
        task->mark_out = mark_out_of_item(item);
    }
    if (task->command == "shuttle")
        task->speed = item.variable("speed");
    if (task->command == "jog")
        task->frames = item.variable("frames");
    if (task->command == "goto")
        task->timecode = item.variable("timecode");
    // Only the exact text "0" means endless play; an absent value or any other count leaves loop
    // off.
    task->loop = item.variable("passes") == "0";
    task->rotation = item.variable("rotation");
    task->effect_duration = effect_duration_of_item(item);
    task->element_path = trevo::treeutil::path(item.element());
    auto const timing = util::asset_entry::timing_from_item(item, logger.get());
    task->start = timing.start;
    task->end = timing.end;
    // has_timecode is set together with tc, so tc has a meaning only while the flag is true. The
    // source gives nothing when the item has no timecode to offer.
    if (auto tc = tc_of_item(item)) {
        task->tc = *tc;
        task->has_timecode = true;
    }
    return task;
}

// Makes a task with no schedule item behind it; everything except the command keeps its initial
// value.
plexo_video_task_ptr make_command_task(std::string const& command) {
    auto task = std::make_shared<plexo_video_task>();
    task->command = command;
    return task;
}

} // namespace tollary::plugin::plexo_video_util
