// The asset availability objects over the playlist-entry library's real
// resources on the playlist node: progress and retry texts per
// publishing point, errors on every publishing point of the profile, the
// handler's status, error notes, the registry, and what the entry's
// readiness shows.

#include "tarsel_core/image_asset_availability.hpp"
#include "tarsel_core/video_asset_availability.hpp"

#include "playlist_support.hpp"

#include "cuecard/cuecard.hpp"
#include "cuecard/handler_resources.hpp"
#include "trevo/refgraph/refgraph_service.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;
using tollary::cuecard::status;
namespace tu = tollary::trevo::treeutil;

std::string const element_path = "/show/pl/elements/E";

// Fixture whose builders fill in the playlist, profile, settings and logger, so that a test names
// only what it varies. The objects of one test share one registry.
class availability : public playlist_test {
protected:
    std::shared_ptr<video_asset_availability> video(std::string const& media = "c1",
                                                    std::string const& element = element_path) {
        // The asset XML node is placed below the element, so a different element path moves both
        // together.
        return std::make_shared<video_asset_availability>(playlist_path, profile_path, element, media,
                                                          element + "/asset_xml", registry, settings, serializer,
                                                          host.engine().shared_asyncore(), host.logger());
    }
    std::shared_ptr<image_asset_availability> image(std::string const& url = "http://img/1.png") {
        return std::make_shared<image_asset_availability>(playlist_path, profile_path, "/show/pl/elements/I", url,
                                                          registry, settings, host.logger());
    }
    std::string status_attribute() { return host.attribute(settings_path, "status"); }

    std::shared_ptr<element_asset_registry> registry = std::make_shared<element_asset_registry>();
};

// One row of the progress table: the derivative reported, the percentage the resource should show
// and the errors it should hold afterwards.
struct progress_case {
    char const* name;
    derivative_values values;
    // The value can serve as a marker because no row of the table expects a real percentage of -1.
    std::int32_t percentage; // -1: the status stays as it was
    std::vector<std::string> errors;
};

class progress_cases : public availability, public ::testing::WithParamInterface<progress_case> {};

// The clip starts with a status and an error that no row expects from a report. A status left
// alone is thereby told apart from one written anew, and in each row the old error must have gone.
TEST_P(progress_cases, reach_the_resource_of_the_publishing_point) {
    auto const& c = GetParam();
    auto clip = clip_resource("atom1");
    auto other = clip_resource("atom2");
    clip->set_status(status(3, true));
    clip->add_error("old error");
    auto object = video();
    derivative_values v = c.values;
    // The rows leave the publishing point out; it is set here so that all of them aim at the first
    // clip and the second one can show that nothing spills over.
    v.point_id = "atom1";
    locked([&] { object->availability_updated(entry_of({derivative(v)})); });
    // A written status also has its flag turned off: the clip starts at 3 with true, and the row
    // for 37.9 must end at 37 with false.
    EXPECT_EQ(clip->get_status(), c.percentage == -1 ? status(3, true) : status(c.percentage, false));
    EXPECT_EQ(errors_of(*clip), c.errors);
    EXPECT_EQ(other->get_status(), status(0, false)) << "another publishing point is not touched";
    EXPECT_EQ(status_attribute(), "good: ");
    if (c.percentage != -1) {
        // The log line is expected only for rows that write a percentage; the others are not
        // checked for its absence.
        EXPECT_TRUE(host.log_contains("Updated progress: " + std::to_string(c.percentage) + " for " + element_path +
                                      " / c1\n"));
    }
}

constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

