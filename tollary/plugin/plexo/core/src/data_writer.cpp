#include "plexo/data_writer.hpp"

#include "plexo/references.hpp"

#include "trevo/node_identity.hpp"
#include "trevo/treeutil/paths.hpp"

#include <set>
#include <vector>

namespace tollary::plugin::plexocmd {

namespace {

bool is_element_named(trevo::node const& n, char const* name) {
    return n && n->type() == trevo::node_types::element_node && n->name() == name;
}

// The nodes whose expansion is under way: a reference to one of them would
// expand it again without end (data a client can write).
class expansion {
public:
    bool enter(trevo::node const& n) { return open_.insert(trevo::node_identity(n)).second; }
    void leave(trevo::node const& n) { open_.erase(trevo::node_identity(n)); }
    bool contains(trevo::node const& n) const { return open_.count(trevo::node_identity(n)) != 0; }

private:
    std::set<std::uint64_t> open_;
};

// The walks below keep their own stacks: data a client writes may nest
// deeper than the item coroutine's stack allows for recursion. Each writes
// into one text, never a level's text into its parent's (a copy per level
// of depth), and counts its work in the request's budget: every node read,
// every reference followed, every byte written or moved.

// Appends `text` to `to`, counted.
void put(trevo::treeutil::walk_budget& budget, std::string& to, std::string const& text) {
    budget.write(text.size());
    to += text;
}

struct payload_frame {
    trevo::node node;
    std::string name;
    trevo::node_impl* next; // the child to read next
    // Where the node's lines start in the text. A text child stands for
    // the node's value: the lines of its entries before it are dropped,
    // and its assignment goes first.
    std::size_t mark;
    std::string value;
    bool has_value = false;
};

std::string payload_of(schedule::item const& item, trevo::node const& node, std::string const& name,
                       kerrow::logger_ptr const& logger, expansion& open, trevo::treeutil::walk_budget& budget) {
    if (!node->first_child())
        return data_assignment(name, std::string());
    std::string result;
    std::vector<payload_frame> stack;
    // A node with children gets a frame of its own, one without gives its
    // empty assignment at once.
    auto descend = [&](trevo::node const& n, std::string const& n_name) {
        if (!n->first_child()) {
            put(budget, result, data_assignment(n_name, std::string()));
            return;
        }
        open.enter(n);
        stack.push_back({n, n_name, n->first_child(), result.size(), {}});
    };
    descend(node, name);
    while (!stack.empty()) {
        payload_frame& f = stack.back();
        if (!f.next) {
            open.leave(f.node);
            if (f.has_value) {
                std::string const own = data_assignment(f.name, f.value);
                budget.write(own.size() + (result.size() - f.mark));
                result.insert(f.mark, own);
            }
            stack.pop_back();
            continue;
        }
        budget.visit();
        trevo::node const child(f.next);
        f.next = f.next->next_sibling();
        if (is_element_named(child, "entry")) {
            std::string const child_name = (f.name.empty() ? std::string() : f.name + ".") + child->get_attribute("name");
            descend(child, child_name); // may move the frames: f is not used after it
        } else if (is_element_named(child, "ref")) {
            budget.follow();
            std::string const path = item.flatten_children(child);
            trevo::node const found = trevo::treeutil::get_entry(child, path);
            if (found && !open.contains(found)) {
                std::string const same_name = f.name;
                descend(found, same_name);
            } else if (logger && logger->should_log(20)) {
                logger->stream(20) << "plexo: <data>: Invalid reference to '" << path << "'\n";
            }
        } else {
            put(budget, f.value, item.flatten(child));
            if (!f.name.empty()) {
                f.has_value = true;
                result.resize(f.mark);
            }
        }
    }
    return result;
}

struct fields_frame {
    trevo::node_impl* next; // the sibling to read next
    trevo::node entry;      // the entry being written, null at the outer level
    bool braced;            // its fields are written in braces
};

std::string fields_of(schedule::item const& item, trevo::node const& first, bool top, expansion& open,
                      reference_walk& references) {
    trevo::treeutil::walk_budget& budget = references.budget();
    // Whether the siblings from `from` hold an entry to write: its fields
    // are then an object in braces. Looked at before they are written, so
    // that no braces go in later before what they enclose.
    auto holds_entry = [&](trevo::node_impl* from) {
        for (trevo::node_impl* c = from; c; c = c->next_sibling()) {
            budget.visit();
            trevo::node const resolved = references.resolve(item, trevo::node(c));
            if (resolved && !open.contains(resolved) && is_element_named(resolved, "entry")) return true;
        }
        return false;
    };
    std::string result;
    std::vector<fields_frame> stack;
    stack.push_back({first.get(), {}, !top && holds_entry(first.get())});
    if (stack.back().braced) put(budget, result, "{");
    while (!stack.empty()) {
        fields_frame& f = stack.back();
        if (!f.next) {
            if (f.braced) put(budget, result, "};");
            if (f.entry)
                open.leave(f.entry);
            stack.pop_back();
            continue;
        }
        budget.visit();
        trevo::node const given(f.next);
        f.next = f.next->next_sibling();
        trevo::node const resolved = references.resolve(item, given);
        if (!resolved)
            continue;
        if (open.contains(resolved)) {
            // A reference back into an entry being written.
            report_invalid_reference(item.flatten_children(given));
            continue;
        }
        if (is_element_named(resolved, "entry")) {
            put(budget, result, resolved->get_attribute("name") + " = ");
            if (trevo::node_impl* const child = resolved->first_child()) {
                open.enter(resolved);
                bool const braced = holds_entry(child);
                stack.push_back({child, resolved, braced}); // f is not used after this
                if (braced) put(budget, result, "{");
            }
        } else {
            put(budget, result, quote_data_value(item.flatten(resolved)) + ";");
        }
    }
    return result;
}

} // namespace

std::string quote_data_value(std::string const& value) { return "\"\"" + value + "\"\""; }

std::string data_assignment(std::string const& name, std::string const& value) {
    if (name.empty())
        return std::string();
    return name + "=" + quote_data_value(value) + ";\n";
}

std::string data_set_command(std::string const& payload, std::string const& scene_path) {
    if (payload.empty())
        return std::string();
    return scene_path + "*FUNCTION*DataPool*Data SET " + payload;
}

std::string data_writer::data_payload(schedule::item const& item, trevo::node const& node, std::string const& name) {
    expansion open;
    return payload_of(item, node, name, logger_, open, *budget_);
}

std::string data_writer::dataobject_fields(schedule::item const& item, trevo::node const& first, bool top) {
    expansion open;
    reference_walk references(*budget_);
    return fields_of(item, first, top, open, references);
}

void data_writer::add_data_command(scene_locator const& locator, schedule::item const& item,
                                   trevo::node const& element) {
    std::string const payload = data_payload(item, element, item.variable("prefix"));
    add_directive(*directives_, data_set_command(payload, locator.scene_path(item)));
}

void data_writer::add_dataobject_command(scene_locator const& locator, schedule::item const& item,
                                         trevo::node const& first) {
    std::string const prefix = item.variable("prefix");
    std::string payload;
    if (!prefix.empty()) {
        payload = prefix + " = ";
        if (first && first->first_child())
            payload += dataobject_fields(item, trevo::node(first->first_child()), false);
    } else if (first) {
        payload = dataobject_fields(item, first, true);
    }
    add_directive(*directives_, data_set_command(payload, locator.scene_path(item)));
}

} // namespace tollary::plugin::plexocmd
