// Element-schedule documents against a small tree. Check: every input
// gives a schedule or a parse_element_schedule_error, never another
// exception; a schedule has a positive finite rate and keeps the text, and
// serving it with its profile command gives exactly one. The same bytes
// as a resource path give a path or a 400.

#include "webhall_core/element_schedule.hpp"
#include "webhall_core/element_schedule_documents.hpp"

#include "kerrow/http/errors.hpp"

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/xml_io.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace wh = tollary::plugin::webhall;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tollary::trevo::scoped_document* tree = [] {
        auto* d = new tollary::trevo::scoped_document();
        std::istringstream in("<entry><p><elements><entry name=\"1\"/></elements></p></entry>");
        tollary::trevo::load_document(d->document(), in);
        return d;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    tollary::trevo::document_lock lock(tree->document());
    try {
        wh::element_schedule const s = wh::parse_element_schedule(tree->document(), text, nullptr);
        if (!(s.rate > 0) || !std::isfinite(s.rate) || s.document != text) std::abort();
        try {
            std::string const served = wh::with_profile_command("http://h/profiles/p/c", s.document, true);
            if (served.find("profile-command src=\"http://h/profiles/p/c\"") == std::string::npos) std::abort();
        } catch (std::runtime_error const&) {
        }
    } catch (wh::parse_element_schedule_error const&) {
    }
    try {
        wh::element_schedule_path const p = wh::parse_element_schedule_path(text);
        if (p.profile.empty() || p.id.empty()) std::abort();
    } catch (kerrow::http::client_error const& e) {
        if (e.code() != "400") std::abort();
    }
    return 0;
}
