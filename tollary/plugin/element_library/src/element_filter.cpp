/*
 * Decides which nodes count as elements, which are entered in search of more, and what kind of
 * element or collection a node is. playlist_manager asks a filter whether to take a node and,
 * separately, a decider whether to go below it, so a node can be taken, entered, both or neither.
 * The predicates further down read tags, attributes, child names and the types of handlers found
 * in the node's document. The logic filter instead evaluates a tree of rules given as nodes.
 */
#include "element_library/element_filter.hpp"

#include "element_library/errors.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

std::string tag(trevo::node const& n) { return n->name(); }
std::string attr(trevo::node const& n, char const* name) { return n->get_attribute(name); }

// An empty name or a text node is answered before any lookup. A name without a handler gives false
// too.
bool names_handler_of_type(trevo::node const& n, std::string const& name, char const* type) {
    if (name.empty() || n->type() != trevo::node_types::element_node) return false;
    trevo::node const handler = schedule::fetch_handler(n->get_document(), name);
    return handler && handler->get_attribute("type") == type;
}

bool has_composite_presentation(trevo::node const& n) {
    return is_relative_handler_name(n, attr(n, "instance")) && attr(n, "presentation") == "composite";
}

// Here the tag or the "instance" may name the relative handler; for the composite presentation
// only "instance" counts. member_kind_of keeps the same difference.
bool has_videowall_presentation(trevo::node const& n) {
    bool const relative = is_relative_handler_name(n, tag(n)) || is_relative_handler_name(n, attr(n, "instance"));
    return relative && attr(n, "presentation") == "videowall";
}

bool has_child(trevo::node const& n, char const* name) { return n->type() == trevo::node_types::element_node && n->child(name); }

std::string part_text(trevo::node const& rule, char const* child) {
    return trevo::treeutil::simple_flatten(rule->child(child));
}

// The first element child, text between the rules passed over.
trevo::node first_rule(trevo::node const& n) {
    for (trevo::node c = n->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) return c;
    return trevo::node();
}

// Evaluates one rule against n, calling itself for the rules inside "or", "and" and "not". A
// missing rule and an unknown rule name both hold, which a surrounding "not" turns into a refusal.
bool holds(trevo::node const& rule, trevo::node const& n) {
    if (!rule) return true;
    std::string const t = tag(rule);
    if (t == "has_attribute") {
        std::string const value = n->get_attribute(part_text(rule, "name"));
        // With a "value" child the two texts must be equal; without one, a non-empty attribute is
        // enough.
        if (rule->child("value")) return value == part_text(rule, "value");
        return !value.empty();
    }
    if (t == "is_element_type") return tag(n) == part_text(rule, "name");
    if (t == "path_value_is") {
        trevo::node const entry = trevo::treeutil::get_entry(n, part_text(rule, "path"));
        std::string const text = entry ? trevo::treeutil::simple_flatten(entry) : std::string();
        return text == part_text(rule, "value");
    }
    if (t == "or" || t == "and") {
        bool const is_or = t == "or";
        for (trevo::node c = rule->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node) continue;
            // The first child that settles the result ends the loop: a true one for "or", a false
            // one for "and". For "and" over true, false, true the second child gives false ==
            // false, and the third is not evaluated. Without child rules "or" is false and "and"
            // is true.
            if (holds(c, n) == is_or) return is_or;
        }
        return !is_or;
    }
    if (t == "not") {
        trevo::node const child = first_rule(rule);
        return child && !holds(child, n);
    }
    return true;
}

} // namespace

element_filter::~element_filter() = default;
depth_traversal_decider::~depth_traversal_decider() = default;

// No value means that the tag alone does not settle it. playlist_manager asks this for "group"
// and, without a definite answer, walks the tree for ids held in the "name" attribute.
std::optional<bool> depth_traversal_decider::enters_tag(std::string const&) const { return std::nullopt; }

bool allow_all_filter::accepts(trevo::node const&) const { return true; }
bool sarkel_simple_filter::accepts(trevo::node const& n) const {
    if (tag(n) == "group") return false;
    std::string const name = attr(n, "name");
    return name != ".show" && name != "cursors";
}
bool allow_only_group_filter::accepts(trevo::node const& n) const { return tag(n) == "group"; }
bool playlist_group_filter::accepts(trevo::node const& n) const { return tag(n) != "group"; }
bool only_simple_group_filter::accepts(trevo::node const& n) const { return is_plain_group(n); }

bool allow_composite_filter::accepts(trevo::node const& n) const {
    if (tag(n) != "group") return true;
    return is_composite_handler_name(n, attr(n, "instance")) || has_composite_presentation(n) ||
           has_videowall_presentation(n);
}

void multi_filter::add(std::shared_ptr<element_filter const> f) { filters_.push_back(std::move(f)); }

// Filters are asked in the order added, up to the first refusal; with none added, every node
// passes.
bool multi_filter::accepts(trevo::node const& n) const {
    for (auto const& f : filters_)
        if (!f->accepts(n)) return false;
    return true;
}

