#pragma once

// Which templates an element uses: a master template, a "templates" list,
// a legacy "template_path" or a legacy "template" entry, in that order.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "prepare/four_layers_scene_resolver.hpp"
#include "prepare/scene_info_element.hpp"

namespace tollary::plugin::prepare {

class scene_info_collection {
public:
    scene_info_collection(std::vector<scene_info_element_ptr> templates, bool uses_default_master_template,
                          trevo::const_node_data_ptr default_master_template);

    // Warns on standard error unless there is exactly one template.
    scene_info_element_ptr first_template() const;
    bool loads_as_object() const noexcept { return loads_as_object_; }
    bool uses_default_master_template() const noexcept { return uses_default_; }
    trevo::const_node_data_ptr const& default_master_template() const noexcept { return default_master_; }
    std::vector<scene_info_element_ptr> const& templates() const noexcept { return templates_; }
    // The templates carrying a data field of that name, in template order;
    // throws field_not_found.
    std::vector<scene_info_element_ptr> const& templates_with_field(std::string const& name);

private:
    std::vector<scene_info_element_ptr> templates_;
    bool loads_as_object_;
    bool uses_default_;
    trevo::const_node_data_ptr default_master_;
    std::map<std::string, std::vector<scene_info_element_ptr>> field_index_;
    bool index_built_ = false;
};

using scene_info_collection_ptr = std::shared_ptr<scene_info_collection>;

class template_finder {
public:
    template_finder();

    // Runs before find_templates for the same element: creates the master
    // template's selectors, or caches the leaf search's result.
    void prepare(schedule::item const& item, trevo::node const& element, trevo::node const& show);
    // Never null.
    scene_info_collection_ptr find_templates(schedule::item const& item, trevo::const_node_data_ptr const& element,
                                             trevo::const_node_data_ptr const& show);
    scene_info_collection_ptr find_templates(schedule::item const& item, trevo::node const& element,
                                             trevo::node const& show);

    // prepare, an incomplete template ignored: the pair is then unknown.
    void remember_element(schedule::item const& item, trevo::node const& element, trevo::node const& show);

    // The older name of prepare, for the element-library callers.
    void add_element(schedule::item const& item, trevo::node const& element, trevo::node const& show) {
        prepare(item, element, show);
    }

    std::shared_ptr<four_layers_scene_resolver> const& resolver() const noexcept { return resolver_; }

private:
    using key = std::pair<trevo::const_node_data_ptr, trevo::const_node_data_ptr>;
    struct key_less {
        bool operator()(key const& a, key const& b) const {
            snapshot_address_less less;
            if (less(a.first, b.first)) return true;
            if (less(b.first, a.first)) return false;
            return less(a.second, b.second);
        }
    };

    std::shared_ptr<four_layers_scene_resolver> resolver_;
    std::map<key, scene_info_collection_ptr, key_less> cache_;
};

// The older names of the same services.
using template_set = scene_info_collection;
using template_field = field_record;

// The steps of the leaf search.
scene_info_collection_ptr find_leaf_templates(schedule::item const& item, trevo::node const& element,
                                              trevo::node const& show);
scene_info_collection_ptr find_master_templates(schedule::item const& item, trevo::const_node_data_ptr const& element,
                                                four_layers_scene_resolver const& resolver);
void collect_template_references(schedule::item const& item, trevo::node const& element, trevo::node const& show,
                                 kerrow::logger_ptr const& logger, std::vector<scene_info_element_ptr>& list);
// The list node (null for an external list not in memory) and whether
// the element has a "templates" child at all.
std::pair<trevo::node, bool> find_templates_list(trevo::node const& element, kerrow::logger_ptr const& logger);
void add_templates_from_list(trevo::node const& list_node, trevo::node const& show, kerrow::logger_ptr const& logger,
                             schedule::item const& item, std::vector<scene_info_element_ptr>& list);
void add_legacy_template(schedule::item const& item, trevo::node const& element, trevo::node const& show,
                         kerrow::logger_ptr const& logger, std::vector<scene_info_element_ptr>& list);
void add_template_reference(trevo::node const& base, std::string const& reference, trevo::node const& show,
                            kerrow::logger_ptr const& logger, schedule::item const& item,
                            std::vector<scene_info_element_ptr>& list, bool keep_reference);
std::vector<trevo::node> find_listed_leaf_templates(trevo::node const& show, std::string const& layer_list,
                                                    kerrow::logger_ptr const& logger);
void add_leaf_template(trevo::node const& template_node, std::string const& reference, kerrow::logger_ptr const& logger,
                       schedule::item const& item, std::vector<scene_info_element_ptr>& list, bool keep_reference);

} // namespace tollary::plugin::prepare
