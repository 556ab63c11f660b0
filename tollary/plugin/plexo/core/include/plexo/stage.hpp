#pragma once

// Directors, the stage and presets of a scene: the body children
// "director", "stagecmd", "set_duration" and "presets".

#include "plexo/builder.hpp"

#include "coro/yield.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

#include <string>

namespace tollary::plugin::plexocmd {

// One "director" child; action and direction upper-cased.
struct stage_request {
    stage_request(schedule::item item, trevo::node node);

    trevo::node node;
    schedule::item item;
    std::string action;
    std::string direction;
};

// "*DIRECTOR*" and the name; empty when the whole stage is meant.
std::string director_name(stage_request const& r);
// The action, "START" when there is none.
std::string stage_action(stage_request const& r);
// "*STAGE", the director, " ", the action and " " with the direction.
std::string stage_text(stage_request const& r);

std::string director_command(standard_command_builder& builder, trevo::node const& child, coro::yield_context yield);
std::string stage_command(standard_command_builder& builder, trevo::node const& child, coro::yield_context yield);
void set_director_duration(standard_command_builder& builder);
// The child's text for the scene's preset function, sent untrimmed.
void set_presets(standard_command_builder& builder, trevo::node const& child);
// Empties "PLAYING" and "PENDING" of each multi-clip id of a scene.
void reset_presets(standard_command_builder& builder, trevo::node const& child);
// The item's `scene` is loaded now.
void mark_scene_loaded(standard_command_builder& builder);

} // namespace tollary::plugin::plexocmd
