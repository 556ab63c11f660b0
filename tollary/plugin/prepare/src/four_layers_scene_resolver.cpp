#include "prepare/four_layers_scene_resolver.hpp"

#include "prepare/errors.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::prepare {

namespace snap = trevo::treeutil::snapshot;
namespace tu = trevo::treeutil;

class master_template {
public:
    explicit master_template(trevo::node const& n) : snapshot(n->create_snapshot()), path(tu::path(n)) {
        is_default = path.find(DEFAULT_MASTER_TEMPLATES) == 0 && tu::find_child_element(n, "data") &&
                     tu::find_child_element(n, "commands");
        if (!is_default)
            for (auto const& layer : master_template_layers(n)) layers.push_back(layer->create_snapshot());
    }
    std::set<std::string> required_alternatives() const {
        std::set<std::string> names;
        if (auto req = snap::get_child_of(snapshot, "required_alternatives"))
            for (auto const& c : req->get_children())
                if (c->can_have_children()) names.insert(c->get_entry_name());
        return names;
    }

    trevo::const_node_data_ptr snapshot;
    std::vector<trevo::const_node_data_ptr> layers;
    bool is_default = false;
    std::string path;
};

class scene_selector {
public:
    scene_selector(trevo::node const& n, schedule::item const& item, kerrow::logger_ptr const& logger)
        : snapshot(n->create_snapshot()), chooser(n->get_attribute("layer_alternative")) {
        auto root = n->get_document().as_node();
        for (auto* c : n->children()) {
            trevo::node child(c);
            if (child->type() != trevo::node_types::element_node || child->name() != "ref") {
                if (logger) logger->log(20, "'" + tu::path(child) + "' is not a valid alternative (not a ref)\n");
                continue;
            }
            auto values = plain_attribute_map(child);
            auto path = tu::simple_flatten(child);
            auto target = tu::get_entry(root, path);
            options[path] = std::make_shared<scene_info_element>(target, item, values);
            chooser.add_option(alternative_selection{values, path});
        }
    }
    scene_info_element_ptr select(alternative_map const& item_alternatives, alternative_map const& defaults,
                                  std::set<std::string> const& required) const {
        auto selection = chooser.choose(item_alternatives, defaults, required);
        if (!selection.path.empty()) {
            auto found = options.find(selection.path);
            if (found != options.end()) return found->second;
        }
        return std::make_shared<scene_info_element>(trevo::node(), schedule::item(), selection.values);
    }

    trevo::const_node_data_ptr snapshot;
    alternative_chooser chooser;
    std::map<std::string, scene_info_element_ptr> options;
};

trevo::node master_template_node(trevo::node const& element) {
    auto child = tu::find_child_element(element, "master_template");
    if (!child) return {};
    return tu::get_entry(child, tu::simple_flatten(child));
}

std::string master_template_key(trevo::const_node_data_ptr const& element) {
    return snap::simple_flatten(snap::get_child_of(element, "master_template"));
}

std::vector<trevo::node> master_template_layers(trevo::node const& master_node) {
    auto layers = tu::find_child_element(master_node, "layers");
    if (!layers) throw incomplete_template_error("Master template node is missing a layer node: " + tu::path(master_node) + "\n");
    std::vector<trevo::node> result;
    for (auto* c : layers->children()) result.push_back(resolve_selector_node(trevo::node(c)));
    return result;
}

trevo::node resolve_selector_node(trevo::node const& layer) {
    if (layer->type() != trevo::node_types::element_node || layer->name() != "ref") return layer;
    auto path = tu::simple_flatten(layer);
    auto target = tu::get_entry(layer, path);
    if (!target || !target->first_child()) throw incomplete_template_error("Selector path/node is invalid : '" + path);
    return trevo::node(target->first_child());
}

alternative_map alternatives_from_variables(std::map<std::string, std::string> const& variables) {
    static std::string const prefix = "alternative_";
    alternative_map result;
    for (auto const& [name, value] : variables)
        if (name.compare(0, prefix.size(), prefix) == 0) result[name.substr(prefix.size())] = value;
    return result;
}

alternative_map item_alternatives(schedule::item const& item) {
    if (!item) return {};
    std::map<std::string, std::string> variables;
    for (auto const& [name, value] : item.all_variables()) variables[name] = value;
    return alternatives_from_variables(variables);
}