logic_element_filter::logic_element_filter(trevo::node rules) : rules_(std::move(rules)) {
    if (!rules_ || rules_->type() != trevo::node_types::element_node || tag(rules_) != "use_element_if")
        throw invalid_element_filter("Invalid logic element filter rules.");
}

// The rules are read from their node at each call. Only the first element child of
// "use_element_if" counts, and without one every node passes.
bool logic_element_filter::accepts(trevo::node const& n) const { return holds(first_rule(rules_), n); }

bool simple_traversal_decider::should_traverse(trevo::node const& n) const { return tag(n) == "group"; }

// Must agree with should_traverse: a yes for "group" lets playlist_manager use an index of the
// "name" attribute instead of a walk.
std::optional<bool> simple_traversal_decider::enters_tag(std::string const& tag) const { return tag == "group"; }

// For groups this is the exact opposite of allow_composite_filter, so with the two together a
// group is either taken or entered, not both. A change to one needs the same change in the other.
bool composite_aware_traversal_decider::should_traverse(trevo::node const& n) const {
    return tag(n) == "group" && !is_composite_handler_name(n, attr(n, "instance")) && !has_composite_presentation(n) &&
           !has_videowall_presentation(n);
}

bool prevent_traverse::should_traverse(trevo::node const&) const { return false; }

std::optional<bool> prevent_traverse::enters_tag(std::string const&) const { return false; }

bool is_composite_handler_name(trevo::node const& n, std::string const& name) {
    return names_handler_of_type(n, name, "composite");
}

bool is_relative_handler_name(trevo::node const& n, std::string const& name) {
    return names_handler_of_type(n, name, "relative");
}

bool is_plain_group(trevo::node const& n) { return tag(n) == "group" && attr(n, "instance").empty(); }
bool has_mastertemplates(trevo::node const& n) { return has_child(n, "mastertemplates"); }
bool has_elements_child(trevo::node const& n) { return has_child(n, "elements"); }

bool is_playlist_node(trevo::node const& n) {
    return tag(n) == "playlist" || n->get_entry_name() == "playlist" || has_child(n, "master_templates");
}

bool is_weather_collection_node(trevo::node const& n) {
    if (n->type() != trevo::node_types::element_node) return false;
    trevo::node const first = n->first_child();
    return first && is_weather_playlist(first);
}

bool is_element_collection_node(trevo::node const& n) {
    return is_playlist_node(n) || has_mastertemplates(n) || has_elements_child(n) || is_weather_collection_node(n);
}

bool is_hierarchy_node(trevo::node const& n) { return is_plain_group(n) || is_element_collection_node(n); }

bool is_composite_element_node(trevo::node const& n) {
    return is_composite_handler_name(n, tag(n)) || is_composite_handler_name(n, attr(n, "instance")) ||
           has_composite_presentation(n);
}

bool is_videowall_element_node(trevo::node const& n) { return has_videowall_presentation(n); }

// Needs at most two handler lookups. Where a node passes for both kinds, videowall wins: a
// composite tag whose "instance" names a relative handler, with presentation "videowall", gives
// videowall.
member_kind member_kind_of(trevo::node const& n) {
    if (n->type() != trevo::node_types::element_node) return member_kind::plain;
    trevo::document const doc = n->get_document();
    // The type of the handler a name names; empty for none.
    auto const handler_type = [&](std::string const& name) {
        if (name.empty()) return std::string();
        trevo::node const handler = schedule::fetch_handler(doc, name);
        return handler ? handler->get_attribute("type") : std::string();
    };
    std::string const by_tag = handler_type(n->name());
    std::string const by_instance = handler_type(attr(n, "instance"));
    bool const relative = by_tag == "relative" || by_instance == "relative";
    if (!relative && by_tag != "composite" && by_instance != "composite") return member_kind::plain;
    std::string const presentation = attr(n, "presentation");
    if (relative && presentation == "videowall") return member_kind::videowall;
    // A relative tag is not enough for composite: with no "instance" and presentation "composite"
    // the node ends as plain.
    if (by_tag == "composite" || by_instance == "composite" ||
        (by_instance == "relative" && presentation == "composite"))
        return member_kind::composite;
    return member_kind::plain;
}

bool is_quenby_element_node(trevo::node const& n) { return has_child(n, "quenby"); }
// The child names "master_template", "master_templates" and "mastertemplates" are separate marks
// and must not be mixed: the first tells of a single element, the other two of a collection.
bool is_sarkel_4layer_element_node(trevo::node const& n) { return has_child(n, "master_template"); }
bool is_weather_playlist(trevo::node const& n) { return attr(n, "type") == "weather_playlist"; }

// Playlists and nodes with "mastertemplates" hold their elements one level down; any other node is
// returned as its own container.
trevo::node get_elements_node(trevo::node const& n) {
    if (has_mastertemplates(n) || is_playlist_node(n)) return trevo::treeutil::acquire_entry(n, "elements");
    return n;
}

} // namespace tollary::plugin
