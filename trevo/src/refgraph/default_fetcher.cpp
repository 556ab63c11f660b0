/*
 * Gets the missing target of a reference in one of two ways: loaded on the spot by a path walk,
 * where tree files can supply it, or asked of the document asynchronously. The asynchronous ones
 * are noted in asked_, so that a later cancel reaches those and passes over the rest.
 */
#include <array>
#include <string_view>

#include "keys.hpp"
#include "trevo/refgraph/fetcher.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::trevo::refgraph {

fetcher::~fetcher() = default;

namespace {

// Areas whose missing entries the path walk loads from tree files.
bool is_tree_file_area(std::string const& step) {
    static constexpr std::array<std::string_view, 5> areas{"logic", "transitions", "config", "system", "state"};
    for (std::string_view a : areas)
        if (step == a) return true;
    return false;
}

// The path walk loads the first missing step below an element with a
// backing file.
bool stops_at_backing_file(node_impl* root, std::vector<std::string> const& steps) {
    node_impl* x = root;
    if (!x) return false;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        if (steps[i].empty()) continue;
        if (x->type() != node_types::element_node) return false;
        node_impl* next = x->child(steps[i]);
        if (!next) {
            // The first missing step decides by its parent: for "/a/b" with b missing, a's
            // "backing" counts. A path present throughout gives false.
            std::string const backing = x->get_attribute("backing");
            return !backing.empty() && backing != "transient";
        }
        x = next;
    }
    return false;
}

} // namespace

void default_fetcher::fetch(std::string const& uri, node const& ref) {
    document const doc = ref->get_document();
    std::vector<std::string> const steps = split_path(uri);
    if ((steps.size() > 1 && is_tree_file_area(steps[1])) || stops_at_backing_file(doc->first_child(), steps)) {
        (void)treeutil::get_entry(doc.as_node(), uri);
        return;
    }
    doc->async_fetch(uri, ref);
    asked_.insert(ref);
}

void default_fetcher::cancel(std::string const& uri, node const& ref) {
    auto it = asked_.find(ref);
    // Loaded on the spot, or cancelled before: nothing is under way.
    if (it == asked_.end()) return;
    asked_.erase(it);
    ref->get_document()->cancel_fetch(uri, ref);
}

} // namespace tollary::trevo::refgraph
