#pragma once

// What the actor's handlers reach outside the tree, injectable for tests:
// the "mosconfig" settings, engine items and the dispatcher.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plexogateway/message.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::gateway::qormos {

using reply_function = std::function<void(plexogateway::message_ptr const&)>;
// A setting of a configuration map ("mosconfig", "external_ref_rules"); a
// missing one is the empty text (logged unless quiet).
using setting_function = std::function<std::string(std::string const& map, std::string const& key, bool quiet)>;
using item_variables = std::vector<std::pair<std::string, std::string>>;
// Runs the node once as an engine item, child of the gateway's host item,
// at the engine's now, with these variables set in order. Called under the
// document lock.
using run_item_function = std::function<void(trevo::node const& node, item_variables const& variables)>;

struct actor_context {
    trevo::document doc;
    std::string actor_type;
    reply_function send;         // to the dispatcher
    setting_function setting;    // empty: every setting is the empty text
    run_item_function run_item;  // empty: nothing runs

    std::string get(std::string const& key, bool quiet = true) const {
        return setting ? setting("mosconfig", key, quiet) : std::string();
    }
    bool is_on(std::string const& key) const;
};

// The boolean form of a setting text: "yes", "true", "on" or "1" (any
// letter case) are on, anything else off.
bool setting_is_on(std::string const& text);

} // namespace tollary::gateway::qormos
