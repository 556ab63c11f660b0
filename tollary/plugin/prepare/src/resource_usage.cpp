#include "prepare/resource_usage.hpp"

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::prepare {

scene_and_resources_usage::scene_and_resources_usage(schedule::item item, kerrow::logger_ptr logger, bool skip_loaded)
    : skip_loaded_(skip_loaded), info_(std::make_shared<cuecard::prepare_information>()), item_(std::move(item)),
      logger_(logger ? std::move(logger) : kerrow::get_logger_context()),
      finder_(std::make_shared<template_finder>()) {}

detail::snapshot_context scene_and_resources_usage::context(trevo::node const& node) const {
    detail::snapshot_context c;
    c.node = node;
    c.item = schedule::item(item_, item_.element());
    c.finder = finder_;
    // One element prepared: its own handlers, keys per template layer.
    // A show: handlers through the channels, plain keys.
    c.single_element = !skip_loaded_;
    c.skip_loaded = skip_loaded_;
    c.per_layer_keys = !skip_loaded_;
    return c;
}

detail::entry_snapshot_ptr scene_and_resources_usage::make_snapshot(trevo::node const& node) const {
    kerrow::scoped_logger_context scope(logger_);
    return detail::make_entry_snapshot(context(node));
}

detail::entry_snapshot_ptr scene_and_resources_usage::make_show_snapshot(trevo::node const& show) const {
    kerrow::scoped_logger_context scope(logger_);
    auto elements = trevo::treeutil::find_child_element(show, "elements");
    return detail::make_group_snapshot(context(elements ? elements : show));
}

void scene_and_resources_usage::collect(detail::entry_snapshot_ptr const& snapshot) {
    if (!snapshot) return;
    kerrow::scoped_logger_context scope(logger_);
    snapshot->collect(finder_, info_);
}

void scene_and_resources_usage::write_uses(detail::uses_builder& builder) const {
    prepare::write_uses(*info_, builder);
}

trevo::node scene_and_resources_usage::create_uses_node(trevo::document const& doc) const {
    detail::uses_builder builder(doc);
    write_uses(builder);
    return builder.node();
}

std::shared_ptr<cuecard::prepare_information const> entry_prepare_information(schedule::item const& item,
                                                                               trevo::node const& entry,
                                                                               kerrow::logger_ptr logger) {
    scene_and_resources_usage usage(item, std::move(logger));
    usage.collect(usage.make_snapshot(entry));
    return usage.information();
}

} // namespace tollary::plugin::prepare
