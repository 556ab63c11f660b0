/*
 * Creates an element that refers to a master template and gives it the channel of the first
 * template found for it. The element comes back without a parent, so the caller has to insert it.
 */
#include "element_library/master_template_element.hpp"

#include "element_library/errors.hpp"
#include "prepare/template_finder.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::element_builder {

namespace tu = trevo::treeutil;

trevo::node create_element_from_master_template(trevo::document const& doc, trevo::node const& master_template) {
    std::string const path = tu::path(master_template);
    // The path is checked before any node is made, because it is stored as text in both children.
    if (!tu::check_path_to_acquire(path)) throw element_builder_exception("invalid template path: " + path);
    trevo::node element = doc->create_element("element");
    trevo::node ref = doc->create_element("ref");
    ref->set_attribute("name", "master_template");
    tu::set_simple_text(ref, path);
    element->insert_before(ref, trevo::node());
    trevo::node templ = doc->create_element("template");
    tu::set_simple_text(templ, path);
    element->insert_before(templ, trevo::node());
    element->set_attribute("template", master_template->get_entry_name());
    // Comes last, as the finder is handed the element and needs its template reference in place.
    set_channel_from_template(element);
    return element;
}

// Leaves the channel untouched when no template is found, its path leads nowhere, or its channel
// is empty.
void set_channel_from_template(trevo::node const& element) {
    prepare::template_finder finder;
    finder.add_element(schedule::item(), element, trevo::node());
    auto set = finder.find_templates(schedule::item(), element, trevo::node());
    if (!set || set->templates().empty()) return;
    trevo::node root = element->get_document().as_node();
    trevo::node first = tu::get_entry(root, set->templates().front()->path());
    if (!first) return;
    std::string const channel = first->get_attribute("channel");
    if (!channel.empty()) element->set_attribute("channel", channel);
}

} // namespace tollary::plugin::element_builder
