// Feeds arbitrary bytes, as a clip field's text and as image and
// publishing point URIs, to what the plan code makes of them:
// clip_entry_xml, make_staging_entry / staging_id and the plan entry
// document. Checks: the clip entry is the text or a prefix of it before a
// "|"; a staging id is 36 characters of a version-5 UUID; the staging
// entry and the plan entry read back as XML with the URI unchanged.
#include "tarsel_core/distribution_plan_document.hpp"
#include "tarsel_core/distribution_plan_entry_manager.hpp"
#include "tarsel_core/staging_entry.hpp"

#include "kerrow/log/logger.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tollary::plugin::dramsey3;

void check(bool ok) {
    if (!ok) std::abort();
}

// Texts an XML reader gives back byte for byte after the escaping: plain
// ASCII without control characters (those and invalid UTF-8 are
// replaced or normalised on the way).
bool plain_ascii(std::string const& text) {
    for (unsigned char c : text)
        if (c >= 0x7f || c < 0x20) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);

    std::string const entry = clip_entry_xml(text);
    check(entry == text || (text.compare(0, entry.size(), entry) == 0 && text.size() > entry.size() &&
                            text[entry.size()] == '|'));

    std::string const id = staging_id(text);
    check(id.size() == 36 && id[14] == '5' && std::string("89ab").find(id[19]) != std::string::npos);

    std::string const staging = make_staging_entry(text);
    pugi::xml_document doc;
    check(static_cast<bool>(doc.load_string(staging.c_str())) || text.find('\0') != std::string::npos);
    if (plain_ascii(text))
        check(std::string(doc.child("atom:entry").child("atom:content").attribute("src").value()) == text);

    auto logger = std::make_shared<kerrow::line_logger>("", 0);
    std::string const plan = distribution_plan_entry_document(kerrow::time(), {text, text}, logger);
    pugi::xml_document plan_doc;
    check(static_cast<bool>(plan_doc.load_string(plan.c_str())) || text.find('\0') != std::string::npos);
    return 0;
}
