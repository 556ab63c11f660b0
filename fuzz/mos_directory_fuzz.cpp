// Running-order lists and the gateway's own mosGateway messages read by the
// extended MOS parser and handed to the MOS actor, which keeps its MOS
// directory: whatever the input and its ids, nothing outside
// /storage/playlists and /directory/playlists changes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mos_fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace mos_fuzz;
    run r;
    auto const messages = r.parse(std::string(reinterpret_cast<char const*>(data), size),
                                  "roCreate, roList, roListAll, roMetadataReplace, roDelete, mosGateway");
    for (auto const& m : messages) {
        // The ids the parser read stay (hostile ones too); the rest are filled.
        if (m->ncsid().empty()) m->add_extract("ncsid", "N");
        if (m->mosid().empty()) m->add_extract("mosid", "m");
        r.handler->handle(m);
    }
    trevo::document_lock lock(r.doc);
    check(entry_names(r.root) == (std::vector<std::string>{"logic", "storage", "directory"}));
    check(r.xml_at("logic") == r.logic_before);
    check(entry_names(r.at("storage")) == (std::vector<std::string>{"other", "playlists"}));
    check(entry_names(r.at("storage/other")).empty());
    check(entry_names(r.at("directory")) == std::vector<std::string>{"playlists"});
    return 0;
}
