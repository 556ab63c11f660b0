/*
 * Turns an item and a group name into the items that work is to run under. The item's `profile`
 * variable leads to the profile node, that node to the group, and the elements below the group to
 * sub-items with variables set from their own child elements. A null node from either lookup is
 * passed along, so the last step decides between the unchanged item and an empty list.
 */
#include "environment_group.hpp"

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

char const* const unchanged = "Will run children without modifications to environment.\n";

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

// Text between the elements, such as indentation, does not count as content.
bool has_element_child(trevo::node const& n) {
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (is_element(c)) return true;
    return false;
}

} // namespace

trevo::node get_profile_node(schedule::item const& i) {
    std::string const path = i.variable("profile");
    if (path.empty()) return trevo::node();
    return trevo::treeutil::get_entry(i.element(), path);
}

trevo::node get_environment_group_node(trevo::node const& profile, std::string const& group,
                                       kerrow::logger_ptr const& logger) {
    if (!profile) {
        log(logger, 95, std::string("Profile required. ") + unchanged);
        return trevo::node();
    }
    if (group.empty()) {
        log(logger, 95, std::string("No environment group specified. ") + unchanged);
        return trevo::node();
    }
    log(logger, 95, "Environment group used is " + group + ".\n");
    return trevo::treeutil::get_entry(profile, "execution_groups/" + group);
}

std::vector<schedule::item> get_environment_group_variables(schedule::item const& i, std::string const& group,
                                                            std::string const& type,
                                                            kerrow::logger_ptr const& logger) {
    trevo::node const profile = get_profile_node(i);
    trevo::node const group_node = get_environment_group_node(profile, group, logger);
    std::vector<schedule::item> runs;
    // A group without element children is treated like a missing one, while a group whose
    // environments all fail the `type` test returns an empty list from inside this block.
    if (group_node && has_element_child(group_node)) {
        for (trevo::node_impl* env = group_node->first_child(); env; env = env->next_sibling()) {
            if (!is_element(env)) continue;
            schedule::item run(i, i.element());
            // Blanked before the environment's own variables are set, so the test after the loop
            // sees only what this environment gives, whatever `i` carried.
            if (!type.empty()) run.set_variable(type, "");
            for (trevo::node_impl* v = env->first_child(); v; v = v->next_sibling()) {
                if (!is_element(v)) continue;
                run.set_variable(v->get_entry_name(), trevo::treeutil::simple_flatten(trevo::node(v)));
            }
            if (type.empty() || !run.variable(type).empty()) runs.push_back(run);
        }
        return runs;
    }
    // With a type the list stays empty and nothing is logged here, which leaves the report to the
    // caller.
    if (type.empty()) {
        log(logger, 95,
            "Environment group " + group + " not defined for profile " + trevo::treeutil::path(profile) + ".\n" +
                unchanged);
        runs.push_back(i);
    }
    return runs;
}

} // namespace tollary::plugin
