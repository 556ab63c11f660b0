#include "element_library/path_lookup.hpp"

#include <boost/regex.hpp>

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// The node at the path, or element_collection_not_found.
trevo::node existing_node(trevo::document const& doc, std::string const& path) {
    if (path.empty()) throw element_collection_not_found("The requested path could not be found.");
    std::string stripped = path;
    if (stripped.back() == '/') stripped.pop_back();
    trevo::node found = trevo::treeutil::get_entry(doc.as_node(), stripped);
    if (!found) throw element_collection_not_found("Requested path (" + path + ") not found.\n");
    return found;
}

} // namespace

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
    if (m["path"].matched && m["path"].length() > 0) return {m["path"].str(), m["name"].str()};
    return {m["path2"].matched ? m["path2"].str() : std::string(), std::string()};
}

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

// No node is an element collection, an element or a folder of elements
// yet, so every path that leads to a node leads to nothing of theirs.

std::shared_ptr<element_collection> find_element_collection(trevo::document const& doc, std::string const& path,
                                                            std::shared_ptr<kerrow::logger_base> const&) {
    existing_node(doc, path);
    throw element_collection_not_found("Resource not found");
}

std::pair<std::shared_ptr<generic_element>, std::string>
find_hierarchy_element(trevo::document const& doc, std::string const& path,
                       std::shared_ptr<kerrow::logger_base> const&) {
    existing_node(doc, path);
    throw element_collection_not_found("Not found hierarchical entry at: " + path);
}

} // namespace tollary::plugin
