// Feeds arbitrary XML texts to the element data document rewriting, as
// payloads and models come from the tree. The input is a payload and,
// after a NUL byte, a model (without one, the payload is its own model).
// Checks: no crash, the inputs are left as they were, and every output
// parses again.
#include "lanewatch_core/element_documents.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::string text_of(pugi::xml_document const& d) {
    std::ostringstream out;
    d.save(out, "", pugi::format_raw);
    return out.str();
}

void parses_again(pugi::xml_document const& d) {
    pugi::xml_document again;
    if (!again.load_string(text_of(d).c_str(), pugi::parse_default | pugi::parse_pi | pugi::parse_comments))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace tollary::plugin::lanewatch;
    std::string const text(reinterpret_cast<char const*>(data), size);
    auto const nul = text.find('\0');
    std::string const payload_text = text.substr(0, nul);
    std::string const model_text = nul == std::string::npos ? text : text.substr(nul + 1);
    auto const options = pugi::parse_default | pugi::parse_pi | pugi::parse_comments;
    pugi::xml_document input, model_input;
    if (!input.load_buffer(payload_text.data(), payload_text.size(), options)) return 0;
    if (!model_input.load_buffer(model_text.data(), model_text.size(), options)) return 0;
    std::string const before = text_of(input), model_before = text_of(model_input);
    auto payload = normalize_namespace_prefixes(input);
    parses_again(*payload);
    auto model = normalize_namespace_prefixes(model_input);
    parses_again(*model);
    prune_payload_fields(*model, *payload);
    parses_again(*payload);
    if (text_of(input) != before || text_of(model_input) != model_before) std::abort();
    return 0;
}
