#include "tree_build.hpp"

#include "stored_entry.hpp"

namespace tollary::plugin::shapewright {

trevo::node new_element(trevo::document const& doc, std::string const& tag, std::string const& name) {
    trevo::node const e = doc->create_element(tag);
    set_entry_name(e, name);
    return e;
}

trevo::node new_text_entry(trevo::document const& doc, std::string const& name, std::string const& text) {
    trevo::node const e = new_element(doc, "entry", name);
    if (!text.empty()) e->insert_before(doc->create_text_node(text), trevo::node());
    return e;
}

void set_entry_name(trevo::node const& element, std::string const& identifier) {
    std::string const name = stored_entry_name(identifier);
    if (!name.empty()) element->set_attribute("name", name);
}

trevo::node first_element_child(trevo::node const& n) {
    for (trevo::node_impl* c = n ? n->first_child() : nullptr; c; c = c->next_sibling())
        if (is_element(c)) return trevo::node(c);
    return trevo::node();
}

void put_in_place_of(trevo::node const& old, trevo::node const& fresh) {
    trevo::node const parent(old->parent());
    trevo::node const next(old->next_sibling());
    // Out first, so the fresh node can take the old one's entry name.
    parent->remove_child(old);
    parent->insert_before(fresh, next);
}

trevo::node_impl* leading_text(trevo::node const& element) {
    trevo::node_impl* const first = element->first_child();
    if (first && first->type() == trevo::node_types::text_node) return first;
    trevo::node const made = element->get_document()->create_text_node(std::string());
    element->insert_before(made, trevo::node(first));
    return made.get();
}

} // namespace tollary::plugin::shapewright
