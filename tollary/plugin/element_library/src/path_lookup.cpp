/*
 * Resolves a client's path to an element, a collection or an entry of a hierarchy. The path must
 * first lead to an existing node. It is then split into a parent path and a name, a collection is
 * built over the parent node, and the name is looked up in it. The element lookups return the
 * element with a path, and a null element means that the path named the container itself. Paths
 * that lead nowhere end in element_collection_not_found.
 */
#include "element_library/path_lookup.hpp"

#include <boost/regex.hpp>

#include "element_library/element_collection.hpp"
#include "element_library/element_collection_builder.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "trevo/errors.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// The node at a client's path, or null. A path that steps into a text
// node (the tree raises for it) names nothing, like a missing entry.
trevo::node lookup(trevo::document const& doc, std::string const& path) {
    try {
        return trevo::treeutil::get_entry(doc.as_node(), path);
    } catch (trevo::trevo_error const&) {
        return {};
    }
}

// The node at the path, or element_collection_not_found.
trevo::node existing_node(trevo::document const& doc, std::string const& path) {
    // Tested first because back() below needs at least one character.
    if (path.empty()) throw element_collection_not_found("The requested path could not be found.");
    std::string stripped = path;
    // Only one slash is taken off, and the error message still shows the path as the client sent
    // it.
    if (stripped.back() == '/') stripped.pop_back();
    trevo::node found = lookup(doc, stripped);
    if (!found) throw element_collection_not_found("Requested path (" + path + ") not found.\n");
    return found;
}

} // namespace

// Splits a path into collection and element name after dropping a known leading segment:
// "/element/storage/shows/elements/a" gives "/storage/shows" and "a". The first group is greedy,
// so the last "/elements/" divides: "/a/elements/b/elements/c" gives "/a/elements/b" and "c".
// Without such a part the whole rest is the path and the name is empty.
std::pair<std::string, std::string> parse_element_path(std::string const& path) {
    static boost::regex const pattern(
        "^((/element(_collection)?)|(/hierarchy_collection)|(/playout_entry))?"
        "((?<path>.*)(/elements/(?<name>.+))|(?<path2>.*))$",
        boost::regex::perl);
    boost::smatch m;
    // A client's text must not make the matcher fail out of the call:
    // a text too complex to match counts as one that does not match.
    try {
        if (!boost::regex_match(path, m, pattern)) return {};
    } catch (std::runtime_error const&) {
        return {};
    }
    // When nothing stands before "/elements/", both results are empty: path2 took no part in that
    // match.
    if (m["path"].matched && m["path"].length() > 0) return {m["path"].str(), m["name"].str()};
    return {m["path2"].matched ? m["path2"].str() : std::string(), std::string()};
}

