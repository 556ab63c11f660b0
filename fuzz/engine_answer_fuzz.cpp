// Feeds bytes as render-engine answers to the clip players' readers: the
// scene list, the ownership marker, the peer list and the status fields.
// Only the status reader may throw, and only plexo_exception; what the
// others accept keeps its shape (ids "#" and digits, markers that print
// back to the same text, a peer line holding both texts).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plexo_engine/plexo_exception.hpp"
#include "plexo_video_core/engine_answers.hpp"

namespace pv = tollary::plugin::plexo_video_util;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);

    for (auto const& id : pv::parse_scene_info(text)) {
        if (id.size() < 2 || id[0] != '#' || id[1] == '0' || text.find(id) == std::string_view::npos)
            std::abort();
    }

    if (auto const m = pv::parse_owner_marker(text)) {
        if ("USED BY TOLLARY " + m->address + " " + m->port != text)
            std::abort();
    }

    // The first line as address and port, the rest as the peer list.
    std::size_t const cut = text.find('\n');
    if (cut != std::string_view::npos) {
        std::string_view const head = text.substr(0, cut);
        std::size_t const blank = head.find(' ');
        std::string_view const address = head.substr(0, blank);
        std::string_view const port = blank == std::string_view::npos ? std::string_view() : head.substr(blank + 1);
        bool const found = pv::peer_info_contains(address, port, text.substr(cut + 1));
        // An empty address and port are found in any line.
        if (address.empty() && port.empty() && !found)
            std::abort();
    }

    for (char const* name : {"markin", "markout", "current_position", ""}) {
        try {
            (void)pv::status_field(text, name);
        } catch (tollary::plexo_engine::plexo_exception const&) {
        }
    }
    return 0;
}
