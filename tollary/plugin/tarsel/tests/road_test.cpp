// One playlist's road through the plug-in in a whole engine: activation,
// the service document, the plan, the assets of its elements, their
// availability, their deletion and the plan's.

#include "tarsel_host.hpp"

#include "tarsel_core/distribution_plan_entry_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

namespace {

using namespace tarsel_test;

// Each step waits until the peer or the engine's document shows the result of the step before. The
// order matters: the clip's entry is registered before the video linking to it is inserted, and
// the clip is removed before the playlist is deactivated, so that its deletion is seen apart from
// the plan's.
TEST(tarsel_road, a_clip_is_posted_followed_and_deleted_with_its_plan) {
    tarsel_host t;
    t.start();
    // Waits for any status, not for the good one, so an unwanted status is printed by the
    // comparison below instead of ending in a bare timeout.
    ASSERT_TRUE(t.settle_until([&] { return !t.host.attribute("/scheduler/tarsel", "status").empty(); }));
    EXPECT_EQ(t.host.attribute("/scheduler/tarsel", "status"), "good: Received service document") << t.host.log();
    EXPECT_EQ(t.host.text("/scheduler/tarsel/publish_media_type"), "video");

    t.activate();
    ASSERT_TRUE(t.settle_until([&] { return t.count("POST", "/plans") == 1; })) << t.host.log();
    auto const plan_post = t.service.requests_of("POST", "/plans").at(0);
    // Profile main plays its video on vid1, so the plan has to name that handler's publishing
    // point, /pp/1.
    EXPECT_NE(plan_post.body.find("<mam:publishingpoint href=\"" + t.service.url("/pp/1") + "\"/>"),
              std::string::npos)
        << plan_post.body;
    ASSERT_TRUE(t.settle_until([&] { return t.host.log_contains("Created distribution plan entry with bundle uri:"); }))
        << t.host.log();

    t.service.command(R"({"cmd":"asset_entry","path":"/assets/clip1","entry":{"id":"urn:clip:1","media":[)"
                      R"({"url":"http://mam/low.mp4","type":"video/mp4","width":"320","duration":"90.5",)"
                      R"("framerate":"50","default":true}]}})");
    // The video's asset_xml has a self link to the peer's /assets/clip1, the path the command
    // above has just filled.
    t.insert_video("clip1", "urn:clip:1");
    ASSERT_TRUE(t.settle_until([&] { return t.count("POST", "/bundles/1") == 1; })) << t.host.log();
    auto const asset_post = t.service.requests_of("POST", "/bundles/1").at(0);
    EXPECT_NE(asset_post.body.find("<atom:id>urn:clip:1</atom:id>"), std::string::npos) << asset_post.body;
    EXPECT_EQ(asset_post.header("Content-type"), "application/atom+xml;type=entry");
    ASSERT_TRUE(t.settle_until([&] { return t.service.state().entries.size() == 1; }));

    // Polled through the bundle: the progress reaches the element.
    t.service.command(R"({"cmd":"progress","path":"/availability/1","progress":50})");
    // Each try moves the engine's time on by 6 before it looks, so that polling can come round.
    // The peer's progress of 50 is expected as the fraction 0.50.
    EXPECT_TRUE(t.settle_until([&] {
        t.host.run_for(6);
        return t.host.attribute("/show/pl/elements/clip1", "available") == "0.50";
    })) << t.host.attribute("/show/pl/elements/clip1", "available") << t.host.log();

    // The asset's own entry, followed by polling it: the clip information.
    EXPECT_TRUE(t.settle_until([&] {
        t.host.run_for(6);
        return t.host.text("/show/pl/elements/clip1/lowres_uri") == "http://mam/low.mp4";
    })) << t.host.log();
    // Read without a wait of its own, so the duration has to be there once lowres_uri is; the
    // entry's 90.5 comes out with three decimals.
    EXPECT_EQ(t.host.attribute("/show/pl/elements/clip1", "duration"), "90.500");
    // Writing the service's entry into the clip field is no new clip.
    t.host.run_for(12);
    // A clip taken for a new one would show as a second post or as a deletion of the first
    // availability, so both counts are checked after more polling time.
    EXPECT_EQ(t.count("POST", "/bundles/1"), 1u);
    EXPECT_EQ(t.count("DELETE", "/availability"), 0u);

    t.remove("/show/pl/elements/clip1");
    ASSERT_TRUE(t.settle_until([&] { return t.count("DELETE", "/availability/1") == 1; })) << t.host.log();
    ASSERT_TRUE(t.settle_until([&] { return t.service.state().entries.empty(); }));

    t.deactivate();
    ASSERT_TRUE(t.settle_until([&] { return t.service.state().plans.empty(); })) << t.host.log();
    EXPECT_TRUE(t.settle_until([&] { return t.host.log_contains(" is deleted for playlist: /show/pl"); }));
}

} // namespace

