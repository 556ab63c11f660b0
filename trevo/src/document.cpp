/*
 * Brings subtrees from other documents into this one, disposes scoped documents under the document
 * lock and prints usage statistics of a tree. import_node builds new nodes and leaves the source
 * alone, while adopt_node keeps the nodes and switches the document their elements belong to. The
 * statistics are gathered in one walk and formatted afterwards.
 */
#include "trevo/document.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <vector>

#include "internals.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/preorder.hpp"

namespace tollary::trevo {

document_interface::~document_interface() = default;

// A deep copy by recursion, one call level per tree level. The result has no parent yet; it takes
// over tag, attributes and children, nothing else of the source.
node document_impl::import_node(node const& n) {
    if (!n) return node::null;
    switch (n->type()) {
    case node_types::element_node: {
        node copy = create_element(n->name());
        for (auto const& [name, value] : n->all_attributes()) copy->set_attribute(name, value);
        for (node_impl* c : n->children()) copy->insert_before(import_node(node(c)), node::null);
        return copy;
    }
    case node_types::text_node:
        return create_text_node(n->value());
    case node_types::document_node:
        throw trevo_error("document node can't be imported");
    default:
        throw trevo_error("import_node: Invalid node type.");
    }
}

// The order of the checks matters: an element already of this document is returned even when it
// has a parent, while one of another document must be detached first. A detached text comes back
// as it is, with no document switched.
node document_impl::adopt_node(node const& n) {
    if (!n) return node::null;
    if (n->type() == node_types::text_node) {
        if (n->parent()) throw trevo_error("adopt_node: the node has a parent");
        return n;
    }
    if (n->type() != node_types::element_node) throw trevo_error("adopt_node: only an element or a text is adopted");
    document const self(this);
    if (n->get_document() == self) return n;
    if (n->parent()) throw trevo_error("adopt_node: the node has a parent");
    // Looked at whole first, so that a refused subtree stays as it was.
    std::vector<MemElement*> elements;
    treeutil::walk_preorder(n.get(), [&](node_impl* x) {
        if (x->type() == node_types::text_node) return;
        auto* e = dynamic_cast<MemElement*>(x);
        if (!e) throw trevo_error("adopt_node: a node of the subtree is no element");
        if (!e->unattended())
            throw trevo_error("adopt_node: a node of the subtree has listeners or components of its document");
        elements.push_back(e);
    });
    // Reached once the whole subtree has passed. Texts are not in the list: for an element a
    // holding a text and an element b, just a and b are switched.
    for (MemElement* e : elements) node_internals::document_of(*e) = self;
    return n;
}

scoped_document::scoped_document() : doc_(new memory_document()) {}

scoped_document::~scoped_document() {
    // A thread that cannot have the lock (its waits given up) leaves the
    // dispose to the next thread that takes it; a dispose callback that
    // fails is logged.
    do_under_lock(doc_, "disposing a scoped document", [doc = doc_] { doc->dispose(); });
}

namespace {

struct tree_statistics {
    std::uint64_t count = 0;
    std::uint64_t entry_name_total = 0;
    std::uint64_t previous = 0;
    std::uint64_t next = 0;
    std::uint64_t mem_parents = 0;
    std::uint64_t element_name_total = 0;
    std::uint64_t mem_texts = 0;
    std::uint64_t masks[256] = {};
    // Uses of entry names, tags and text values counted together: an element whose entry name
    // equals its tag adds two to that string. Attributes are not counted.
    std::map<std::string, std::uint64_t> strings;

    void walk(node_impl* root) {
        // An explicit stack instead of recursion, so a deep tree does not use up the call stack.
        // The root must not be null.
        std::vector<node_impl*> stack{root};
        while (!stack.empty()) {
            node_impl* n = stack.back();
            stack.pop_back();
            ++count;
            entry_name_total += n->get_entry_name().size();
            ++strings[n->get_entry_name()];
            if (n->previous_sibling()) ++previous;
            if (n->next_sibling()) ++next;
            node_data const& content = *node_internals::content_of(*n);
            if (content.can_have_children()) {
                ++mem_parents;
                std::string const tag = content.get_tag_name();
                element_name_total += tag.size();
                ++strings[tag];
                unsigned mask = 0;
                // The low eight bits keep the index inside masks; a parent that is no mem_parent
                // counts under mask 0.
                if (auto const* p = dynamic_cast<mem_parent const*>(n)) mask = p->component_mask() & 0xFF;
                ++masks[mask];
                auto kids = n->children();
                // Pushed in reverse, so the first child is popped first and the walk follows
                // document order.
                for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
            } else {
                ++mem_texts;
                ++strings[content.get_value()];
            }
        }
    }
};

// Gives 0 when nothing was counted, as for the tag average of a lone text node.
double average(std::uint64_t total, std::uint64_t count) {
    return count ? static_cast<double>(total) / static_cast<double>(count) : 0.0;
}

} // namespace

void dump_tree_statistics(node const& n) {
    if (!n) throw wrong_node_type();
    tree_statistics s;
    s.walk(n.get());
    std::ostream& out = std::cout;
    out << "Tree statistics:\n  Count: " << s.count;
    out << "\n  Average entry_name size: " << average(s.entry_name_total, s.count);
    out << "\n  Previous count: " << s.previous << "\n  Next count: " << s.next;
    out << "\n  Mem parent count: " << s.mem_parents;
    out << "\n    Average element_name size: " << average(s.element_name_total, s.mem_parents);
    out << "\n  Mem text count: " << s.mem_texts;
    out << "\n  Exotic field usage pattern:\n";
    for (int mask = 0; mask < 256; ++mask)
        if (s.masks[mask]) out << "    " << mask << ": " << s.masks[mask] << "\n";
    out << "  Most commonly used strings:\n";
    // The map is ordered by text, so its entries are turned into (count, text) pairs to sort by
    // count. Reading from the back gives the most used first, equal counts in reverse text order:
    // a twice, b twice and c once print as b, a, c.
    std::vector<std::pair<std::uint64_t, std::string>> uses;
    uses.reserve(s.strings.size());
    for (auto const& [text, number] : s.strings) uses.emplace_back(number, text);
    std::sort(uses.begin(), uses.end());
    std::size_t shown = 0;
    for (auto it = uses.rbegin(); it != uses.rend() && shown < 20; ++it, ++shown)
        out << "    \"" << it->second << "\": " << it->first << "\n";
    out.flush();
}

} // namespace tollary::trevo
