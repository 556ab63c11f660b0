/*
 * Reads and writes the description and template of elements kept as document nodes. The simple
 * element holds its template twice, as a path in a template child and as a short id in a template
 * attribute, and set_template writes both. The 4layer element instead reads the path from
 * master_template and cuts the id out of it. matches_template and find_template_entry build on
 * these getters to tell whether an element uses a template that is present in the document.
 */
#include "element_library/sarkel_elements.hpp"

#include "element_library/auto_description.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

// A missing child and an empty one both give an empty string, which the callers treat as no
// template.
std::string child_text(trevo::node const& n, std::string const& name) {
    trevo::node const child = tu::get_entry(n, name);
    return child ? tu::simple_flatten(trevo::const_node(child)) : std::string();
}

} // namespace

// The path is resolved from the document root, not from the element. An empty path gives a null
// node.
trevo::node find_template_entry(graphic_element const& element) {
    std::string const path = element.get_master_template_path();
    if (path.empty()) return {};
    return tu::get_entry(element.get_node()->get_document().as_node(), path);
}

sarkel_simple_element::sarkel_simple_element(trevo::node node, std::shared_ptr<command_map const> commands,
                                             std::string collection_path,
                                             std::shared_ptr<kerrow::logger_base> logger)
    : graphic_element(std::move(node), std::move(commands), std::move(collection_path), std::move(logger)) {
    // Building the object may write to the document, because a node without a guid gets one here.
    initialize_identity();
}

sarkel_simple_element::~sarkel_simple_element() = default;

void sarkel_simple_element::set_description(std::string const& text) {
    set_attribute("description", text);
    touch();
}

std::string sarkel_simple_element::get_name() const { return get_attribute("name"); }

std::string sarkel_simple_element::get_description() const { return get_attribute("description"); }

std::string sarkel_simple_element::get_author() const {
    std::string author = get_attribute("author");
    // The fallback is only returned; the attribute stays empty.
    return author.empty() ? "Unknown author" : author;
}

void sarkel_simple_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }

// A leading slash selects the comparison: "/a/t1" is held against the full path, "t1" against the
// id. Equality alone is not enough, as the template entry must also exist in the document.
bool sarkel_simple_element::matches_template(std::string const& template_id) const {
    bool const same = !template_id.empty() && template_id.front() == '/' ? template_id == get_master_template_path()
                                                                        : template_id == get_template_id();
    return same && find_template_entry(*this);
}

void sarkel_simple_element::update_auto_description() { plugin::update_auto_description(get_node(), known_texts()); }

std::string sarkel_simple_element::get_template_id() const { return get_attribute("template"); }

std::string sarkel_simple_element::get_master_template_path() const {
    std::string const text = child_text(get_node(), "template");
    // A relative text is taken from the element's parent: "t1" below /a/b gives /a/b/t1. Empty and
    // absolute texts pass unchanged.
    if (text.empty() || text.front() == '/') return text;
    return tu::path(trevo::node(get_node()->parent())) + "/" + text;
}

void sarkel_simple_element::set_template(std::string const& path) {
    // A master template named as well (an element made from one, in a
    // collection of simple elements) follows, so that no name is left behind.
    if (tu::find_child_element(get_node(), "master_template")) set_entry_text("master_template", "ref", path);
    set_entry_text("template", "template", path);
    // The id is the last path step, so /a/b/t1 gives t1; a path without a slash is used whole.
    auto const slash = path.rfind('/');
    set_attribute("template", slash == std::string::npos ? path : path.substr(slash + 1));
    touch();
}

sarkel_4layer_element::sarkel_4layer_element(trevo::node node, std::shared_ptr<command_map const> commands,
                                             std::string collection_path,
                                             std::shared_ptr<kerrow::logger_base> logger)
    : sarkel_simple_element(std::move(node), std::move(commands), std::move(collection_path), std::move(logger)) {}

sarkel_4layer_element::~sarkel_4layer_element() = default;

// Repeated from the base class because *this has the derived type here, which lets the visitor's
// overload for that type be chosen.
void sarkel_4layer_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }

// Derived from the path on each call; the template attribute is not consulted.
std::string sarkel_4layer_element::get_template_id() const {
    std::string const path = get_master_template_path();
    auto const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string sarkel_4layer_element::get_master_template_path() const {
    return child_text(get_node(), "master_template");
}

void sarkel_4layer_element::set_template(std::string const& path) {
    // Written here because the base method updates master_template only when that child already
    // exists.
    set_entry_text("master_template", "ref", path);
    sarkel_simple_element::set_template(path);
}

} // namespace tollary::plugin
