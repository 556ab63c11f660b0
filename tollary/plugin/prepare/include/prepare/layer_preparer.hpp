#pragma once

// A graphics element turned into what its command logic reads through the
// item's environment: the renderer settings "plexo", the "layer" node of
// an object load (with its serialised copy) and the "uses" node.

#include <memory>

#include "kerrow/log/logger.hpp"
#include "prepare/data_subtree_preparer.hpp"
#include "prepare/element_snapshot.hpp"
#include "prepare/template_finder.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::prepare {

// The item's "plexo" node: the element's own "plexo" child, else a new
// detached one; bound once, then cached.
class plexo_settings {
public:
    plexo_settings(schedule::item item, trevo::node element) : item_(std::move(item)), element_(std::move(element)) {}
    trevo::node get();

private:
    schedule::item item_;
    trevo::node element_;
    trevo::node settings_;
};

void clear_plexo_settings(schedule::item const& item);

class layer_preparer {
public:
    // Finds the templates; runs on the engine thread under the lock.
    layer_preparer(schedule::item item, trevo::node element, bool store_in_trevo);

    // False when the templates are incomplete and the element has no
    // "plexo" of its own (logged at 20).
    bool run();
    void refresh();
    void write_layer_data(trevo::node const& settings);
    void fill_layer(trevo::node const& settings, trevo::node const& layer);
    void write_uses();

private:
    schedule::item item_;
    trevo::node element_;
    bool store_in_trevo_;
    std::shared_ptr<template_finder> finder_;
    scene_info_collection_ptr templates_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<detail::element_snapshot> snapshot_;
    std::shared_ptr<data_subtree_preparer> data_preparer_;
};

} // namespace tollary::plugin::prepare
