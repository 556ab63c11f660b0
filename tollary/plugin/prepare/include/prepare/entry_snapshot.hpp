#pragma once

// Entry snapshots: an element, group, reference or video walked once where
// the tree may be read, into immutable snapshots; collecting them later
// files what the entry needs on the render engines in a
// cuecard::prepare_information, per handler key ("handlers/<name>").

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "cuecard/prepare_information.hpp"
#include "prepare/template_finder.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::prepare::detail {

class preparing_entry_snapshot : public std::enable_shared_from_this<preparing_entry_snapshot> {
public:
    virtual ~preparing_entry_snapshot() = default;
    // Adds to the sink; may throw (a list field's accumulate_field_error).
    virtual void collect(std::shared_ptr<template_finder> const& finder,
                         std::shared_ptr<cuecard::prepare_information> const& sink) = 0;
};

using entry_snapshot_ptr = std::shared_ptr<preparing_entry_snapshot>;

// (problem code, text), as the channel checks report them.
using problem_reporter = std::function<void(std::string const&, std::string const&)>;

struct snapshot_context {
    trevo::node node;
    schedule::item item;
    bool single_element = true;
    std::shared_ptr<template_finder> finder;
    bool skip_loaded = false;
    bool per_layer_keys = true;
    std::shared_ptr<problem_reporter const> error_reporter;
};

// Handler key to an item whose `plexo` names that handler.
using handler_items = std::map<std::string, schedule::item>;

// One element: single_element, per-layer keys, nothing skipped.
entry_snapshot_ptr build_entry_snapshot(trevo::node const& node, schedule::item const& item,
                                        std::shared_ptr<template_finder> const& finder);
// By the node's name: "group", "ref", "element" or "entry", "video"; null
// for an element that names a handler entry of the item's engine (its tag
// or `instance`: nothing to prepare), and (logged at 30) for anything else.
entry_snapshot_ptr make_entry_snapshot(snapshot_context const& context);
// A group over the node (the show preparation's form).
entry_snapshot_ptr make_group_snapshot(snapshot_context const& context);

// `loaded` exactly "1.00" with skip_loaded (logged at 95).
bool is_already_loaded(trevo::node const& node, bool skip_loaded);
// The node's attributes as variables where these are empty, then its
// environment into the item's context.
void apply_entry_attributes(snapshot_context const& context, schedule::item item);

void add_plexo_handler(schedule::item const& item, handler_items& map);
void add_plexo_preview_handler(schedule::item const& item, handler_items& map);
handler_items element_handler_items(schedule::item const& item);
handler_items channel_handler_items(std::shared_ptr<problem_reporter const> const& reporter,
                                    schedule::item const& item);
std::set<std::string> handler_key_set(std::shared_ptr<problem_reporter const> const& reporter,
                                      schedule::item const& item);

} // namespace tollary::plugin::prepare::detail
