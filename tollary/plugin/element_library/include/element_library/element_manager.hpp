#pragma once

// What a collection does to its element nodes: listing, finding, stepping
// through the nodes that share an id (marking each one stepped over with
// the attribute `_echide`, kept in the tree), adding, removing, replacing.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_library/element_collection.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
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
    // Readies find_element_node below the location a part at a time (the
    // manager must outlive it); here ready at once.
    virtual std::unique_ptr<find_preparation> prepare_finds(trevo::node const& location);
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
    // Ids that name their node (subpaths): that node. Entry names where
    // the decider enters nothing: the child of that name. Ids that are an
    // attribute (entry names where the decider enters by tag): the nodes
    // that have it, from an index of the location kept current by the
    // tree's changes (trevo::subtree_index, a component of the location),
    // the first selectable one that the walk reaches; else the ids
    // compared.
    trevo::node find_element_node(trevo::node const& location, std::string const& id) override;
    // The location's index by the id attribute built a part at a time.
    std::unique_ptr<find_preparation> prepare_finds(trevo::node const& location) override;
    trevo::node next_element_node(trevo::node const& location, std::string const& id) override;
    std::string get_element_id(trevo::node const& n) override;
    void add_element_node(trevo::node const& location, trevo::node const& element) override;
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
    // `n` where search_below from the location would take it, else null.
    trevo::node reached(trevo::node const& location, trevo::node const& n) const;
    // The nodes the location's index lists with the id, in document order;
    // none where the index cannot be had (the walk then).
    std::optional<std::vector<trevo::node>> indexed_candidates(trevo::node const& location, std::string const& attribute,
                                                               std::string const& id);
    // Where find_element_node looks for the id, in document order: the
    // node a resolver names, the nodes the location's index lists, or the
    // child of that entry name; none where only the walk finds it. Each
    // still to be reached (`reached`).
    std::optional<std::vector<trevo::node>> candidates(trevo::node const& location, std::string const& id);
    // The nodes below the location that may have the id, every one.
    std::vector<trevo::node> nodes_with_id(trevo::node const& location, std::string const& id);
    // The attribute of the ids that find_element_node finds through an
    // index for ids other than empty, or null.
    std::string const* indexed_attribute() const;
    trevo::node search_forward(trevo::node const& from, std::string const& id);

    std::shared_ptr<element_id_resolver const> resolver_;
    std::shared_ptr<element_filter const> filter_;
    std::shared_ptr<depth_traversal_decider const> decider_;
    // Its enters_tag for groups.
    std::optional<bool> enters_groups_;
};

} // namespace tollary::plugin
