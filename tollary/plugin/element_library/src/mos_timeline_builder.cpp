// Newsroom video items with a timeline: a trimmed video, or a group of
// the video and its secondary events.

#include <cmath>

#include "element_library/atom_tree.hpp"
#include "element_library/mos_item_builder.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::element_builder {

namespace ae = util::asset_entry;

namespace {

// A null node gives empty text, so a missing child and an empty one read the same to the callers.
std::string flattened(trevo::node const& n) { return n ? trevo::treeutil::simple_flatten(n) : std::string(); }

// The child's text goes to make_location as it stands, and a missing child is passed on as empty
// text. Text refused with make_location_bad_input costs only this mark: it is logged at level 20
// and the result is empty. Any other exception leaves the function.
std::optional<timecode::location> read_mark(trevo::node const& timeline, char const* child, char const* label,
                                            double frame_rate, kerrow::logger_ptr const& logger) {
    std::string const text = flattened(atom_tree::find_atom_ext_child(timeline, child));
    try {
        return timecode::make_location(text, frame_rate);
    } catch (timecode::make_location_bad_input const&) {
        if (logger && logger->should_log(20))
            logger->write(20, std::string("Internal warnings of parsing secondary ") +
                                  "events feed: Found invalid " + label + " timecode \"" + text + "\"\n");
        return std::nullopt;
    }
}

// What both builders read first, in this order.
struct clip_timing {
    // Not owned. It points at the media chosen through the entry, so the struct is for use within
    // one builder call, while the entry is still there.
    ae::media_content const* media;
    timecode::location start;
    // Empty when the media has no duration.
    std::optional<timecode::location> end;
    secondary_event event;
    // The span between the marks when both were read, else the media's own duration, else empty.
    std::optional<timecode::duration> duration;
};

// Gathers the timing for both builders, so that a plain video and the video in a group get the
// same numbers. The marks are read at the media's frame rate, which is why the media has to be
// chosen before the event is parsed.
clip_timing read_timing(mos_item const& item, asset_entry const& entry, kerrow::logger_ptr const& logger) {
    ae::media_content const& media = entry.default_media(ae::fallback_media());
    // Media without a start counts from zero: with a duration of ten seconds its end is then ten
    // seconds after 00:00:00:00.
    timecode::location const start =
        media.start ? *media.start : timecode::location("00:00:00:00", media.frame_rate);
    std::optional<timecode::location> end;
    if (media.duration) end = start + *media.duration;
    secondary_event event = parse_secondary_event(item.secondary_events, media.frame_rate, logger);
    // The marks win over the media. Marks at 00:00:02:00 and 00:00:05:00 give three seconds even
    // if the media runs for a minute.
    std::optional<timecode::duration> duration = event.duration;
    if (!duration && media.duration) duration = *media.duration;
    return clip_timing{&media, start, end, std::move(event), duration};
}

// With neither marks nor a media duration the text is "0", not empty.
std::string duration_text(clip_timing const& t) {
    return t.duration ? atom_tree::duration_seconds_text(*t.duration) : std::string("0");
}

// Writes the text entries that both forms of the video share. Values that are not known, such as a
// missing mark or end, are still written as entries, with empty text.
void add_clip_entries(trevo::node const& video, asset_entry& entry, clip_timing const& t) {
    add_text_entry(video, "name", entry.self_link);
    add_text_entry(video, "start", location_timecode_text(t.start));
    add_text_entry(video, "end", location_timecode_text(t.end));
    add_text_entry(video, "rate", rate_text(t.media->frame_rate));
    add_text_entry(video, "mark_in", mark_seconds_text(t.event.mark_in));
    add_text_entry(video, "mark_out", mark_seconds_text(t.event.mark_out));
    add_text_entry(video, "lowres_uri", ae::choose_media(entry, ""));
    add_text_entry(video, "asset_xml", entry.xml_text());
}

char const* auto_description(secondary_event const& e) {
    return is_automatic_timeline_title(e.title) ? "true" : "false";
}

} // namespace

// An empty location gives empty text. The rate of the location itself decides between drop-frame
// and non-drop-frame notation.
std::string location_timecode_text(std::optional<timecode::location> const& location) {
    if (!location) return std::string();
    double const r = location->get_frequency();
    // True for rates just under a whole number by the factor 1000/1001. For 29.97 the product is
    // 29.99997 and the ceiling 30, a difference of 0.00003, so drop-frame is used. For 25 it is
    // 25.025 against 25, a difference of 0.025, so it is not.
    bool const drop_frame = std::fabs(r * 1001 / 1000 - std::ceil(r)) < 0.005;
    return drop_frame ? location->df_timecode() : location->ndf_timecode();
}

