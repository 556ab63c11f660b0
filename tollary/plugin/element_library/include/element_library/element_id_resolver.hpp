#pragma once

// The id of an element inside its collection, computed from its node.
// Ids need not be unique and have no inverse: a collection finds an id by
// comparing the ids of its nodes in document order.

#include <memory>
#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin {

class element_id_resolver {
public:
    virtual ~element_id_resolver();
    virtual std::string get_id(trevo::node const& n) const = 0;
};

// The node's attribute; for a "ref" with an empty one, that of the node
// the reference leads to.
class attribute_id_resolver : public element_id_resolver {
public:
    explicit attribute_id_resolver(std::string attribute);
    std::string get_id(trevo::node const& n) const override;

private:
    std::string attribute_;
};

// The names from just below the base down to the node, joined by "/".
// A node outside the base: element_collection_error.
class subpath_id_resolver : public element_id_resolver {
public:
    explicit subpath_id_resolver(trevo::node base);
    std::string get_id(trevo::node const& n) const override;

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