// The fraction is cut off, so 37.9 gives 37, and 150 is not limited to 100. An error wins over a
// warning given with it. A total of zero, a progress that is not a number or a missing one leaves
// the status alone, while the errors are still replaced. The last rows go past the integer range:
// 1e30 of 1 is 1e32 percent and ends at the largest integer, a total of -1 ends at the smallest,
// and 3e38 times 100 is already infinite in single precision.
INSTANTIATE_TEST_SUITE_P(
    table, progress_cases,
    ::testing::Values(
        progress_case{"truncated", {.progress = 37.9f}, 37, {}},
        progress_case{"available", {.progress = 100.0f, .total = 100.0f}, 100, {}},
        progress_case{"zero", {.progress = 0.0f}, 0, {}},
        progress_case{"above_total", {.progress = 150.0f}, 150, {}},
        progress_case{"error_gives_up", {.progress = 10.0f, .error = "Disk full", .warning = "Slow"}, 10,
                      {"Disk full - Giving up."}},
        progress_case{"warning_retries", {.progress = 10.0f, .warning = "Slow"}, 10, {"Slow - Retrying."}},
        progress_case{"no_progress_yet", {.warning = "Slow"}, -1, {"Slow - Retrying."}},
        progress_case{"zero_total", {.progress = 7.0f, .total = 0.0f}, -1, {}},
        progress_case{"nan", {.progress = std::numeric_limits<float>::quiet_NaN()}, -1, {}},
        // Mended: the percentage saturates instead of overflowing.
        progress_case{"huge_ratio", {.progress = 1e30f, .total = 1.0f}, int_max, {}},
        progress_case{"huge_negative_ratio", {.progress = 1e30f, .total = -1.0f}, int_min, {}},
        progress_case{"ratio_times_100_infinite", {.progress = 3e38f, .total = 1.0f}, int_max, {}}),
    [](auto const& info) { return std::string(info.param.name); });

// Reports 50, 50 and 60 percent in turn. Only a changed percentage may notify watchers and log,
// but the error list is rewritten each time, including when there is nothing to report.
TEST_F(availability, an_equal_percentage_tells_nobody_but_refreshes_errors) {
    auto clip = clip_resource("atom1");
    auto object = video();
    locked([&] { object->availability_updated(entry_of({derivative({.point_id = "atom1", .progress = 50})})); });
    // The watch is made and the log cleared after the first report, so that what they record comes
    // from the later ones.
    resource_watch watch(*clip);
    host.clear_log();
    locked([&] {
        object->availability_updated(
            entry_of({derivative({.point_id = "atom1", .progress = 50, .warning = "Slow"})}));
    });
    EXPECT_TRUE(watch.previous_states.empty());
    EXPECT_FALSE(host.log_contains("Updated progress"));
    EXPECT_EQ(errors_of(*clip), std::vector<std::string>{"Slow - Retrying."});
    locked([&] { object->availability_updated(entry_of({derivative({.point_id = "atom1", .progress = 60})})); });
    // One notification for three reports after the first would mean a lost one; here there were
    // two, and only the step from 50 to 60 counts.
    ASSERT_EQ(watch.previous_states.size(), 1u);
    EXPECT_EQ(watch.previous_states[0], status(50, false)) << "told with the status from before";
    EXPECT_TRUE(errors_of(*clip).empty()) << "cleared";
}

// Five derivatives in one entry, two of them for points without a resource. The unknown ones must
// not stop those behind them: atom2 gets its 40, and atom1 goes to 20 and then to 25.
TEST_F(availability, derivatives_apply_in_turn_and_unknown_points_are_noted) {
    auto clip = clip_resource("atom1");
    auto second = clip_resource("atom2");
    auto object = video();
    host.clear_log();
    locked([&] {
        object->availability_updated(entry_of({
            derivative({.point_id = "atom1", .progress = 20}),
            derivative({.point_id = "nowhere", .progress = 30, .point_uri = "http://pp/unknown"}),
            derivative({.point_id = "", .progress = 30, .point_uri = "http://pp/unresolved"}),
            derivative({.point_id = "atom2", .progress = 40}),
            derivative({.point_id = "atom1", .progress = 25}), // the later one wins
        }));
    });
    EXPECT_EQ(clip->get_status(), status(25, false));
    EXPECT_EQ(second->get_status(), status(40, false));
    // The log names a point by its URI, not by its id, so the derivative with an empty id can be
    // told from the unknown one. Each is logged once.
    for (char const* point : {"http://pp/unknown", "http://pp/unresolved"})
        EXPECT_EQ(host.log_count(std::string("Could not update available progress of media_id: c1, playlist: ") +
                                 playlist_path + ", publishing_point: " + point +
                                 ". Received unknown publishing_point from TARSEL."),
                  1u)
            << point;
    // The note is keyed by the handler entry's name.
    std::string const note = "Could not update progress of the media. Received unknown asset storage from Halvard. "
                             "Please check Halvard configuration.";
    // Two unknown points leave a single note, as both write the same text to the same place. The
    // handler's status still ends as good, because the report itself did arrive.
    EXPECT_EQ(host.text("/show/pl/errors/media/error"), note);
    EXPECT_EQ(host.text("/show/pl/notifications/media/message"), note);
    EXPECT_EQ(status_attribute(), "good: ");
}

