/*
 * Gives nodes their ids and, where possible, goes straight from an id back to its node. An id is
 * the value of an attribute, a path below a base node, or the first eight characters of another
 * resolver's id. playlist_manager tries node_with_id first, may then use id_attribute for an
 * index, and otherwise walks the tree comparing what get_id returns.
 */
#include "element_library/element_id_resolver.hpp"

#include "element_library/errors.hpp"
#include "trevo/errors.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::plugin {

element_id_resolver::~element_id_resolver() = default;

// No value means "cannot tell" and lets the caller search another way. A null node inside the
// optional means that no node has the id, and ends the search.
std::optional<trevo::node> element_id_resolver::node_with_id(trevo::node const&, std::string const&) const {
    return std::nullopt;
}

std::string const* element_id_resolver::id_attribute() const { return nullptr; }

attribute_id_resolver::attribute_id_resolver(std::string attribute) : attribute_(std::move(attribute)) {}

std::string attribute_id_resolver::get_id(trevo::node const& n) const {
    std::string id = n->get_attribute(attribute_);
    if (id.empty() && n->type() == trevo::node_types::element_node && n->name() == "ref") {
        if (trevo::node const target = trevo::treeutil::follow_simple_reference(n)) id = target->get_attribute(attribute_);
    }
    return id;
}

std::string const* attribute_id_resolver::id_attribute() const { return &attribute_; }

subpath_id_resolver::subpath_id_resolver(trevo::node base) : base_(std::move(base)) {}

std::string subpath_id_resolver::get_id(trevo::node const& n) const {
    if (base_) {
        try {
            return trevo::treeutil::subpath(n, base_);
        } catch (trevo::trevo_error const&) {
        }
    }
    throw element_collection_error("Trevo Structure Error: Trying to resolve id of element \"" + n->get_attribute("name") +
                                   "\" which is not under the base element \"" + trevo::treeutil::path(base_) +
                                   "\".\n");
}

std::optional<trevo::node> subpath_id_resolver::node_with_id(trevo::node const& location, std::string const& id) const {
    // Below a location outside the base get_id throws for some nodes: only
    // comparing them all gives that answer.
    trevo::node_impl const* x = location.get();
    while (x && x != base_.get()) x = x->parent();
    if (!base_ || !x) return std::nullopt;
    // Each step an entry name, looked up as it is (no path syntax, nothing
    // loaded): what subpath joined.
    trevo::node n = base_;
    // For "a/b" the first pass takes the step "a" and sets from to 2; the second takes "b", finds
    // no further slash and leaves the loop. A step that names no child makes n null, which ends it
    // too.
    for (std::size_t from = 0; n;) {
        std::size_t const slash = id.find('/', from);
        std::string const step = id.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (n->type() == trevo::node_types::text_node) return trevo::node();
        n = trevo::node(n->child(step));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return n;
}

eight_chars_id_resolver::eight_chars_id_resolver(std::shared_ptr<element_id_resolver const> inner)
    : inner_(std::move(inner)) {}

// Shorter ids come back whole; longer ones that share their first eight characters become the same
// id.
std::string eight_chars_id_resolver::get_id(trevo::node const& n) const { return inner_->get_id(n).substr(0, 8); }

std::shared_ptr<attribute_id_resolver> make_name_attribute_id_resolver() {
    return std::make_shared<attribute_id_resolver>("name");
}

} // namespace tollary::plugin
