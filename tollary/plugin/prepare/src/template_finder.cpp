#include "prepare/template_finder.hpp"

#include <iostream>

#include "prepare/errors.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::prepare {

namespace tu = trevo::treeutil;

namespace {

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger) logger->log(level, text);
}

trevo::const_node_data_ptr snapshot_of(trevo::node const& n) { return n ? n->create_snapshot() : nullptr; }

} // namespace

scene_info_collection::scene_info_collection(std::vector<scene_info_element_ptr> templates,
                                             bool uses_default_master_template,
                                             trevo::const_node_data_ptr default_master_template)
    : templates_(std::move(templates)), loads_as_object_(templates_.empty() || templates_.front()->loads_as_object()),
      uses_default_(uses_default_master_template), default_master_(std::move(default_master_template)) {}

scene_info_element_ptr scene_info_collection::first_template() const {
    if (templates_.empty()) {
        std::cerr << "Warning: QOR element has no templates.\n";
        return nullptr;
    }
    if (templates_.size() > 1)
        std::cerr << "Warning: QOR element has " << templates_.size() << " templates. Expected exactly one template.\n";
    return templates_.front();
}

std::vector<scene_info_element_ptr> const& scene_info_collection::templates_with_field(std::string const& name) {
    if (!index_built_) {
        for (auto const& t : templates_)
            for (auto const& [field, record] : t->fields()) field_index_[field].push_back(t);
        index_built_ = true;
    }
    auto found = field_index_.find(name);
    if (found == field_index_.end())
        throw field_not_found("The field: \"" + name + "\" is not found. Some mismatches between a scene and template.");
    return found->second;
}

template_finder::template_finder() : resolver_(std::make_shared<four_layers_scene_resolver>()) {}

void template_finder::prepare(schedule::item const& item, trevo::node const& element, trevo::node const& show) {
    if (resolver_->prepare(element, item)) return;
    try {
        auto found = find_leaf_templates(item, element, show);
        if (!found->templates().empty()) cache_[key(snapshot_of(element), snapshot_of(show))] = found;
    } catch (incomplete_template_error const&) {
        // An unusable reference leaves the element without cached templates.
    }
}

void template_finder::remember_element(schedule::item const& item, trevo::node const& element,
                                       trevo::node const& show) {
    try {
        prepare(item, element, show);
    } catch (incomplete_template_error const&) {
        // Looked up again, and reported, when the element is prepared.
    }
}

scene_info_collection_ptr template_finder::find_templates(schedule::item const& item,
                                                          trevo::const_node_data_ptr const& element,
                                                          trevo::const_node_data_ptr const& show) {
    auto found = find_master_templates(item, element, *resolver_);
    if (found->templates().empty()) {
        auto cached = cache_.find(key(element, show));
        if (cached != cache_.end()) return cached->second;
    }
    return found;
}

scene_info_collection_ptr template_finder::find_templates(schedule::item const& item, trevo::node const& element,
                                                          trevo::node const& show) {
    return find_templates(item, snapshot_of(element), snapshot_of(show));
}

scene_info_collection_ptr find_master_templates(schedule::item const& item, trevo::const_node_data_ptr const& element,
                                                four_layers_scene_resolver const& resolver) {
    auto logger = kerrow::get_logger_context();
    if (!element) {
        log(logger, 85, "Template search aborted because element does not exist.\n");
        return std::make_shared<scene_info_collection>(std::vector<scene_info_element_ptr>{}, false, nullptr);
    }
    log(logger, 85, "Assuming " + element->get_entry_name() + " is an QOR element.\n");
    auto default_master = resolver.default_master_template(element);
    auto templates = resolver.templates_from_master_template(item, element);
    bool uses_default = default_master != nullptr;
    return std::make_shared<scene_info_collection>(std::move(templates), uses_default, std::move(default_master));
}

scene_info_collection_ptr find_leaf_templates(schedule::item const& item, trevo::node const& element,
                                              trevo::node const& show) {
    auto logger = kerrow::get_logger_context();
    std::vector<scene_info_element_ptr> list;
    if (!element) {
        log(logger, 85, "Template search aborted because element does not exist.\n");
        return std::make_shared<scene_info_collection>(std::move(list), false, nullptr);
    }
    log(logger, 85, "Assuming " + tu::path(element) + " is an QOR element.\n");
    collect_template_references(item, element, show, logger, list);
    return std::make_shared<scene_info_collection>(std::move(list), false, nullptr);
}

void collect_template_references(schedule::item const& item, trevo::node const& element, trevo::node const& show,
                                 kerrow::logger_ptr const& logger, std::vector<scene_info_element_ptr>& list) {
    auto [list_node, present] = find_templates_list(element, logger);
    if (!present) {
        add_legacy_template(item, element, show, logger, list);
    } else if (list_node) {
        add_templates_from_list(list_node, show, logger, item, list);
    }
}

