/*
 * Reads node contents directly through shared pointers to node_data, without going through nodes.
 * Lookups go down by entry name, texts are gathered from direct children, and for_each_leaf walks
 * a whole tree with a stack of its own. A null content gives null or an empty string, so lookups
 * can be chained without checks between them.
 */
#include "trevo/treeutil/snapshot.hpp"

#include <deque>
#include <sstream>
#include <vector>

namespace tollary::trevo::treeutil::snapshot {

namespace {
bool is_element(node_data const& s) noexcept { return s.can_have_children(); }
} // namespace

const_node_data_ptr get_entry(const_node_data_ptr s, std::string const& path) {
    std::vector<std::string> names;
    std::istringstream in(path);
    // Empty pieces are dropped, so "/a//b/" asks for a and then b, and a path of "" or "/" gives
    // back s itself.
    for (std::string piece; std::getline(in, piece, '/');)
        if (!piece.empty()) names.push_back(std::move(piece));
    for (std::string const& name : names) {
        s = get_child_of(std::move(s), name);
        if (!s) break;
    }
    return s;
}

const_node_data_ptr get_child_of(const_node_data_ptr s, std::string const& entry_name) {
    if (!s || !is_element(*s)) return nullptr;
    // The first match in child order wins when several children share an entry name.
    for (auto const& c : s->get_children())
        if (c->get_entry_name() == entry_name) return c;
    return nullptr;
}

const_node_data_ptr get_first_child_of(const_node_data_ptr s) {
    if (!s || !is_element(*s) || s->get_children().empty()) return nullptr;
    return s->get_children().front();
}

std::string get_name(const_node_data_ptr s) {
    if (!s) return std::string();
    // The entry name comes first, with the tag name as the fallback for an element. A text without
    // an entry name gives an empty string.
    if (!s->get_entry_name().empty()) return s->get_entry_name();
    return is_element(*s) ? s->get_tag_name() : std::string();
}

std::string simple_flatten(const_node_data_ptr s) {
    std::string text;
    if (!s || !is_element(*s)) return text;
    for (auto const& c : s->get_children())
        if (!is_element(*c)) text += c->get_value();
    return text;
}

void for_each_leaf(const_node_data_ptr root, std::function<bool(const_node_data_ptr const&)> const& is_leaf,
                   std::function<void(const_node_data_ptr const&)> const& visit) {
    std::deque<const_node_data_ptr> stack;
    stack.push_back(std::move(root));
    while (!stack.empty()) {
        const_node_data_ptr x = std::move(stack.back());
        stack.pop_back();
        // Asked before the null check, so is_leaf must cope with null if root may be null. A
        // content that is_leaf turns down and that can't have children is passed over without a
        // visit.
        if (is_leaf(x)) {
            visit(x);
        } else if (x && is_element(*x)) {
            auto const& children = x->get_children();
            // Pushed last to first, because the stack gives back the newest first: children a, b,
            // c go in as c, b, a and are handled as a, b, c, which keeps document order.
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
    }
}

} // namespace tollary::trevo::treeutil::snapshot
