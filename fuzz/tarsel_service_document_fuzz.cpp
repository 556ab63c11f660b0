// Feeds arbitrary bytes, as the media asset service's service document and
// distribution plan entry, to find_distribution_plan_collection and to
// replace_expire_time. Checks: nothing but the plug-in's own error leaves
// them, and a rewritten entry reads back with the new time as the text of
// its first mam:expires.
#include "tarsel_core/expire_time_update.hpp"
#include "tarsel_core/service_document_parsing.hpp"

#include "kerrow/log/logger.hpp"
#include "kerrow_atom/namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace tollary::plugin::dramsey3;

// Every level on, so each log text is composed; kept in memory, cleared
// for each input.
struct memory_logger {
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("", 100);
    memory_logger() { logger->set_log_target(target); }
};

memory_logger& logs() {
    static memory_logger l;
    return l;
}

char const* const new_time = "2030-01-01T00:00:00.000000000Z";

void check_rewritten(std::string const& printed) {
    if (printed.rfind("<?xml", 0) == 0) std::abort();
    pugi::xml_document document;
    if (!document.load_buffer(printed.data(), printed.size())) std::abort();
    pugi::xml_node const expires =
        kerrow::xml::find_node(document, [](kerrow::xml::expanded_name const& name, pugi::xml_node const& node) {
            return node.type() == pugi::node_element && name.namespace_uri == kerrow::atom::syndication::MAM_NAMESPACE &&
                   name.local_name == "expires";
        });
    if (!expires || expires.first_child().type() != pugi::node_pcdata) std::abort();
    // Text that followed the old time (after a comment the reader skips)
    // may join it; the new time comes first.
    if (std::strncmp(expires.first_child().value(), new_time, std::strlen(new_time)) != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    logs().target->clear();

    (void)find_distribution_plan_collection(text, logs().logger);

    try {
        check_rewritten(replace_expire_time(text, new_time));
    } catch (dramsey3_error const&) {
    }
    return 0;
}
