#pragma once

#include <deque>
#include <vector>

#include "kerrow/xml/tree_consumer.hpp"
#include "trevo/attribute_map.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo {

// Builds live nodes from XML events below a parent node.
//
// Each element is created detached at its start event, takes its
// attributes and content while it is on top of the stack, and is attached
// to its parent at its end event: a subtree reaches the tree as one
// insertion per top-level element, so no listener sees a half-built
// element. Text between top-level elements is appended to the parent
// itself. The "name" attribute sets the entry name.
//
// Runs under the document lock, like every change of a live tree.
class tree_consumer : public kerrow::xml::non_inspecting_tree_consumer, public virtual kerrow::xml::tree_consumer {
public:
    tree_consumer(document const& doc, node const& parent);

    // A new stream starts at the parent again: elements left open by an
    // unfinished earlier stream are dropped from the stack.
    void start_document() override;
    void end_document() override;
    void start_element(std::string const& name) override;
    void end_element(std::string const& name) override;
    void add_attribute(std::string const& name, std::string const& value) override;
    void start_body() override;
    void characters(std::string const& text) override;

protected:
    // The attributes of the element on top go in at once, before its first
    // child or at its end: one by one, each would move those sorted after it.
    void store_pending_attributes();

    document doc;
    // Used as a stack; the bottom is the parent, the top receives
    // attributes, text and finished children.
    std::deque<node> open_nodes;
    std::vector<attribute_map::value_type> pending_attributes;
};

} // namespace tollary::trevo
