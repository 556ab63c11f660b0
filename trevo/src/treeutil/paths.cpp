#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/detached_label.hpp"

#include <cstdint>
#include <iostream>
#include <string_view>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/os/fileutil.hpp"
#include "loads.hpp"
#include "trevo/document.hpp"

namespace tollary::trevo::treeutil {

namespace {

// Steps of a path, one at a time: "/"-separated, empty pieces skipped.
class step_reader {
public:
    explicit step_reader(std::string_view p) noexcept : rest_(p) {}

    bool next(std::string_view& step) noexcept {
        while (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
        if (rest_.empty()) return false;
        std::size_t const end = rest_.find('/');
        step = rest_.substr(0, end);
        rest_.remove_prefix(step.size());
        return true;
    }

private:
    std::string_view rest_;
};

bool is_absolute(std::string const& p) noexcept { return !p.empty() && p.front() == '/'; }

std::string child_path(node const& parent, std::string const& step) {
    std::string p = path(parent);
    if (p != "/") p += '/';
    p += step;
    return p;
}

// The path walk of get_entry (creating false) and acquire_entry.
node walk(node const& base, std::string const& p, bool creating) {
    if (!base) return node::null;
    if (p == "#") {
        if (!creating) return node::null;
        std::cerr << "Warning: Null node path \"#\" given til acquire_entry().\n  Returning detached node.\n";
        return base->get_document()->create_element("entry");
    }
    if (p == "#document") {
        if (base->type() == node_types::text_node) return node::null; // a text node has no document
        return base->get_document().as_node();
    }

    document const doc = base->get_document();
    node current = base;
    if (is_absolute(p)) {
        current = node(doc->first_child());
        if (!current) {
            if (!creating) return node::null;
            current = doc->create_element("entry");
            doc->insert_before(current, node::null);
        }
    }
    if (p.find('\0') != std::string::npos) return node::null;

    // Created elements: the first one waits detached, with the chain below
    // it, until the walk ends; then it goes under `attach_to` in one insertion.
    node first_created;
    node attach_to;
    step_reader steps(p);
    std::string_view piece;
    while (steps.next(piece)) {
        if (piece == ".") continue;
        if (piece == "..") {
            node_impl* up = current->parent();
            if (!up) return node::null;
            current = node(up);
            continue;
        }
        std::string const step(piece);
        node next(current->child(step));
        // A created chain lies outside the tree (its paths are free-node
        // paths and it has no backing), so nothing is ever loaded below it.
        if (!next && !first_created) {
            next = detail::load_tree_file(current, step, child_path(current, step));
            if (!next) next = detail::load_backing_file(current, step);
        }
        if (!next) {
            if (!creating || current->type() != node_types::element_node) return node::null;
            next = doc->create_element("entry");
            next->set_attribute("name", step);
            if (first_created) {
                current->insert_before(next, node::null);
            } else {
                first_created = next;
                attach_to = current;
            }
        }
        current = std::move(next);
    }
    if (first_created) attach_to->insert_before(first_created, node::null);
    return current;
}

// "/#FREE[<number>]": the number comes from the node's count block, which
// is fixed for the node's life.
void append_free_label(std::string& out, node_impl const& top) {
    auto const address = reinterpret_cast<std::uintptr_t>(top.get_count_block());
    std::uint32_t const number = static_cast<std::uint32_t>(address) ^ 0x9E3779B9u;
    out += "/#FREE[";
    out += std::to_string(number);
    out += ']';
}

std::string name_of(node_impl const& n) {
    if (node_impl const* p = n.parent()) return p->type() == node_types::document_node ? "/" : n.get_entry_name();
    if (n.type() == node_types::text_node) return "#TEXT";
    std::string const& entry = n.get_entry_name();
    return entry.empty() ? n.name() : entry;
}

} // namespace

node get_entry(node const& base, std::string const& p) {
    if (!base) return node::null;
    try {
        return walk(base, p, false);
    } catch (kerrow::fileutil::IO_Error const& e) {
        auto logger = kerrow::get_logger_context();
        if (logger->should_log(20))
            logger->stream(20) << "Could not find node: " << path(base) << " - " << p << ", reason; " << e.what()
                               << "\n";
        return node::null;
    }
}

node acquire_entry(node const& base, std::string const& p) { return walk(base, p, true); }

bool check_path_to_acquire(std::string const& p) {
    if (p.empty() || p == "#") return false;
    return p.compare(0, 7, "/#FREE[") != 0;
}

bool is_protected_entry(const_node const& n) {
    if (!n) return false;
    if (n->type() == node_types::document_node) return true;
    node_impl const* const parent = n->parent();
    if (!parent) return false;
    if (parent->type() == node_types::document_node) return true;
    node_impl const* const grandparent = parent->parent();
    return grandparent && grandparent->type() == node_types::document_node && n->type() == node_types::element_node &&
           name_of(*n) == "scheduler";
}

bool exists_in_memory(const_node const& base, std::string const& p) {
    node_impl const* current = base.get();
    if (is_absolute(p)) {
        if (!base) throw false_precondition("exists_in_memory: an absolute path needs a base node");
        current = base->get_document()->first_child();
    }
    step_reader steps(p);
    std::string_view piece;
    while (steps.next(piece)) {
        if (!current) return false;
        if (piece == ".") continue;
        if (piece == "..") {
            current = current->parent();
            if (!current) return false;
            continue;
        }
        current = current->child(std::string(piece));
        if (!current) return false;
    }
    return true;
}

std::string path(const_node const& n) {
    if (!n) return "#";
    node_types::nodetype const type = n->type();
    if (type == node_types::document_node) return "#document";
    node_impl const* parent = n->parent();
    if (type == node_types::text_node && !parent) return "/#FREE/#TEXT";

    // A text node has no document of its own: take its parent's.
    document const doc = (type == node_types::text_node ? parent : n.get())->get_document();
    node_impl const* root = doc ? doc->first_child() : nullptr;
    if (n.get() == root) return "/";

    // From the node up to the root (not included) or to the top of a
    // detached subtree (included).
    std::vector<node_impl const*> chain;
    for (node_impl const* x = n.get(); x != root; x = x->parent()) {
        chain.push_back(x);
        if (!x->parent()) break;
    }
    std::string out;
    out.reserve(100);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        node_impl const* x = *it;
        node_impl const* up = x->parent();
        if (!up) append_free_label(out, *x);
        if (up && up->type() == node_types::document_node) continue;
        out += '/';
        out += name_of(*x);
    }
    return out;
}

std::string detached_label(const_node const& top) {
    std::string out;
    append_free_label(out, *top);
    return out;
}

bool has_path(const_node const& n, std::string_view p) {
    if (!n || n->type() != node_types::element_node) return path(n) == p;
    std::string_view rest = p;
    for (node_impl const* x = n.get();;) {
        node_impl const* const up = x->parent();
        // Detached, or a top-level node that is not the root: the long way.
        if (!up || (up->type() == node_types::document_node && up->first_child() != x)) return path(n) == p;
        if (up->type() == node_types::document_node) return x == n.get() ? p == "/" : rest.empty();
        // Below an element: "/" and the entry name.
        std::string const& step = x->get_entry_name();
        if (rest.size() <= step.size() || rest.substr(rest.size() - step.size()) != step ||
            rest[rest.size() - step.size() - 1] != '/')
            return false;
        rest.remove_suffix(step.size() + 1);
        x = up;
    }
}

std::string name(const_node const& n) { return n ? name_of(*n) : std::string("#"); }

std::string name_if_previous_child_didnt_exist(const_node const& n) { return name(n); }

std::string subpath(const_node const& n, const_node const& base) {
    if (n == base) return std::string();
    std::vector<node_impl const*> chain;
    for (node_impl const* x = n.get(); x; x = x->parent()) {
        if (x == base.get()) {
            std::string out;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                if (it != chain.rbegin()) out += '/';
                out += name_of(**it);
            }
            return out;
        }
        chain.push_back(x);
    }
    throw trevo_error("treeutil::subpath: element not in subtree of base");
}

std::string subentry_path(const_node const& n, std::string const& step) {
    if (!n) throw false_precondition("subentry_path: n is not valid");
    if (n->type() == node_types::document_node) return "/";
    std::string p = path(n);
    if (p != "/") p += '/';
    p += step;
    return p;
}

node find_child_element(node const& n, std::string const& step) {
    if (!n) return node::null;
    return node(n->child(step));
}

node acquire_child_element(node const& n, std::string const& step) {
    if (!n) throw false_precondition("acquire_child_element: n is not valid");
    if (node_impl* found = n->child(step)) return node(found);
    node created = n->get_document()->create_element(step);
    // A step that is no valid tag was escaped; naming the child by the
    // step keeps it findable. (A "/" can never be part of an entry name.)
    if (created->get_entry_name() != step && step.find('/') == std::string::npos)
        created->set_attribute("name", step);
    n->insert_before(created, node::null);
    return created;
}

} // namespace tollary::trevo::treeutil

namespace tollary::trevo {

std::ostream& operator<<(std::ostream& out, node const& n) { return out << treeutil::path(n); }
std::ostream& operator<<(std::ostream& out, const_node const& n) { return out << treeutil::path(n); }

} // namespace tollary::trevo
