/*
 * Puts fetched elements into the document tree, builds payload addresses and rewrites old "ref"
 * elements. place_fetched_element takes the document lock, finds or creates the namespace root,
 * and then inserts the element or merges it into the one already present under that id.
 * make_payload_uri and convert_deprecated_refs are independent of that path and work only on their
 * arguments. No state is kept between calls.
 */
#include "zarn_oci/element_documents.hpp"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <vector>

#include "trevo/document_lock.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

std::string setting(settings_map const& settings, char const* key) {
    auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
}

// A whole decimal int with an optional sign, or nothing.
std::optional<int> whole_int(std::string const& text) {
    std::size_t at = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    // from_chars accepts a minus sign but no plus, so the sign is taken off above and a second one
    // is refused here; otherwise "+-5" would be read as -5. Empty text and a lone sign also end
    // here.
    if (at == text.size() || text[at] == '+' || text[at] == '-') return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    value = negative ? -value : value;
    // Tested after the negation, in a wider type, so "-2147483648" is accepted and "2147483648" is
    // not.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// The recursive step of the conversion; `deprecated` marks attributes
// other than the expected ones.
class ref_converter {
public:
    // Converts children before their parent and returns the node that now stands in n's place,
    // either n itself or its replacement.
    trevo::node operator()(trevo::node const& n) {
        if (!is_element(n.get())) return n;
        for (trevo::node child(n->first_child()); child;) {
            // The walk goes on from the returned node, because a replaced child is no longer among
            // its former siblings.
            trevo::node const kept = (*this)(child);
            child = trevo::node(kept->next_sibling());
        }
        if (n->name() != "ref") return n;
        trevo::node const replacement = n->get_document()->create_element("deprecated_behavior_for_ref");
        replacement->set_attribute("name", n->get_entry_name());
        bool any = false;
        for (auto const& [name, value] : n->plain_attribute_range()) {
            // A ref that has only ignore_missing or fallback_ref is converted as well, but does
            // not raise the flag behind the warning.
            if (name != "ignore_missing" && name != "fallback_ref") deprecated = true;
            replacement->set_attribute(name, value);
            any = true;
        }
        trevo::node const parent(n->parent());
        // Without attributes or a parent the ref stays where it is and the new element is not
        // used.
        if (!any || !parent) return n;
        parent->replace_child(n, replacement);
        // Inserting a child into the replacement takes it out of n, so first_child is the next one
        // to move until none is left.
        for (trevo::node child(n->first_child()); child; child = trevo::node(n->first_child()))
            replacement->insert_before(child, trevo::node::null);
        return replacement;
    }

    bool deprecated = false;
};

} // namespace

// Walks from the document's first child, adding a transient entry for each missing step. Empty
// steps are skipped, so "/a//b/" leads to the same node as "a/b", and an empty path gives the
// first child itself. The result is null for a null or empty document, or when the path meets a
// node that is not an element.
trevo::node find_or_create_path(std::string const& path, trevo::document const& doc) {
    if (!doc) return trevo::node();
    trevo::node current(doc->first_child());
    if (!current) return current;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t const slash = std::min(path.find('/', at), path.size());
        std::string const step = path.substr(at, slash - at);
        at = slash + 1;
        if (step.empty()) continue;
        if (!is_element(current.get())) return trevo::node();
        trevo::node child(current->child(step));
        if (!child) {
            child = doc->create_element("entry");
            child->set_attribute("name", step);
            child->set_attribute("backing", "transient");
            current->insert_before(child, trevo::node::null);
        }
        current = child;
    }
    return is_element(current.get()) ? current : trevo::node();
}

trevo::node namespace_root(std::string const& name_space, trevo::document const& doc) {
    trevo::node root = find_or_create_path(name_space, doc);
    if (!root)
        std::cerr << "dbhandler: Error: failed during async fetch. Unable to find namespace root node for namespace: '"
                  << name_space << "'.\n";
    return root;
}

