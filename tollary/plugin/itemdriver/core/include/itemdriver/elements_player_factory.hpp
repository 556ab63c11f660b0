#pragma once

// Players by the name of the player setting's first child.

#include <memory>
#include <string>

#include "itemdriver/elements_player.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// What every player is built from.
struct player_arguments {
    schedule::sequencer engine;
    elements_player::request_more_function request_more;
    elements_player::node_function on_enter;
    elements_player::node_function on_done;
    elements_player::node_function on_dropped;
    // The player's settings element; its entry name chose the player.
    trevo::node settings;
    // The itemdriver's item: the context of settings and the parent of
    // what the player schedules.
    schedule::item item;
    // The entry name of the handler entry.
    std::string handler_name;
    // The handler entry's tag ("handler"): the first part of the
    // scrolling ticker's group names.
    std::string handler_tag;
    kerrow::logger_ptr logger;
};

// The player called `name` ("schedule", "scrolling_ticker"), or null when there is none of
// that name. A player's own construction errors pass.
std::shared_ptr<elements_player> make_elements_player(std::string const& name, player_arguments const& arguments);

} // namespace tollary::plugin
