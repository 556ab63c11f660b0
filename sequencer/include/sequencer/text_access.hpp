#pragma once

#include <iosfwd>
#include <string>

#include "kerrow/xml/tree_consumer.hpp"
#include "kerrow/xml/tree_producer.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

// How handlers read their parameters: a parameter `x` of an element is the
// text of its child entry `x` (flattened for the item, so filters apply),
// else the element's attribute `x`, else the item's variable `x`. All of
// these work on the tree and need the document lock.

namespace tollary::schedule {

// The parameter at `path` below `n` (the item's element when `n` is null).
// With the null item an entry gives its plain text, without filters.
std::string get_string(item const& i, trevo::node const& n, std::string const& path);
std::string get_string(item const& i, std::string const& path);

// As get_string, but a missing entry (with no attribute either) is created
// holding `default_text`, which is returned; item variables are not asked.
// `n` must not be null.
std::string acquire_string(item const& i, trevo::node const& n, std::string const& path,
                           std::string const& default_text);
std::string acquire_string(item const& i, std::string const& path, std::string const& default_text);

// Writes `text` as the text of the entry at `path` below `n`, creating
// missing entries on the way.
void set_string(trevo::node const& n, std::string const& path, std::string const& text);

// A new unique identifier text.
std::string create_unique_id();

// The compact XML of the subtree in which every element that a filter
// serves is replaced by that filter's text for a sub-item of `i`.
void write_flattened_xml(item const& i, trevo::node const& n, std::ostream& out);

// Sends a live subtree as XML events; an element that the engine has a
// filter for becomes the filter's text instead. Without an engine every
// element is sent as it is.
class flatten_tree_producer : public kerrow::xml::tree_producer {
public:
    flatten_tree_producer(sequencer engine, item context);
    ~flatten_tree_producer() override;

    // start_document, the node's events, end_document.
    void traverse(kerrow::xml::tree_consumer* consumer, trevo::node const& n);

protected:
    // One element: its filter's text, or start tag, attributes, children
    // and end tag.
    virtual void traverse_element(trevo::node const& n);
    void write_element(trevo::node const& n);
    void traverse_node(trevo::node const& n);

    kerrow::xml::tree_consumer* consumer = nullptr;

private:
    sequencer engine_;
    item context_;
};

} // namespace tollary::schedule
