// Feeds arbitrary bytes to the element library's readers of outside input:
// asset entries and feeds (as posted or fetched), their pruning, the
// readable text of XML field values, resource names and clip time codes.
// Checks: no crash and no undefined behaviour (a frame rate that holds no
// number must not divide by zero); every failure is the reader's own error.
// With the HTTP server core: the input as a video element's stored asset
// entry, served read-only, gives one of the two 500 texts or markup that
// pugixml reads back as one element.
#include "element_library/asset_entry.hpp"
#include "element_library/asset_entry_pruning.hpp"
#include "element_library/auto_description.hpp"
#include "element_library/video_element.hpp"

#ifdef TOLLARY_FUZZ_WEBHALL
#include "element_library/video_element.hpp"
#include "kerrow/http/errors.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "webhall_core/video_asset_entry.hpp"

#include <pugixml.hpp>

#include <sstream>
#endif

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ae = tollary::plugin::util::asset_entry;
namespace pr = tollary::plugin::util::asset_entry_pruning;

namespace {

void read_entry(ae::asset_entry& e) {
    (void)ae::choose_media(e, "mp4");
    (void)ae::choose_media(e, "");
    auto const& m = e.default_media(ae::fallback_media());
    if (m.start) (void)tollary::plugin::location_to_seconds(*m.start, m.frame_rate);
    (void)e.xml_text();
    (void)e.xml_text();
}

#ifdef TOLLARY_FUZZ_WEBHALL
namespace tu = tollary::trevo::treeutil;

void serve_as_video_asset(std::string const& text) {
    static tollary::trevo::scoped_document scope;
    static tollary::trevo::node const video = [] {
        auto doc = scope.document();
        tollary::trevo::document_lock lock(doc);
        tollary::trevo::node root = doc->create_element("entry");
        doc->insert_before(root, tollary::trevo::node::null);
        tollary::trevo::node v = doc->create_element("video");
        v->set_attribute("name", "v");
        v->set_attribute("guid", "g");
        v->set_attribute("updated", "2026-01-01T00:00:00Z");
        root->insert_before(v, tollary::trevo::node::null);
        return v;
    }();
    tollary::trevo::document_lock lock(scope.document());
    tu::set_text_content(tu::acquire_entry(video, "asset_xml"), text);
    tollary::plugin::video_element element(video, nullptr, "", nullptr);
    std::ostringstream out;
    try {
        kerrow::xml::xml_ostream xml(out);
        tollary::plugin::webhall::write_video_asset_entry(element, xml, nullptr);
    } catch (kerrow::http::server_error const& e) {
        if (e.message() != "Invalid video node (malformed asset entry): /v" &&
            e.message() != "Invalid video node (asset entry is not atom entry): /v")
            std::abort();
        return;
    }
    pugi::xml_document again;
    if (!again.load_string(out.str().c_str())) std::abort();
    int elements = 0;
    for (pugi::xml_node n = again.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element) ++elements;
    if (elements != 1) std::abort();
    try {
        (void)tollary::plugin::webhall::video_thumbnail_uri(element);
    } catch (kerrow::http::server_error const&) {
        std::abort(); // it parsed a moment ago
    }
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string text(reinterpret_cast<char const*>(data), size);
    ae::asset_entry_ptr lenient;
    try {
        auto e = lenient = ae::parse_asset_entry(text, false);
        read_entry(*e);
        // What xml_text gives back reads as the same entry.
        std::string again = e->xml_text();
        if (ae::parse_asset_entry(again, true)->id != e->id) std::abort();
    } catch (ae::parse_asset_error const&) {
    }
    try {
        // What is taken as well-formed reads as the same entry leniently.
        auto const whole = ae::parse_well_formed_asset_entry(text);
        if (!lenient || lenient->id != whole->id) std::abort();
    } catch (ae::parse_asset_error const&) {}
    try {
        auto feed = ae::parse_asset_feed(text);
        for (auto const& e : feed->entries) read_entry(*e);
    } catch (ae::parse_asset_error const&) {
    }
    try {
        (void)ae::parse_feed_in_entry(text);
    } catch (ae::parse_asset_error const&) {
    }
    try {
        std::string pruned = pr::prune_asset_entry_xml(text);
        // The pruned text is XML with a kept root (white-space-only text
        // may go when it is read again, so the bytes may differ).
        (void)pr::prune_asset_entry_xml(pruned);
    } catch (pr::asset_entry_pruning_error const&) {
    }
#ifdef TOLLARY_FUZZ_WEBHALL
    serve_as_video_asset(text);
#endif
    (void)tollary::plugin::xml_value_text(text);
    (void)tollary::plugin::short_resource_name(text, "-");

    // Time codes: the first byte picks the rate (0 and fractions included).
    double const rate = !size ? 0 : data[0] == 255 ? 1e300 : data[0] == 254 ? 3e9 : data[0] / 4.0;
    std::string code = size ? text.substr(1) : text;
    try {
        (void)tollary::plugin::parse_time_code(code, rate > 1e9 ? 1000000000 : static_cast<int>(rate));
    } catch (std::runtime_error const&) {
    }
    try {
        (void)tollary::plugin::time_code_to_seconds(code, rate);
    } catch (tollary::timecode::make_location_bad_input const&) {
    } catch (tollary::timecode::failed_conversion const&) {
        // A rate without time code text (far beyond any real one).
    }
    return 0;
}
