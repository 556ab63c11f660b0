#include "element_library/collection_notes.hpp"

#include "element_library/errors.hpp"
#include "trevo/document.hpp"
#include "trevo/entry_names.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;

// The child with that entry name, made as <entry name="..."/> when
// missing; the name is taken as it is, never as a path.
trevo::node acquire_named_child(trevo::node const& parent, std::string name) {
    // The tree takes neither as an entry name.
    if (name.empty() || name == "." || name == "..")
        throw element_collection_not_found("A note needs an entry name; \"" + name + "\" is none.");
    // Look for the name the tree keeps: "/" spelled "_SLASH_", broken UTF-8
    // repaired.
    trevo::repair_slashes(name);
    trevo::repair_utf8(name);
    if (trevo::node found = tu::find_child_element(parent, name)) return found;
    trevo::node created = parent->get_document()->create_element("entry");
    created->set_attribute("name", name);
    parent->insert_before(created, trevo::node::null);
    return created;
}

// Only an element keeps notes: below the document node a new entry would
// be a second root element.
void require_collection_node(trevo::node const& n) {
    if (!n || n->type() != trevo::node_types::element_node)
        throw element_collection_not_found("The collection has no element to keep notes on.");
}

} // namespace

void write_error_entry(trevo::node const& collection_node, std::string const& path, std::string const& text,
                       std::string const& description) {
    require_collection_node(collection_node);
    trevo::node parent = acquire_named_child(collection_node, "errors");
    trevo::node entry = parent;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type const end = path.find('/', start);
        parent = entry;
        entry = acquire_named_child(parent, path.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    tu::set_simple_text(entry, text);
    parent->set_attribute("description", description);
}

void write_notification_entry(trevo::node const& collection_node, std::string const& name, int severity,
                              std::string const& description, std::string const& text) {
    require_collection_node(collection_node);
    trevo::node note = acquire_named_child(acquire_named_child(collection_node, "notifications"), name);
    note->set_attribute("description", description);
    trevo::node message = acquire_named_child(note, "message");
    message->set_attribute("severity", severity == 0 ? "error" : severity == 1 ? "warning" : "");
    tu::set_simple_text(message, text);
}

} // namespace tollary::plugin
