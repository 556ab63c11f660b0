/*
 * Runs an action on the element that an id names in a collection. dispatch looks the element up,
 * lets the next_element_if rules from the settings move on to the next one, checks the element's
 * node with element_refusal and then runs the commands. The rules are asked twice, in the phases
 * "before_trigger" and "after_trigger", and one matching rule is enough. Failures reach the caller
 * as exceptions, while a refusal travels as text until the end of dispatch.
 */
#include "element_library/command_dispatcher.hpp"

#include "element_library/element_collection.hpp"
#include "element_library/errors.hpp"
#include "element_library/generic_element.hpp"
#include "sequencer/item.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;

bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

// Skips text and other nodes that are not elements, so that white space between tags does not
// count as a child.
trevo::node first_element_child(trevo::node const& n) {
    if (!n) return {};
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (is_element(c)) return trevo::node(c);
    return {};
}

// The first child element of that tag.
trevo::node child_named(trevo::node const& n, std::string const& tag) {
    if (!n) return {};
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (is_element(c) && c->name() == tag) return trevo::node(c);
    return {};
}

std::string child_text(trevo::node const& n, std::string const& tag) { return tu::simple_flatten(child_named(n, tag)); }

} // namespace

// Evaluates a condition tree recursively. A null condition and a kind not listed here both hold,
// so a rule with an unknown condition matches as if it had none.
bool evaluate_element_condition(trevo::node const& condition, generic_element const& e) {
    if (!condition) return true;
    std::string const kind = condition->name();
    if (kind == "has_attribute") {
        std::string const value = e.get_node()->get_attribute(child_text(condition, "name"));
        // With a value child the attribute must equal its text exactly; without one it only has to
        // be non-empty.
        if (trevo::node const expected = child_named(condition, "value")) return value == tu::simple_flatten(expected);
        return !value.empty();
    }
    if (kind == "path_value_is") return child_text(condition, "value") == e.get_path();
    if (kind == "or" || kind == "and") {
        bool const is_or = kind == "or";
        for (trevo::node_impl* c = condition->first_child(); c; c = c->next_sibling()) {
            if (!is_element(c)) continue;
            // The first child that settles the result ends the loop: a true one for "or", a false
            // one for "and". For an "and" over true and false, the second child gives false, which
            // equals is_or, and false is returned. Without child elements "or" is false and "and"
            // is true.
            if (evaluate_element_condition(trevo::node(c), e) == is_or) return is_or;
        }
        return !is_or;
    }
    if (kind == "not") {
        trevo::node const inner = first_element_child(condition);
        // A "not" with nothing inside is false.
        return inner && !evaluate_element_condition(inner, e);
    }
    return true;
}

next_element_if_filter::next_element_if_filter(trevo::node const& rule)
    : condition_(child_named(rule, "condition")), command_(child_text(rule, "command")) {
    // Without a when child the member keeps the value it was initialized with.
    if (child_named(rule, "when")) when_ = child_text(rule, "when");
}

// The phase must be equal, and an empty command stands for every action. A condition element
// without a child element passes a null node on, which counts as true.
bool next_element_if_filter::matches(std::string const& phase, generic_element const& e,
                                     std::string const& action) const {
    if (when_ != phase) return false;
    if (!command_.empty() && command_ != action) return false;
    if (!condition_) return true;
    return evaluate_element_condition(first_element_child(condition_), e);
}

bool next_element_if_filter::matches_before(generic_element const& e, std::string const& action) const {
    return matches("before_trigger", e, action);
}

bool next_element_if_filter::matches_after(generic_element const& e, std::string const& action) const {
    return matches("after_trigger", e, action);
}

// Gives the reason why an element cannot run, or an empty string when there is none. Only nodes
// with the tag "element" are examined; others pass.
std::string element_refusal(schedule::item const& i, trevo::node const& element) {
    if (!element || element->name() != "element") return std::string();
    // Set before the checks, so the item gets its directory variable even when the element is then
    // refused.
    if (trevo::node_impl* parent = element->parent()) i.set_variable("directory", tu::path(trevo::node(parent)));
    // A plexo child is enough, and a master_template beside it is not looked at.
    if (child_named(element, "plexo")) return std::string();
    trevo::node const master = child_named(element, "master_template");
    if (!master) return "it has neither a plexo child nor a master_template";
    std::string const path = tu::simple_flatten(master);
    trevo::node const target = tu::get_entry(element, path);
    if (!target) return "its master_template " + path + " names no node";
    if (!child_named(target, "commands")) return "its master_template " + path + " has no child commands";
    return std::string();
}

struct command_dispatcher::impl {
    std::shared_ptr<element_collection> collection;
    std::vector<std::shared_ptr<next_element_if_filter const>> rules;

    bool any_before(generic_element const& e, std::string const& action) const {
        for (auto const& r : rules)
            if (r->matches_before(e, action)) return true;
        return false;
    }
    bool any_after(generic_element const& e, std::string const& action) const {
        for (auto const& r : rules)
            if (r->matches_after(e, action)) return true;
        return false;
    }
};

// The list of rules is read once, here; next_element_if nodes added to the settings later are not
// picked up. Without an element_id_attribute entry there are no rules, and no rule ever moves on.
command_dispatcher::command_dispatcher(trevo::node const& settings, std::shared_ptr<element_collection> collection) {
    auto p = std::make_shared<impl>();
    p->collection = std::move(collection);
    if (trevo::node const ids = tu::find_child_element(settings, "element_id_attribute")) {
        for (trevo::node_impl* c = ids->first_child(); c; c = c->next_sibling())
            if (is_element(c) && c->name() == "next_element_if")
                p->rules.push_back(std::make_shared<next_element_if_filter const>(trevo::node(c)));
    }
    p_ = std::move(p);
}

std::size_t command_dispatcher::rule_count() const { return p_->rules.size(); }

void command_dispatcher::dispatch(run_context const& context, std::string const& id, std::string const& action,
                                  schedule::moment const& when) const {
    if (!p_->collection) throw element_collection_not_found("Could not find runnable element for: " + id + "\n");
    std::shared_ptr<generic_element> e = p_->collection->get_element(id);
    // From here on e is the next element, so the checks, the commands and the after-trigger rules
    // all apply to that one and not to the element the id names.
    if (p_->any_before(*e, action)) e = p_->collection->next_element(id);
    if (!e) throw element_collection_not_found("Could not find runnable element for: " + id + "\n");
    auto const runnable = std::dynamic_pointer_cast<runnable_element>(e);
    if (!runnable) throw invalid_element("Element at path " + e->get_path() + " is not runnable");
    // Must run before the commands, because it also sets the directory variable on the item.
    std::string const refusal = element_refusal(context.item, e->get_node());
    bool const valid = refusal.empty();
    if (valid) runnable->run_action_commands(context, action, when);
    // An after-trigger rule only looks the next element up (its later
    // users decide what moving on means).
    if (p_->any_after(*e, action)) (void)p_->collection->next_element(id);
    // Thrown only now, so that a refused element still has its after-trigger rules carried out,
    // although its commands were not run.
    if (!valid) throw invalid_element("Element validation failed for: " + id + ": " + refusal);
}

} // namespace tollary::plugin
