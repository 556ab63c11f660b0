/*
 * Writes channel states as Atom XML and converts between destinations and their text form. The
 * feed writer puts out the profile's own data and links, then calls the entry writer for each
 * channel, which in turn writes the three renderer layers and the device. Elements are closed by
 * the destructors of scoped objects, so the order of declarations and blocks decides the nesting.
 * The STOMP links carry a destination in their query, in the form that analyze_destination takes
 * apart.
 */
#include "lanewatch_shared/documents.hpp"

#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"

#include "kerrow/net/percent_encoding.hpp"

#include <boost/algorithm/string/split.hpp>

#include <cstdio>
#include <vector>

namespace tollary::plugin::lanewatch {

namespace syn = kerrow::atom::syndication;
namespace cs = kerrow::atom::channel_state;
using kerrow::xml::xml_ostream_base;

namespace {

char const* const author_name = "Tollary";
char const* const entry_type = "application/atom+xml;type=entry";
char const* const feed_type = "application/atom+xml;type=feed";
char const* const content_type = "application/vnd.morvane.lanewatch+xml";

void attribute(xml_ostream_base& out, char const* name, std::string const& value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

// Names end up encoded twice, once by synthesize_destination and once here as part of the whole
// destination. A reader therefore decodes the query value first and lets analyze_destination
// decode the names.
std::string query_text(std::string const& destination, optional_uri const& base_uri) {
    std::string q = "destination=" + kerrow::pct_encode(destination);
    if (base_uri) q += "&baseurl=" + kerrow::pct_encode(base_uri->string());
    return q;
}

void stomp_links(xml_ostream_base& out, std::string const& query, char const* type, optional_uri const& stomp_uri,
                 optional_uri const& stomp_ws_uri) {
    if (stomp_uri) {
        // The query is set on a copy, as the caller's URI is reused for the links of the feed and
        // of each entry.
        kerrow::net::URI u = *stomp_uri;
        u.query(query);
        syn::scoped_link(out, u.string()).rel(cs::STOMP_RELATION).type(type);
    }
    if (stomp_ws_uri) {
        kerrow::net::URI u = *stomp_ws_uri;
        u.query(query);
        syn::scoped_link(out, u.string()).rel(cs::STOMP_WS_RELATION).type(type);
    }
}

// Needs a non-null document. The nodes go straight to the stream beneath the writer, so the
// attributes of the enclosing element must be written before this call. Printing node by node also
// avoids the XML declaration that saving a whole pugixml document adds by default, which is not
// allowed inside an element.
void copy_raw(xml_ostream_base& out, document_ptr const& doc) {
    std::ostream& target = out.stream();
    for (pugi::xml_node n = doc->first_child(); n; n = n.next_sibling()) n.print(target, "", pugi::format_raw);
}

// Without a base URI the link is left out, but the changed mark is still written. It is worked out
// at the time of writing, so the same state can give "no" now and "yes" after an edit of the
// element.
void reference(xml_ostream_base& out, element_path const& element, optional_uri const& base_uri) {
    if (base_uri) attribute(out, "based_on", ((*base_uri / "element_collection") / element.get_path()).string());
    attribute(out, "changed", element.is_changed() ? "yes" : "no");
}

// The visit picks the type text and the details from the held alternative. A video or graphic
// without its document gets the bare type, with no reference. For graphics the reference is
// written but not the documents themselves; a video's document is copied in whole.
void layer(xml_ostream_base& out, char const* name, layer_state const& l, optional_uri const& base_uri) {
    kerrow::xml::scoped_element e(out, "state:layer");
    attribute(out, "name", name);
    std::visit(
        [&](auto const& kind) {
            using kind_type = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<kind_type, video_state>) {
                attribute(out, "type", "video");
                if (kind.document) {
                    reference(out, kind.element, base_uri);
                    copy_raw(out, kind.document);
                }
            } else if constexpr (std::is_same_v<kind_type, tl_state>) {
                attribute(out, "type", "transition_logic");
                for (auto const& [tl_name, tl] : kind.layers) {
                    kerrow::xml::scoped_element t(out, "state:transition_logic_layer");
                    attribute(out, "name", tl_name);
                    attribute(out, "state", tl.state);
                    if (tl.graphic.second_document) reference(out, tl.graphic.element, base_uri);
                }
            } else if constexpr (std::is_same_v<kind_type, graphic_state>) {
                attribute(out, "type", "graphic");
                if (kind.second_document) reference(out, kind.element, base_uri);
            } else if constexpr (std::is_same_v<kind_type, unknown_state>) {
                attribute(out, "type", "unknown");
            } else {
                // This branch takes what the tests above leave over, at present empty_state. A
                // further alternative in layer_content would also land here and be written as
                // "empty".
                attribute(out, "type", "empty");
            }
        },
        l.kind);
}

// Two digits per byte, with hyphens after bytes 3, 5, 7 and 9, give groups of 8, 4, 4, 4 and 12
// digits, 36 characters in all. A byte of 5 becomes "05", and the buffer has room for two digits
// and the terminator.
std::string uuid_text(std::array<std::uint8_t, 16> const& id) {
    std::string out;
    char hex[3];
    for (std::size_t i = 0; i < id.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", id[i]);
        out += hex;
        if (i == 3 || i == 5 || i == 7 || i == 9) out += '-';
    }
    return out;
}

// "a/b" gives "b", a name without a slash is returned whole, and "a/" gives an empty text.
std::string last_name_part(std::string const& profile) {
    auto slash = profile.rfind('/');
    return slash == std::string::npos ? profile : profile.substr(slash + 1);
}

} // namespace

std::string synthesize_destination(destination_components const& d) {
    std::string out = "/state";
    if (d.channel)
        out += "/channel/" + kerrow::pct_encode(d.profile) + "/" + kerrow::pct_encode(*d.channel);
    else
        out += "/profile/" + kerrow::pct_encode(d.profile);
    return out;
}

std::optional<destination_components> analyze_destination(std::string text) {
    auto first = text.find_first_not_of('/');
    if (first == std::string::npos) {
        text.clear();
    } else {
        // Slashes at both ends are dropped: in "/state/profile/P/" the first other character is at
        // 1 and the last at 15, so 15 characters remain, "state/profile/P".
        text = text.substr(first, text.find_last_not_of('/') - first + 1);
    }
    std::vector<std::string> parts;
    // The split comes before the decoding, so an encoded slash inside a name does not cut it in
    // two. Doubled slashes in the middle yield an empty part, which counts: "state/channel//P/C"
    // has five parts and is refused.
    boost::algorithm::split(parts, text, [](char c) { return c == '/'; });
    if (parts.empty() || parts[0] != "state") return std::nullopt;
    if (parts.size() == 4 && parts[1] == "channel")
        return destination_components{kerrow::pct_decode(parts[2]), kerrow::pct_decode(parts[3])};
    if (parts.size() == 3 && parts[1] == "profile") return destination_components{kerrow::pct_decode(parts[2]), {}};
    return std::nullopt;
}

void write_lanewatch_entry(xml_ostream_base& out, std::string const& profile, std::string const& channel,
                           lanewatch const& channel_state, optional_uri const& base_uri,
                           optional_uri const& stomp_uri, optional_uri const& stomp_ws_uri) {
    syn::scoped_entry entry(out);
    entry.id("urn:uuid:" + uuid_text(channel_state.id))
        .title(channel)
        .author(author_name)
        .summary("Channel state for " + channel)
        .updated("");
    stomp_links(out, query_text(synthesize_destination({profile, channel}), base_uri), entry_type, stomp_uri,
                stomp_ws_uri);
    syn::scoped_content content(out, content_type);
    kerrow::xml::scoped_element c(out, "state:channel");
    attribute(out, "name", channel);
    attribute(out, "xmlns:state", cs::STATE_NAMESPACE);
    layer(out, "front", channel_state.front, base_uri);
    layer(out, "middle", channel_state.middle, base_uri);
    layer(out, "back", channel_state.back, base_uri);
    // The device element appears when the device layer holds a video state; with any other content
    // it is left out. Unlike the layers, it carries no reference to an element.
    if (auto const* device = std::get_if<video_state>(&channel_state.device.kind)) {
        kerrow::xml::scoped_element d(out, "state:device");
        attribute(out, "type", "mvcp");
        if (device->document) copy_raw(out, device->document);
    }
}

void write_profile_state_feed(xml_ostream_base& out, std::string const& profile, std::string const& feed_id,
                              profile_state const* profile_state_ref, optional_uri const& base_uri,
                              optional_uri const& stomp_uri, optional_uri const& stomp_ws_uri) {
    // The short name serves the title and the feed address, while the destination and the entries
    // below use the full profile name.
    std::string last = last_name_part(profile);
    std::optional<kerrow::net::URI> feed_uri;
    if (base_uri) feed_uri = ((*base_uri / "profiles") / last) / "state";
    syn::scoped_feed feed(out, feed_uri ? feed_uri->string() : std::string(), syn::scoped_feed::write_declaration);
    feed.id(feed_id).title(last).author(author_name).updated("");
    if (feed_uri) {
        syn::scoped_link(feed, feed_uri->string()).rel("self").type(feed_type);
        syn::scoped_link(feed, feed_uri->string() + "_op").rel(cs::PROFILE_STATE_OPERATIONS_RELATION);
    }
    stomp_links(out, query_text(synthesize_destination({profile, std::nullopt}), base_uri), feed_type, stomp_uri,
                stomp_ws_uri);
    // A null state still gives a complete feed, just without entries. Channels follow in the map's
    // name order.
    if (profile_state_ref)
        for (auto const& [channel, channel_state] : profile_state_ref->channels)
            write_lanewatch_entry(out, profile, channel, channel_state, base_uri, stomp_uri, stomp_ws_uri);
}

std::string get_uuid_salt() { return "{3c9e41d0-8b27-4f15-a6d3-52e0b7c94a18}"; }

} // namespace tollary::plugin::lanewatch
