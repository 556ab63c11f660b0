/*
 * Looks up child nodes by local name and namespace URI, and uses this to turn Atom entries into
 * ref nodes. Prefixes are resolved here from the xmlns attributes: declarations are gathered from
 * the outermost ancestor down to the node, and each child's own are added before it is compared.
 * append_entry_references reads id, title, start and duration through these lookups and adds one
 * ref to the target for each entry with a usable id, in document order.
 */
#include "element_library/atom_tree.hpp"
#include "element_library/element_builder.hpp"

#include <cstdint>
#include <cstdio>
#include <map>

#include "kerrow_atom/namespaces.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::atom_tree {

namespace syn = kerrow::atom::syndication;

namespace {

using scope = std::map<std::string, std::string>;

// The default namespace is stored under the empty prefix, and "xmlns:a" under "a". A later call
// overwrites an equal prefix, so callers must go from outer to inner nodes.
void add_declarations(trevo::node_impl const* n, scope& s) {
    for (auto const& [name, value] : n->plain_attribute_range()) {
        if (name == "xmlns") s[""] = value;
        else if (name.rfind("xmlns:", 0) == 0) s[name.substr(6)] = value;
    }
}

scope scope_of(trevo::node const& node) {
    std::vector<trevo::node_impl const*> chain;
    for (trevo::node_impl const* n = node.get(); n; n = n->parent()) chain.push_back(n);
    scope s;
    // The chain was collected from the node upwards; walking it backwards lets the nearest
    // declaration win.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if ((*it)->type() == trevo::node_types::element_node) add_declarations(*it, s);
    return s;
}

bool child_matches(trevo::node_impl const* c, scope const& parent_scope, std::string const& local,
                   std::string const& ns) {
    if (c->type() != trevo::node_types::element_node) return false;
    // Works on a copy, so that one child's declarations do not leak to its siblings.
    scope s = parent_scope;
    add_declarations(c, s);
    std::string tag = c->name();
    auto colon = tag.find(':');
    std::string prefix = colon == std::string::npos ? std::string() : tag.substr(0, colon);
    std::string local_part = colon == std::string::npos ? tag : tag.substr(colon + 1);
    if (local_part != local) return false;
    // An undeclared prefix never matches. A tag without a prefix and with no default namespace in
    // scope matches on its local name alone, so a bare "entry" is found for any requested
    // namespace; an explicit empty xmlns does not get this leniency.
    auto it = s.find(prefix);
    if (it != s.end()) return it->second == ns;
    return colon == std::string::npos;
}

std::string flattened(trevo::node const& n) { return n ? trevo::treeutil::simple_flatten(n) : std::string(); }

} // namespace

// Null and text nodes give an empty result. The parent's scope is computed once and shared by all
// the child comparisons.
std::vector<trevo::node> find_children_named(trevo::node const& node, std::string const& local_name,
                                             std::string const& namespace_uri) {
    std::vector<trevo::node> out;
    if (!node || node->type() == trevo::node_types::text_node) return out;
    scope s = scope_of(node);
    for (trevo::node_impl* c : node->children())
        if (child_matches(c, s, local_name, namespace_uri)) out.emplace_back(c);
    return out;
}

trevo::node find_first_child_named(trevo::node const& node, std::string const& local_name,
                                   std::string const& namespace_uri) {
    if (!node || node->type() == trevo::node_types::text_node) return {};
    scope s = scope_of(node);
    for (trevo::node_impl* c : node->children())
        if (child_matches(c, s, local_name, namespace_uri)) return c;
    return {};
}

// The old namespace is tried only when the current one has no such child; an empty child in the
// current one still wins.
trevo::node find_atom_ext_child(trevo::node const& node, std::string const& local_name) {
    if (auto c = find_first_child_named(node, local_name, syn::ATOM_EXT_NAMESPACE)) return c;
    return find_first_child_named(node, local_name, OLD_ATOM_EXT_NAMESPACE);
}

bool has_atom_entry(trevo::node const& node) {
    return static_cast<bool>(find_first_child_named(node, "entry", syn::ATOM_NAMESPACE));
}

// The ref belongs to the entry's document but is not inserted anywhere yet; the caller places it.
// Without a usable id the result is null.
trevo::node entry_reference(trevo::node const& entry) {
    // The id from outside is one entry name: "/" written "_SLASH_", and
    // "." or ".." (another node) count as no id.
    std::string id = element_builder::entry_name_of_identifier(flattened(find_atom_ext_child(entry, "quenbydbid")));
    if (id.empty()) return {};
    trevo::document doc = entry->get_document();
    trevo::node ref = doc->create_element("ref");
    ref->insert_before(doc->create_text_node("/external/quenbydb/elements/" + id), trevo::node());
    return ref;
}

// Entries without a reference are skipped. With a cap, take_duration is the shorter of the entry's
// duration and the cap: twenty seconds under a cap of fifteen gives "15.000", while the duration
// text is kept unchanged when there is no cap or it cannot be parsed.
void append_entry_references(trevo::node const& node, trevo::node const& target, std::string const& channel,
                             std::optional<timecode::duration> const& cap) {
    for (trevo::node const& entry : find_children_named(node, "entry", syn::ATOM_NAMESPACE)) {
        trevo::node ref = entry_reference(entry);
        if (!ref) continue;
        ref->set_attribute("description", flattened(find_first_child_named(entry, "title", syn::ATOM_NAMESPACE)));
        ref->set_attribute("channel", channel);
        ref->set_attribute("timecode", flattened(find_atom_ext_child(entry, "start")));
        std::string d = flattened(find_atom_ext_child(entry, "duration"));
        std::string take = d;
        if (cap) {
            try {
                // Parsed at the cap's frequency, so that the two get_diff counts are in the same
                // unit and can be compared.
                timecode::duration own = timecode::make_duration(d, cap->get_frequency());
                take = duration_seconds_text(own.get_diff() <= cap->get_diff() ? own : *cap);
            } catch (timecode::make_duration_bad_input const&) {
            }
        }
        ref->set_attribute("take_duration", take);
        target->insert_before(ref, trevo::node());
    }
}

// Writes seconds with exactly three decimals: 1 ns gives "0.001" and -1500000 ns gives "-0.002".
// The magnitude is negated as unsigned because negating the smallest 64-bit value as signed would
// overflow.
std::string duration_seconds_text(timecode::duration const& d) {
    std::int64_t ns = d.as_nanoseconds();
    bool negative = ns < 0;
    // Magnitude in whole milliseconds, rounded away from zero.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    std::uint64_t ms = magnitude / 1000000 + (magnitude % 1000000 ? 1 : 0);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s%llu.%03llu", negative ? "-" : "", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return buffer;
}

} // namespace tollary::plugin::atom_tree
