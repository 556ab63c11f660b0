/*
 * Finds the leaf one step from a cursor below a top entry and returns its path. flatten has
 * resolve turn the texts of the two child elements into nodes, then walks a step_iterator once in
 * the wanted direction. The iterator's two overrides decide which nodes count as leaves and which
 * are passed over. All failures are logged, and a null node from resolve makes flatten return its
 * error text.
 */
#include "step.hpp"

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {
bool is_element(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }
std::string iterate_mark(trevo::node const& n) { return is_element(n) ? n->get_attribute("iterate") : std::string(); }
} // namespace

bool step_iterator::is_leaf(trevo::node const& n) const {
    return !n->first_child() || iterate_mark(n) != "descend";
}

bool step_iterator::should_ignore(trevo::node const& n) const {
    if (!is_element(n)) return true;
    std::string const mark = n->get_attribute("iterate");
    if (mark == "skip") return true;
    if (n->name() != "group" || mark != "run") return false;
    // Text between the entries is never handed out, so it does not keep
    // a group of skipped entries alive.
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) {
        trevo::node const child(c);
        if (is_element(child) && iterate_mark(child) != "skip") return false;
    }
    // Also reached by a "run" group without any entries, which is therefore passed over too.
    return true;
}

step::step(schedule::sequencer const& engine, trevo::node const& settings) : logger_(engine.get_logger(settings)) {
    log(95, "step constructed\n");
}

void step::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

trevo::node step::resolve(schedule::item const& i, trevo::node const& element, std::string const& name) {
    trevo::node child = trevo::treeutil::find_child_element(element, name);
    if (!child) {
        log(20, "No entries found for " + name + "\n");
        return trevo::node();
    }
    std::string const text = i.flatten_children(child);
    if (text.empty()) {
        log(20, "Input element " + name + " does not contain data\n");
        return trevo::node();
    }
    log(95, "Value of " + name + " is " + text + "\n");
    // The look-up starts at the filter element, so a relative path counts from there.
    trevo::node found = trevo::treeutil::get_entry(element, text);
    if (!found) log(20, "Unable to find " + name + "node\n");
    return found;
}

std::string step::flatten(schedule::item i) {
    log(95, "flatten_called\n");
    trevo::node element = i.element();
    log(95, "checking for valid input\n");
    // Both inputs are resolved before either is checked, so one call logs the problems of both.
    trevo::node cursor = element ? resolve(i, element, "cursor") : trevo::node();
    trevo::node top = element ? resolve(i, element, "top") : trevo::node();
    if (!cursor || !top) {
        log(20, "Error parsing filter context variable\n");
        return "Error : Wrong input arguments";
    }
    // Only this exact word turns the walk round; other values step forward.
    bool const backward = element->get_attribute("direction") == "backward";
    step_iterator walk(cursor, top);
    trevo::node found = backward ? walk.prev() : walk.next();
    return trevo::treeutil::path(found);
}

} // namespace tollary::plugin
