// Feeds arbitrary bytes to what the client-product service does with the
// documents it is served: the first byte picks the path, the rest is the
// input.
//   0: a MOS object through the mosReqObj reply (both envelope forms);
//   1: a MOS object through the change announcement (NEW and UPDATED, then
//      the per-connection texts for both envelope forms);
//   2: an element document through the tree parse and the name check
//      against an id taken from the input's tail.
// Checks: no crash; a reply or announcement that is produced is
// well-formed and parses back; the per-connection writing leaves the
// document as it found it (the same text twice).
#include "zarn_service/mos_documents.hpp"

#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

using namespace tollary::plugin::quenby;
using plexogateway::mos_version;

mos_version const old_form{2, 8, 0};
mos_version const new_form{2, 8, 4};

void parses_back(std::string const& text) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) std::abort();
    if (!doc.child("mos")) std::abort();
}

void object_reply(std::string_view text) {
    for (auto const& version : {old_form, new_form}) {
        std::string error;
        auto reply = build_object_reply("MOS", "NCS", version, "", text, error);
        if (reply) {
            parses_back(*reply);
        } else if (error.rfind("While parsing document: ", 0) != 0) {
            std::abort();
        }
    }
}

void change(std::string_view text) {
    for (std::int32_t op : {operation_insert, operation_update}) {
        changelog_entry entry;
        entry.operation = op;
        entry.quenbydbid = "1";
        pugi::xml_document doc;
        std::string error;
        if (!build_change_document(doc, entry, text, error)) {
            if (error.rfind("While parsing MOS XML: ", 0) != 0) std::abort();
            continue;
        }
        for (auto const& version : {new_form, old_form, new_form}) {
            std::string const first = write_change_for(doc, "M", "N", version);
            parses_back(first);
            if (write_change_for(doc, "M", "N", version) != first) std::abort();
        }
    }
}

void element(std::string_view text) {
    std::string_view const id = text.substr(text.size() - text.size() / 8);
    tollary::trevo::scoped_document scope;
    tollary::trevo::document doc = scope.document();
    tollary::trevo::document_lock lock(doc);
    tollary::trevo::node parsed;
    // The parser's complaints go to the thread's logging context: kept quiet.
    static auto const quiet = std::make_shared<kerrow::line_logger>("", 0);
    kerrow::scoped_logger_context context(quiet);
    try {
        parsed = tollary::trevo::treeutil::xml_to_element(doc, std::string(text));
    } catch (std::exception const&) {
        return;
    }
    if (parsed) (void)(parsed->get_entry_name() == id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: object_reply(text); break;
    case 1: change(text); break;
    default: element(text); break;
    }
    return 0;
}
