/*
 * Parses XML into nodes of a given document and can place the result in an existing tree. All
 * reading goes through read_or_null, which turns a parse or allocation error into a log line and a
 * null node, so callers test the returned node; other exceptions pass through. The insertion
 * parses its whole input before it changes the tree, so a failed parse leaves the target as it
 * was.
 */
#include "trevo/xml/treeutil_xml.hpp"

#include <iostream>
#include <sstream>

#include "kerrow/core/errors.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::trevo::treeutil {

namespace {

void log_parse_failure(std::exception const& e) {
    kerrow::logger_ptr logger = kerrow::get_logger_context();
    if (logger && logger->should_log(20)) logger->stream(20) << "XML parsing failed: " << e.what() << "\n";
}

// read_xml; bad XML gives the null node after the log line.
node read_or_null(document const& doc, std::istream& in) {
    try {
        return read_xml(doc, in);
    } catch (kerrow::xml::parse_error const& e) {
        log_parse_failure(e);
    } catch (kerrow::bad_alloc const& e) {
        log_parse_failure(e);
    }
    return node();
}

} // namespace

node xml_to_element(document doc, std::string const& xml) {
    std::istringstream in(xml);
    return read_or_null(doc, in);
}

node insert_xml(node n, std::istream& xml, std::string const& place) {
    if (!n) throw wrong_node_type();
    // A text node has no document: trevo_error before anything is read.
    node created = read_or_null(n->get_document(), xml);
    if (!created) return created;
    if (!place.empty()) {
        node reference(n->child(place));
        // A child found under the name "prepend" wins over the keyword. With any other unmatched
        // place the reference stays null, which puts the new node last.
        if (!reference && place == "prepend") reference = node(n->first_child());
        n->insert_before(created, reference);
        return created;
    }
    if (created->get_entry_name() == n->get_entry_name()) {
        node parent(n->parent());
        if (!parent) throw trevo_error("insert_xml: the node to be replaced has no parent");
        // Read before the removal, while n still has its position among its siblings; null means
        // the replacement goes last.
        node next(n->next_sibling());
        parent->remove_child(n);
        parent->insert_before(created, next);
        return created;
    }
    while (node_impl* c = n->first_child()) n->remove_child(node(c));
    n->insert_before(created, node::null);
    return created;
}

node insert_xml(node n, std::string const& xml, std::string const& place) {
    std::istringstream in(xml);
    node created = insert_xml(std::move(n), in, place);
    if (!created) std::cerr << "The offending XML was:\n--------\n" << xml << "\n--------\n";
    return created;
}

} // namespace tollary::trevo::treeutil