// Seconds counted from 00:00:00:00. The zero is made at the location's own frequency so that both
// ends of the subtraction have the same rate.
std::string mark_seconds_text(std::optional<timecode::location> const& location) {
    if (!location) return std::string();
    timecode::location const zero("00:00:00:00", location->get_frequency());
    return atom_tree::duration_seconds_text(*location - zero);
}

bool is_automatic_timeline_title(std::string const& title) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the phrase further inside a title does not count.
    return title.empty() || title.rfind("Timeline for http://", 0) == 0;
}

// A null timeline gives an event with nothing set. A mark that cannot be read stays empty without
// stopping the other fields.
secondary_event parse_secondary_event(trevo::node const& timeline, double frame_rate,
                                      kerrow::logger_ptr const& logger) {
    secondary_event event;
    if (!timeline) return event;
    event.mark_in = read_mark(timeline, "mark-in", "mark_in", frame_rate, logger);
    event.mark_out = read_mark(timeline, "mark-out", "mark_out", frame_rate, logger);
    // One mark alone gives no duration, and read_timing then falls back to the media's.
    if (event.mark_in && event.mark_out) event.duration = *event.mark_out - *event.mark_in;
    // Kept as text. The builders treat exactly "true" as looping and anything else as not looping.
    event.loop = flattened(atom_tree::find_atom_ext_child(timeline, "loop"));
    event.title = flattened(
        atom_tree::find_first_child_named(timeline, "title", kerrow::atom::syndication::ATOM_NAMESPACE));
    return event;
}

trevo::node build_video_element(trevo::document const& doc, mos_item const& item, asset_entry& entry,
                                kerrow::logger_ptr const& logger) {
    clip_timing const t = read_timing(item, entry, logger);
    trevo::node const video = doc->create_element("video");
    set_element_name(video, item.item_id);
    video->set_attribute("_last_channel_received_from_mos", item.item_channel);
    video->set_attribute("channel", item.item_channel);
    video->set_attribute("mos_id", item.mos_id);
    video->set_attribute("obj_id", item.obj_id);
    video->set_attribute("ext_obj_air", item.obj_air);
    video->set_attribute("timecode", item.item_ed_start);
    video->set_attribute("duration", duration_text(t));
    video->set_attribute("thumbnail_uri", entry.thumbnail_url);
    video->set_attribute("showautodescription", auto_description(t.event));
    video->set_attribute("description", item.mos_abstract);
    // The attribute is left out when the item does not loop, whereas the video in a group gets an
    // empty one.
    if (t.event.loop == "true") video->set_attribute("passes", "0");
    add_clip_entries(video, entry, t);
    return video;
}

// The group carries the item's identity (name, MOS and object ids), while the video inside carries
// the clip. Description, channel and duration are written on both.
trevo::node build_group_element_node(trevo::document const& doc, mos_item const& item, asset_entry& entry,
                                     kerrow::logger_ptr const& logger) {
    clip_timing const t = read_timing(item, entry, logger);
    bool const looping = t.event.loop == "true";
    trevo::node const group = doc->create_element("group");
    set_element_name(group, item.item_id);
    group->set_attribute("showautodescription", auto_description(t.event));
    group->set_attribute("description", item.mos_abstract);
    group->set_attribute("_last_channel_received_from_mos", item.item_channel);
    group->set_attribute("channel", item.item_channel);
    group->set_attribute("mos_id", item.mos_id);
    group->set_attribute("obj_id", item.obj_id);
    group->set_attribute("ext_obj_air", item.obj_air);
    group->set_attribute("iterate", "run");
    group->set_attribute("instance", "relative");
    group->set_attribute("duration", duration_text(t));
    group->set_attribute("presentation", "composite");
    group->set_attribute("loop", looping ? "yes" : "no");

    trevo::node const video = doc->create_element("video");
    video->set_attribute("showautodescription", auto_description(t.event));
    video->set_attribute("description", item.mos_abstract);
    video->set_attribute("channel", item.item_channel);
    video->set_attribute("thumbnail_uri", entry.thumbnail_url);
    video->set_attribute("duration", duration_text(t));
    // Fixed at zero here, where the plain video takes the item's item_ed_start.
    video->set_attribute("timecode", "00:00:00:00");
    video->set_attribute("passes", looping ? "0" : "");
    video->set_attribute("run_once", looping ? "yes" : "");
    add_clip_entries(video, entry, t);
    group->insert_before(video, trevo::node::null);

    // Runs after the video is in place. The duration handed over is the one written on the group,
    // but still optional, so an unknown one is passed as empty, not as "0".
    atom_tree::append_entry_references(item.secondary_events, group, item.item_channel, t.duration);
    return group;
}

} // namespace tollary::plugin::element_builder
