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
// deeper than the item coroutine's stack allows for recursion.

struct payload_frame {
    trevo::node node;
    std::string name;
    trevo::node_impl* next; // the child to read next
    std::string lines;
    std::string value;
};

std::string payload_of(schedule::item const& item, trevo::node const& node, std::string const& name,
                       kerrow::logger_ptr const& logger, expansion& open) {
    if (!node->first_child())
        return data_assignment(name, std::string());
    std::vector<payload_frame> stack;
    // A node with children gets a frame of its own, one without gives its
    // empty assignment at once.
    auto descend = [&](trevo::node const& n, std::string const& n_name, std::string& lines_out) {
        if (!n->first_child()) {
            lines_out += data_assignment(n_name, std::string());
            return;
        }
        open.enter(n);
        stack.push_back({n, n_name, n->first_child(), {}, {}});
    };
    std::string result;
    descend(node, name, result);
    while (!stack.empty()) {
        payload_frame& f = stack.back();
        if (!f.next) {
            open.leave(f.node);
            std::string const lines = std::move(f.lines);
            stack.pop_back();
            (stack.empty() ? result : stack.back().lines) += lines;
            continue;
        }
        trevo::node const child(f.next);
        f.next = f.next->next_sibling();
        if (is_element_named(child, "entry")) {
            std::string const child_name = (f.name.empty() ? std::string() : f.name + ".") + child->get_attribute("name");
            descend(child, child_name, f.lines); // may move the frames: f is not used after it
        } else if (is_element_named(child, "ref")) {
            std::string const path = item.flatten_children(child);
            trevo::node const found = trevo::treeutil::get_entry(child, path);
            if (found && !open.contains(found)) {
                std::string const same_name = f.name;
                descend(found, same_name, f.lines);
            } else if (logger && logger->should_log(20)) {
                logger->stream(20) << "plexo: <data>: Invalid reference to '" << path << "'\n";
            }
        } else {
            f.value += item.flatten(child);
            if (!f.name.empty())
                f.lines = data_assignment(f.name, f.value);
        }
    }
    return result;
}

struct fields_frame {
    trevo::node_impl* next; // the sibling to read next
    bool top;
    std::string header;  // the entry's "name = "; empty at the outer level
    trevo::node entry;   // the entry being written, null at the outer level
    std::string fields;
    bool entry_seen = false;
};

std::string fields_of(schedule::item const& item, trevo::node const& first, bool top, expansion& open) {
    std::vector<fields_frame> stack;
    stack.push_back({first.get(), top, {}, {}, {}});
    std::string result;
    while (!stack.empty()) {
        fields_frame& f = stack.back();
        if (!f.next) {
            std::string text = f.header + ((!f.entry_seen || f.top) ? f.fields : "{" + f.fields + "};");
            if (f.entry)
                open.leave(f.entry);
            stack.pop_back();
            (stack.empty() ? result : stack.back().fields) += text;
            continue;
        }
        trevo::node const given(f.next);
        f.next = f.next->next_sibling();
        trevo::node const resolved = resolve_reference(item, given);
        if (!resolved)
            continue;
        if (open.contains(resolved)) {
            // A reference back into an entry being written.
            report_invalid_reference(item.flatten_children(given));
            continue;
        }
        if (is_element_named(resolved, "entry")) {
            f.entry_seen = true;
            std::string header = resolved->get_attribute("name") + " = ";
            if (trevo::node_impl* const child = resolved->first_child()) {
                open.enter(resolved);
                stack.push_back({child, false, std::move(header), resolved, {}}); // f is not used after this
            } else {
                f.fields += header;
            }
        } else {
            f.fields += quote_data_value(item.flatten(resolved)) + ";";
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
    return payload_of(item, node, name, logger_, open);
}

std::string data_writer::dataobject_fields(schedule::item const& item, trevo::node const& first, bool top) {
    expansion open;
    return fields_of(item, first, top, open);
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
