// The plug-in "attr": in flattened text an `attr` element stands for the
// attribute its text names: of the entry at the item variable `attr_path`
// (relative to the element; the element's `default` when that entry is
// missing), or, without that variable, the nearest non-empty one on the
// element and its ancestors.

#include <string>

#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace tollary;

class attr_filter : public schedule::filter_impl {
public:
    attr_filter(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        trevo::node const element = i.element();
        std::string const name = i.flatten_children();
        std::string const path = i.variable("attr_path");
        if (!path.empty()) {
            if (trevo::node target = trevo::treeutil::get_entry(element, path)) return target->get_attribute(name);
            return element->get_attribute("default");
        }
        for (trevo::node_impl* n = element.get(); n && n->type() == trevo::node_types::element_node; n = n->parent()) {
            std::string value = n->get_attribute(name);
            if (!value.empty()) return value;
        }
        return std::string();
    }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .filter("attr", plugin::make_filter_handler<attr_filter>("attr_filter"))
        .handler("attr", "attr")
        .initialize_filter("attr", "attr");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
