#pragma once

#include <iosfwd>

#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

namespace tollary::trevo {

// Reading and writing of whole subtrees as XML, through the base library's
// event parser and writers. None of these writes an XML declaration. All
// touch live nodes: the caller holds the document lock.

// Parses the whole stream (document_builder) into a new detached element
// of `doc`; null when the stream held no element. XML that is not
// well-formed, not UTF-8 or cut short is kerrow::xml::parse_error, and
// nothing of it remains in the document.
node read_xml(document const& doc, std::istream& in);

// read_xml, then the element becomes the document's root element (a root
// already there is replaced). Input without an element is refused with
// trevo_error and leaves the document unchanged.
void load_document(document const& doc, std::istream& in);

// The node's subtree as indented (write_xml) or compact XML. Values the
// XML cannot carry are written base-64 and marked. Neither flushes nor
// checks the stream: its state tells whether writing worked. A null node
// writes nothing.
//
// The bytes come from one walk of the tree that formats them into blocks
// of its own, for streams that would take held output (good, no tie, no
// unitbuf, no exceptions); other streams get them from the chain of event
// stages (tree_producer, b64_encoding_tree_filter, the kerrow writer), each
// piece its own write. Both give the same bytes.
enum class write_path {
    direct, // as said above
    events, // the chain of stages for every stream
};
void write_xml(node const& n, std::ostream& out, write_path path = write_path::direct);
void write_compact_xml(node const& n, std::ostream& out, write_path path = write_path::direct);

// write_xml of the node whose snapshot (node_impl::create_snapshot) this
// is, an element's or a text's: the same bytes, from the snapshot alone,
// so any thread may write it without the lock while the tree goes on
// changing. An empty pointer writes nothing.
void write_xml(const_node_data_ptr const& snapshot, std::ostream& out);

} // namespace tollary::trevo
