#include "prepare/layer_preparer.hpp"

#include <map>

#include "prepare/errors.hpp"
#include "prepare/layer_serialization.hpp"
#include "prepare/resource_usage.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::prepare {

namespace tu = trevo::treeutil;

namespace {

void log_at(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->log(level, text);
}

// Replaces the element's child of the node's entry name, else appends.
void store_child(trevo::node const& element, trevo::node const& n) {
    if (auto old = tu::find_child_element(element, n->get_entry_name())) {
        if (old == n) return;
        element->remove_child(old);
    }
    element->insert_before(n, trevo::node());
}

} // namespace

trevo::node plexo_settings::get() {
    if (!settings_) {
        auto own = tu::find_child_element(element_, "plexo");
        item_.set_env_node("plexo", own ? own : element_->get_document()->create_element("plexo"));
        settings_ = item_.env_node_ref("plexo");
    }
    return settings_;
}

void clear_plexo_settings(schedule::item const& item) { item.set_env_node("plexo", trevo::node()); }

layer_preparer::layer_preparer(schedule::item item, trevo::node element, bool store_in_trevo)
    : item_(std::move(item)), element_(std::move(element)), store_in_trevo_(store_in_trevo),
      finder_(std::make_shared<template_finder>()) {
    auto show = detail::find_show_node(item_);
    finder_->prepare(item_, element_, show);
    templates_ = finder_->find_templates(item_, element_, show);
    logger_ = kerrow::get_logger_context();
    snapshot_ = std::make_shared<detail::element_snapshot>(item_, element_);
    auto templates = std::shared_ptr<std::vector<scene_info_element_ptr> const>(templates_, &templates_->templates());
    data_preparer_ = std::make_shared<data_subtree_preparer>(
        element_, std::make_shared<detail::subentry>(element_, "data"), templates, snapshot_);
}

bool layer_preparer::run() {
    plexo_settings settings(item_, element_);
    auto node = settings.get();
    try {
        refresh();
        write_layer_data(node);
        write_uses();
    } catch (incomplete_template_error const& e) {
        if (!tu::find_child_element(element_, "plexo")) {
            log_at(logger_, 20,
                   "Template of element " + tu::path(element_) + " is incomplete.\n" + "  " + e.what() + "\n" +
                       "  This will prevent the element from running correctly.\n");
            clear_plexo_settings(item_);
            return false;
        }
        tu::acquire_child_element_text(node, "location", "$object");
    }
    if (store_in_trevo_) store_child(element_, node);
    return true;
}

void layer_preparer::refresh() {
    data_preparer_->collect_entry_data();
    snapshot_ = std::make_shared<detail::element_snapshot>(item_, element_);
}

void layer_preparer::write_layer_data(trevo::node const& node) {
    if (!snapshot_->has_data()) return;
    auto const& templates = templates_->templates();
    if (templates.empty()) {
        log_at(logger_, 20,
               "Cannot copy element data because element has zero template references:\n Element: " +
                   snapshot_->path() + "\n");
        throw incomplete_template_error("No template references");
    }
    auto const& first = templates.front();
    bool const as_object = templates_->loads_as_object();
    schedule::set_string(node, "load", as_object ? "object" : "scene");
    schedule::set_string(node, "plexo_layer", first->plexo_layer());
    schedule::set_string(node, "custom_duration", snapshot_text(first->plexo_snapshot(), "custom_duration"));
    auto layer = element_->get_document()->create_element("layer");
    if (as_object) {
        schedule::set_string(node, "background_scene", first->scene_name(item_));
        auto const directory = item_.variable("directory");
        for (auto const& t : templates) {
            std::string scene;
            if (trevo::treeutil::snapshot::get_entry(t->plexo_snapshot(), "front/scene")) {
                scene = snapshot_text(t->plexo_snapshot(), "front/scene");
            } else {
                auto const name = t->template_snapshot() ? t->template_snapshot()->get_entry_name() : std::string();
                scene = directory + "/" + name;
                log_at(kerrow::get_logger_context(), 30,
                       "Element form with no front/scene is deprecated.  Using legacy rule:\n  Directory: " + directory +
                           "\n  Name of template: " + name + "\n  Derived geometry to use: " + scene + "\n");
            }
            auto const l = t->layer();
            // Without a layer name the entries would land outside the layer node.
            if (l.empty()) continue;
            schedule::set_string(layer, l + "/object", scene);
            schedule::set_string(layer, l + "/location", t->location());
        }
    } else {
        schedule::set_string(node, "front/scene", first->object_scene_path(item_));
        schedule::set_string(node, "location", first->location());
        item_.set_variable("use_all_directors", first->use_all_directors());
        if (auto old = tu::find_child_element(node, "data")) node->remove_child(old);
        if (first->is_heavyweight()) {
            schedule::set_string(node, "is_heavyweight", "yes");
            schedule::set_string(node, "element_id", std::to_string(snapshot_->id()));
        } else if (first->is_presetscene()) {
            schedule::set_string(node, "is_presetscene", "yes");
            schedule::set_string(node, "megalanes", first->megalanes());
        }
    }
    fill_layer(node, layer);
    if (as_object) {
        create_layer_serialized_node(element_->get_document(), layer);
        item_.set_env_node("layer", layer);
    } else {
        tu::acquire_entry(node, "data");
    }
}

void layer_preparer::fill_layer(trevo::node const& node, trevo::node const& layer) {
    auto const& templates = templates_->templates();
    for (auto const& t : templates) t->create_layer_entry(layer);
    std::map<std::string, std::string> values;
    snapshot_->for_each_data_leaf([&](trevo::const_node_data_ptr const& leaf) {
        values[leaf->get_entry_name()] = snapshot_->value_of(leaf);
    });
    for (auto const& t : templates) {
        auto const l = t->layer();
        auto const& target = l.empty() ? node : layer;
        for (auto const& [name, field] : t->fields()) {
            auto found = values.find(name);
            auto const& value = found != values.end() ? found->second : field.value();
            auto const atom = snapshot_->payload_field_value(name);
            auto entry = tu::acquire_entry(target, (l.empty() ? std::string() : l + "/") + "data/" + name);
            entry->set_attribute("type", field.type());
            if (field.type() == "list") {
                tu::set_simple_text(tu::acquire_child_element(entry, "value"), value);
            } else {
                tu::set_simple_text(entry, value);
                entry->set_attribute("atom_id", atom);
            }
        }
    }
    if (store_in_trevo_) store_child(element_, layer);
}

void layer_preparer::write_uses() {
    scene_and_resources_usage usage(item_, logger_);
    usage.collect(usage.make_snapshot(element_));
    auto uses = usage.create_uses_node(element_->get_document());
    item_.set_env_node("uses", uses);
    if (store_in_trevo_) {
        if (auto old = tu::find_child_element(element_, "uses")) element_->remove_child(old);
        uses->set_attribute("iterate", "skip");
        uses->set_attribute("backing", "transient");
        element_->insert_before(uses, trevo::node());
    }
}

} // namespace tollary::plugin::prepare
