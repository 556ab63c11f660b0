// What the asset's Atom entry writes: the entry into the clip's field node,
// the clip information onto the element after three hops (pool parse,
// event loop, "update clip info" on the serializer).

#include "tarsel_core/video_asset_availability.hpp"

#include "playlist_support.hpp"

#include "trevo/treeutil/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;
namespace tu = tollary::trevo::treeutil;

// One rendition for asset_entry. An empty width, duration or framerate and a false is_default
// leave the attribute out of the XML. The tests use designated initialisers, which must follow the
// order of declaration, so moving a field can break them.
struct media {
    std::string url;
    std::string type = "video/mp4";
    std::string width{};
    std::string duration{};
    std::string framerate{};
    bool is_default = false;
};

// Values are pasted in without escaping, so they must already be valid inside XML. Equal arguments
// give equal text, which lets a test call this again to compare with what was stored.
std::string asset_entry(std::vector<media> const& contents, std::string const& thumbnail = "http://mam/t.png",
                        std::string const& rotation = "90") {
    std::string xml = R"(<atom:entry xmlns:atom="http://www.w3.org/2005/Atom" xmlns:mam="http://www.morvane.com/schema/mam")"
                      R"( xmlns:media="http://search.yahoo.com/mrss/"><atom:id>urn:asset:1</atom:id>)"
                      "<mam:rotation>" + rotation + "</mam:rotation>"
                      R"(<media:thumbnail url=")" + thumbnail + R"("/><media:group>)";
    for (auto const& m : contents) {
        // In these raw strings the quote just before the closing parenthesis belongs to the text:
        // it opens the attribute value, and the matching quote is added after the value.
        xml += R"(<media:content url=")" + m.url + R"(" type=")" + m.type + "\"";
        if (!m.width.empty()) xml += R"( width=")" + m.width + "\"";
        if (!m.duration.empty()) xml += R"( duration=")" + m.duration + "\"";
        if (!m.framerate.empty()) xml += R"( framerate=")" + m.framerate + "\"";
        if (m.is_default) xml += R"( isDefault="true")";
        xml += "/>";
    }
    return xml + "</media:group></atom:entry>";
}

class clip_info : public playlist_test {
protected:
    // The element path says where clip information goes, the asset path where the raw entry goes,
    // and tests vary them separately. The object needs a shared pointer as owner, because its hops
    // take a reference to it.
    std::shared_ptr<video_asset_availability> video(std::string const& element, std::string const& asset) {
        return std::make_shared<video_asset_availability>(playlist_path, profile_path, element, "c1", asset, registry,
                                                          settings, serializer, host.engine().shared_asyncore(),
                                                          host.logger());
    }
    // Delivers the entry and waits for its "update clip info" task.
    void deliver(std::shared_ptr<video_asset_availability> const& object, std::string const& xml) {
        // The counter runs on through a test, so the earlier value is kept and a second delivery
        // cannot be satisfied by the first one's task. A failed ASSERT_TRUE leaves only this
        // function; the calling test goes on.
        std::size_t const before = events->count("update clip info");
        locked([&] { object->asset_entry_updated(xml); });
        ASSERT_TRUE(settle_until([&] { return events->count("update clip info") > before; }));
    }

    std::shared_ptr<element_asset_registry> registry = std::make_shared<element_asset_registry>();
    std::string const E = "/show/pl/elements/E";
};

