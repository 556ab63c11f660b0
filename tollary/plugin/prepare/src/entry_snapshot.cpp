#include "prepare/entry_snapshot.hpp"

#include <vector>

#include "cuecard/playlist_functions.hpp"
#include "element_library/asset_entry.hpp"
#include "element_library/element_data_resources.hpp"
#include "element_library/environment_group.hpp"
#include "kerrow/log/logger.hpp"
#include "prepare/element_snapshot.hpp"
#include "prepare/list_field.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::prepare::detail {

namespace tu = trevo::treeutil;
namespace snap = trevo::treeutil::snapshot;

namespace {

void log_at(int level, std::string const& text) {
    auto logger = kerrow::get_logger_context();
    if (logger && logger->should_log(level)) logger->log(level, text);
}

schedule::item child_item(schedule::item const& parent) { return schedule::item(parent, parent.element()); }

bool is_element_node(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }

// An element whose tag (or `instance`) names a handler entry of the engine,
// `<plexo name="7">` in a playlist, is run by that handler as it stands.
bool names_handler(snapshot_context const& context) {
    schedule::sequencer const engine = context.item ? context.item.get_sequencer() : schedule::sequencer();
    if (!engine) return false;
    std::string instance = context.node->get_attribute("instance");
    if (instance.empty()) instance = context.node->name();
    return static_cast<bool>(engine.get_handler_settings(instance));
}

// -- group -------------------------------------------------------------------

class group_entry : public preparing_entry_snapshot {
public:
    explicit group_entry(snapshot_context const& context) {
        if (is_already_loaded(context.node, context.skip_loaded)) return;
        for (trevo::node child = context.node->first_child(); child; child = child->next_sibling()) {
            auto c = context;
            c.item = child_item(context.item);
            c.node = child;
            if (auto s = make_entry_snapshot(c)) children_.push_back(std::move(s));
        }
    }
    void collect(std::shared_ptr<template_finder> const& finder,
                 std::shared_ptr<cuecard::prepare_information> const& sink) override {
        for (auto const& c : children_) c->collect(finder, sink);
    }

private:
    std::vector<entry_snapshot_ptr> children_;
};

// -- reference ---------------------------------------------------------------

class ref_entry : public preparing_entry_snapshot {
public:
    explicit ref_entry(snapshot_context const& context) {
        auto const& ref = context.node;
        if (is_already_loaded(ref, context.skip_loaded)) return;
        if (ref->get_attribute("exists") == "no") return;
        auto target = tu::follow_simple_reference(ref);
        if (!target) return;
        auto const name = target->name();
        if (name != "element" && name != "entry" && name != "video") {
            log_at(30, "Ref to invalid type (" + name + "):\n Ignored element: " + tu::path(target));
            return;
        }
        auto i = child_item(context.item);
        apply_entry_attributes(context, i);
        auto c = context;
        c.node = target;
        c.item = i;
        c.skip_loaded = false;
        target_ = make_entry_snapshot(c);
    }
    void collect(std::shared_ptr<template_finder> const& finder,
                 std::shared_ptr<cuecard::prepare_information> const& sink) override {
        if (target_) target_->collect(finder, sink);
    }

private:
    entry_snapshot_ptr target_;
};

// -- video -------------------------------------------------------------------

class video_entry : public preparing_entry_snapshot {
public:
    explicit video_entry(snapshot_context const& context) {
        auto video = context.node;
        if (auto nested = tu::find_child_element(video, "video"); is_element_node(nested) && nested->name() == "video") {
            video = nested;
            log_at(30, "Legacy nested video element detected: '" + tu::path(nested) + "'. " +
                           "Please upgrade your clients( Plexo Sarkel, Plexo Content Quenby, Plexo Tressel ).\n");
        }
        video_ = video->create_snapshot();
        if (auto asset = tu::find_child_element(video, "asset_xml")) {
            asset_path_ = tu::path(asset);
            asset_ = asset->create_snapshot();
        }
        keys_ = handler_key_set(context.error_reporter, context.item);
    }
    void collect(std::shared_ptr<template_finder> const&,
                 std::shared_ptr<cuecard::prepare_information> const& sink) override {
        auto const text = asset_ ? snap::simple_flatten(asset_) : std::string();
        std::string clip;
        bool named = false;
        if (!text.empty()) {
            clip = util::asset_entry::id_of_entry_text(text, nullptr);
        } else {
            clip = snap::simple_flatten(snap::get_child_of(video_, "name"));
            named = true;
        }
        if (clip.empty()) return;
        sink->add_clip(cuecard::video_clip_asset(clip, asset_path_, named ? 1 : 0), keys_);
        log_at(95, "Clip detected in simple video element: " + clip + "\n");
    }

private:
    trevo::const_node_data_ptr video_;
    trevo::const_node_data_ptr asset_;
    std::string asset_path_;
    std::set<std::string> keys_;
};

// -- element -----------------------------------------------------------------

class element_entry : public preparing_entry_snapshot {
public:
    explicit element_entry(snapshot_context const& context) {
        auto const& element = context.node;
        node_ = element->create_snapshot();
        element_data_ = std::make_shared<element_snapshot const>(context.item, element);
        already_loaded_ = is_already_loaded(element, context.skip_loaded);
        if (already_loaded_) return;
        auto show = find_show_node(context.item);
        if (show) show_snapshot_ = show->create_snapshot();
        context.finder->remember_element(context.item, element, show);
        apply_entry_attributes(context, context.item);
        handler_items_ = context.single_element ? element_handler_items(context.item)
                                                : channel_handler_items(context.error_reporter, context.item);
        per_layer_keys_ = context.per_layer_keys;
        if (auto data = tu::find_child_element(element, "data")) walk_data(context, data);
    }

