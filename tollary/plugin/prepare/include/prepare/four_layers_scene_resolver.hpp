#pragma once

// Master templates: four layers, each a selector of leaf templates chosen
// by the element's alternatives; default master templates are used whole.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "prepare/alternative_chooser.hpp"
#include "prepare/scene_info_element.hpp"

namespace tollary::plugin::prepare {

class master_template;
class scene_selector;

struct snapshot_address_less {
    bool operator()(trevo::const_node_data_ptr const& a, trevo::const_node_data_ptr const& b) const {
        return std::less<trevo::node_data const*>()(a.get(), b.get());
    }
};

// The master templates with default data and commands live here.
inline constexpr char const* DEFAULT_MASTER_TEMPLATES = "/system/default-templates/mastertemplates";

class four_layers_scene_resolver {
public:
    four_layers_scene_resolver();

    // False when the element has no master template node. Throws
    // incomplete_template_error for a missing "layers" or a bad selector ref.
    bool prepare(trevo::node const& element, schedule::item const& item);
    trevo::const_node_data_ptr default_master_template(trevo::const_node_data_ptr const& element) const;
    std::vector<scene_info_element_ptr> templates_from_master_template(schedule::item const& item,
                                                                       trevo::const_node_data_ptr const& element) const;
    scene_info_element_ptr choose_layer_template(scene_selector const& selector, master_template const& master,
                                                 alternative_map const& item_alternatives,
                                                 alternative_map const& default_alternatives) const;

    std::shared_ptr<master_template> get_master_template(trevo::node const& master_node);
    std::shared_ptr<scene_selector> get_scene_selector(trevo::node const& selector_node, schedule::item const& item,
                                                       kerrow::logger_ptr const& logger);
    std::shared_ptr<scene_selector> find_scene_selector(trevo::const_node_data_ptr const& selector) const;

private:
    std::map<std::string, std::shared_ptr<master_template>> master_templates_;
    std::map<trevo::const_node_data_ptr, std::shared_ptr<scene_selector>, snapshot_address_less> selectors_;
    kerrow::logger_ptr logger_;
};

// The node that the element's "master_template" names, or null.
trevo::node master_template_node(trevo::node const& element);
// The flattened text of the snapshot's "master_template", unchanged.
std::string master_template_key(trevo::const_node_data_ptr const& element);
std::vector<trevo::node> master_template_layers(trevo::node const& master_node);
trevo::node resolve_selector_node(trevo::node const& layer);
alternative_map item_alternatives(schedule::item const& item);
// The variables named "alternative_<name>", by name.
alternative_map alternatives_from_variables(std::map<std::string, std::string> const& variables);
alternative_map default_alternatives(trevo::const_node_data_ptr const& element, kerrow::logger_ptr const& logger);
alternative_map plain_attribute_map(trevo::node const& n);

} // namespace tollary::plugin::prepare
