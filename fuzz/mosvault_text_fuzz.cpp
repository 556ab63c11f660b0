// The MOS database actors' parsers over any bytes: the element-data
// extractor and the queue-message parser. What the extractor writes must
// read back to itself, and a mosObj made of the parsed fields must be
// well-formed.

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mosvault/parsers.hpp"
#include "plexogateway/mosbuilder.hpp"

namespace {

bool well_formed(std::string const& text) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    bool const ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace plexogateway;
    using namespace plexogateway::plugin;
    std::string const text(reinterpret_cast<char const*>(data), size);

    elementparser element("UTF-8");
    bool const element_ok = element.parse(text);
    if (element_ok && !element.text().empty()) {
        // The entries written again are XML, and extracting them again
        // changes nothing.
        elementparser again("UTF-8");
        if (!again.parse("<r>" + element.text() + "</r>") || again.text() != element.text()) std::abort();
    }

    dbparser fields("UTF-8");
    if (fields.parse(text)) {
        auto const& f = fields.fields();
        mos_obj o("mos", "ncs", {2, 8, 3}, "");
        o.obj_id = f.dnr;
        o.slug = o.abstract = o.description = f.description;
        o.group = f.gruppe;
        o.created = f.saved_date;
        o.time_base = f.dur;
        o.duration = 1.5f;
        o.continue_count = f.stop_points;
        o.has_data = true;
        o.data = element_ok ? element.text() : std::string();
        if (!well_formed(o.to_text())) std::abort();
    }
    return 0;
}
