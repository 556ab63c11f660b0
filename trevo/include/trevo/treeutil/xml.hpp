#pragma once

#include <exception>
#include <iosfwd>
#include <memory>
#include <string>

#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/errors.hpp"

namespace tollary::trevo {
class document_builder;
}

namespace tollary::trevo::treeutil {

// XML text into the tree. Bad XML (kerrow::xml::parse_error) and
// kerrow::bad_alloc while reading give the null node and the level-20 log
// line "XML parsing failed: <reason>"; the tree is unchanged. Other
// exceptions pass. Under the document lock.
//
// The library installs xml_to_element as the tree-file parser and
// write_xml as the writer of element_to_xml (loaders.hpp) when it is
// loaded.

// A new detached element of `doc`.
node xml_to_element(document doc, std::string const& xml);

// xml_to_element for texts read one after another into one document
// (database rows, messages): for each text the same element or null and
// the same log line, with one builder kept from one text to the next
// (whatever a failed text built is dropped when the next one starts).
// For one thread at a time.
class xml_element_reader {
public:
    explicit xml_element_reader(document doc);
    ~xml_element_reader();
    xml_element_reader(xml_element_reader const&) = delete;
    xml_element_reader& operator=(xml_element_reader const&) = delete;

    node read(std::string const& xml);

private:
    document doc_;
    std::unique_ptr<document_builder> builder_; // made by the first read
};

// Reads an element into n's document and places it: with a place, before
// n's child of that entry name (at the front for "prepend" when there is
// no such child, else at the end); with the empty place, in n's own place
// when its "name" equals n's, else as n's only child (n's children are
// removed). Returns the new node. The string form also writes the
// offending text to standard error when the XML is bad. A null n, and a
// replacement of an n without parent, are false_precondition; a text node
// has no document (trevo_error).
node insert_xml(node n, std::istream& xml, std::string const& place);
node insert_xml(node n, std::string const& xml, std::string const& place);

// What insert_xml does with the element it read: `created`, a detached
// element of n's document, placed as said above. What that takes out of
// the tree is handed back for the caller to let go of (release_in_pieces):
// n itself when `created` takes its place, else n's former children
// below a detached holder of their own; null when nothing left.
node place_element(node const& n, node const& created, std::string const& place);

// A parse of `xml` that failed elsewhere (read_xml on a thread of its
// own), told as insert_xml's string form tells bad XML: the level-20 line
// on the calling thread's logger, the text on standard error. Anything
// but bad XML (parse_error, kerrow::bad_alloc) is thrown again.
void report_bad_xml(std::exception_ptr const& failure, std::string const& xml);

} // namespace tollary::trevo::treeutil
