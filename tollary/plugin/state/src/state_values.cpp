/*
 * Converts a state between its map form and the current entry. The empty key stands for the
 * entry's own text, and other keys name child elements that hold their text. Reading leaves out
 * empty texts, so an absent key and an empty child mean the same.
 */
#include "state_values.hpp"

#include <vector>

#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// Sets the leading text run of an element; the empty text removes it.
void set_leading_text(trevo::node const& n, std::string const& text) {
    if (!text.empty()) {
        trevo::treeutil::set_text_content(n, text);
        return;
    }
    // Stops at the first node that is not text, so the child elements with the other keys survive.
    while (trevo::node first = trevo::node(n->first_child())) {
        if (first->type() != trevo::node_types::text_node) break;
        n->remove_child(first);
    }
}

} // namespace

std::string state_text(state_values const& values) {
    std::string text;
    // Only the values are joined, not the names, so different states can give the same text: "x"
    // under key "a" or under key "b" both read "x".
    for (auto const& [name, value] : values) text += value;
    return text.empty() ? "null" : text;
}

state_values read_state(trevo::node const& current) {
    state_values values;
    std::string main = trevo::treeutil::get_text_content(current);
    if (!main.empty()) values.emplace(std::string(), std::move(main));
    for (trevo::node_impl* c = current->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        std::string text = trevo::treeutil::get_text_content(trevo::node(c));
        // If two children share a name, the first one wins, since emplace does not overwrite.
        if (!text.empty()) values.emplace(c->name(), std::move(text));
    }
    return values;
}

void write_state(trevo::node const& current, state_values const& values) {
    bool any = false;
    for (auto const& [name, value] : values) any = any || !value.empty();
    if (!any) {
        trevo::treeutil::remove_all_children(current);
        return;
    }
    auto const main = values.find(std::string());
    set_leading_text(current, main == values.end() ? std::string() : main->second);
    for (auto const& [name, value] : values) {
        if (name.empty() || value.empty()) continue;
        set_leading_text(trevo::treeutil::acquire_child_element(current, name), value);
    }
    // Collected first and removed afterwards, because removing a child during the walk could break
    // the step to its next sibling.
    std::vector<trevo::node> stale;
    for (trevo::node_impl* c = current->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node && !values.count(c->name())) stale.emplace_back(c);
    for (trevo::node const& c : stale) current->remove_child(c);
}

} // namespace tollary::plugin
