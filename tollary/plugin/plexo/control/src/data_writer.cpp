/*
 * Turns an item's data elements into one "DataPool*Data SET" command for the item's scene. There
 * are two forms: data_payload writes a flat line with a dotted name for each value, and
 * dataobject_fields writes nested fields in braces. Both walk the node tree recursively, follow
 * references and share one expansion set per call to stop cycles. The finished payload goes
 * through data_set_command to add_directive.
 */
#include "plexo/data_writer.hpp"

#include "plexo/references.hpp"

#include "trevo/node_identity.hpp"
#include "trevo/treeutil/paths.hpp"

#include <set>

namespace tollary::plugin::plexocmd {

namespace {

bool is_element_named(trevo::node const& n, char const* name) {
    return n && n->type() == trevo::node_types::element_node && n->name() == name;
}

// The nodes whose expansion is under way: a reference to one of them would
// expand it again without end (data a client can write).
class expansion {
public:
    // Nodes are told apart by identity, so two entries with the same name and content don't block
    // each other.
    bool enter(trevo::node const& n) { return open_.insert(trevo::node_identity(n)).second; }
    void leave(trevo::node const& n) { open_.erase(trevo::node_identity(n)); }
    bool contains(trevo::node const& n) const { return open_.count(trevo::node_identity(n)) != 0; }

private:
    std::set<std::uint64_t> open_;
};

// With the name p, an entry a that holds an entry b with the text x gives the line p.a.b=""x"";
// because each level adds its name after a dot.
std::string payload_of(schedule::item const& item, trevo::node const& node, std::string const& name,
                       kerrow::logger_ptr const& logger, expansion& open) {
    std::string const dotted = name.empty() ? std::string() : name + ".";
    // A node without children still writes an assignment, with an empty value, provided that it
    // has a name.
    if (!node->first_child())
        return data_assignment(name, std::string());
    open.enter(node);
    std::string lines;
    std::string value;
    for (trevo::node_impl* c = node->first_child(); c; c = c->next_sibling()) {
        trevo::node const child(c);
        if (is_element_named(child, "entry")) {
            lines += payload_of(item, child, dotted + child->get_attribute("name"), logger, open);
        } else if (is_element_named(child, "ref")) {
            std::string const path = item.flatten_children(child);
            trevo::node const found = trevo::treeutil::get_entry(child, path);
            // Only nodes still being expanded are refused. A finished one has left the set, so two
            // references side by side may name the same entry.
            if (found && !open.contains(found)) {
                // The target is expanded under the name of the node that holds the reference; the
                // target's own name is not added.
                lines += payload_of(item, found, name, logger, open);
            } else if (logger && logger->should_log(20)) {
                logger->stream(20) << "plexo: <data>: Invalid reference to '" << path << "'\n";
            }
        } else {
            value += item.flatten(child);
            if (!name.empty())
                lines = data_assignment(name, value);
        }
    }
    open.leave(node);
    return lines;
}

// Declared ahead because entry_of and fields_of call each other, one level of nesting per round.
std::string fields_of(schedule::item const& item, trevo::node const& first, bool top, expansion& open);

std::string entry_of(schedule::item const& item, trevo::node const& entry, expansion& open) {
    std::string text = entry->get_attribute("name") + " = ";
    if (trevo::node_impl* const first = entry->first_child()) {
        open.enter(entry);
        text += fields_of(item, trevo::node(first), false, open);
        open.leave(entry);
    }
    return text;
}

std::string fields_of(schedule::item const& item, trevo::node const& first, bool top, expansion& open) {
    std::string fields;
    bool entry_seen = false;
    for (trevo::node_impl* c = first.get(); c; c = c->next_sibling()) {
        trevo::node const given(c);
        trevo::node const resolved = resolve_reference(item, given);
        if (!resolved)
            continue;
        // Checked after resolving, since the reference node itself is never in the set; only the
        // entry it leads to can be.
        if (open.contains(resolved)) {
            // A reference back into an entry being written.
            report_invalid_reference(item.flatten_children(given));
            continue;
        }
        if (is_element_named(resolved, "entry")) {
            fields += entry_of(item, resolved, open);
            entry_seen = true;
        } else {
            fields += quote_data_value(item.flatten(resolved)) + ";";
        }
    }
    // Braces mark a nested entry that has entries of its own: a holding the text x gives a =
    // ""x""; while a holding b gives a = {b = ""x"";};. The top list stays bare.
    if (!entry_seen || top)
        return fields;
    return "{" + fields + "};";
}

} // namespace

std::string quote_data_value(std::string const& value) { return "\"\"" + value + "\"\""; }

std::string data_assignment(std::string const& name, std::string const& value) {
    // A value without a name has nothing to be assigned to, so text directly under the element is
    // left out when there is no prefix.
    if (name.empty())
        return std::string();
    return name + "=" + quote_data_value(value) + ";\n";
}

std::string data_set_command(std::string const& payload, std::string const& scene_path) {
    // The empty result makes add_directive drop the command, so an element without data sends
    // nothing.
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
        // With a prefix, first is the container and its children are the fields, braced when they
        // hold entries. Without one, first and its following siblings are themselves the fields,
        // written bare.
        if (first && first->first_child())
            payload += dataobject_fields(item, trevo::node(first->first_child()), false);
    } else if (first) {
        payload = dataobject_fields(item, first, true);
    }
    add_directive(*directives_, data_set_command(payload, locator.scene_path(item)));
}

} // namespace tollary::plugin::plexocmd