// One entry settles several choices: low.mov and low.mp4 tie at 320 and beat 1920, the mp4 type
// then picks low.mp4, and that rendition, also marked default, gives the duration of 90.5 seconds.
TEST_F(clip_info, the_entry_and_the_clip_information_land_on_the_video_element) {
    auto object = video(E, E + "/asset_xml");
    std::string const xml = asset_entry({{.url = "http://mam/wide.mp4", .width = "1920"},
                                         {.url = "http://mam/low.mov", .type = "video/quicktime", .width = "320"},
                                         {.url = "http://mam/low.mp4", .width = "320", .duration = "90.5",
                                          .framerate = "50", .is_default = true}});
    locked([&] {
        settings->set_attribute("status", "error: before");
        object->asset_entry_updated(xml);
        // Stored at once; the clip information comes after the hops.
        EXPECT_EQ(tu::simple_flatten(tu::get_entry(host.document().as_node(), E + "/asset_xml")), xml);
        EXPECT_FALSE(tu::get_entry(host.document().as_node(), E + "/lowres_uri"));
    });
    EXPECT_EQ(host.attribute(settings_path, "status"), "good: ");
    EXPECT_TRUE(host.log_contains("Updating TARSEL asset xml for element: " + E + "\n"));
    ASSERT_TRUE(settle_until([&] { return events->count("update clip info") == 1; }));
    EXPECT_EQ(events->count("+update clip info"), 1u);
    // The narrowest renditions, the first of them whose type says mp4.
    EXPECT_EQ(host.text(E + "/lowres_uri"), "http://mam/low.mp4");
    EXPECT_EQ(host.attribute(E, "thumbnail_uri"), "http://mam/t.png");
    EXPECT_EQ(host.attribute(E, "rotation"), "90");
    EXPECT_EQ(host.attribute(E, "duration"), "90.500");
}

struct duration_case {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    char const* name;
    std::vector<media> contents;
    char const* element;
    char const* duration;
};

// The fixture already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class durations : public clip_info, public ::testing::WithParamInterface<duration_case> {};

TEST_P(durations, are_written_in_milliseconds_once) {
    auto const& c = GetParam();
    std::string const element = std::string("/show/pl/elements/") + c.element;
    auto object = video(element, element + "/asset_xml");
    deliver(object, asset_entry(c.contents));
    EXPECT_EQ(host.attribute(element, "duration"), c.duration);
}

