#pragma once

// The monitoring requests the healthboard actor builds from an item's
// variables; each monitor keeps its copy.

#include <string>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::healthboard {

struct mos_monitoring_configuration {
    // The playlist sub-item, once the activation has made it.
    schedule::item item;
    // The healthboard handler's settings node.
    trevo::node node;
    std::string playlist_path, actor_type, ncs_id, mos_id;
    bool use_utc = false, send_mos_item_replace = false, send_mos_video_status = false;

    bool complete() const {
        return !playlist_path.empty() && !actor_type.empty() && !ncs_id.empty() && !mos_id.empty();
    }
};

struct tov_monitoring_configuration {
    schedule::item item;
    std::string playlist_path, device_name;

    bool complete() const { return !playlist_path.empty() && !device_name.empty(); }
};

// The names of the second vocabulary.
using dm_monitoring_configuration = tov_monitoring_configuration;

} // namespace tollary::plugin::healthboard
