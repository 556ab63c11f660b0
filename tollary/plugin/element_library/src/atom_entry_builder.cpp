// Element nodes built from Atom asset entries and feeds.

#include <cmath>
#include <iomanip>
#include <sstream>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "element_library/element_builder.hpp"
#include "element_library/text_helpers.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::element_builder {

namespace ae = util::asset_entry;

namespace {

// The classic locale keeps the decimal point a "." whatever the global locale is. Precision counts
// significant digits, not decimals, and trailing zeros are dropped: 25 at precision 4 gives "25",
// and 1234567 at precision 6 gives "1.23457e+06".
std::string general(double value, int precision) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(precision) << value;
    return out.str();
}

trevo::node create(trevo::document const& doc, char const* tag) { return doc->create_element(tag); }

// Returns the new entry, so calls can be nested to build a path of entries.
trevo::node append_entry(trevo::node const& parent, std::string const& name) {
    trevo::node const entry = parent->get_document()->create_element("entry");
    entry->set_attribute("name", name);
    parent->insert_before(entry, trevo::node::null);
    return entry;
}

// The duration text and the rate, start and end of a video all go through this choice, so they
// describe the same media item.
ae::media_content const& video_media(asset_entry const& entry) { return entry.default_media(ae::fallback_media()); }

} // namespace

namespace entry_description {
bool is_video(asset_entry const& e) { return e.media == "video"; }
bool is_image(asset_entry const& e) { return e.media == "image"; }
bool is_placeholder(asset_entry const& e) { return e.media == "placeholder"; }
bool has_payload_content(asset_entry const& e) { return e.content_type == PAYLOAD_MEDIA_TYPE; }
bool has_feed_content(asset_entry const& e) { return e.content_type == FEED_MEDIA_TYPE; }
// Scheme and term must match in the same category; a "group" term under another scheme does not
// count.
bool is_group(asset_entry const& e) {
    for (auto const& c : e.categories)
        if (c.scheme == kerrow::atom::syndication::PLEXO_TYPES_NAMESPACE && c.term == "group") return true;
    return false;
}
} // namespace entry_description

std::string rate_text(double rate) {
    double const magnitude = std::fabs(rate);
    int precision = 3;
    if (magnitude > 1 && std::isfinite(magnitude)) precision += static_cast<int>(std::trunc(std::log10(magnitude)));
    return general(magnitude, precision);
}

// The marks win only if both convert completely to numbers: mark_out "12.5" and mark_in "2" give
// "10.5". If either is empty or not a plain number, the media duration is used, so 1500000000 ns
// gives "1.5", and "0" stands for no duration.
std::string video_entry_duration_text(asset_entry const& entry) {
    double mark_out = 0, mark_in = 0;
    if (boost::conversion::try_lexical_convert(entry.mark_out, mark_out) &&
        boost::conversion::try_lexical_convert(entry.mark_in, mark_in))
        return general(mark_out - mark_in, 6);
    ae::media_content const& media = video_media(entry);
    if (!media.duration) return "0";
    return general(static_cast<double>(media.duration->as_nanoseconds()) / 1e9, 6);
}

void set_element_description(trevo::node const& element, asset_entry const& entry) {
    set_element_name(element, entry.id);
    element->set_attribute("description", entry.title);
    element->set_attribute("showautodescription", entry.title.empty() ? "true" : "false");
    element->set_attribute("timecode", entry.start);
    std::vector<std::string> keywords;
    // Only categories with neither label nor scheme are free keywords; the others carry typed data
    // such as the group marker.
    for (auto const& c : entry.categories)
        if (c.label.empty() && c.scheme.empty()) keywords.push_back(c.term);
    element->set_attribute("keywords", join_strings(keywords, " "));
}