// Updates the existing node in place, so references to it stay valid. Its attributes are
// overwritten but those absent from fresh remain; its children are replaced except any named
// "image", which are kept, and an "image" in fresh is not taken over.
trevo::node merge_element(trevo::node const& existing, trevo::node const& fresh) {
    std::vector<trevo::node> dropped;
    for (trevo::node_impl* c : existing->children())
        if (c->get_attribute("name") != "image") dropped.emplace_back(c);
    // Removal waits until the walk over children() is finished, so the list does not change while
    // it is being read. The moves below are collected first for the same reason.
    for (trevo::node const& c : dropped) existing->remove_child(c);
    for (auto const& [name, value] : fresh->plain_attributes()) existing->set_attribute(name, value);
    std::vector<trevo::node> moved;
    for (trevo::node_impl* c : fresh->children())
        if (c->get_attribute("name") != "image") moved.emplace_back(c);
    for (trevo::node const& c : moved) existing->insert_before(c, trevo::node::null);
    return existing;
}

// Lookup and insertion happen under one document lock, so no other holder of it can add the same
// id in between. False means that the namespace root was not available.
bool place_fetched_element(trevo::node const& element, trevo::document const& doc, std::string const& name_space,
                           std::string const& identifier, std::string const& id_text) {
    trevo::document_lock lock(doc);
    trevo::node const root = namespace_root(name_space, doc);
    if (!root) return false;
    if (trevo::node const present{root->child(id_text)}) {
        std::clog << "dbhandler: [" << identifier << "] :"
                  << "Warning: db_handler performed an async fetch of an existing element (" << id_text
                  << "). This may lead to poor performance.\n";
        merge_element(present, element);
        // Cleared after the merge, which could otherwise bring in a status from the fresh element.
        present->set_attribute("status", "");
        if (identifier == "element")
            trevo::acquire_element_changed_multicaster(doc)->element_modified(name_space + "/" + id_text);
        return true;
    }
    root->insert_before(element, trevo::node(root->first_child()));
    return true;
}

// With server "host:8080", template "/p/{id}/x" and id "42", the result has scheme http and path
// "/p/42/x". Only the first "{id}" is replaced, and an empty server or template gives an empty
// uri.
kerrow::net::uri make_payload_uri(settings_map const& settings, std::string const& id_text) {
    std::string const server = setting(settings, "app_server");
    std::string path = setting(settings, "payload_uri_template");
    if (server.empty() || path.empty()) return kerrow::net::uri();
    if (auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, id_text);
    bool const has_scheme = server.find("://") != std::string::npos;
    kerrow::net::uri made;
    try {
        made = kerrow::net::uri::parse(has_scheme ? server : "http://" + server);
    } catch (kerrow::net::invalid_port_number_exception const&) {
        // A port that is no number stays part of the authority as written.
        made = kerrow::net::uri(has_scheme ? server.substr(0, server.find("://")) : "http",
                                has_scheme ? server.substr(server.find("://") + 3) : server, "");
    }
    // Overwrites whatever path app_server itself contained.
    made.path = path;
    if (made.scheme.empty()) made.scheme = "http";
    return made;
}

// Converts only logic whose version is 0 or absent. Any other number returns quietly, and text
// that is no whole int is logged and left unconverted.
void convert_deprecated_refs(trevo::node const& element, kerrow::logger_ptr const& logger) {
    if (!is_element(element.get())) return;
    trevo::node const commands(element->child("commands"));
    if (!is_element(commands.get())) return;
    std::optional<int> const version = whole_int(trevo::treeutil::get_attribute(commands, "version", "0"));
    if (!version) {
        if (logger && logger->should_log(20)) logger->write(20, "Custom logic is not tagged with a valid version number.\n");
        return;
    }
    if (*version != 0) return;
    ref_converter convert;
    convert(commands);
    // Logged once per call, however many refs were affected.
    if (convert.deprecated && logger && logger->should_log(30))
        logger->write(30, "Logic in custom logic look like using deprecated behavior for 'ref'. Please use 'env' to set "
                          "variables instead.\n");
}

} // namespace tollary::plugin