    void collect(std::shared_ptr<template_finder> const& finder,
                 std::shared_ptr<cuecard::prepare_information> const& sink) override {
        if (already_loaded_) return;
        auto logger = kerrow::get_logger_context();
        for (auto const& [key, item] : handler_items_) collect_for_handler(finder, key, item, logger, *sink, sink);
    }

private:
    void walk_data(snapshot_context const& context, trevo::node const& n) {
        for (trevo::node c = n->first_child(); c; c = c->next_sibling()) {
            if (!is_element_node(c)) continue;
            if (is_value_leaf(c))
                register_data_field(context, c);
            else
                walk_data(context, c);
        }
    }

    void register_data_field(snapshot_context const& context, trevo::node const& field) {
        auto entry = tu::find_child_element(tu::find_child_element(field, "xml"), "entry");
        if (!entry) return;
        auto const& field_name = field->get_entry_name();
        for (trevo::node c = entry->first_child(); c; c = c->next_sibling()) {
            if (!is_element_node(c) || c->name() != "element") continue;
            if (tu::find_child_element(c, "master_template") || tu::find_child_element(c, "templates") ||
                tu::find_child_element(c, "template")) {
                auto nested = context;
                nested.item = child_item(context.item);
                nested.node = c;
                nested_entries_[field_name].push_back(std::make_shared<element_entry>(nested));
            } else {
                embedded_data_[field_name].push_back(std::make_shared<element_snapshot const>(context.item, c));
            }
        }
    }

    void collect_for_handler(std::shared_ptr<template_finder> const& finder, std::string const& key,
                             schedule::item const& item, kerrow::logger_ptr const& logger,
                             cuecard::prepare_information& sink,
                             std::shared_ptr<cuecard::prepare_information> const& shared_sink) {
        auto templates = finder->find_templates(item, node_, show_snapshot_);
        collect_scenes(item, *templates, templates, key, sink);
        collect_embedded(finder, *templates, key, item, logger, sink, shared_sink);
    }

    void collect_scenes(schedule::item const& item, scene_info_collection const& templates,
                        scene_info_collection_ptr const& shared_templates, std::string const& key,
                        cuecard::prepare_information& sink) {
        element_data_resources(item, element_data_, shared_templates).collect(sink, key, per_layer_keys_);
        if (templates.templates().empty()) return;
        if (templates.loads_as_object()) {
            for (auto const& t : templates.templates()) collect_object_scene(item, *t, key, sink);
            return;
        }
        auto t = templates.first_template();
        auto const path = t->object_scene_path(item);
        if (path.empty()) return;
        auto const scene = "SCENE*" + path;
        sink.add_scene(scene, key);
        if (t->is_heavyweight()) {
            sink.set_is_heavyweight(scene);
            sink.add_used_element_to_scene(scene, std::to_string(element_data_->id()), element_data_->path());
            sink.add_control_object_location_to_scene(scene, t->location());
        }
        sink.add_selected_alternatives(scene, t->alternatives());
    }

    void collect_object_scene(schedule::item const& item, scene_info_element const& t, std::string const& key,
                              cuecard::prepare_information& sink) {
        auto const front = snapshot_text(t.plexo_snapshot(), "front/scene");
        auto background = t.scene_name(item);
        if (background.empty()) return;
        if (background.rfind("SCENE*", 0) != 0) background = "SCENE*" + background;
        auto const layer = t.layer();
        auto user = key;
        if (per_layer_keys_ && !layer.empty()) user = layer + "/" + key;
        if (layer.find(',') != std::string::npos) return;
        sink.add_scene(background, user, layer, front);
        sink.add_selected_alternatives(front, t.alternatives());
    }

