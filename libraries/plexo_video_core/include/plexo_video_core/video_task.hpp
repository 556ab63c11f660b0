#pragma once

// A clip task: everything the clip player needs of one scheduled item, read
// once; the player and the feedback work from the task alone.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "timecode/location.hpp"

namespace tollary::plugin::plexo_video_util {

class plexo_video_task {
public:
    virtual ~plexo_video_task() = default;

    std::string command;
    std::string clip;
    std::string description;
    std::string layer;
    std::string mark_in;
    std::string mark_out;
    std::string speed;
    std::string frames;
    std::string timecode;
    bool loop = false;
    std::string rotation;
    std::string effect_duration;
    std::string element_path;
    std::shared_ptr<timecode::location> start;
    std::shared_ptr<timecode::location> end;
    std::optional<timecode::location> tc;
    bool has_timecode = false;
};

using plexo_video_task_ptr = std::shared_ptr<plexo_video_task>;
using tc_of_item_function = std::function<std::optional<timecode::location>(schedule::item const&)>;

// "take", "cue", "prepare", "cue_append" and "read", exactly.
bool is_clip_command(std::string const& command);

// Reads the item's parameters in a fixed order; an empty clip name is
// logged, not an error. An empty timecode function is bad_function_call.
plexo_video_task_ptr make_plexo_video_task(schedule::item const& item, tc_of_item_function const& tc_of_item,
                                           kerrow::logger_ptr const& logger);
// A task with only its command ("check connection").
plexo_video_task_ptr make_command_task(std::string const& command);

// The clip path of a clip item, with its proxy (else "lowres_smb", else
// "lowres_uri"); empty, logged at 20, for an empty clip name.
std::string clip_of_task_item(schedule::item const& item, kerrow::logger_ptr const& logger);
std::string description_of_item(schedule::item const& item);
std::string layer_of_item(schedule::item const& item);
// Item variable, element attribute, then the profile entry's child.
std::string effect_duration_of_item(schedule::item const& item);

inline std::string command(plexo_video_task const& t) { return t.command; }
inline std::string element_path(plexo_video_task const& t) { return t.element_path; }
inline bool has_timecode(plexo_video_task const& t) { return t.has_timecode; }

// Names the other clip handlers use.
inline plexo_video_task_ptr make_clip_task(schedule::item const& item, tc_of_item_function const& tc_of_item,
                                           kerrow::logger_ptr const& logger) {
    return make_plexo_video_task(item, tc_of_item, logger);
}
inline std::string get_clip_path(schedule::item const& item, kerrow::logger_ptr const& logger) {
    return clip_of_task_item(item, logger);
}
inline std::string get_effect_duration(schedule::item const& item) { return effect_duration_of_item(item); }

} // namespace tollary::plugin::plexo_video_util