namespace {

using namespace tarsel_test;

// The pieces the waiting elements are posted in, for one test.
struct plan_reply_pieces_for_test {
    explicit plan_reply_pieces_for_test(std::function<void()> between) {
        tollary::plugin::dramsey3::plan_reply_pieces.piece_time = std::chrono::microseconds(0);
        tollary::plugin::dramsey3::plan_reply_pieces.between = std::move(between);
    }
    // The settings are global and outlive the test, so they go back to their defaults here, which
    // also drops the callback and its references to the test's locals.
    ~plan_reply_pieces_for_test() { tollary::plugin::dramsey3::plan_reply_pieces = {}; }
};

TEST(tarsel_road, elements_announced_before_the_plan_are_posted_in_pieces_each_once_one_removed_meanwhile_never) {
    constexpr int count = 30;
    tarsel_host t(tarsel_entry(), R"(<entry name="pl"><entry name="elements"/></entry>)");
    for (int n = 0; n < count; ++n) {
        std::string const name = "v" + std::to_string(n);
        t.host.insert("/show/pl/elements", R"(<video name=")" + name + R"("><entry name="asset_xml">)" +
                                               clip_entry("urn:clip:" + std::to_string(n), t.service.url("/assets/" + name)) +
                                               "</entry></video>");
    }
    // The plan's answer comes after the activation has announced every
    // element: all of them wait.
    t.service.delay("/plans", 1.0);
    // The delay is set and all 30 videos are in the document before the engine starts, so none of
    // them can find a plan already answered.
    t.start();
    ASSERT_TRUE(t.settle_until([&] { return !t.host.attribute("/scheduler/tarsel", "status").empty(); }));
    // Starts at 1 and goes up with each call of the hook, so the first call sees 1 and removes
    // v29, while later calls only count.
    int pieces = 1;
    // Declared after t and pieces and therefore destroyed before them: the hook is gone while both
    // still exist, and t's destructor settles the host with the default settings.
    plan_reply_pieces_for_test const one_a_piece([&] {
        // After the first piece the last element leaves the playlist.
        if (pieces++ == 1) {
            auto n = tu::get_entry(t.host.document().as_node(), "/show/pl/elements/v" + std::to_string(count - 1));
            n->parent()->remove_child(n);
        }
    });
    // Schedules the activation by hand because run() does not set send_add_during_init, and it
    // also runs the host on by 8, which is left to the waits below.
    t.host.with_document([&](tollary::trevo::node const& root) {
        tollary::schedule::item i(t.host.engine(), tu::get_entry(root, "/logic/steps/run"), t.host.at(t.host.now()));
        i.set_variable("action", "activate");
        i.set_variable("playlist", "/show/pl");
        i.set_variable("profile", "/profiles/main");
        i.set_variable("send_add_during_init", "yes");
        i.schedule();
        return 0;
    });
    // At least 29 rather than exactly 29, so that a surplus post reaches the comparison of ids
    // below; the extra settling then gives late posts time to arrive.
    ASSERT_TRUE(t.settle_until([&] { return t.count("POST", "/bundles/1") >= count - 1; }))
        << t.count("POST", "/bundles/1") << " " << t.host.log();
    t.settle_a_while();
    EXPECT_GT(pieces, 2) << "posted in pieces";
    // A multiset keeps duplicates, so a clip posted twice makes the comparison fail just as a
    // missing one does.
    std::multiset<std::string> posted;
    for (auto const& r : t.service.requests_of("POST", "/bundles/1")) {
        // Cuts the id from its first appearance up to the next '<', giving urn:clip:7 for video
        // v7. A body without an id goes in whole, so it turns up in the failure text.
        auto const from = r.body.find("urn:clip:");
        posted.insert(from == std::string::npos ? r.body : r.body.substr(from, r.body.find('<', from) - from));
    }
    std::multiset<std::string> expected;
    // Stops before urn:clip:29, the id of the removed v29.
    for (int n = 0; n < count - 1; ++n) expected.insert("urn:clip:" + std::to_string(n));
    EXPECT_EQ(posted, expected);

    t.deactivate();
    EXPECT_TRUE(t.settle_until([&] { return t.service.state().plans.empty(); })) << t.host.log();
}

} // namespace
