/*
 * Reads and writes the text around and inside elements. One family treats an element as a plain
 * value and joins all its direct text children. The other works on a run, meaning adjacent text
 * nodes up to the next node that isn't a text, and leaves the rest alone. Both writers reuse an
 * existing text node where they can, and the acquire functions write a default when nothing is
 * there yet.
 */
#include "trevo/treeutil/text.hpp"

#include <utility>

#include "kerrow/time/clock.hpp"
#include "kerrow/time/time.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"

namespace tollary::trevo::treeutil {

namespace {

void require(const_node const& n, char const* what) {
    if (!n) throw false_precondition(what);
}

bool is_text(node_impl const* n) noexcept { return n && n->type() == node_types::text_node; }

} // namespace

// Takes direct text children and skips elements between them: for "a", an element and "b" it gives
// "ab", where get_text_content gives just "a".
std::string simple_flatten(const_node const& n) {
    std::string text;
    if (!n) return text;
    for (node_impl const* c = n->first_child(); c; c = c->next_sibling())
        if (is_text(c)) text += c->value();
    return text;
}

std::string acquire_text(node const& n, std::string const& default_text) {
    require(n, "acquire_text: n is not valid");
    std::string text = simple_flatten(n);
    if (!text.empty()) return text;
    // The default is stored just when n has no children at all. An element that holds other
    // elements but no text is left unchanged, though the caller still gets the default.
    if (n->number_of_children() == 0) n->insert_before(n->get_document()->create_text_node(default_text), node::null);
    return default_text;
}

std::string acquire_child_element_text(node const& n, std::string const& step, std::string const& default_text) {
    require(n, "acquire_child_element_text: n is not valid");
    return acquire_text(acquire_child_element(n, step), default_text);
}

std::string get_attribute(const_node const& n, std::string const& attribute, std::string const& default_value) {
    require(n, "get_attribute: n is not valid");
    std::string value = n->get_attribute(attribute);
    // An attribute set to the empty string can't be told from a missing one here: both give the
    // default.
    return value.empty() ? default_value : value;
}

// Leaves n with a single text child, or with no children when text is empty. With children e1, t1,
// e2, t2 and the text "x", e1 goes first, t1 takes the value "x", and e2 and t2 are removed after
// it.
void set_simple_text(node n, std::string text) {
    require(n, "set_simple_text: n is not valid");
    // Everything in front of the first text child goes.
    node c(n->first_child());
    while (c && !is_text(c.get())) {
        // Taken before the removal, since c has no place among n's children afterwards.
        node next(c->next_sibling());
        n->remove_child(c);
        c = std::move(next);
    }
    node kept;
    if (c) {
        if (!text.empty()) {
            c->value(std::move(text)); // one value change, no removal or insertion
            kept = c;
        } else {
            // With kept still null, the last loop then removes whatever followed this text.
            n->remove_child(c);
        }
    } else if (!text.empty()) {
        kept = n->get_document()->create_text_node(text);
        n->insert_before(kept, node::null);
    }
    if (kept) {
        while (node next = node(kept->next_sibling())) n->remove_child(next);
    } else {
        while (node first = node(n->first_child())) n->remove_child(first);
    }
}

// Joins the siblings from `from` up to but not including `to`. A null `to` means up to the end of
// the list.
std::string concatenate_text_nodes(const_node const& from, const_node const& to) {
    // Read in place and sized first: a long text is copied once.
    std::size_t size = 0;
    for (node_impl const* x = from.get(); x && x != to.get(); x = x->next_sibling()) size += x->text_value().size();
    std::string text;
    text.reserve(size);
    for (node_impl const* x = from.get(); x && x != to.get(); x = x->next_sibling()) text += x->text_value();
    return text;
}

std::string get_concatenated_text(const_node const& n) {
    // A null node or one that isn't a text starts no run and gives an empty string.
    if (!is_text(n.get())) return std::string();
    return concatenate_text_nodes(n, get_first_nontext_sibling(n));
}

std::string get_text_content(const_node const& n) {
    require(n, "get_text_content: n is not valid");
    return get_concatenated_text(n->first_child());
}

std::string get_trailing_text(const_node const& n) {
    require(n, "get_trailing_text: n is not valid");
    return get_concatenated_text(n->next_sibling());
}

// Replaces the run that starts at first. An empty text gets no special treatment, unlike in
// set_simple_text: an existing first node stays, with an empty value.
void set_concatenated_text(node parent, node first, std::string text) {
    require(parent, "set_concatenated_text: parent is not valid");
    node const end = get_first_nontext_sibling(first);
    // These are equal when first is null or not a text, so there is no run to replace. The new
    // text goes in front of first, or at the end of parent when first is null.
    if (first == end) {
        parent->insert_before(parent->get_document()->create_text_node(text), first);
        return;
    }
    first->value(std::move(text));
    node x(first->next_sibling());
    // The rest of the run goes, as its text would otherwise still follow the new value. With t1,
    // t2, e1, t3 and first at t1, t2 is removed while e1 and t3 stay.
    while (x && x != end) {
        node next(x->next_sibling());
        parent->remove_child(x);
        x = std::move(next);
    }
}

void set_text_content(node const& n, std::string text) {
    if (!n) throw false_precondition("parent is not valid");
    if (n->type() != node_types::element_node) throw false_precondition("parent is not an ELEMENT node");
    set_concatenated_text(n, node(n->first_child()), std::move(text));
}

void set_trailing_text(node const& n, std::string const& text) {
    if (!n) throw false_precondition("n is not valid");
    node parent(n->parent());
    if (!parent) throw false_precondition("n.parent() is not valid");
    // The text behind n belongs to n's parent, so a parent is required. If n is the last child,
    // the null sibling makes the text go in at the end.
    set_concatenated_text(parent, node(n->next_sibling()), text);
}

void update_updated_attribute(node const& n, std::string const& text) {
    require(n, "update_updated_attribute: n is not valid");
    // An empty text stands for the current system time.
    n->set_attribute("updated", text.empty() ? kerrow::as_rfc3339_utc(kerrow::get_system_timer()->now()) : text);
}

std::string acquire_updated(node const& n) {
    require(n, "acquire_updated: n is not valid");
    std::string value = n->get_attribute("updated");
    if (!value.empty()) return value;
    update_updated_attribute(n, std::string());
    return n->get_attribute("updated");
}

} // namespace tollary::trevo::treeutil
