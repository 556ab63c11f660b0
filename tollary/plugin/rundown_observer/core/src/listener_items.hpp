#pragma once

// Items that carry the meta and environment listeners of a monitor as
// their actor data, below the monitor's creating item: the engine tells
// an active item about its element's changes, and deactivating the
// creating item ends them all (releasing each listener and with it the
// item copy it holds).

#include <string>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::rundown_observer {

class pl_mon;

schedule::item make_meta_listener_item(pl_mon* monitor, schedule::item const& parent, trevo::node const& n,
                                       std::string const& path);
// The item for `n`, and below it one for every element under `n`, at any
// depth (text children get none); only the first is returned.
schedule::item make_environment_listener_items(pl_mon* monitor, schedule::item const& parent, trevo::node const& n,
                                               std::string const& path);

} // namespace tollary::plugin::rundown_observer
