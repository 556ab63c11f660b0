#include "cuecard/playlist_functions.hpp"

#include <map>
#include <string>

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::cuecard {

namespace {

trevo::node find_environment(trevo::node const& entry, std::string const& path) {
    trevo::node env = trevo::treeutil::get_entry(entry->get_document().as_node(), path);
    if (!env) throw environment_not_found("Cannot find environment node at : " + path);
    return env;
}

} // namespace

void extract_cuecard_env_to_context(trevo::node entry, schedule::item& i) {
    // No entry has an environment attached yet, so only the item can name one.
    std::string const path = i.variable("cuecard_env_path");
    if (path.empty() || !entry) return;

    trevo::node const env = find_environment(entry, path);
    std::map<std::string, std::string> variables;
    for (trevo::node c = env->first_child(); c; c = c->next_sibling()) {
        std::string text = trevo::treeutil::simple_flatten(c);
        if (!text.empty()) variables.emplace(c->get_entry_name(), std::move(text));
    }
    for (auto const& [name, value] : variables)
        if (i.variable(name).empty()) i.set_variable(name, value);

    std::string const fallback = find_environment(entry, path)->get_attribute("fallback_environment");
    if (!fallback.empty()) i.set_variable("cuecard_env_path", fallback);
}

} // namespace tollary::cuecard
