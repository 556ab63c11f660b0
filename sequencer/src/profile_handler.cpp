/*
 * Translates a handler name through the item's profile, keeping the name unchanged whenever a
 * lookup step finds nothing.
 */
#include "sequencer/profile_handler.hpp"

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule {

std::string resolve_profile_handler(item const& i, std::string const& variable, std::string handler) {
    // The item's variable is only a fallback: a non-empty argument wins.
    if (handler.empty()) handler = i.variable(variable);
    std::string const profile = i.variable("profile");
    if (handler.empty() || profile.empty()) return handler;
    trevo::node const profile_node = trevo::treeutil::get_entry(i.element(), profile);
    if (!profile_node) return handler;
    trevo::node const entry = trevo::treeutil::get_entry(profile_node, "handlers/" + handler);
    if (!entry) return handler;
    std::string text = trevo::treeutil::simple_flatten(entry);
    // An entry that flattens to empty text counts as unmapped, so the result is empty only when no
    // handler name was found.
    return text.empty() ? handler : text;
}

} // namespace tollary::schedule
