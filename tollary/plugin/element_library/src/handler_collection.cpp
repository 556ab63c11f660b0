/*
 * Builds an element collection from a handler's settings node. The settings supply the target
 * node, the way ids are resolved, an optional filter and the command map, and these go into a
 * primary collection. When a fallback is named and found, a second collection with the same
 * resolver, filter and commands is joined to the first.
 */
#include "element_library/handler_collection.hpp"

#include "element_library/collection_factory.hpp"
#include "element_library/command_map.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "element_library/errors.hpp"
#include "element_library/ref_collection.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;

std::string entry_text(trevo::node const& settings, std::string const& path) {
    return tu::simple_flatten(tu::get_entry(settings, path));
}

// The node a collection entry names: its child `ref`, else its own text,
// as a path from the settings; null when that is empty or leads nowhere.
trevo::node collection_target(trevo::node const& settings, trevo::node const& entry) {
    // A `ref` child wins over the entry's own text, even when that child is empty; the result is
    // then null.
    trevo::node const ref = tu::find_child_element(entry, "ref");
    std::string const path = tu::simple_flatten(ref ? ref : entry);
    return path.empty() ? trevo::node() : tu::get_entry(settings, path);
}

} // namespace

// With an id attribute the resolver reads that attribute, and "yes" under eightchars wraps it in
// the eight-character one. With "yes" alone the wrapper goes around the name attribute resolver.
// With neither the result is null.
std::shared_ptr<element_id_resolver const> handler_id_resolver(trevo::node const& settings) {
    std::string const id = entry_text(settings, "element_id_attribute/id");
    bool const eight = entry_text(settings, "element_id_attribute/eightchars") == "yes";
    if (!id.empty()) {
        auto attribute = std::make_shared<attribute_id_resolver const>(id);
        if (eight) return std::make_shared<eight_chars_id_resolver const>(attribute);
        return attribute;
    }
    if (eight) return std::make_shared<eight_chars_id_resolver const>(make_name_attribute_id_resolver());
    return nullptr;
}

std::shared_ptr<command_map const> handler_command_map(trevo::node const& settings) {
    auto map = std::make_shared<qor_action_command_map>();
    add_handler_commands(settings, *map);
    return map;
}

// Each element below "command" sets the commands for its entry name; settings without that child
// leave the map unchanged.
void add_handler_commands(trevo::node const& settings, command_map& map) {
    trevo::node const commands = tu::find_child_element(settings, "command");
    if (!commands) return;
    for (trevo::node_impl* c = commands->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        std::string const text = tu::simple_flatten(trevo::node(c));
        // "read_and_cue" expands to two commands in this order, "noop" maps the entry to an empty
        // list, and other text is taken as a single command as written.
        if (text == "read_and_cue")
            map.set_commands(c->get_entry_name(), {"read", "cue"});
        else if (text == "noop")
            map.set_commands(c->get_entry_name(), {});
        else
            map.set_commands(c->get_entry_name(), {text});
    }
}

std::shared_ptr<element_collection> create_handler_element_collection(trevo::node const& settings,
                                                                      std::shared_ptr<command_map const> commands,
                                                                      std::shared_ptr<kerrow::logger_base> logger) {
    trevo::node target;
    if (settings) {
        if (trevo::node const entry = tu::find_child_element(settings, "element_collection")) {
            target = collection_target(settings, entry);
        } else {
            // Used only without an "element_collection" entry. Base "/a" and directory "b" give
            // "/a/b"; an empty base leaves the directory alone as the path, so no leading slash is
            // added.
            std::string const base = entry_text(settings, "base");
            std::string const directory = entry_text(settings, "directory");
            if (!base.empty() || !directory.empty())
                target = tu::get_entry(settings, base.empty() ? directory : base + "/" + directory);
        }
    }
    // Null settings also end here, which is why the code below can use them unchecked.
    if (!target) throw element_collection_not_found("Failed to create an element collection\n");
    std::shared_ptr<element_filter const> filter;
    if (trevo::node const rules = tu::find_child_element(settings, "use_element_if"))
        filter = std::make_shared<logic_element_filter const>(rules);
    // A command map passed by the caller replaces the one from the settings entirely; the two are
    // not merged.
    if (!commands) commands = handler_command_map(settings);
    auto const resolver = handler_id_resolver(settings);
    auto primary = make_element_collection(target, resolver, filter, commands, nullptr, logger);

    trevo::node const fallback_entry = tu::find_child_element(settings, "fallback_collection");
    if (!fallback_entry) return primary;
    // A relative text names a node below the primary collection (as the
    // playlist activation of the same settings reads it).
    std::string const text = tu::simple_flatten(fallback_entry);
    // Text "x" is looked up from the primary target. Text "/x", or an empty text, goes through
    // collection_target, which starts from the settings and prefers a `ref` child.
    trevo::node const fallback = !text.empty() && text[0] != '/' ? tu::get_entry(target, text)
                                                                   : collection_target(settings, fallback_entry);
    // An unresolved fallback is no error, unlike a missing primary: it is logged at level 30 and
    // the primary is returned alone.
    if (!fallback) {
        if (logger && logger->should_log(30))
            logger->stream(30) << "Fallback collection \""
                               << (text.empty() ? entry_text(fallback_entry, "ref") : text)
                               << "\" names no node; only the primary collection is searched.\n";
        return primary;
    }
    // The primary goes in first and the fallback is added after it. The filter, commands and
    // logger can be moved now, as this is their last use.
    auto both = std::make_shared<element_collection_ns::detail::multi_collection>(std::move(primary));
    both->add_collection(make_element_collection(fallback, resolver, std::move(filter), std::move(commands), nullptr,
                                                 std::move(logger)));
    return both;
}

} // namespace tollary::plugin
