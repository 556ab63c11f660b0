#pragma once

// The id of an element inside its collection, computed from its node.
// Ids need not be unique and most have no inverse: a collection finds an
// id by comparing the ids of its nodes in document order, unless the
// resolver can name the one node that has it.

#include <memory>
#include <optional>
#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin {

class element_id_resolver {
public:
    virtual ~element_id_resolver();
    virtual std::string get_id(trevo::node const& n) const = 0;
    // Where ids name their nodes: the one node that can have the id among
    // the nodes below `location`, or null when none can (each of those
    // nodes' get_id is then an answer, never a throw). nullopt where only
    // comparing the ids tells (here always).
    virtual std::optional<trevo::node> node_with_id(trevo::node const& location, std::string const& id) const;
    // Where an element's id is one attribute of its own (of a "ref" with an
    // empty one, that of the node it leads to): the attribute's name, so
    // that a collection can keep its nodes by it (an index kept current by
    // the tree's changes). Here null.
    virtual std::string const* id_attribute() const;
};

// The node's attribute; for a "ref" with an empty one, that of the node
// the reference leads to.
class attribute_id_resolver : public element_id_resolver {
public:
    explicit attribute_id_resolver(std::string attribute);
    std::string get_id(trevo::node const& n) const override;
    std::string const* id_attribute() const override;

private:
    std::string attribute_;
};

// The names from just below the base down to the node, joined by "/".
// A node outside the base: element_collection_error. Entry names are
// unique among siblings and hold no "/", so an id names at most one node:
// node_with_id follows its names down from the base through the parents'
// indexes (for a location at or below the base).
class subpath_id_resolver : public element_id_resolver {
public:
    explicit subpath_id_resolver(trevo::node base);
    std::string get_id(trevo::node const& n) const override;
    std::optional<trevo::node> node_with_id(trevo::node const& location, std::string const& id) const override;

private:
    trevo::node base_;
};

// The first eight bytes of the inner resolver's id.
class eight_chars_id_resolver : public element_id_resolver {
public:
    explicit eight_chars_id_resolver(std::shared_ptr<element_id_resolver const> inner);
    std::string get_id(trevo::node const& n) const override;

private:
    std::shared_ptr<element_id_resolver const> inner_;
};

// A new attribute_id_resolver on "name" on every call.
std::shared_ptr<attribute_id_resolver> make_name_attribute_id_resolver();

} // namespace tollary::plugin