alternative_map default_alternatives(trevo::const_node_data_ptr const& element, kerrow::logger_ptr const& logger) {
    alternative_map result;
    auto defaults = snap::get_child_of(element, "default_alternatives");
    if (!defaults) return result;
    for (auto const& c : defaults->get_children()) {
        if (!c->can_have_children()) continue;
        auto const& name = c->get_entry_name();
        auto value = snap::simple_flatten(c);
        if (!value.empty()) {
            result[name] = value;
        } else if (logger) {
            logger->log(30, "Empty default alternative: '" + name + ". Ignoring\n");
        }
    }
    return result;
}

alternative_map plain_attribute_map(trevo::node const& n) {
    alternative_map result;
    for (auto const& [name, value] : n->plain_attribute_range()) result[name] = value;
    return result;
}

four_layers_scene_resolver::four_layers_scene_resolver() : logger_(kerrow::get_logger_context()) {}

bool four_layers_scene_resolver::prepare(trevo::node const& element, schedule::item const& item) {
    auto master_node = master_template_node(element);
    if (!master_node) return false;
    auto master = get_master_template(master_node);
    if (master->is_default) return true;
    for (auto const& selector : master_template_layers(master_node)) get_scene_selector(selector, item, logger_);
    return true;
}

std::shared_ptr<master_template> four_layers_scene_resolver::get_master_template(trevo::node const& master_node) {
    auto key = tu::path(master_node);
    auto found = master_templates_.find(key);
    if (found != master_templates_.end()) return found->second;
    auto master = std::make_shared<master_template>(master_node);
    master_templates_.emplace(key, master);
    return master;
}

std::shared_ptr<scene_selector> four_layers_scene_resolver::get_scene_selector(trevo::node const& selector_node,
                                                                              schedule::item const& item,
                                                                              kerrow::logger_ptr const& logger) {
    auto key = selector_node->create_snapshot();
    auto found = selectors_.find(key);
    if (found != selectors_.end()) return found->second;
    auto selector = std::make_shared<scene_selector>(selector_node, item, logger);
    selectors_.emplace(key, selector);
    return selector;
}

std::shared_ptr<scene_selector>
four_layers_scene_resolver::find_scene_selector(trevo::const_node_data_ptr const& selector) const {
    auto found = selectors_.find(selector);
    return found == selectors_.end() ? nullptr : found->second;
}

trevo::const_node_data_ptr
four_layers_scene_resolver::default_master_template(trevo::const_node_data_ptr const& element) const {
    auto found = master_templates_.find(master_template_key(element));
    if (found == master_templates_.end() || !found->second->is_default) return nullptr;
    return found->second->snapshot;
}

std::vector<scene_info_element_ptr>
four_layers_scene_resolver::templates_from_master_template(schedule::item const& item,
                                                           trevo::const_node_data_ptr const& element) const {
    std::vector<scene_info_element_ptr> result;
    auto key = master_template_key(element);
    auto found = master_templates_.find(key);
    if (found == master_templates_.end() || found->second->is_default) return result;
    auto const& master = *found->second;
    auto item_alts = item_alternatives(item);
    auto defaults = default_alternatives(element, logger_);
    for (auto const& layer : master.layers) {
        auto selector = find_scene_selector(layer);
        if (!selector) continue;
        if (auto chosen = choose_layer_template(*selector, master, item_alts, defaults)) result.push_back(chosen);
    }
    if (result.empty() && logger_) logger_->log(20, "No templates found for master master template: " + key + "\n");
    return result;
}

scene_info_element_ptr four_layers_scene_resolver::choose_layer_template(scene_selector const& selector,
                                                                         master_template const& master,
                                                                         alternative_map const& item_alternatives,
                                                                         alternative_map const& defaults) const {
    auto element = selector.select(item_alternatives, defaults, master.required_alternatives());
    if (element->is_valid()) {
        if (logger_)
            logger_->log(85, "Template from master template: " + master.path + " scene_info:" + element->path() +
                                 " is a valid leaf template.\n");
        return element;
    }
    if (logger_) logger_->log(85, "Skipping master template " + master.path + "\n");
    return nullptr;
}

} // namespace tollary::plugin::prepare
