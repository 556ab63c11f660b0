/*
 * Filters the nodes a tree walk may stop at: an element passes if it has backstep="rerun" and
 * "carousel" in the given attribute, and neither the optional predicate nor the base iterator
 * turns it down.
 */
#include "carousel/backstep_iterator.hpp"

#include <utility>

namespace tollary::plugin {

backstep_iterator::backstep_iterator(trevo::node const& start, trevo::node const& root, std::string attribute,
                                     node_predicate predicate)
    : trevo_iterator(start, root), attribute_(std::move(attribute)), predicate_(std::move(predicate)) {}

bool backstep_iterator::is_leaf(trevo::node const& n) const { return !should_ignore(n); }

bool backstep_iterator::should_ignore(trevo::node const& n) const {
    if (!n || n->type() != trevo::node_types::element_node) return true;
    if (n->get_attribute("backstep") != "rerun" || n->get_attribute(attribute_) != "carousel") return true;
    if (predicate_ && !predicate_(n)) return true;
    return trevo_iterator::should_ignore(n);
}

} // namespace tollary::plugin
