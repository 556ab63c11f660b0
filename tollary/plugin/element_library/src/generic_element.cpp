/*
 * Reads and writes an element's attributes, path and update stamp directly on its tree node,
 * keeping no copy of them. Writing an attribute does not stamp the node here; touch does that,
 * climbing through the ancestors.
 */
#include "element_library/generic_element.hpp"

#include "element_library/element_filter.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

generic_element::generic_element(trevo::node node, std::shared_ptr<kerrow::logger_base> logger)
    : node_(std::move(node)), logger_(std::move(logger)) {}

generic_element::~generic_element() = default;

std::string generic_element::get_description() const { return get_attribute("description"); }

std::string generic_element::get_author() const { return "Unknown Author"; }

std::string generic_element::get_attribute(std::string const& name) const { return node_->get_attribute(name); }

std::string generic_element::get_path() const { return trevo::treeutil::path(node_); }

std::string generic_element::get_updated() const { return trevo::treeutil::acquire_updated(node_); }

void generic_element::set_attribute(std::string const& name, std::string const& value) {
    node_->set_attribute(name, value);
}

void generic_element::touch() { touch_ancestors(node_); }

void generic_element::remove() {
    // The parent is fetched before the removal, since afterwards the node no longer leads to it,
    // and the stamping has to start there. A node without a parent is left as it is.
    trevo::node const parent = node_->parent();
    if (!parent) return;
    parent->remove_child(node_);
    touch_ancestors(parent);
}

generic_element_visitor::~generic_element_visitor() = default;

void touch_ancestors(trevo::node const& start) {
    // Only elements carry attributes; the document node ends the climb.
    for (trevo::node n = start; n && n->type() == trevo::node_types::element_node; n = n->parent()) {
        // Containers named "elements" are passed over without a stamp, but the climb goes on
        // through them.
        if (n->name() != "elements") trevo::treeutil::update_updated_attribute(n, "");
        // The collection or "quenbydb" node is the last one considered; nothing above it is
        // stamped.
        if (is_element_collection_node(n) || n->name() == "quenbydb") return;
    }
}

} // namespace tollary::plugin
