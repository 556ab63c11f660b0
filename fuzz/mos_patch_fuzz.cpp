// Story and item messages read by the extended MOS parser, parsed into a
// patch and applied to one stored playlist: whatever the input, nothing
// outside that playlist (and the MOS directory the first roCreate made)
// changes and its shell ("mos_meta", "elements") stays.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mos_fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace mos_fuzz;
    run r;
    auto const messages = r.parse(
        std::string(reinterpret_cast<char const*>(data), size),
        "roStoryAppend, roStoryInsert, roStoryReplace, roStoryMove, roStorySwap, roStoryDelete, roStoryMoveMultiple, "
        "roItemInsert, roItemReplace, roItemMoveMultiple, roItemDelete, roStorySend, roElementAction, roCtrl");
    for (auto const& m : messages) {
        // Every message names the one playlist; its own ids stay hostile.
        m->add_extract("ro_id", "RO1");
        m->add_extract("ncsid", "N");
        m->add_extract("mosid", "m");
        r.handler->handle(m);
    }
    trevo::document_lock lock(r.doc);
    check(entry_names(r.root) == (std::vector<std::string>{"logic", "storage", "directory"}));
    check(r.xml_at("logic") == r.logic_before);
    check(r.xml_at("directory") == r.directory_before);
    check(entry_names(r.at("storage")) == std::vector<std::string>{"other", "playlists"});
    check(entry_names(r.at("storage/playlists")) == std::vector<std::string>{"RO1"});
    auto const shell = entry_names(r.at("storage/playlists/RO1"));
    check(shell.size() >= 2 && shell[0] == "mos_meta" && shell[1] == "elements");
    check(entry_names(r.at("storage/other")).empty());
    return 0;
}