// In the timecode row, 00:01:00:12 at 25 frames is 60 seconds plus 12/25, hence 60.480. Where an
// audio item is the default, its 3 seconds are passed over for the first video's 4. A missing or
// unreadable duration is written as 0.000, not left out. The last row delivers 90.5 to D and still
// expects 12, so a duration already there wins.
INSTANTIATE_TEST_SUITE_P(
    table, durations,
    ::testing::Values(
        duration_case{"ninety_and_a_half", {{.url = "u.mp4", .duration = "90.5", .framerate = "50"}}, "E", "90.500"},
        duration_case{"five_milliseconds", {{.url = "u.mp4", .duration = "0.005", .framerate = "1000"}}, "E", "0.005"},
        duration_case{"timecode", {{.url = "u.mp4", .duration = "00:01:00:12", .framerate = "25"}}, "E", "60.480"},
        duration_case{"no_video_media", {{.url = "u.wav", .type = "audio/wav", .duration = "3"}}, "E", "0.000"},
        duration_case{"no_duration", {{.url = "u.mp4"}}, "E", "0.000"},
        duration_case{"unreadable_duration", {{.url = "u.mp4", .duration = "soon"}}, "E", "0.000"},
        duration_case{"default_not_video_takes_first_video",
                      {{.url = "u.wav", .type = "audio/wav", .duration = "3", .framerate = "25", .is_default = true},
                       {.url = "u.mp4", .duration = "4", .framerate = "25"}},
                      "E", "4.000"},
        duration_case{"kept", {{.url = "u.mp4", .duration = "90.5", .framerate = "50"}}, "D", "12"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(clip_duration_text, table) {
    struct text_case {
        std::int64_t nanoseconds;
        char const* text;
    };
    // Digits below a millisecond are cut, not rounded: 999999 ns gives 0.000. The largest value,
    // 9223372036854775807 ns, keeps .854 and drops the last 775807 ns. A negative count gives
    // 0.000 without a sign.
    for (auto const& c : {text_case{0, "0.000"}, text_case{999999, "0.000"}, text_case{1000000, "0.001"},
                          text_case{90500000000, "90.500"}, text_case{-5, "0.000"},
                          text_case{INT64_MAX, "9223372036.854"}})
        EXPECT_EQ(clip_duration_text(c.nanoseconds), c.text) << c.nanoseconds;
}

// Both renditions are 640 wide and neither is mp4, so their order in the entry decides.
TEST_F(clip_info, lowres_uri_falls_back_to_the_first_narrowest_rendition) {
    auto object = video(E, E + "/asset_xml");
    deliver(object, asset_entry({{.url = "http://mam/a.mov", .type = "video/quicktime", .width = "640"},
                                 {.url = "http://mam/b.mov", .type = "video/quicktime", .width = "640"}}));
    EXPECT_EQ(host.text(E + "/lowres_uri"), "http://mam/a.mov");
    // An entry with no renditions clears what the first delivery wrote: the lowres_uri node stays
    // but its text becomes empty, and so does the thumbnail.
    deliver(object, asset_entry({}, "", ""));
    EXPECT_EQ(host.text(E + "/lowres_uri"), "");
    EXPECT_TRUE(host.exists(E + "/lowres_uri"));
    EXPECT_EQ(host.attribute(E, "thumbnail_uri"), "");
}

// The clip information for R ends up on /storage/clips/V, while the XML follows the asset path
// given to the constructor, here the one under E.
TEST_F(clip_info, a_reference_takes_the_information_to_its_target) {
    std::string const R = "/show/pl/elements/R";
    auto object = video(R, "/show/pl/elements/E/asset_xml");
    std::string const xml = asset_entry({{.url = "http://mam/r.mp4", .duration = "2", .framerate = "25"}});
    deliver(object, xml);
    EXPECT_EQ(host.text("/storage/clips/V/lowres_uri"), "http://mam/r.mp4");
    EXPECT_EQ(host.attribute("/storage/clips/V", "duration"), "2.000");
    EXPECT_EQ(host.text("/show/pl/elements/E/asset_xml"), xml) << "the XML goes where it was asked to";
    EXPECT_FALSE(host.exists(R + "/lowres_uri"));
    EXPECT_EQ(host.attribute(R, "duration"), "");
}

// The asset path runs through the fields of T, so the link goes under settings/tabfields with the
// same field name. The entry also carries a thumbnail, rotation 90 and a duration of 2 seconds,
// and none of these may reach the element.
TEST_F(clip_info, a_field_element_gets_only_its_tab_field_link) {
    std::string const T = "/show/pl/elements/T";
    auto object = video(T, T + "/fields/clipfield");
    deliver(object, asset_entry({{.url = "http://mam/f.mp4", .duration = "2", .framerate = "25"}}));
    EXPECT_EQ(host.text(T + "/settings/tabfields/clipfield/lowres_uri"), "http://mam/f.mp4");
    EXPECT_EQ(host.attribute(T, "thumbnail_uri"), "");
    EXPECT_EQ(host.attribute(T, "rotation"), "");
    EXPECT_EQ(host.attribute(T, "duration"), "");
}

TEST_F(clip_info, what_cannot_be_updated_ends_quietly) {
    // A reference that leads nowhere: stored, nothing more, no task.
    auto gone = video("/show/pl/elements/Gone", E + "/asset_xml");
    locked([&] { gone->asset_entry_updated(asset_entry({{.url = "x.mp4"}})); });
    EXPECT_EQ(host.text(E + "/asset_xml"), asset_entry({{.url = "x.mp4"}}));
    // No asset node: nothing stored, nothing more.
    auto no_asset = video(E, E + "/missing");
    locked([&] { no_asset->asset_entry_updated(asset_entry({{.url = "y.mp4"}})); });
    EXPECT_FALSE(host.exists(E + "/missing"));
    // Not XML: stored, the level-30 line, no clip information.
    auto object = video(E, E + "/asset_xml");
    // Drops earlier lines so that only this third case can satisfy the wait below.
    host.clear_log();
    locked([&] { object->asset_entry_updated("not xml at all"); });
    EXPECT_TRUE(settle_until([&] { return host.log_contains("Could not update video with asset xml received from Halvard. "); }));
    // Nothing signals that a task was not queued, so one is given time to show up before its
    // absence is checked.
    settle_a_while();
    EXPECT_EQ(host.text(E + "/asset_xml"), "not xml at all");
    EXPECT_FALSE(host.exists(E + "/lowres_uri"));
    // The count covers the whole test, so it vouches for the two cases above as well.
    EXPECT_EQ(events->count("+update clip info"), 0u);
    // Failure of the asset entry: the status only.
    locked([&] { object->asset_entry_failed("the response is 404 Not Found"); });
    EXPECT_EQ(host.attribute(settings_path, "status"), "error: Failed to retrieve media information from Halvard.");
}

// The asset node lies in /storage, outside the removed element, so the XML can still be stored. E
// goes first, within the same locked call, which leaves no element to take clip information.
TEST_F(clip_info, the_element_removed_keeps_only_the_stored_entry) {
    std::string const xml = asset_entry({{.url = "z.mp4"}});
    auto object = video(E, "/storage/clips/V/asset_xml");
    locked([&] {
        auto elements = tu::get_entry(host.document().as_node(), "/show/pl/elements");
        elements->remove_child(tu::get_entry(elements, "E"));
        object->asset_entry_updated(xml);
    });
    settle_a_while();
    EXPECT_EQ(host.text("/storage/clips/V/asset_xml"), xml);
    EXPECT_EQ(events->count("+update clip info"), 0u);
}

TEST_F(clip_info, the_playlist_deleted_while_clip_info_is_queued) {
    // The parse is out when the playlist goes: the task writes onto the
    // nodes it captured, now detached, and nothing reappears.
    std::vector<std::shared_ptr<video_asset_availability>> objects;
    // The ten objects share one element and one asset node, so ten tasks are expected after the
    // playlist is gone.
    for (int n = 0; n < 10; ++n) objects.push_back(video(E, E + "/asset_xml"));
    locked([&] {
        for (auto const& object : objects)
            object->asset_entry_updated(asset_entry({{.url = "q.mp4", .duration = "1", .framerate = "25"}}));
        auto show = tu::get_entry(host.document().as_node(), "/show");
        show->remove_child(tu::get_entry(show, "pl"));
    });
    // The test gives up its own pointers here and still expects ten tasks, so the pending hops
    // must keep what they need alive themselves.
    objects.clear();
    // Waiting for the full ten matters: a task still to come could otherwise recreate a node after
    // the checks.
    ASSERT_TRUE(settle_until([&] { return events->count("update clip info") == 10; }));
    EXPECT_FALSE(host.exists(E));
    EXPECT_FALSE(host.exists("/show/pl"));
}

TEST_F(clip_info, lost_owners_are_logged) {
    // Not owned by a shared pointer: the hops cannot hold it.
    video_asset_availability unshared(playlist_path, profile_path, E, "c1", E + "/asset_xml", registry, settings,
                                      serializer, host.engine().shared_asyncore(), host.logger());
    // The hop needs a shared pointer to the object itself, which one on the stack cannot supply.
    // The exception must end as a log line and not leave asset_entry_updated.
    locked([&] { unshared.asset_entry_updated(asset_entry({{.url = "a.mp4"}})); });
    EXPECT_TRUE(host.log_contains("Could not parse asset xml. bad_weak_ptr"));

    // The serializer gone when the parse comes back.
    auto object = video(E, E + "/asset_xml");
    locked([&] { object->asset_entry_updated(asset_entry({{.url = "b.mp4"}})); });
    // The object does not keep the serializer alive, so once the test's pointer is dropped the
    // last hop cannot lock it and the clip information is never written.
    serializer.reset();
    EXPECT_TRUE(settle_until([&] { return host.log_contains("Could not update clip information. bad_weak_ptr"); }));
    EXPECT_FALSE(host.exists(E + "/lowres_uri"));
}

} // namespace