// The earlier error in the status must go even though the entry brings nothing else. Comparing the
// playlist's XML before and after shows that no node of it was touched; the settings node lies
// outside the playlist.
TEST_F(availability, an_entry_without_derivatives_only_writes_the_status) {
    auto clip = clip_resource("atom1");
    auto object = video();
    locked([&] { settings->set_attribute("status", "error: earlier"); });
    std::string const before = host.xml(playlist_path);
    locked([&] { object->availability_updated(entry_of({})); });
    EXPECT_EQ(status_attribute(), "good: ");
    EXPECT_EQ(host.xml(playlist_path), before);
    EXPECT_EQ(clip->get_status(), status(0, false));
}

// A failure carries no publishing point, so it goes to all points of the profile that hold a
// resource of this clip. The third resource sits on atom1 as well but belongs to another clip and
// must stay without errors.
TEST_F(availability, failures_reach_every_publishing_point_of_the_profile) {
    auto first = clip_resource("atom1");
    auto second = clip_resource("atom2");
    auto unrelated = clip_resource("atom1", "other-clip");
    first->add_error("earlier");
    auto object = video();
    host.clear_log();
    locked([&] { object->availability_entry_failed("the response is 500 Boom"); });
    EXPECT_EQ(status_attribute(), "error: Failed to retrieve availability information from Halvard.");
    // The list holds this one text only: the error put on the first clip beforehand is replaced,
    // not added to.
    std::vector<std::string> const expected{"The media's progress could not be updated. the response is 500 Boom"};
    EXPECT_EQ(errors_of(*first), expected);
    EXPECT_EQ(errors_of(*second), expected);
    EXPECT_TRUE(errors_of(*unrelated).empty());
    // atom9 (the graphics handler's) has no resource of the clip: skipped.
    for (char const* point : {"atom1", "atom2"})
        EXPECT_EQ(host.log_count(std::string("Available progress is not updated for playlist: /show/pl, element: ") +
                                 element_path + ", reason: \"the response is 500 Boom\", for publishing_point: " +
                                 point + "\n"),
                  1u);
    EXPECT_FALSE(host.log_contains("for publishing_point: atom9"));

    // Not added: the same reach, the status left alone.
    locked([&] { settings->set_attribute("status", "good: "); });
    // The second kind of failure writes its own wording, closes the reason with a full stop and
    // again replaces the errors from before. Setting the status to good first makes a write to it
    // visible.
    locked([&] { object->asset_not_added("the response is 202 Accepted"); });
    EXPECT_EQ(status_attribute(), "good: ");
    EXPECT_EQ(errors_of(*second), std::vector<std::string>{"Media is not added in playlist. the response is 202 Accepted."});
    EXPECT_EQ(host.log_count("Asset is not added for playlist: /show/pl, element: " + element_path +
                             ", for publishing_point: atom2\n"),
              1u);
}

// The registry decides what becomes of an added asset: it is recorded while the element is
// registered, and goes to the unused asset callback once the element has been erased.
TEST_F(availability, added_assets_are_recorded_or_handed_back) {
    auto object = video();
    auto entry = entry_of({});
    std::vector<std::string> calls;
    // Each call is put down as one line of text, so that path, item and entry are checked
    // together. "same" means the very entry object passed in, not an equal one.
    object->set_unused_asset_callback([&](tollary::schedule::weak_item i, std::string const& path,
                                          availability_entry_const_ptr e) {
        calls.push_back(path + (i.lock() ? " live" : " gone") + (e == entry ? " same" : " other"));
    });
    // Held by the test to the end, so the weak item given to the callback can still be locked and
    // reads as live.
    auto const item = host.engine().create_context(settings);

    // Registration has to come before asset_added(): an entry for an element the registry does not
    // know is not recorded.
    registry->register_observer(element_path, object.get());
    locked([&] { object->asset_added(item, entry); });
    ASSERT_EQ(registry->availability_entries(element_path).size(), 1u);
    EXPECT_EQ(registry->availability_entries(element_path)[0], entry);
    EXPECT_TRUE(calls.empty());

    // The element went while the asset was posted: handed back once.
    registry->erase_element(element_path);
    // The same call as before, now after the erasure. The registry must not take the element up
    // again, which the empty list below confirms.
    locked([&] { object->asset_added(item, entry); });
    EXPECT_EQ(calls, std::vector<std::string>{element_path + " live same"});
    EXPECT_TRUE(registry->availability_entries(element_path).empty());

    // A null entry: only the log line.
    host.clear_log();
    locked([&] { object->asset_added(item, nullptr); });
    // Still the one call from before, so a null entry is not handed back.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(host.log_contains("Added asset entry to distribution bundle: c1\n"));

    // Without a callback nothing happens.
    auto quiet = video();
    locked([&] { quiet->asset_added(item, entry); });
    EXPECT_TRUE(registry->availability_entries(element_path).empty());
}