    void collect_embedded(std::shared_ptr<template_finder> const& finder, scene_info_collection& templates,
                          std::string const& key, schedule::item const& item, kerrow::logger_ptr const& logger,
                          cuecard::prepare_information& sink,
                          std::shared_ptr<cuecard::prepare_information> const& shared_sink) {
        for (auto const& [name, entries] : nested_entries_)
            for (auto const& e : entries) e->collect(finder, shared_sink);
        for (auto const& [name, rows] : embedded_data_)
            collect_list_field(name, rows, templates, key, item, sink, per_layer_keys_, logger);
    }

    trevo::const_node_data_ptr node_;
    std::shared_ptr<element_snapshot const> element_data_;
    trevo::const_node_data_ptr show_snapshot_;
    std::map<std::string, std::vector<std::shared_ptr<element_entry>>> nested_entries_;
    std::map<std::string, std::vector<std::shared_ptr<element_snapshot const>>> embedded_data_;
    bool already_loaded_ = false;
    bool per_layer_keys_ = false;
    handler_items handler_items_;
};

} // namespace

entry_snapshot_ptr build_entry_snapshot(trevo::node const& node, schedule::item const& item,
                                        std::shared_ptr<template_finder> const& finder) {
    snapshot_context c;
    c.node = node;
    c.item = child_item(item);
    c.single_element = true;
    c.finder = finder;
    c.skip_loaded = false;
    c.per_layer_keys = true;
    return make_entry_snapshot(c);
}

entry_snapshot_ptr make_entry_snapshot(snapshot_context const& context) {
    auto const& n = context.node;
    if (!is_element_node(n)) {
        log_at(30, "Bad structure; expected element.  Non-element found: " + (n ? tu::path(n) : std::string("#")));
        return nullptr;
    }
    auto const name = n->name();
    if (name == "group") return std::make_shared<group_entry>(context);
    if (name == "ref") return std::make_shared<ref_entry>(context);
    if (name == "element" || name == "entry") return std::make_shared<element_entry>(context);
    if (name == "video") return std::make_shared<video_entry>(context);
    if (names_handler(context)) {
        log_at(95, "Handler element (" + name + "), nothing to prepare: " + tu::path(n) + "\n");
        return nullptr;
    }
    log_at(30, "Unknown element (" + name + "):\n Ignored element: " + tu::path(n) + "\n");
    return nullptr;
}

entry_snapshot_ptr make_group_snapshot(snapshot_context const& context) {
    if (!is_element_node(context.node)) return nullptr;
    return std::make_shared<group_entry>(context);
}

bool is_already_loaded(trevo::node const& node, bool skip_loaded) {
    if (!skip_loaded || !node || node->get_attribute("loaded") != "1.00") return false;
    log_at(95, "Skipping already initialized element: " + tu::path(node) + "\n");
    return true;
}

void apply_entry_attributes(snapshot_context const& context, schedule::item item) {
    for (auto const& [name, value] : context.node->all_attributes())
        if (item.variable(name).empty()) item.set_variable(name, value);
    cuecard::extract_cuecard_env_to_context(context.node, item);
}

void add_plexo_handler(schedule::item const& item, handler_items& map) {
    auto const plexo = item.variable("plexo");
    if (!plexo.empty()) map["handlers/" + plexo] = item;
}

void add_plexo_preview_handler(schedule::item const& item, handler_items& map) {
    auto child = child_item(item);
    auto const preview = child.variable("plexo_preview");
    if (preview.empty() || map.count("handlers/" + preview)) return;
    child.set_variable("plexo", preview);
    map["handlers/" + preview] = child;
}

handler_items element_handler_items(schedule::item const& item) {
    handler_items map;
    add_plexo_handler(item, map);
    add_plexo_preview_handler(item, map);
    return map;
}

handler_items channel_handler_items(std::shared_ptr<problem_reporter const> const& reporter,
                                    schedule::item const& item) {
    handler_items map;
    auto first = child_item(item);
    check_channel_variables(reporter ? *reporter : problem_reporter(), first);
    auto const channel = first.variable("channel");
    if (!channel.empty()) {
        for (auto const& i : get_environment_group_variables(first, channel, "plexo")) add_plexo_handler(i, map);
    } else if (!first.variable("plexo").empty()) {
        add_plexo_handler(first, map);
    }
    auto second = child_item(item);
    auto const preview_channel = second.variable("preview_channel");
    if (!preview_channel.empty())
        for (auto const& i : get_environment_group_variables(second, preview_channel, "plexo")) add_plexo_handler(i, map);
    add_plexo_preview_handler(item, map);
    return map;
}

std::set<std::string> handler_key_set(std::shared_ptr<problem_reporter const> const& reporter,
                                      schedule::item const& item) {
    std::set<std::string> keys;
    for (auto const& [key, i] : channel_handler_items(reporter, item)) keys.insert(key);
    return keys;
}

} // namespace tollary::plugin::prepare::detail
