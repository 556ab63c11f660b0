/*
 * Helpers for walking playlist nodes and schedule items and for giving items their environment
 * variables. An environment is attached to an entry as a path plus a weakly held document, and
 * extract_cuecard_env_to_context later resolves it and copies its values into an item. The walking
 * helpers share one notion of a group, an element named "group", which decides where descents
 * continue and climbs stop.
 */
#include "cuecard/playlist_functions.hpp"

#include <map>
#include <string>

#include "kerrow/core/body.hpp"
#include "registry.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::cuecard {

namespace {

std::string const env_body = "cuecard_env";

// The environment attached to an entry: a path and the document it is
// resolved in. The document is held weakly, so that the body on one of
// its nodes does not keep the document alive.
class cuecard_env : public kerrow::body {
public:
    cuecard_env(std::string p, trevo::document const& doc) : path(std::move(p)), document(doc.as_node()) {}
    std::string path;
    trevo::weak_node document;
};

// A null document node, such as one from an expired document, ends in the same exception as a path
// that leads nowhere.
trevo::node find_environment(trevo::node const& document_node, std::string const& path) {
    trevo::node env = document_node ? trevo::treeutil::get_entry(document_node, path) : trevo::node();
    if (!env) throw environment_not_found("Cannot find environment node at : " + path);
    return env;
}

bool is_group(trevo::node_impl const* n) { return n->type() == trevo::node_types::element_node && n->name() == "group"; }

bool marked(schedule::item const& i, std::string const& mark) {
    trevo::node const e = i.element();
    return e && e->get_component(mark) != nullptr;
}

} // namespace

void attach_cuecard_env(trevo::node entry, std::string const& path) {
    entry->set_component(env_body, std::make_shared<cuecard_env>(path, entry->get_document()));
}

void detach_cuecard_env(trevo::node entry) { entry->remove_component(env_body); }

void extract_cuecard_env_to_context(trevo::node entry, schedule::item& i) {
    if (!entry) return;
    // A path already set on the item wins over the attached one and is resolved in the entry's own
    // document. The attached path is resolved in the document remembered with it.
    std::string path = i.variable("cuecard_env_path");
    trevo::node document_node;
    if (!path.empty()) {
        document_node = entry->get_document().as_node();
    } else {
        auto* env = detail::find_body<cuecard_env>(entry, env_body);
        if (!env) return;
        path = env->path;
        document_node = env->document.try_lock();
    }

    trevo::node const env = find_environment(document_node, path);
    std::map<std::string, std::string> variables;
    for (trevo::node_impl* c = env->first_child(); c; c = c->next_sibling()) {
        std::string text = trevo::treeutil::simple_flatten(c);
        // Empty values are skipped, and emplace keeps the first of several children with the same
        // name.
        if (!text.empty()) variables.emplace(c->get_entry_name(), std::move(text));
    }
    // Values the item already has are kept, so an environment only fills gaps.
    for (auto const& [name, value] : variables)
        if (i.variable(name).empty()) i.set_variable(name, value);

    std::string const fallback = find_environment(document_node, path)->get_attribute("fallback_environment");
    // One call handles one environment. The fallback path is stored on the item, so the next call
    // starts from it: if "/env/a" names "/env/b", the second call reads "/env/b" and adds only
    // what is still missing.
    if (!fallback.empty()) i.set_variable("cuecard_env_path", fallback);
}

// Visits a group before its members and descends only into groups. The next sibling is read after
// f has run, so f must leave the child linked in place.
void execute_on_playlist(trevo::node const& n, boost::function<void(trevo::node const&)> const& f) {
    if (!n || n->type() == trevo::node_types::text_node) return;
    for (trevo::node child = n->first_child(); child; child = child->next_sibling()) {
        if (child->type() == trevo::node_types::text_node) continue;
        f(child);
        if (is_group(child.get())) execute_on_playlist(child, f);
    }
}

bool is_cuecard(trevo::node const& n) {
    if (!n) return false;
    trevo::node_impl const* parent = n->parent();
    return parent && (parent->get_attribute("name") == "elements" || is_group(parent));
}

// The climb starts at the node itself and stops at the nearest "elements": from
// show/elements/group/card it returns show. If the root is reached without finding one, the result
// is null.
trevo::node find_collection_for_node(trevo::node const& n) {
    if (!n) return trevo::node();
    trevo::node_impl* current = n.get();
    while (current->get_entry_name() != "elements" && current->parent()) current = current->parent();
    if (current->get_entry_name() == "elements") return trevo::node(current->parent());
    return trevo::node::null;
}

bool is_asset_uri(std::string const& text) { return text.starts_with("http://") || text.starts_with("https://"); }

// The item itself is tested before its parents, and an empty item is returned if none carries the
// mark.
schedule::item find_first_marked_item(schedule::item i, std::string const& mark) {
    for (; i; i = i.parent())
        if (marked(i, mark)) return i;
    return schedule::item();
}

// Climbs while the items are marked and stops below a group, so a marked card in a marked group
// returns the card. If the starting item is unmarked, it is returned unchanged, so the result
// alone does not prove a mark.
schedule::item find_top_marked_item(schedule::item i, std::string const& mark) {
    schedule::item result = i;
    for (schedule::item current = i; current && marked(current, mark);) {
        result = current;
        schedule::item const parent = current.parent();
        if (!parent || (parent.element() && is_group(parent.element().get()))) break;
        current = parent;
    }
    return result;
}

} // namespace tollary::cuecard