// The playlist is removed first, then all three kinds of report arrive. The handler's status is
// still written, since its node is elsewhere, but the resource must not change. The test holds the
// clip itself and can look at it after the playlist has gone.
TEST_F(availability, a_deleted_playlist_changes_no_resource) {
    auto clip = clip_resource("atom1");
    auto object = video();
    locked([&] {
        auto show = tu::get_entry(host.document().as_node(), "/show");
        show->remove_child(tu::get_entry(show, "pl"));
    });
    host.clear_log();
    locked([&] {
        settings->set_attribute("status", "error: earlier");
        object->availability_updated(entry_of({derivative({.point_id = "atom1", .progress = 50})}));
    });
    EXPECT_EQ(status_attribute(), "good: ");
    EXPECT_EQ(host.log_count("Could not update available progress on the element: " + element_path +
                             ", due to the playlist: /show/plhas been deleted\n"),
              1u);
    locked([&] { object->availability_entry_failed("gone"); });
    EXPECT_EQ(status_attribute(), "error: Failed to retrieve availability information from Halvard.");
    locked([&] { object->asset_not_added("gone"); });
    // Two lines, one from the failed entry and one from the asset that was not added; both take
    // the same way to the resources.
    EXPECT_EQ(host.log_count("Could not update available error on the element: " + element_path +
                             ", due to the playlist: /show/plhas been deleted\n"),
              2u);
    EXPECT_EQ(clip->get_status(), status(0, false));
    EXPECT_TRUE(errors_of(*clip).empty());
}

// Both kinds of object refuse an empty media identifier when they are built, so later lookups can
// count on having one.
TEST_F(availability, construction_needs_a_media_identifier) {
    EXPECT_THROW(video(""), tollary::cuecard::empty_identifier);
    EXPECT_THROW(image(""), tollary::cuecard::empty_identifier);
    // Built directly, as video() passes the fixture's registry. The video class only stores the
    // asset path, so the exception comes from the base class, which is given the null registry.
    EXPECT_THROW(video_asset_availability(playlist_path, profile_path, element_path, "c1", "", nullptr, settings,
                                          serializer, host.engine().shared_asyncore(), host.logger()),
                 std::invalid_argument);
}

// Separates two kinds of bad input: an id without a resource gives null, but a playlist argument
// that is null or a text node throws, because the node is checked before the lookup.
TEST_F(availability, find_resource_refuses_text_nodes) {
    auto object = video();
    auto clip = clip_resource("atom1");
    locked([&] {
        auto playlist = tu::get_entry(host.document().as_node(), playlist_path);
        EXPECT_EQ(object->find_resource(playlist, "atom1"), clip);
        EXPECT_EQ(object->find_resource(playlist, ""), nullptr) << "an empty id finds nothing";
        EXPECT_THROW(object->find_resource(tollary::trevo::node(), "atom1"), tollary::trevo::wrong_node_type);
        // The first child of the element R is its text. The assertion below makes sure that a text
        // node is passed, as a null one would throw the same exception and hide the difference.
        auto text = tu::get_entry(host.document().as_node(), "/show/pl/elements/R")->first_child();
        ASSERT_TRUE(text);
        EXPECT_THROW(object->find_resource(text, "atom1"), tollary::trevo::wrong_node_type);
    });
}

// The rows run in order on one clip, and the order matters. The first two have no slash and leave
// the name empty, the third sets clip01.mxf, the fourth ends in a slash and keeps it, and the
// fifth replaces it with clip02.mxf.
TEST_F(availability, clip_names_come_from_content_urls) {
    auto clip = clip_resource("atom1");
    auto object = video();
    struct name_case {
        char const* url;
        char const* clip_name;
    };
    for (auto const& c : {name_case{"", ""}, name_case{"clip01.mxf", ""}, name_case{"http://mam/media/clip01.mxf", "clip01.mxf"},
                          name_case{"http://mam/media/", "clip01.mxf"}, name_case{"/clip02.mxf", "clip02.mxf"}}) {
        locked([&] {
            object->availability_updated(
                entry_of({derivative({.point_id = "atom1", .progress = 5, .content_url = c.url})}));
        });
        EXPECT_EQ(clip->get_clip_name(), c.clip_name) << c.url;
    }
}

