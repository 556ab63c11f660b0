#include "twiglet/pennork_event_lines.hpp"

#include "kerrow/protocols/message.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::parlex::pennork_events {

namespace {

namespace treeutil = trevo::treeutil;

bool is_text(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::text_node; }
bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

std::string path_of(trevo::node_impl const& n) { return treeutil::path(trevo::const_node(&n)); }

void add_text(pennork_event_lines& out, std::vector<std::string> fields) {
    out.push_back({std::make_shared<deferred_line>(std::move(fields)), {}, {}});
}

void add_xml(pennork_event_lines& out, kerrow::message const& m, trevo::const_node_data_ptr snapshot) {
    out.push_back({nullptr, m.text(), std::move(snapshot)});
}

// Position words of a just placed element; false when its place cannot be
// said (between two text nodes).
bool add_position(kerrow::message& m, trevo::node_impl const& child) {
    trevo::node_impl const* next = child.next_sibling();
    trevo::node_impl const* previous = child.previous_sibling();
    if (!next) {
        m("last");
    } else if (!previous) {
        m("first");
    } else if (is_text(next) && is_text(previous)) {
        return false;
    } else if (!is_text(next)) {
        m("before")(treeutil::name(trevo::const_node(next)));
    } else {
        m("after")(treeutil::name(trevo::const_node(previous)));
    }
    return true;
}

void add_replace(pennork_event_lines& out, trevo::node_impl const& parent) {
    add_xml(out, kerrow::message("*")("replace")(path_of(parent)), parent.create_snapshot());
}

void add_set_text(pennork_event_lines& out, trevo::node_impl const& parent) {
    // A run of one text node is read in place: a long text is copied only
    // into its framed line.
    trevo::node_impl const* first = parent.first_child();
    std::string joined;
    std::string_view text;
    if (is_text(first) && !is_text(first->next_sibling())) {
        // A long one is framed off the loop, from its snapshot.
        if (first->text_value().size() >= deferred_line::off_loop_text) {
            out.push_back(
                {deferred_line::of_text({"*", "set", "text", path_of(parent)}, first->create_snapshot()), {}, {}});
            return;
        }
        text = first->text_value();
    } else {
        joined = treeutil::get_text_content(trevo::const_node(&parent));
        text = joined;
    }
    out.push_back({deferred_line::of({"*", "set", "text", path_of(parent), text}), {}, {}});
}

// A text node changed at its place: a new leading text of its parent, or
// the parent replaced when the text is not part of it.
void text_rule_at(pennork_event_lines& out, trevo::node_impl const& text) {
    trevo::node_impl const* parent = text.parent();
    // A text node outside any element says nothing to a client.
    if (!parent) return;
    for (trevo::node_impl const* c = parent->first_child(); c; c = c->next_sibling()) {
        if (c == &text) return add_set_text(out, *parent);
        if (!is_text(c)) break;
    }
    add_replace(out, *parent);
}

// A text node left `parent`; `previous` stood before it.
void removal_text_rule(pennork_event_lines& out, trevo::node_impl const* parent, trevo::node_impl const* previous) {
    if (!parent) return;
    for (trevo::node_impl const* c = previous; c; c = c->previous_sibling())
        if (!is_text(c)) return add_replace(out, *parent);
    add_set_text(out, *parent);
}

} // namespace

pennork_event_lines child_inserted(trevo::node const& parent, trevo::node const& child) {
    pennork_event_lines out;
    if (!child) return out;
    if (is_text(child.get())) {
        text_rule_at(out, *child);
        return out;
    }
    kerrow::message m("*");
    m("insert")(path_of(*child));
    if (add_position(m, *child))
        add_xml(out, m, child->create_snapshot());
    else if (parent)
        add_replace(out, *parent);
    return out;
}

pennork_event_lines child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) {
    pennork_event_lines out;
    if (!child || !parent) return out;
    if (is_element(child.get()))
        add_text(out, {"*", "delete", treeutil::subentry_path(parent, child->get_entry_name())});
    else if (is_text(child.get()))
        removal_text_rule(out, parent.get(), sibling.get());
    return out;
}

pennork_event_lines child_replaced(trevo::node const& parent, trevo::node const& old_child,
                                   trevo::node const& new_child) {
    pennork_event_lines out;
    if (!parent || !old_child || !new_child) return out;
    add_xml(out, kerrow::message("*")("replace")(treeutil::subentry_path(parent, old_child->get_entry_name())),
            new_child->create_snapshot());
    return out;
}

pennork_event_lines child_moved(trevo::node const& new_parent, trevo::node const& child,
                                trevo::node const& old_parent, std::string const& old_entry_name,
                                trevo::node const& old_previous_sibling) {
    pennork_event_lines out;
    if (!child) return out;
    if (is_text(child.get())) {
        removal_text_rule(out, old_parent.get(), old_previous_sibling.get());
        text_rule_at(out, *child);
        return out;
    }
    std::string const old_path = old_parent ? treeutil::subentry_path(old_parent, old_entry_name) : "/" + old_entry_name;
    kerrow::message m("*");
    m("move")(old_path)(path_of(*child));
    if (add_position(m, *child)) {
        add_xml(out, m, child->create_snapshot());
        return out;
    }
    add_text(out, {"*", "delete", old_path});
    if (new_parent) add_replace(out, *new_parent);
    return out;
}

pennork_event_lines attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                                      std::string const& new_value, pennork_path_memo* paths,
                                      deferred_line_blocks* blocks) {
    pennork_event_lines out;
    if (!n) return out;
    // Only what the line needs is taken here; it is framed later.
    std::shared_ptr<std::string const> head;
    std::string step;
    if (name == "name" && n->parent()) {
        // The client still knows the element under its former entry name;
        // without a former name that was its tag.
        std::string const old_entry = old_value.empty() ? n->name() : old_value;
        head = std::make_shared<std::string const>(treeutil::subentry_path(trevo::node(n->parent()), old_entry));
    } else if (paths && (head = paths->parent_path(*n))) {
        step = n->get_entry_name();
    } else {
        head = std::make_shared<std::string const>(path_of(*n));
    }
    out.push_back({blocks ? deferred_line::attribute(*blocks, std::move(head), std::move(step), name, new_value)
                          : deferred_line::attribute(std::move(head), std::move(step), name, new_value),
                   {},
                   {}});
    return out;
}

pennork_event_lines text_changed(trevo::node const& text) {
    pennork_event_lines out;
    if (text) text_rule_at(out, *text);
    return out;
}

} // namespace tollary::plugin::parlex::pennork_events

namespace tollary::plugin::parlex {

std::shared_ptr<std::string const> const& pennork_path_memo::parent_path(trevo::node_impl const& n) {
    static std::shared_ptr<std::string const> const none;
    trevo::node_impl const* const parent = n.parent();
    if (n.type() != trevo::node_types::element_node || !parent ||
        parent->type() != trevo::node_types::element_node)
        return none;
    if (parent_path_ && checked_.get() == parent) return parent_path_;
    trevo::const_node up(parent);
    // A new string, not the kept one changed: lines not framed yet hold it.
    if (!parent_path_ || !trevo::treeutil::has_path(up, *parent_path_))
        parent_path_ = std::make_shared<std::string const>(trevo::treeutil::path(up));
    checked_ = std::move(up);
    return parent_path_;
}

} // namespace tollary::plugin::parlex
