// The newsroom services' text readers over arbitrary input: the empty-list
// test and the ncsID rewrite of the failover manager, and the routing
// manager's timestamp reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "mosbureau/failovermgr.hpp"
#include "mosbureau/routingmgr.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace plexogateway::plugin::mosbureau;
    static bool const utc = [] { return setenv("TZ", "UTC", 1) == 0; }();
    (void)utc;
    std::string const text(reinterpret_cast<char const*>(data), size);
    auto const split = text.find('\0');
    std::string const body = text.substr(0, split);
    std::string const ncsid = split == std::string::npos ? std::string("X") : text.substr(split + 1);

    is_empty_ro_list(body);
    std::string const rewritten = with_ncsid(body, ncsid);
    // Only the first ncsID's content changes.
    if (body.find("<ncsID>") == std::string::npos && rewritten != body) std::abort();
    // An ncsid holding the end tag moves the next rewrite's end: skip those.
    if (ncsid.find("</ncsID>") == std::string::npos && with_ncsid(rewritten, ncsid) != rewritten) std::abort();

    try {
        std::time_t const t = parse_timestamp(body);
        // What reads back must read back the same once written.
        if (parse_timestamp(timestamp_text(t)) != t) std::abort();
    } catch (std::runtime_error const&) {
    }
    return 0;
}