// On a payload element this runs after the element is built, so the entry's values take the place
// of attributes of the same name from the payload.
void set_timing_attributes(trevo::node const& element, asset_entry const& entry) {
    set_element_description(element, entry);
    element->set_attribute("duration", entry.duration);
    element->set_attribute("take_duration", entry.duration);
    element->set_attribute("plexo_program", entry.channel);
    element->set_attribute("channel", entry.channel);
    element->set_attribute("alternative_concept", entry.alternative_concept);
    element->set_attribute("director_duration", entry.director_duration);
}

void set_group_attributes(trevo::node const& element, asset_entry const& entry) {
    set_element_description(element, entry);
    element->set_attribute("channel", entry.channel);
    // Has to follow set_element_description, which has just written the title as description. The
    // two values tested are those build_group_head sets for a videowall, so such a group shows the
    // entry's summary instead.
    if (element->get_attribute("instance") == "relative" && element->get_attribute("presentation") == "videowall")
        element->set_attribute("description", entry.summary);
}

void mark_created_by_element_builder(trevo::node const& element) {
    element->set_attribute(CREATED_BY_ELEMENT_BUILDER, "yes");
}

// A null node is accepted and gives false before any attribute is read.
bool is_created_by_element_builder(trevo::node const& element) {
    return element && element->get_attribute(CREATED_BY_ELEMENT_BUILDER) == "yes";
}

trevo::node build_video_entry_element(trevo::document const& doc, asset_entry& entry) {
    trevo::node const video = create(doc, "video");
    set_element_description(video, entry);
    video->set_attribute("channel", entry.channel);
    video->set_attribute("thumbnail_uri", entry.thumbnail_url);
    video->set_attribute("rotation", entry.rotation);
    video->set_attribute("passes", entry.loop ? "0" : "");
    video->set_attribute("run_once", entry.loop ? "yes" : "");

    ae::media_content const& media = video_media(entry);
    add_text_entry(video, "name", entry.self_link);
    add_text_entry(video, "lowres_uri", ae::choose_media(entry, ""));
    add_text_entry(video, "asset_xml", entry.xml_text());
    add_text_entry(video, "rate", rate_text(media.frame_rate));
    // Media without a start begins at zero, counted at its own frame rate. The end is start plus
    // duration, and is left out when the duration is unknown.
    timecode::location const start =
        media.start ? *media.start : timecode::location("00:00:00:00", media.frame_rate);
    add_text_entry(video, "start", timecode::make_timecode(start));
    if (media.duration) add_text_entry(video, "end", timecode::make_timecode(start + *media.duration));
    add_text_entry(video, "mark_in", entry.mark_in);
    add_text_entry(video, "mark_out", entry.mark_out);
    // Can differ from end minus start, because numeric marks take precedence over the media's
    // length.
    video->set_attribute("duration", video_entry_duration_text(entry));
    return video;
}

trevo::node build_image_element(trevo::document const& doc, asset_entry const& entry) {
    trevo::node const element = create(doc, "element");
    set_timing_attributes(element, entry);
    element->set_attribute("type", "image");
    element->set_attribute("thumbnail_uri", entry.thumbnail_url);

    trevo::node const ref = create(doc, "ref");
    ref->set_attribute("name", "master_template");
    trevo::treeutil::set_simple_text(ref, "/system/default-templates/mastertemplates/stillstore");
    element->insert_before(ref, trevo::node::null);

    trevo::node const concept_node = create(doc, "concept");
    concept_node->insert_before(doc->create_text_node("PROGRAM"), trevo::node::null);
    append_entry(element, "default_alternatives")->insert_before(concept_node, trevo::node::null);

    // Reads from the inside out: an entry "data" holds an entry "1", which holds another entry
    // "1", and the content source becomes the text of the innermost one.
    trevo::node const value = append_entry(append_entry(append_entry(element, "data"), "1"), "1");
    value->insert_before(doc->create_text_node(entry.content_source), trevo::node::null);
    return element;
}

// Sets no name, instance or child entries, unlike a group built from a feed.
trevo::node build_plain_group_element(trevo::document const& doc, asset_entry const& entry) {
    trevo::node const group = create(doc, "group");
    group->set_attribute("description", entry.summary);
    return group;
}

