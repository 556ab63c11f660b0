// Atom-patch documents as posted: the bytes are read as an insert and as a
// reorder document; a reorder that parses is resolved and carried out on a
// small collection. Checks: every failure is the parser's or resolver's own
// error, and a reorder keeps every child exactly once.

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/xml.hpp"
#include "webhall_core/atom_patch.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace ap = tollary::plugin::webhall::atom_patch;
namespace trevo = tollary::trevo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        ap::parse_atom_insert(body);
    } catch (const ap::parse_patch_error&) {
    }
    std::shared_ptr<ap::atom_feed_patch_reorder> patch;
    try {
        patch = ap::parse_atom_reorder(body);
    } catch (const ap::parse_patch_error&) {
        return 0;
    }
    trevo::scoped_document scope;
    trevo::document_lock lock(scope.document());
    auto doc = scope.document();
    auto root = trevo::treeutil::xml_to_element(
        doc, "<r name='r'><pl name='pl'><e name='A' atomid='a'/><e name='B' atomid='b'/><e name='C' atomid='c'/>"
             "</pl></r>");
    doc->insert_before(root, trevo::node());
    trevo::node pl = root->first_child();
    ap::reorder_entry_resolver resolver(pl);
    try {
        ap::node_set sources;
        for (auto& id : patch->sources)
            sources.insert(resolver.resolve_entry(id));
        ap::reorder_entries(pl, resolver.resolve_destination(patch->destination), sources);
    } catch (const ap::resolve_entry_error&) {
    }
    std::set<std::string> names;
    int count = 0;
    for (trevo::node c = pl->first_child(); c; c = c->next_sibling(), ++count)
        names.insert(c->get_attribute("name"));
    if (count != 3 || names != std::set<std::string>{"A", "B", "C"})
        std::abort();
    return 0;
}
