#include "trevo/xml/tree_consumer.hpp"

namespace tollary::trevo {

tree_consumer::tree_consumer(document const& doc, node const& parent) : doc(doc), open_nodes{parent} {}

void tree_consumer::start_document() {
    while (open_nodes.size() > 1) open_nodes.pop_back();
}

void tree_consumer::end_document() {}

void tree_consumer::start_element(std::string const& name) { open_nodes.push_back(doc->create_element(name)); }

void tree_consumer::end_element(std::string const&) {
    // An end without its start would pop the parent; the stream is broken
    // and the event is ignored.
    if (open_nodes.size() < 2) return;
    node finished = std::move(open_nodes.back());
    open_nodes.pop_back();
    open_nodes.back()->insert_before(finished, node::null);
}

void tree_consumer::add_attribute(std::string const& name, std::string const& value) {
    open_nodes.back()->set_attribute(name, value);
}

void tree_consumer::start_body() {}

void tree_consumer::characters(std::string const& text) {
    open_nodes.back()->insert_before(doc->create_text_node(text), node::null);
}

} // namespace tollary::trevo
