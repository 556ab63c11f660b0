// Running-order lists and the gateway's own mosGateway messages read by the
// extended MOS parser and handed to the MOS actor, which keeps its MOS
// directory: whatever the input and its ids, nothing outside
// /storage/playlists and /directory/playlists changes.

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

char const* const types = "roCreate, roList, roListAll, roMetadataReplace, roDelete, mosGateway";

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
        // The ids the parser read stay (hostile ones too); the rest are filled.
        if (m->ncsid().empty()) m->add_extract("ncsid", "N");
        if (m->mosid().empty()) m->add_extract("mosid", "m");
        handler.handle(m);
    }
    trevo::document_lock lock(doc);
    check(entry_names(root) == (std::vector<std::string>{"logic", "storage", "directory"}));
    check(trevo::treeutil::element_to_xml(trevo::treeutil::get_entry(root, "logic")) == logic_before);
    check(entry_names(trevo::treeutil::get_entry(root, "storage")) == (std::vector<std::string>{"other", "playlists"}));
    check(entry_names(trevo::treeutil::get_entry(root, "storage/other")).empty());
    check(entry_names(trevo::treeutil::get_entry(root, "directory")) == std::vector<std::string>{"playlists"});
    (void)directory_before;
    s.kept.clear();
    return 0;
}
