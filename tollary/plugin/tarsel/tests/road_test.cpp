// One playlist's road through the plug-in in a whole engine: activation,
// the service document, the plan, the assets of its elements, their
// availability, their deletion and the plan's.

#include "tarsel_host.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;

TEST(tarsel_road, a_clip_is_posted_followed_and_deleted_with_its_plan) {
    tarsel_host t;
    t.start();
    ASSERT_TRUE(t.settle_until([&] { return !t.host.attribute("/scheduler/tarsel", "status").empty(); }));
    EXPECT_EQ(t.host.attribute("/scheduler/tarsel", "status"), "good: Received service document") << t.host.log();
    EXPECT_EQ(t.host.text("/scheduler/tarsel/publish_media_type"), "video");

    t.activate();
    ASSERT_TRUE(t.settle_until([&] { return t.count("POST", "/plans") == 1; })) << t.host.log();
    auto const plan_post = t.service.requests_of("POST", "/plans").at(0);
    EXPECT_NE(plan_post.body.find("<mam:publishingpoint href=\"" + t.service.url("/pp/1") + "\"/>"),
              std::string::npos)
        << plan_post.body;
    ASSERT_TRUE(t.settle_until([&] { return t.host.log_contains("Created distribution plan entry with bundle uri:"); }))
        << t.host.log();

    t.service.command(R"({"cmd":"asset_entry","path":"/assets/clip1","entry":{"id":"urn:clip:1","media":[)"
                      R"({"url":"http://mam/low.mp4","type":"video/mp4","width":"320","duration":"90.5",)"
                      R"("framerate":"50","default":true}]}})");
    t.insert_video("clip1", "urn:clip:1");
    ASSERT_TRUE(t.settle_until([&] { return t.count("POST", "/bundles/1") == 1; })) << t.host.log();
    auto const asset_post = t.service.requests_of("POST", "/bundles/1").at(0);
    EXPECT_NE(asset_post.body.find("<atom:id>urn:clip:1</atom:id>"), std::string::npos) << asset_post.body;
    EXPECT_EQ(asset_post.header("Content-type"), "application/atom+xml;type=entry");
    ASSERT_TRUE(t.settle_until([&] { return t.service.state().entries.size() == 1; }));

    // Polled through the bundle: the progress reaches the element.
    t.service.command(R"({"cmd":"progress","path":"/availability/1","progress":50})");
    EXPECT_TRUE(t.settle_until([&] {
        t.host.run_for(6);
        return t.host.attribute("/show/pl/elements/clip1", "available") == "0.50";
    })) << t.host.attribute("/show/pl/elements/clip1", "available") << t.host.log();

    // The asset's own entry, followed by polling it: the clip information.
    EXPECT_TRUE(t.settle_until([&] {
        t.host.run_for(6);
        return t.host.text("/show/pl/elements/clip1/lowres_uri") == "http://mam/low.mp4";
    })) << t.host.log();
    EXPECT_EQ(t.host.attribute("/show/pl/elements/clip1", "duration"), "90.500");
    // Writing the service's entry into the clip field is no new clip.
    t.host.run_for(12);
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