// For images the media identifier is the address of the picture, and the image id in a report
// becomes the resource's identifier: u-1 is expected as IMAGE*u-1. Progress and retry texts work
// as they do for clips.
TEST_F(availability, images_get_their_staged_identifier) {
    std::string const url = "http://img/1.png";
    auto staged = image_resource("img1", url);
    auto object = image();
    locked([&] {
        object->availability_updated(
            entry_of({derivative({.point_id = "img1", .progress = 40, .warning = "Slow", .image_uuid = "u-1"})}));
    });
    EXPECT_EQ(staged->get_status(), status(40, false));
    EXPECT_EQ(staged->get_image_identifier(), "IMAGE*u-1");
    EXPECT_EQ(errors_of(*staged), std::vector<std::string>{"Slow - Retrying."});
    // No image id: the staged one stays, progress and retry text apply.
    locked([&] { object->availability_updated(entry_of({derivative({.point_id = "img1", .progress = 60})})); });
    EXPECT_EQ(staged->get_image_identifier(), "IMAGE*u-1");
    EXPECT_EQ(staged->get_status(), status(60, false));
    EXPECT_TRUE(errors_of(*staged).empty());

    // An image without a resource there: the line and the note.
    locked([&] { object->availability_updated(entry_of({derivative({.point_id = "img2", .point_uri = "http://ipp/2"})})); });
    EXPECT_TRUE(host.log_contains("Could not update available progress of media_id: " + url +
                                  ", playlist: /show/pl, publishing_point: http://ipp/2."));
    EXPECT_TRUE(host.exists("/show/pl/errors/media/error"));

    // Failures go to the image points of the profile.
    locked([&] { object->availability_entry_failed("timeout"); });
    // The failure text takes the place of the empty error list left by the report of 60 percent.
    EXPECT_EQ(errors_of(*staged), std::vector<std::string>{"The media's progress could not be updated. timeout"});

    // No asset entry for images: neither tree nor status changes.
    locked([&] { settings->set_attribute("status", "good: x"); });
    // The whole tree is compared, not just the playlist, so that a change to the settings would
    // show as well.
    std::string const before = host.xml("/");
    locked([&] {
        object->asset_entry_updated("<entry/>");
        object->asset_entry_failed("nothing");
    });
    EXPECT_EQ(host.xml("/"), before);
}

// Follows a report through to the element's available attribute. That attribute is written by the
// cuecard some time after the report, so the test waits for each value instead of reading it at
// once.
TEST_F(availability, the_entry_readiness_shows_the_report) {
    // A cuecard entry for the video element on the profile with one video
    // publishing point, as the playlist monitor keeps it.
    auto graph = host.with_document(
        [&](auto const&) { return std::make_shared<tollary::trevo::refgraph::refgraph_service>(host.document()); });
    tollary::cuecard::prepare_information plan;
    plan.add_clip(tollary::cuecard::video_clip_asset("c1", ""), settings_path);
    // The factory refers to plan and does not copy it, so plan must outlive the cuecard; it is
    // declared first and the cuecard is erased before the test ends.
    auto factory = [&plan](tollary::schedule::item const&, tollary::trevo::node const&, kerrow::logger_ptr) {
        return std::make_shared<tollary::cuecard::prepare_information const>(plan);
    };
    locked([&] {
        auto root = host.document().as_node();
        auto provider = std::make_shared<tollary::cuecard::get_resources_for_plexo_handlers>(
            tu::get_entry(root, "/profiles/Solo"), host.document(), playlist_path, host.logger());
        auto* entry =
            tollary::cuecard::acquire_cuecard(factory, provider, host.engine(), tu::get_entry(root, element_path),
                                              tu::get_entry(root, playlist_path), graph);
        tollary::cuecard::schedule_update(graph, *host.engine().get_low_pri_task_serializer(), entry);
    });
    // The first value must be there before a report is made. It shows that the cuecard is at work,
    // and makes the later 0.50 a change caused by the report.
    ASSERT_TRUE(settle_until([&] { return host.attribute(element_path, "available") == "0.00"; }))
        << host.attribute(element_path, "available");

    // Not built with video(), because the profile differs. With a single publishing point, 50
    // percent there is all of the element's readiness and shows as 0.50; with two points it would
    // be shared.
    auto object = std::make_shared<video_asset_availability>(playlist_path, "/profiles/Solo", element_path, "c1",
                                                             element_path + "/asset_xml", registry, settings,
                                                             serializer, host.engine().shared_asyncore(),
                                                             host.logger());
    locked([&] { object->availability_updated(entry_of({derivative({.point_id = "atom1", .progress = 50})})); });
    EXPECT_TRUE(settle_until([&] { return host.attribute(element_path, "available") == "0.50"; }))
        << host.attribute(element_path, "available");
    locked([&] {
        object->availability_updated(entry_of({derivative({.point_id = "atom1", .progress = 100})}));
    });
    EXPECT_TRUE(settle_until([&] { return host.attribute(element_path, "available") == "1.00"; }));

    // Taken down in steps: the cuecard is erased, the tasks still queued are given time to run,
    // and only then is the graph released, under the lock as when it was made.
    locked([&] { tollary::cuecard::erase_cuecard(tu::get_entry(host.document().as_node(), element_path)); });
    host.settle();
    locked([&] { graph.reset(); });
}

