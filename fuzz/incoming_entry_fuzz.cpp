// Atom entries as clients post them to a directory: the bytes go through
// the incoming-entry handlers in two blocks (split by the first byte).
// Check: whenever the entry parses cleanly, its rebuilt content reads
// again as XML with pugixml.

#include "webhall_core/atom/atom.hpp"
#include "webhall_core/incoming_entry.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace wh = tollary::plugin::webhall;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t const split = data[0] % size;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    wh::incoming_entry record;
    {
        atom::context parser(std::make_unique<wh::incoming::document_factory>(&record));
        std::size_t const first = split < body.size() ? split : body.size();
        parser.parse_data(body.data(), static_cast<std::int64_t>(first));
        parser.parse_data(body.data() + first, static_cast<std::int64_t>(body.size() - first));
        parser.parse_data(nullptr, 0);
        if (auto const* errors = parser.get_errors(); errors && !errors->empty())
            return 0;
    }
    if (record.content.empty())
        return 0;
    pugi::xml_document doc;
    std::string const wrapped = "<r>" + record.content + "</r>";
    if (!doc.load_buffer(wrapped.data(), wrapped.size()))
        std::abort();
    return 0;
}
