/*
 * Finds or creates a handler's capabilities element, empties it and fills it with named entries; a
 * handler calls the three functions in that order to replace what it published before.
 */
#include "handler_capabilities/capabilities.hpp"

#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::capabilities {

trevo::node acquire_capabilities(trevo::node const& handler) {
    trevo::node caps = trevo::treeutil::get_entry(handler, "capabilities");
    if (!caps) {
        caps = handler->get_document()->create_element("capabilities");
        handler->insert_before(caps, trevo::node::null);
    }
    // Writes only on a difference, so repeated calls leave a correct attribute untouched.
    if (caps->get_attribute("backing") != "transient") caps->set_attribute("backing", "transient");
    return caps;
}

void clear_children(trevo::node const& n) {
    while (trevo::node child = n->first_child()) n->remove_child(child);
}

void add_capability(trevo::node const& capabilities, std::string const& name, std::string const& value) {
    trevo::document doc = capabilities->get_document();
    trevo::node entry = doc->create_element("entry");
    entry->set_attribute("name", name);
    // A null reference node makes insert_before append.
    entry->insert_before(doc->create_text_node(value), trevo::node::null);
    capabilities->insert_before(entry, trevo::node::null);
}

} // namespace tollary::plugin::capabilities
