/*
 * Implements elements whose name and description both come from the "description" attribute and
 * whose template is named by the text of the "master_template" entry. find_master_template_path
 * reads that entry, and the other template methods build on it: the get_ forms throw when it is
 * empty, while find_template_id answers nullopt.
 */
#include "element_library/playlist_elements.hpp"

#include "element_library/auto_description.hpp"
#include "element_library/errors.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

playlist_element::playlist_element(trevo::node node, std::shared_ptr<command_map const> commands,
                                   std::string collection_path, std::shared_ptr<kerrow::logger_base> logger)
    : graphic_element(std::move(node), std::move(commands), std::move(collection_path), std::move(logger)) {}

playlist_element::~playlist_element() = default;

// Ignores the text, so a caller cannot change the description this way.
void playlist_element::set_description(std::string const&) {}

std::string playlist_element::get_name() const { return get_description(); }

std::string playlist_element::get_description() const { return get_attribute("description"); }

void playlist_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }

// Compares the entries that the two paths lead to, not the strings, so different spellings that
// reach one entry match. The emptiness test must come first, since front() on an empty string is
// undefined.
bool playlist_element::matches_template(std::string const& template_id) const {
    if (template_id.empty() || template_id.front() != '/')
        throw element_collection_error("Playlist elements can only accept absolute template IDs.\n");
    trevo::node const root = get_node()->get_document().as_node();
    return tu::get_entry(root, template_id) == tu::get_entry(root, get_master_template_path());
}

void playlist_element::update_auto_description() { plugin::update_auto_description(get_node(), known_texts()); }

// Drops the first character, so "/a/b" becomes "a/b". The path is not empty here because
// get_master_template_path throws on that, which keeps substr(1) in range.
std::string playlist_element::get_template_id() const { return get_master_template_path().substr(1); }

std::string playlist_element::get_master_template_path() const {
    std::string path = find_master_template_path();
    if (path.empty()) throw element_collection_error("Invalid master template path");
    return path;
}

std::string playlist_element::find_master_template_path() const {
    trevo::node const child = tu::get_entry(get_node(), "master_template");
    return child ? tu::simple_flatten(trevo::const_node(child)) : std::string();
}

// For callers that must cope with an element without a template: the empty path is answered before
// substr(1), which would throw on it.
std::optional<std::string> playlist_element::find_template_id() const {
    std::string const path = find_master_template_path();
    if (path.empty()) return std::nullopt;
    return path.substr(1);
}

quenby_element::~quenby_element() = default;

// Does nothing, so a call leaves the node as it is.
void quenby_element::update_auto_description() {}

} // namespace tollary::plugin
