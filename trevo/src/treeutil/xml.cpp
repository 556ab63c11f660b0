#include "trevo/treeutil/xml.hpp"

#include <iostream>
#include <sstream>

#include "kerrow/core/errors.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/loaders.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/document_builder.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::trevo::treeutil {

namespace {

void log_parse_failure(std::exception const& e) {
    kerrow::logger_ptr logger = kerrow::get_logger_context();
    if (logger && logger->should_log(20)) logger->stream(20) << "XML parsing failed: " << e.what() << "\n";
}

// read(); bad XML gives the null node after the log line.
template <class Read>
node read_or_null(Read&& read) {
    try {
        return read();
    } catch (kerrow::xml::parse_error const& e) {
        log_parse_failure(e);
    } catch (kerrow::bad_alloc const& e) {
        log_parse_failure(e);
    }
    return node();
}

void write_offending_xml(std::string const& xml) {
    std::cerr << "The offending XML was:\n--------\n" << xml << "\n--------\n";
}

// Tree files found by path lookups are read, and element_to_xml writes,
// through this library's XML pipeline from the moment it is loaded.
struct xml_services_installer {
    xml_services_installer() {
        set_tree_file_parser([](document doc, std::string const& xml) { return xml_to_element(std::move(doc), xml); });
        set_xml_writer([](node const& n, std::ostream& out) { write_xml(n, out); });
    }
} const installer;

} // namespace

xml_element_reader::xml_element_reader(document doc) : doc_(std::move(doc)) {}

xml_element_reader::~xml_element_reader() = default;

node xml_element_reader::read(std::string const& xml) {
    return read_or_null([&] {
        if (!builder_) builder_ = std::make_unique<document_builder>(doc_);
        // A text that read_xml would parse on this thread in one go goes to
        // the builder as it is: no stream, no read buffer (small database
        // and message elements, read by the thousand). Longer ones are read
        // as read_xml reads them.
        if (xml.size() <= kerrow::xml::pipeline_settings{}.threshold) {
            builder_->start_parse();
            builder_->parse_chunk(kerrow::buffer_range(xml));
            builder_->end_parse();
        } else {
            std::istringstream in(xml);
            builder_->parse(in);
        }
        return builder_->result();
    });
}

node xml_to_element(document doc, std::string const& xml) { return xml_element_reader(std::move(doc)).read(xml); }

node place_element(node const& n, node const& created, std::string const& place) {
    if (!n) throw false_precondition("insert_xml: n is not valid");
    if (!place.empty()) {
        node reference = find_child_element(n, place);
        if (!reference && place == "prepend") reference = node(n->first_child());
        n->insert_before(created, reference);
        return node();
    }
    if (created->get_entry_name() == n->get_entry_name()) {
        node parent(n->parent());
        if (!parent) throw false_precondition("insert_xml: n.parent() is not valid");
        node next(n->next_sibling());
        parent->remove_child(n);
        parent->insert_before(created, next);
        return n;
    }
    // Each child removed as remove_all_children does; out of the tree, they
    // go under a holder of their own, which no listener hears.
    node holder;
    while (node first = node(n->first_child())) {
        n->remove_child(first);
        if (!holder) holder = n->get_document()->create_element("removed");
        holder->insert_before(first, node::null);
    }
    n->insert_before(created, node::null);
    return holder;
}

node insert_xml(node n, std::istream& xml, std::string const& place) {
    if (!n) throw false_precondition("insert_xml: n is not valid");
    // A text node has no document: trevo_error before anything is read.
    document const doc = n->get_document();
    node created = read_or_null([&] { return read_xml(doc, xml); });
    if (!created) return created;
    place_element(n, created, place);
    return created;
}

node insert_xml(node n, std::string const& xml, std::string const& place) {
    std::istringstream in(xml);
    node created = insert_xml(std::move(n), in, place);
    if (!created) write_offending_xml(xml);
    return created;
}

void report_bad_xml(std::exception_ptr const& failure, std::string const& xml) {
    try {
        std::rethrow_exception(failure);
    } catch (kerrow::xml::parse_error const& e) {
        log_parse_failure(e);
    } catch (kerrow::bad_alloc const& e) {
        log_parse_failure(e);
    }
    write_offending_xml(xml);
}

} // namespace tollary::trevo::treeutil
