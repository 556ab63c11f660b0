// What a STOMP client's SUBSCRIBE brings the channel-state monitor: a
// destination and a "baseurl" (input: destination, NUL, base URL; the first
// byte's low bits choose whether the profile and the channel exist). Both
// go through the destination reader and the content builders. Checks: no
// crash; an Atom body parses as one document whose root is the entry or
// the feed, with nothing after it; a plain-text body is exactly one of the
// monitor's texts.
#include "lanewatch/monitor.hpp"

#include "lanewatch_core/channels.hpp"
#include "lanewatch_shared/documents.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace tollary::plugin::lanewatch;

void check_atom(frame_content const& c, char const* root) {
    pugi::xml_document d;
    if (!d.load_buffer(c.body.data(), c.body.size(), pugi::parse_default, pugi::encoding_utf8)) std::abort();
    if (std::strcmp(d.document_element().name(), root) != 0) std::abort();
    if (d.document_element().next_sibling()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    unsigned const flags = data[0];
    std::string const text(reinterpret_cast<char const*>(data + 1), size - 1);
    auto const nul = text.find('\0');
    std::string const destination = text.substr(0, nul);
    std::optional<std::string> base;
    if (nul != std::string::npos) base = text.substr(nul + 1);

    auto components = analyze_destination(destination);
    if (!components) return 0;
    state s;
    if (flags & 1) {
        profile_state& p = add_profile(s, components->profile).first;
        if ((flags & 2) && components->channel) add_channel(p, *components->channel);
    }
    std::string const& profile = components->profile;
    if (components->channel) {
        frame_content const c = channel_entry_content(s, profile, *components->channel, base, nullptr);
        if (c.headers.size() != 1) std::abort();
        if (c.headers[0].second == "application/atom+xml;type=entry") {
            check_atom(c, "entry");
        } else if (c.body != "Profile '" + profile + "' is not active" &&
                   c.body != "Could not find channel '" + *components->channel + "' in profile '" + profile + "'.") {
            std::abort();
        }
    } else {
        frame_content const c = profile_feed_content(s, profile, base, "urn:uuid:feed", nullptr);
        if (c.headers.size() != 1) std::abort();
        if (c.headers[0].second == "application/atom+xml;type=feed")
            check_atom(c, "feed");
        else if (c.body != "Profile '" + profile + "' not active")
            std::abort();
    }
    return 0;
}