// A slash in the parsed name means the path goes on below an element. "/shows/elements/g/clip"
// first parses as "/shows" and "g/clip", and is split at its last slash instead, into
// "/shows/elements/g" and "clip".
std::pair<std::string, std::string> split_hierarchy_path(std::string const& path) {
    std::pair<std::string, std::string> parsed = parse_element_path(path);
    if (parsed.second.find('/') == std::string::npos) return parsed;
    std::string::size_type const slash = path.rfind('/');
    return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string strip_trailing_slash(std::string const& path) {
    if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

std::pair<std::shared_ptr<generic_element>, std::string>
find_element_at_path(trevo::document const& doc, std::string const& path, bool& inside_composite,
                     std::shared_ptr<kerrow::logger_base> const& logger) {
    // Set before anything can throw, so the caller never sees a value left from an earlier call.
    inside_composite = false;
    trevo::node const found = existing_node(doc, path);
    std::string const stripped = strip_trailing_slash(path);
    // The path names a collection, which is reported as a null element with the path less its
    // final slash.
    if (is_element_collection_node(found)) return {nullptr, stripped};

    std::string const collection_path = parse_element_path(stripped).first;
    std::string const name = parse_element_path(stripped).second;
    trevo::node const collection_node =
        collection_path.empty() ? trevo::node() : lookup(doc, collection_path);
    // An empty collection path ends here too, since it was turned into a null node above.
    if (!collection_node || !is_element_collection_node(collection_node))
        throw element_collection_not_found("Resource not found");

    // One resolver, rooted at the collection's "elements" child, serves both attempts below, so
    // the name means the same in each.
    auto const ids = std::make_shared<subpath_id_resolver>(
        trevo::treeutil::find_child_element(collection_node, "elements"));
    try {
        // The first attempt uses the composite filter and the traversal decider that goes with it.
        // If the name is not found that way, the collection is built again without them, and a hit
        // there is what inside_composite reports. If the second attempt fails as well, its
        // exception goes to the caller with the flag already true.
        std::shared_ptr<element_collection> const c = element_collection_builder(logger)
                                                          .set_element_filter(std::make_shared<allow_composite_filter>())
                                                          .set_id_resolver(ids)
                                                          .set_traversal_decider(
                                                              std::make_shared<composite_aware_traversal_decider>())
                                                          .build(collection_node);
        return {c->get_element(name), collection_path};
    } catch (element_collection_not_found const&) {
        inside_composite = true;
    }
    std::shared_ptr<element_collection> const c = element_collection_builder(logger).set_id_resolver(ids).build(collection_node);
    return {c->get_element(name), collection_path};
}

// For callers that do not need to know whether the element was inside a composite.
std::pair<std::shared_ptr<generic_element>, std::string>
find_element_at_path(trevo::document const& doc, std::string const& path,
                     std::shared_ptr<kerrow::logger_base> const& logger) {
    bool inside_composite = false;
    return find_element_at_path(doc, path, inside_composite, logger);
}

// Unlike find_element_at_path, this accepts only a path to a collection. A path to any other
// existing node is refused as not found.
std::shared_ptr<element_collection> find_element_collection(trevo::document const& doc, std::string const& path,
                                                            std::shared_ptr<kerrow::logger_base> const& logger) {
    trevo::node const found = existing_node(doc, path);
    if (!is_element_collection_node(found)) throw element_collection_not_found("Resource not found");
    return create_element_collection(found, logger);
}

std::pair<std::shared_ptr<generic_element>, std::string>
find_hierarchy_element(trevo::document const& doc, std::string const& path,
                       std::shared_ptr<kerrow::logger_base> const& logger) {
    trevo::node const found = existing_node(doc, path);
    std::string const stripped = strip_trailing_slash(path);
    auto [parent_path, name] = split_hierarchy_path(stripped);
    // A final slash asks for the hierarchy node itself and not for an entry in it. Reading back()
    // is possible because existing_node has already thrown for an empty path.
    if (path.back() == '/' && is_hierarchy_node(found)) return {nullptr, parent_path};
    // A plain group's entries are named below it without "/elements/":
    // the last segment names the entry, the rest its parent group.
    if (name.empty()) {
        // "/shows/group/clip" has no "/elements/", so the name came back empty. It becomes
        // "/shows/group" and "clip".
        std::string::size_type const slash = stripped.rfind('/');
        if (slash != std::string::npos) {
            parent_path = stripped.substr(0, slash);
            name = stripped.substr(slash + 1);
        }
    }

    trevo::node const parent =
        parent_path.empty() ? trevo::node() : lookup(doc, parent_path);
    // The full node was found above, but its parent must also be a hierarchy node before a
    // collection is built over it.
    if (!parent || !is_hierarchy_node(parent))
        throw element_collection_not_found("Not found hierarchical entry at: " + path);
    std::shared_ptr<element_collection> const c = element_collection_builder(logger)
                                                      .set_element_filter(std::make_shared<only_simple_group_filter>())
                                                      .set_id_resolver(make_name_attribute_id_resolver())
                                                      .set_traversal_decider(std::make_shared<prevent_traverse>())
                                                      .build(parent);
    return {c->get_element(name), parent_path};
}

} // namespace tollary::plugin