// Puts a thousand updates through the serializer and checks that each one reached its own clip and
// no other. The status alone could not show this, as it takes only five values: 0, 25, 50, 75 and
// 100.
TEST_F(availability, a_thousand_objects_of_one_playlist_update_at_once) {
    std::vector<std::shared_ptr<tollary::cuecard::video_on_playout_server>> clips;
    std::vector<std::shared_ptr<video_asset_availability>> objects;
    for (int n = 0; n < 1000; ++n) {
        std::string const media = "clip" + std::to_string(n);
        clips.push_back(clip_resource("atom1", media));
        objects.push_back(video(media));
    }
    // Each update a task of the serializer, as the receivers post them
    // (quarters: exact in single precision).
    for (int n = 0; n < 1000; ++n)
        serializer->add_task(
            [object = objects[n], n] {
                // Clip 7 gets 7 % 5 * 25 = 50 percent and the name c7.mxf. The name is needed for
                // clips such as 5, whose 0 percent equals the status a new clip has.
                object->availability_updated(
                    entry_of({derivative({.point_id = "atom1", .progress = static_cast<float>(n % 5 * 25),
                                          .content_url = "http://mam/m/c" + std::to_string(n) + ".mxf"})}));
            },
            "serialize availability_entry_observer::availability_updated");
    // Waits for the last clip only and then checks all of them, which relies on the serializer
    // running its tasks in the order they were added.
    ASSERT_TRUE(settle_until([&] { return clips.back()->get_clip_name() == "c999.mxf"; }));
    for (int n = 0; n < 1000; ++n) {
        EXPECT_EQ(clips[n]->get_status().value, n % 5 * 25) << n;
        EXPECT_EQ(clips[n]->get_clip_name(), "c" + std::to_string(n) + ".mxf");
    }
    EXPECT_EQ(status_attribute(), "good: ");
}

// Queued updates hold the object but not the playlist. They must run to their end after it was
// removed, leaving log lines and an unchanged clip.
TEST_F(availability, the_playlist_deleted_while_updates_are_queued) {
    auto clip = clip_resource("atom1");
    auto object = video();
    for (int n = 0; n < 20; ++n)
        serializer->add_task(
            [object, n] {
                object->availability_updated(entry_of({derivative({.point_id = "atom1", .progress = float(n)})}));
                object->availability_entry_failed("late");
            },
            "serialize availability_entry_observer::availability_updated");
    locked([&] {
        auto show = tu::get_entry(host.document().as_node(), "/show");
        show->remove_child(tu::get_entry(show, "pl"));
    });
    // Waits for the count of finished tasks, since nothing in the tree shows that they have run.
    ASSERT_TRUE(settle_until([&] {
        return events->count("serialize availability_entry_observer::availability_updated") == 20;
    }));
    // Each task makes two reports and each report logs one line: 20 times 2 gives 40.
    EXPECT_EQ(host.log_count("due to the playlist: /show/plhas been deleted"), 40u);
    EXPECT_EQ(clip->get_status(), status(0, false));
}

} // namespace
