// Preview server service documents and host settings: the bytes are read
// as a service document (templates found are checked and expanded) and as
// a host URL. Check: a template kept is one the document held, and the URL
// parts either parse or raise the invalid-port error.

#include "webhall_core/preview_service_document.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace wh = tollary::plugin::webhall;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string payload, inline_;
    wh::parse_service_document(body, payload, inline_, nullptr);
    for (std::string const* t : {&payload, &inline_})
        if (!t->empty() && body.find('"') == std::string::npos && body.find('\'') == std::string::npos)
            std::abort(); // a template can only come from an attribute value
    (void)wh::validate_uri_templates(payload, inline_, false);
    (void)wh::validate_preview_settings(body, payload, inline_);
    if (wh::payload_url_template_valid(payload))
        (void)wh::expand_snapshot_uri(payload, wh::payload_url_placeholder, "r", "u");
    try {
        tollary::plugin::url_parts const parts(body);
        if (parts.port < 0 || parts.port > 65535) std::abort();
    } catch (kerrow::net::invalid_port_number_exception const&) {
    }
    return 0;
}
