#pragma once

// The common set-up of the MOS actor fuzzers: a small document with logic
// and storage, the actor handler that has stored one running order (RO1,
// stories A and B), and the extended MOS parser building messages of the
// given types from the input.

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mosreader_ext.hpp"
#include "plexogateway/messagefactory.hpp"
#include "qormos/worker.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace mos_fuzz {

namespace trevo = tollary::trevo;

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline std::vector<std::string> entry_names(trevo::node const& n) {
    std::vector<std::string> out;
    for (trevo::node c = n ? trevo::node(n->first_child()) : trevo::node(); c; c = c->next_sibling())
        out.push_back(c->get_entry_name());
    return out;
}

struct sink : plexogateway::parsercallback {
    std::vector<std::pair<std::string, plexogateway::extractlist_ptr>> kept;
    void message_parsed(std::string const& text, plexogateway::extractlist_ptr e) override {
        kept.emplace_back(text, std::move(e));
    }
};

class run {
public:
    run() {
        {
            trevo::document_lock lock(doc);
            root = trevo::treeutil::xml_to_element(
                doc, "<entry><entry name='logic'><entry name='x' a='1'/></entry><entry name='storage'>"
                     "<entry name='other'/><entry name='playlists'/></entry></entry>");
            doc->insert_before(root, trevo::node());
        }
        // Made once the document has its storage, as the gateway makes it.
        handler = std::make_unique<tollary::gateway::qormos::message_handler>(
            doc, "QORMOS", [](plexogateway::message_ptr const&) {});
        handler->set_control([](trevo::node const&, std::string const&) {});
        char const* const start =
            "<mos><mosID>m</mosID><ncsID>N</ncsID><roCreate><roID>RO1</roID><roSlug>s</roSlug>"
            "<story><storyID>A</storyID><item><itemID>1</itemID><objID>o</objID><mosID>d</mosID></item></story>"
            "<story><storyID>B</storyID><item><itemID>2</itemID><objID>o</objID><mosID>d</mosID></item></story>"
            "</roCreate></mos>";
        auto first = factory->create_message("NCS", "", start, "N", "m", "", "RO1", "", "roCreate");
        {
            trevo::document_lock lock(doc);
            first->set_data(trevo::treeutil::xml_to_element(doc, start));
        }
        handler->handle(first);
        trevo::document_lock lock(doc);
        logic_before = xml_at("logic");
        directory_before = xml_at("directory");
    }

    // The messages the parser builds of the input (none when it refuses it).
    std::vector<plexogateway::message_ptr> parse(std::string const& input, char const* types) {
        auto props = plexogateway::make_properties();
        props->set("build_element_for_message_types", types);
        sink s;
        try {
            plexogateway::mosreader_ext parser(props.get(), doc);
            parser.set_callback(&s);
            parser.parse(input);
        } catch (std::runtime_error const&) {
        }
        std::vector<plexogateway::message_ptr> out;
        for (auto& [text, extracts] : s.kept)
            if (extracts) out.push_back(factory->create_message(text, extracts));
        return out;
    }

    // Call with the document locked.
    std::string xml_at(std::string const& path) const {
        return trevo::treeutil::element_to_xml(trevo::treeutil::get_entry(root, path));
    }
    trevo::node at(std::string const& path) const { return trevo::treeutil::get_entry(root, path); }

    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::node root;
    std::shared_ptr<plexogateway::messagefactory> factory = std::make_shared<plexogateway::messagefactory>();
    std::unique_ptr<tollary::gateway::qormos::message_handler> handler;
    std::string logic_before, directory_before;
};

} // namespace mos_fuzz