std::pair<trevo::node, bool> find_templates_list(trevo::node const& element, kerrow::logger_ptr const& logger) {
    auto child = tu::find_child_element(element, "templates");
    if (!child) return {trevo::node(), false};
    if (child->name() == "ref") {
        auto path = tu::simple_flatten(child);
        log(logger, 85,
            "Element has a modern Quenby style 'templates' list with ref to an external template list with path '" +
                path + "'.\n");
        // Checked from the same base that resolves it, so that a relative
        // path is looked for where it is then taken from.
        bool in_memory = tu::exists_in_memory(child, path);
        if (in_memory) return {tu::get_entry(child, path), true};
        return {trevo::node(), true};
    }
    log(logger, 85, "Element has a modern Quenby style 'templates' list.\n");
    return {child, true};
}

void add_templates_from_list(trevo::node const& list_node, trevo::node const& show, kerrow::logger_ptr const& logger,
                             schedule::item const& item, std::vector<scene_info_element_ptr>& list) {
    for (auto* c : list_node->children()) {
        trevo::node child(c);
        if (child->type() != trevo::node_types::element_node) continue;
        add_template_reference(child, tu::simple_flatten(child), show, logger, item, list, false);
    }
}

void add_legacy_template(schedule::item const& item, trevo::node const& element, trevo::node const& show,
                         kerrow::logger_ptr const& logger, std::vector<scene_info_element_ptr>& list) {
    auto template_path = schedule::get_string(item, element, "template_path");
    if (!template_path.empty()) {
        add_template_reference(element, template_path, show, logger, item, list, false);
        return;
    }
    auto entry = tu::get_entry(element, "template");
    if (!entry) throw incomplete_template_error("Element has no template references at all");
    auto value = item ? item.flatten_children(entry) : tu::simple_flatten(entry);
    if (value.empty()) return;
    log(logger, 85, "Legacy 'template' of element indicates relative template " + value + "\n");
    if (show) {
        auto base = tu::find_child_element(show, "elements");
        add_template_reference(base ? base : show, value, show, logger, item, list, true);
        return;
    }
    log(logger, 20,
        "Cannot resolve legacy template specifier without show location.\n  Element: " + tu::path(element) +
            "\n    template: " + value + "\n");
}

void add_template_reference(trevo::node const& base, std::string const& reference, trevo::node const& show,
                            kerrow::logger_ptr const& logger, schedule::item const& item,
                            std::vector<scene_info_element_ptr>& list, bool keep_reference) {
    auto found = tu::get_entry(base, reference);
    if (!found) throw incomplete_template_error("Template " + reference + " is missing.");
    auto layers = schedule::get_string(schedule::item(), found, "plexo/layer");
    if (layers.empty()) layers = found->get_attribute("layer");
    if (layers.find(',') == std::string::npos) {
        add_leaf_template(found, reference, logger, item, list, keep_reference);
        return;
    }
    log(logger, 85,
        "Template " + tu::path(found) + " is a legacy intermediate template listing " + layers +
            " as leaf templates.\n");
    if (!show) {
        log(logger, 30,
            "WARN: Cannot resolve comma separated template list without knowing show entry location.\n  Intermediate "
            "composite template: " +
                tu::path(found) + "\n    Unresolvable: plexo/layer = " + layers +
                "\n  Start referencing templates with full paths in 'templates' subentry of QOR-element.\n");
        return;
    }
    for (auto const& leaf : find_listed_leaf_templates(show, layers, logger))
        add_leaf_template(leaf, reference, logger, item, list, keep_reference);
}

std::vector<trevo::node> find_listed_leaf_templates(trevo::node const& show, std::string const& layer_list,
                                                    kerrow::logger_ptr const& logger) {
    std::vector<trevo::node> result;
    std::size_t start = 0;
    while (start <= layer_list.size()) {
        auto comma = layer_list.find(',', start);
        if (comma == std::string::npos) comma = layer_list.size();
        auto piece = layer_list.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) continue;
        auto found = tu::get_entry(show, piece);
        if (!found && !tu::find_child_element(show, "mastertemplates")) found = tu::get_entry(show, "elements/" + piece);
        if (!found) {
            log(logger, 85,
                "Leaf template " + piece + " is missing.  Looked for it relative to " + tu::path(show) + ".\n");
            continue;
        }
        log(logger, 85, "Found leaf template" + tu::path(found) + " by looking up " + piece + "\n");
        result.push_back(found);
    }
    return result;
}

void add_leaf_template(trevo::node const& template_node, std::string const& reference, kerrow::logger_ptr const& logger,
                       schedule::item const& item, std::vector<scene_info_element_ptr>& list, bool keep_reference) {
    auto element =
        std::make_shared<scene_info_element>(template_node, item, keep_reference ? reference : std::string());
    if (element->is_valid()) {
        log(logger, 85, "Template " + tu::path(template_node) + " is a valid leaf template.\n");
        list.push_back(element);
    } else {
        log(logger, 85, tu::path(template_node) + " is not a valid a leaf template.\n");
    }
}

} // namespace tollary::plugin::prepare
