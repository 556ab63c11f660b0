#include "trevo/xml/tree_consumer.hpp"

#include "../internals.hpp"
#include "kerrow/xml/escape.hpp"

namespace tollary::trevo {

tree_consumer::tree_consumer(document const& doc, node const& parent) : doc(doc), open_nodes{parent} {}

void tree_consumer::start_document() {
    pending_attributes.clear();
    while (open_nodes.size() > 1) open_nodes.pop_back();
}

void tree_consumer::end_document() { store_pending_attributes(); }

void tree_consumer::start_element(std::string const& name) {
    store_pending_attributes();
    open_nodes.push_back(doc->create_element(name));
}

void tree_consumer::end_element(std::string const&) {
    store_pending_attributes();
    // An end without its start would pop the parent; the stream is broken
    // and the event is ignored.
    if (open_nodes.size() < 2) return;
    node finished = std::move(open_nodes.back());
    open_nodes.pop_back();
    open_nodes.back()->insert_before(finished, node::null);
}

void tree_consumer::add_attribute(std::string const& name, std::string const& value) {
    // The parent is live (heard by listeners), and "name" renames: both go
    // through set_attribute. A detached new element hears nothing yet.
    if (open_nodes.size() < 2 || name == "name") {
        open_nodes.back()->set_attribute(name, value);
        return;
    }
    if (kerrow::is_valid_xml_name(name))
        pending_attributes.emplace_back(name, value);
    else
        pending_attributes.emplace_back(escaped_attribute_name(name), value);
}

void tree_consumer::store_pending_attributes() {
    if (pending_attributes.empty()) return;
    node_internals::mutate(*open_nodes.back()).store_attributes(pending_attributes);
    pending_attributes.clear();
}

void tree_consumer::start_body() { store_pending_attributes(); }

void tree_consumer::characters(std::string const& text) {
    store_pending_attributes();
    open_nodes.back()->insert_before(doc->create_text_node(text), node::null);
}

} // namespace tollary::trevo