trevo::node build_group_element(trevo::document const& doc, asset_feed const& feed,
                                kerrow::logger_ptr const& logger) {
    trevo::node const group = build_group_head(doc, feed);
    std::size_t next = 0;
    // With the largest possible deadline the loop does not stop early, so one call takes all
    // entries and its result needs no check.
    add_group_entries(doc, group, feed, next, std::chrono::steady_clock::time_point::max(), logger);
    mark_created_by_element_builder(group);
    return group;
}

// Gives the group its attributes but no children, so that add_group_entries can fill it in one or
// several calls. A videowall gets no description here; for a feed inside an entry,
// set_group_attributes adds it later. A looping videowall is refused with an exception.
trevo::node build_group_head(trevo::document const& doc, asset_feed const& feed) {
    trevo::node const group = create(doc, "group");
    set_element_name(group, feed.id);
    if (feed.videowall) {
        if (feed.loop) throw element_builder_exception("videowall can not loop");
        group->set_attribute("showautodescription", "false");
        group->set_attribute("instance", "relative");
        group->set_attribute("presentation", "videowall");
    } else {
        group->set_attribute("description", feed.title);
        group->set_attribute("showautodescription", feed.title.empty() ? "true" : "false");
        group->set_attribute("instance", "composite");
        group->set_attribute("duration", feed.duration.empty() ? std::string("0") : feed.duration);
        group->set_attribute("loop", feed.loop ? "yes" : "no");
    }
    return group;
}

// Can be called again with the same next to continue where it stopped, and returns true once all
// entries are consumed, at once for an empty feed. The deadline is tested after an entry, so even
// an expired one lets each call advance: three entries then take three calls, returning false,
// false and true.
bool add_group_entries(trevo::document const& doc, trevo::node const& group, asset_feed const& feed,
                       std::size_t& next, std::chrono::steady_clock::time_point deadline,
                       kerrow::logger_ptr const& logger) {
    while (next < feed.entries.size()) {
        // The index moves on before the entry is built, so a null entry is passed over and a
        // failing one is not retried by a later call with the same next.
        ae::asset_entry_ptr const& entry = feed.entries[next++];
        if (entry) {
            try {
                group->insert_before(build_element(doc, *entry, logger), trevo::node::null);
            } catch (element_builder_exception const& e) {
                // Feeds can nest, and each level wraps the message again, so the text names the
                // path of feeds and entries down to the one that failed.
                throw element_builder_exception("Error while creating an entry in a group from feed. Feed atom:id: \"" +
                                                feed.id + "\". Entry atom:id: \"" + entry->id + "\". " + e.what() +
                                                "\n");
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return next == feed.entries.size();
}

// The order of the tests decides when several apply. Media comes first, so an image entry with
// payload content becomes an image element. Placeholder comes last, so a placeholder with payload
// or feed content is built from that content, and only one without either, and not in the group
// category, becomes a video element. An entry that fits no case throws.
trevo::node build_element(trevo::document const& doc, asset_entry& entry, kerrow::logger_ptr const& logger) {
    using namespace entry_description;
    if (is_video(entry)) return build_video_entry_element(doc, entry);
    if (is_image(entry)) return build_image_element(doc, entry);
    if (has_payload_content(entry)) {
        trevo::node const element = build_payload_element(doc, entry.content_text, true, logger);
        set_timing_attributes(element, entry);
        return element;
    }
    if (has_feed_content(entry)) {
        ae::asset_feed_ptr const feed = ae::parse_feed_in_entry(entry.xml_text(), logger.get());
        trevo::node const group = build_group_element(doc, *feed, logger);
        // Runs after the group is built, so the name and description taken from the inner feed
        // give way to those of the enclosing entry.
        set_group_attributes(group, entry);
        return group;
    }
    if (is_group(entry)) return build_plain_group_element(doc, entry);
    if (is_placeholder(entry)) return build_video_entry_element(doc, entry);
    throw element_builder_exception("unknown atom entry");
}

} // namespace tollary::plugin::element_builder
