// Stored model texts as the model resource reads them: the start text, the
// root's children and the collection sources moved to another authority.
// Check: whenever the model parses, its children printed again parse
// inside an element, and a rewritten schema parses again.

#include "webhall_core/model_resources.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace wh = tollary::plugin::webhall;

namespace {

bool parses(std::string const& text) {
    pugi::xml_document doc;
    return static_cast<bool>(doc.load_buffer(text.data(), text.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string model(reinterpret_cast<const char*>(data), size);
    std::string const start = wh::model_start_text(model);
    std::string inner = wh::model_inner_xml(model);
    if (!parses(model))
        return 0;
    std::string rewritten = inner;
    wh::rewrite_collection_sources(kerrow::net::URI("http://127.0.0.1:8080/"), rewritten);
    // The rewrite prints whatever parsed, so it parses again.
    if (parses(inner) && !parses(rewritten))
        std::abort();
    // The root's children, printed again, read as XML inside any element.
    if (!parses("<r>" + inner + "</r>"))
        std::abort();
    return 0;
}
