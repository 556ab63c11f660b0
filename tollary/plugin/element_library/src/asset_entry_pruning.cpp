/*
 * Removes a fixed set of elements from an asset entry's XML text and returns the rest printed with
 * tabs. The text is parsed into a document, the nodes found under its root are shown to a list of
 * checkers, and a node goes as soon as one of them rejects it. Each checker judges by namespace
 * and local name, and some also by attributes. Text that does not parse, a tree that is too large
 * to print and an empty print are all reported as the same exception type.
 */
#include "element_library/asset_entry_pruning.hpp"

#include <set>
#include <sstream>
#include <utility>

#include "element_library/xml_printing.hpp"
#include "kerrow_atom/namespaces.hpp"

namespace tollary::plugin::util::asset_entry_pruning {

namespace syn = kerrow::atom::syndication;
using kerrow::xml::expanded_name;

namespace {

// Built once when the library loads; only read afterwards.
std::set<std::pair<std::string, std::string>> const blacklisted_elements = {
    {syn::CORE_NAMESPACE, "externalSource"}, {syn::CORE_NAMESPACE, "externalIdentity"},
    {syn::CORE_NAMESPACE, "siteIdentity"},   {syn::CORE_NAMESPACE, "modified"},
    {syn::CORE_NAMESPACE, "updatedBy"},      {syn::CORE_NAMESPACE, "createdBy"},
    {syn::CORE_NAMESPACE, "created"},        {syn::CORE_NAMESPACE, "nobrinIdentity"},
    {syn::DCTERMS_NAMESPACE, "identifier"},  {syn::DCTERMS_NAMESPACE, "created"},
    {syn::MAM_NAMESPACE, "retentiondate"},   {syn::MAM_NAMESPACE, "apitype"},
    {syn::MAM_NAMESPACE, "mediastatus"},     {syn::MAM_NAMESPACE, "ingested"},
    {syn::APP_NAMESPACE, "collection"},      {syn::ACL_NAMESPACE, "media"},
    {syn::ACL_NAMESPACE, "asset"},
};

// Compared as whole strings: rel "edit" is removed, while "edit-media" stays.
std::set<std::string> const blacklisted_link_relations = {
    "attach-media", "break-definition", "edit",    "media-status",     "log-profile", "upload-task", "transfer-media",
    "models",       "tape-entry",       "invoker", "segmentation",     "qccontext",   "task",        "externalmetadata",
    "delete",       "mobs",             "mark-for-deletion", "mobset", "block",
};

bool is(expanded_name const& n, char const* ns, char const* local) {
    return n.namespace_uri == ns && n.local_name == local;
}

std::string const types_prefix = syn::PLEXO_TYPES_NAMESPACE;

} // namespace

blacklist_checker::~blacklist_checker() = default;

// Namespace and local name must match as a pair, so a "created" element in a namespace not listed
// with that name is kept.
bool element_checker::is_blacklisted(expanded_name const& name, pugi::xml_node const&) const {
    return blacklisted_elements.count({name.namespace_uri, name.local_name}) != 0;
}

// A link without a rel attribute reads as an empty string, which is not in the set, so it stays.
bool link_rel_checker::is_blacklisted(expanded_name const& name, pugi::xml_node const& node) const {
    return is(name, syn::ATOM_NAMESPACE, "link") && blacklisted_link_relations.count(node.attribute("rel").value());
}

bool content_media_type_checker::is_blacklisted(expanded_name const& name, pugi::xml_node const& node) const {
    if (!is(name, syn::MEDIA_NAMESPACE, "content")) return false;
    std::string type = node.attribute("type").value();
    return type == "application/vnd.morvane.nobrik" || type == "application/vnd.morvane.nobrikindex";
}

// The two status schemes go whatever their term. Below "/nobrin/asset/" a category goes only when
// its term is empty or missing, so one with term "a" stays. The rfind call with position 0 is a
// starts-with test.
bool category_scheme_checker::is_blacklisted(expanded_name const& name, pugi::xml_node const& node) const {
    if (!is(name, syn::ATOM_NAMESPACE, "category")) return false;
    std::string scheme = node.attribute("scheme").value();
    std::string term = node.attribute("term").value();
    if (scheme == types_prefix + "/txstatus" || scheme == types_prefix + "/qcstatus") return true;
    return term.empty() && scheme.rfind(types_prefix + "/nobrin/asset/", 0) == 0;
}

checker_list default_checkers() {
    return {std::make_shared<element_checker>(), std::make_shared<link_rel_checker>(),
            std::make_shared<content_media_type_checker>(), std::make_shared<category_scheme_checker>()};
}

bool blacklist_node_remover::matches(expanded_name const& name, pugi::xml_node const& node) const {
    for (auto const& c : checkers_)
        if (c->is_blacklisted(name, node)) return true;
    return false;
}

// Matches are collected before the first removal, so the search never walks a tree that is
// changing. The node is a handle, so passing it by value still edits the caller's document.
void blacklist_node_remover::remove_from(pugi::xml_node node) const {
    auto found = kerrow::xml::find_all_nodes(
        node, [this](expanded_name const& name, pugi::xml_node const& n) { return matches(name, n); });
    // Last first: a node's removed descendants go before the node itself.
    for (auto it = found.rbegin(); it != found.rend(); ++it) it->parent().remove_child(*it);
}

std::string prune_asset_entry_xml(std::string const& text) {
    pugi::xml_document doc;
    std::istringstream in(text);
    if (!doc.load(in)) throw asset_entry_pruning_error("Got an invalid asset entry xml: " + text);
    // The default parse drops the declaration, comments and processing instructions, so the first
    // child is the root element.
    blacklist_node_remover(default_checkers()).remove_from(doc.first_child());
    std::string printed;
    try {
        printed = print_tab_indented(doc, text.size());
    } catch (xml_print_too_large const&) {
        // Too deep to print back: as unusable as text that does not parse.
        throw asset_entry_pruning_error("Got an invalid asset entry xml: " + text);
    }
    if (printed.empty()) throw asset_entry_pruning_error("Got an non-xml value: " + text);
    return printed;
}

} // namespace tollary::plugin::util::asset_entry_pruning
