#pragma once

// What a collection does to its element nodes: listing, finding, stepping
// through the nodes that share an id (marking each one stepped over with
// the attribute `_echide`, kept in the tree), adding, removing, replacing.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "element_library/element_collection.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/traversed_parents.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The selectable element nodes below a location, pre-order, found a part
// at a time, each part under the document lock, other work between them.
// The levels are as they were when the walk began (snapshots), each node
// found once, in its place then, as the live node it is when the walk
// reaches it, whatever was moved, renamed or changed meanwhile; one that
// left the location before is not found, nor what came since
// (treeutil::child_snapshot). The nodes found may leave it later.
class element_node_walk {
public:
    virtual ~element_node_walk();
    // Appends nodes found until the deadline has passed (at least one node
    // looked at); true once the walk is over.
    virtual bool step(std::vector<trevo::node>& out, std::chrono::steady_clock::time_point deadline) = 0;
};

class element_manager {
public:
    virtual ~element_manager();
    // Appends the selectable element nodes below the location, pre-order.
    virtual void collect_element_nodes(trevo::node const& location, std::vector<trevo::node>& out) = 0;
    // The same nodes in parts; the location's children are taken here.
    virtual std::unique_ptr<element_node_walk> walk_element_nodes(trevo::node const& location) = 0;
    virtual trevo::node find_element_node(trevo::node const& location, std::string const& id) = 0;
    // Marks the first selectable node with the id and gives the next one,
    // or null; element_collection_not_found when there is none.
    virtual trevo::node next_element_node(trevo::node const& location, std::string const& id) = 0;
    virtual std::string get_element_id(trevo::node const& n) = 0;
    virtual void add_element_node(trevo::node const& location, trevo::node const& element) = 0;
    virtual void remove_element_nodes(trevo::node const& location, std::string const& id) = 0;
    virtual void replace_element_node(trevo::node const& location, trevo::node const& target,
                                      trevo::node const& source) = 0;
    // The same in parts where the manager can; here at once.
    virtual std::unique_ptr<element_change_in_parts>
    replace_element_node_in_parts(trevo::node const& location, trevo::node const& target, trevo::node const& source);
    virtual void reset_iteration(trevo::node const& location) = 0;
};

// Accepts everything but a "ref" whose reference leads to a "group".
class ignore_ref_to_group_filter : public element_filter {
public:
    bool accepts(trevo::node const& n) const override;
};

class playlist_manager : public element_manager {
public:
    playlist_manager();
    ~playlist_manager() override;

    // Null: the id is the node's entry name.
    void set_id_resolver(std::shared_ptr<element_id_resolver const> resolver);
    // The reference-to-group rule, then the given filter when not null.
    void set_element_filter(std::shared_ptr<element_filter const> filter);
    void set_traversal_decider(std::shared_ptr<depth_traversal_decider const> decider);

    void collect_element_nodes(trevo::node const& location, std::vector<trevo::node>& out) override;
    std::unique_ptr<element_node_walk> walk_element_nodes(trevo::node const& location) override;
    // Ids that are entry names, with a decider by content: through each
    // entered parent's name index (traversed_parents, kept between lookups
    // while the location's content is unchanged); else the ids compared.
    trevo::node find_element_node(trevo::node const& location, std::string const& id) override;
    trevo::node next_element_node(trevo::node const& location, std::string const& id) override;
    std::string get_element_id(trevo::node const& n) override;
    void add_element_node(trevo::node const& location, trevo::node const& element) override;
    // Every listed node with the id, found as find_element_node finds one.
    void remove_element_nodes(trevo::node const& location, std::string const& id) override;
    void replace_element_node(trevo::node const& location, trevo::node const& target,
                              trevo::node const& source) override;
    // Equal tags: the merge in parts (trevo::smart_replacement), then the
    // source's attributes; else at once.
    std::unique_ptr<element_change_in_parts> replace_element_node_in_parts(trevo::node const& location,
                                                                           trevo::node const& target,
                                                                           trevo::node const& source) override;
    void reset_iteration(trevo::node const& location) override;

private:
    class walk;

    bool is_selectable(trevo::node const& n) const;
    trevo::node search_below(trevo::node const& parent, std::string const& id);
    // Whether ids are found through each entered parent's name index.
    bool ids_by_entry_name() const;
    // Those parents, taken again when the location's content changed.
    traversed_parents const& entered_parents(trevo::node const& location);
    // Whether a node the name index gives is listed.
    std::function<bool(trevo::node const&)> listed() const;
    // `n` (a node an index gives) when the walk lists it below the
    // location, else null.
    trevo::node listed_below(trevo::node const& location, trevo::node const& n) const;
    trevo::node search_forward(trevo::node const& from, std::string const& id);

    std::shared_ptr<element_id_resolver const> resolver_;
    std::shared_ptr<element_filter const> filter_;
    std::shared_ptr<depth_traversal_decider const> decider_;
    bool decider_by_tag_;
    traversed_parents parents_;
};

} // namespace tollary::plugin
