// Story and item messages read by the extended MOS parser, parsed into a
// patch and applied to one stored playlist: whatever the input, nothing
// outside that playlist (and the MOS directory the first roCreate made)
// changes and its shell ("mos_meta", "elements") stays.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mosreader_ext.hpp"
#include "plexogateway/messagefactory.hpp"
#include "qormos/worker.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace {

namespace trevo = tollary::trevo;

struct sink : plexogateway::parsercallback {
    std::vector<std::pair<std::string, plexogateway::extractlist_ptr>> kept;
    void message_parsed(std::string const& text, plexogateway::extractlist_ptr e) override {
        kept.emplace_back(text, std::move(e));
    }
};

char const* const types =
    "roStoryAppend, roStoryInsert, roStoryReplace, roStoryMove, roStorySwap, roStoryDelete, roStoryMoveMultiple, "
    "roItemInsert, roItemReplace, roItemMoveMultiple, roItemDelete, roStorySend, roElementAction, roCtrl";

char const* const start =
    "<mos><mosID>m</mosID><ncsID>N</ncsID><roCreate><roID>RO1</roID><roSlug>s</roSlug>"
    "<story><storyID>A</storyID><item><itemID>1</itemID><objID>o</objID><mosID>d</mosID></item></story>"
    "<story><storyID>B</storyID><item><itemID>2</itemID><objID>o</objID><mosID>d</mosID></item></story>"
    "</roCreate></mos>";

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> entry_names(trevo::node const& n) {
    std::vector<std::string> out;
    for (trevo::node c = n ? trevo::node(n->first_child()) : trevo::node(); c; c = c->next_sibling())
        out.push_back(c->get_entry_name());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const input(reinterpret_cast<char const*>(data), size);
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::node root;
    {
        trevo::document_lock lock(doc);
        root = trevo::treeutil::xml_to_element(
            doc, "<entry><entry name='logic'><entry name='x' a='1'/></entry><entry name='storage'>"
                 "<entry name='other'/><entry name='playlists'/></entry></entry>");
        doc->insert_before(root, trevo::node());
    }
    auto factory = std::make_shared<plexogateway::messagefactory>();
    tollary::gateway::qormos::message_handler handler(doc, "QORMOS", [](plexogateway::message_ptr const&) {});
    handler.set_control([](trevo::node const&, std::string const&) {});
    auto first = factory->create_message("NCS", "", start, "N", "m", "", "RO1", "", "roCreate");
    {
        trevo::document_lock lock(doc);
        first->set_data(trevo::treeutil::xml_to_element(doc, start));
    }
    handler.handle(first);
    std::string logic_before, directory_before;
    {
        trevo::document_lock lock(doc);
        logic_before = trevo::treeutil::element_to_xml(trevo::treeutil::get_entry(root, "logic"));
        directory_before = trevo::treeutil::element_to_xml(trevo::treeutil::get_entry(root, "directory"));
    }

    auto props = plexogateway::make_properties();
    props->set("build_element_for_message_types", types);
    sink s;
    try {
        plexogateway::mosreader_ext parser(props.get(), doc);
        parser.set_callback(&s);
        parser.parse(input);
    } catch (std::runtime_error const&) {
    }
    for (auto& [text, extracts] : s.kept) {
        if (!extracts) continue;
        auto m = factory->create_message(text, extracts);
        // Every message names the one playlist; its own ids stay hostile.
        m->add_extract("ro_id", "RO1");
        m->add_extract("ncsid", "N");
        m->add_extract("mosid", "m");
        handler.handle(m);
    }
    trevo::document_lock lock(doc);
    check(entry_names(root) == (std::vector<std::string>{"logic", "storage", "directory"}));
    check(trevo::treeutil::element_to_xml(trevo::treeutil::get_entry(root, "logic")) == logic_before);
    check(trevo::treeutil::element_to_xml(trevo::treeutil::get_entry(root, "directory")) == directory_before);
    check(entry_names(trevo::treeutil::get_entry(root, "storage")) == std::vector<std::string>{"other", "playlists"});
    check(entry_names(trevo::treeutil::get_entry(root, "storage/playlists")) == std::vector<std::string>{"RO1"});
    auto shell = entry_names(trevo::treeutil::get_entry(root, "storage/playlists/RO1"));
    check(shell.size() >= 2 && shell[0] == "mos_meta" && shell[1] == "elements");
    check(entry_names(trevo::treeutil::get_entry(root, "storage/other")).empty());
    s.kept.clear();
    return 0;
}
