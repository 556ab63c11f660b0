#pragma once

// What a collection's walk takes as an element (element filters), where it
// descends (traversal deciders), and the node predicates that tell
// collection nodes, groups and element kinds apart. All of them read the
// tree only and run under the document lock.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trevo/node.hpp"

namespace tollary::plugin {

class element_filter {
public:
    virtual ~element_filter();
    virtual bool accepts(trevo::node const& n) const = 0;
};

class depth_traversal_decider {
public:
    virtual ~depth_traversal_decider();
    virtual bool should_traverse(trevo::node const& n) const = 0;
    // Where the answer for an element is its tag's alone (and a text is
    // never entered): that answer, which then holds while the tree below a
    // location is unchanged. nullopt where it reads more (here).
    virtual std::optional<bool> enters_tag(std::string const& tag) const;
};

class allow_all_filter : public element_filter {
public:
    bool accepts(trevo::node const& n) const override;
};

// The simple-layout graphics collections: no group, and no entry named
// ".show" or "cursors" (exactly).
class sarkel_simple_filter : public element_filter {
public:
    bool accepts(trevo::node const& n) const override;
};

// Tag "group".
class allow_only_group_filter : public element_filter {
public:
    bool accepts(trevo::node const& n) const override;
};

// Any tag but "group".
class playlist_group_filter : public element_filter {
public:
    bool accepts(trevo::node const& n) const override;
};

// A group with an empty `instance`.
class only_simple_group_filter : public element_filter {
public:
    bool accepts(trevo::node const& n) const override;
};

// Anything but a group; of groups, the composite and videowall ones.
class allow_composite_filter : public element_filter {
public:
    bool accepts(trevo::node const& n) const override;
};

// Every member accepts (none: everything passes); asked in order.
class multi_filter : public element_filter {
public:
    void add(std::shared_ptr<element_filter const> f);
    bool accepts(trevo::node const& n) const override;

private:
    std::vector<std::shared_ptr<element_filter const>> filters_;
};

// The rule tree below a "use_element_if" node: "has_attribute",
// "is_element_type", "path_value_is", "or", "and", "not"; other tags hold.
class logic_element_filter : public element_filter {
public:
    // invalid_element_filter "Invalid logic element filter rules." for a
    // null node or another tag.
    explicit logic_element_filter(trevo::node rules);
    bool accepts(trevo::node const& n) const override;

private:
    trevo::node rules_;
};

// Tag "group".
class simple_traversal_decider : public depth_traversal_decider {
public:
    bool should_traverse(trevo::node const& n) const override;
    std::optional<bool> enters_tag(std::string const& tag) const override;
};

// Groups that are neither composite nor videowall.
class composite_aware_traversal_decider : public depth_traversal_decider {
public:
    bool should_traverse(trevo::node const& n) const override;
};

class prevent_traverse : public depth_traversal_decider {
public:
    bool should_traverse(trevo::node const& n) const override;
    std::optional<bool> enters_tag(std::string const& tag) const override;
};

// Handler names: the child of that name of the document's "scheduler"
// whose `type` is "composite" (or "relative"); the empty name is none.
bool is_composite_handler_name(trevo::node const& n, std::string const& name);
bool is_relative_handler_name(trevo::node const& n, std::string const& name);

bool is_plain_group(trevo::node const& n);
bool has_mastertemplates(trevo::node const& n);
bool has_elements_child(trevo::node const& n);
bool is_playlist_node(trevo::node const& n);
bool is_weather_collection_node(trevo::node const& n);
bool is_element_collection_node(trevo::node const& n);
bool is_hierarchy_node(trevo::node const& n);
bool is_composite_element_node(trevo::node const& n);
bool is_videowall_element_node(trevo::node const& n);
// What the element factories make of a member node: a videowall
// presentation before a composite, else neither. The handlers named by the
// tag and "instance" are looked up once each (every entry of a feed asks).
enum class member_kind { plain, videowall, composite };
member_kind member_kind_of(trevo::node const& n);
bool is_quenby_element_node(trevo::node const& n);
bool is_sarkel_4layer_element_node(trevo::node const& n);
bool is_weather_playlist(trevo::node const& n);

// For a node with "mastertemplates" or a playlist node its child
// "elements" (made when missing); any other node itself.
trevo::node get_elements_node(trevo::node const& n);

} // namespace tollary::plugin
