#pragma once

// What an element, a group, a reference or a whole show uses on the render
// engines, collected from entry snapshots and written as a "uses" node.

#include <memory>

#include "cuecard/prepare_information.hpp"
#include "kerrow/log/logger.hpp"
#include "prepare/entry_snapshot.hpp"
#include "prepare/template_finder.hpp"
#include "prepare/uses_writer.hpp"
#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::prepare {

class scene_and_resources_usage {
public:
    // skip_loaded: the show preparation's form (entries loaded already are
    // left out, handlers through the channels, plain keys); otherwise one
    // element's (single element, per-layer keys).
    scene_and_resources_usage(schedule::item item, kerrow::logger_ptr logger, bool skip_loaded = false);

    // Touch the live tree: run where it may be read.
    detail::entry_snapshot_ptr make_snapshot(trevo::node const& node) const;
    // A group over the show's "elements" (else the node itself).
    detail::entry_snapshot_ptr make_show_snapshot(trevo::node const& show) const;
    // A null snapshot does nothing; collects under the usage's logger.
    void collect(detail::entry_snapshot_ptr const& snapshot);
    void write_uses(detail::uses_builder& builder) const;
    trevo::node create_uses_node(trevo::document const& doc) const;

    std::shared_ptr<cuecard::prepare_information> const& information() const noexcept { return info_; }
    std::shared_ptr<template_finder> const& finder() const noexcept { return finder_; }
    schedule::item const& item() const noexcept { return item_; }

private:
    detail::snapshot_context context(trevo::node const& node) const;

    bool skip_loaded_;
    std::shared_ptr<cuecard::prepare_information> info_;
    schedule::item item_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<template_finder> finder_;
};

// The entry's snapshot collected into a new usage of the item: the
// playlist monitor's factory of an entry's prepare information.
std::shared_ptr<cuecard::prepare_information const> entry_prepare_information(schedule::item const& item,
                                                                               trevo::node const& entry,
                                                                               kerrow::logger_ptr logger);

} // namespace tollary::plugin::prepare
