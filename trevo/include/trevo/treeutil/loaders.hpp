#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "trevo/node.hpp"

namespace kerrow {
class logger_base;
}

namespace tollary::trevo::treeutil {

// The XML reading and writing the path walk and element_to_xml need. The
// XML layer installs them once, at start (for example from a static
// object of its own library); until then tree files and backing files are
// simply not loaded and element_to_xml throws. Each setter returns the
// previous function; an empty function switches the service off again.
// Installing is thread-safe; the walk takes a copy of the function for each
// load, so a replacement never cuts a running load short.

// Parses the text of a tree file into a new detached element of the
// document: the null node for text that holds no valid XML (after logging
// why). The form of xml_to_element.
using tree_file_parser = std::function<node(document doc, std::string const& xml)>;

// Reads a backing file (with whatever fallbacks it keeps) into a new
// detached element of the document; kerrow::fileutil::IO_Error when it
// cannot be read. The form of read_and_backup.
using backing_file_reader =
    std::function<node(std::string const& file, document doc, std::shared_ptr<kerrow::logger_base> logger)>;

// Writes a node's subtree as indented XML. The form of write_xml.
using xml_writer = std::function<void(node const& n, std::ostream& out)>;

tree_file_parser set_tree_file_parser(tree_file_parser parser);
backing_file_reader set_backing_file_reader(backing_file_reader reader);
xml_writer set_xml_writer(xml_writer writer);

} // namespace tollary::trevo::treeutil
