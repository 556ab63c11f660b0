#pragma once

// Callbacks that run when a tree node ceases to exist, however it ends. The
// registrations ride on a component of the node itself, so they die with it.

#include "kerrow/core/disposable.hpp"
#include "trevo/node.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace tollary::plugin::plexo_util {

inline constexpr char const* node_removed_notifier_component = "NODE_REMOVED_NOTIFIER";

using node_removed_callback = std::function<void(std::uint64_t)>;

// Registers `callback` under `key` (a key already present keeps its first
// callback). When the node goes, the callbacks run in key order with its
// identity; disposing the handle first withdraws the registration.
kerrow::disposable_ptr add_node_removed_callback(trevo::node const& n, std::string const& key,
                                                 node_removed_callback callback);

} // namespace tollary::plugin::plexo_util
