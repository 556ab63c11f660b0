#include "megalane_video/megalane_settings.hpp"

#include <gtest/gtest.h>

#include "kerrow/testing/test_log.hpp"
#include "locked_xml_document.hpp"
#include "support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;
namespace mv = tollary::plugin::megalane_video;
namespace tu = tollary::trevo::treeutil;
using mv::subchannel;

namespace {

struct fixture {
    explicit fixture(std::string const& settings = "")
        : doc("<entry><entry name='scheduler'><entry name='mega1'>" + settings + "</entry></entry></entry>"),
          settings(std::make_shared<mv::megalane_settings>(serializer, handler(), log.logger)) {}

    trevo::node handler() const { return doc.at("/scheduler/mega1"); }
    std::string text(std::string const& path) const { return tu::simple_flatten(doc.at(path)); }
    std::vector<std::string> children(std::string const& path) const {
        std::vector<std::string> names;
        for (auto* c : doc.at(path)->children())
            if (c->type() == trevo::node_types::element_node)
                names.push_back(c->get_entry_name());
        return names;
    }
    void run() { serializer->run_all(); }

    trevo_test::test_document doc;
    std::shared_ptr<plexo_test::queue_serializer> serializer = std::make_shared<plexo_test::queue_serializer>();
    kerrow::testing::test_log log;
    std::shared_ptr<mv::megalane_settings> settings;
};

std::string const A = "/state/video_playout/mega1/channels/A";
std::string const B = "/state/video_playout/mega1/channels/B";

} // namespace

TEST(MegalaneSettings, HostAndPortWithoutDefaults) {
    {
        fixture f;
        EXPECT_EQ(f.settings->hostname(), "");
        EXPECT_EQ(f.settings->port(), "");
        EXPECT_TRUE(f.children("/scheduler/mega1").empty());
    }
    fixture f("<entry name='hostname'>engine1</entry><entry name='port'>6101</entry>"
              "<entry name='use_tc'>yes</entry><entry name='preload_seconds'>5</entry>");
    EXPECT_EQ(f.settings->hostname(), "engine1");
    EXPECT_EQ(f.settings->port(), "6101");
    EXPECT_FALSE(f.settings->use_tc());
    EXPECT_EQ(f.settings->preload(), kerrow::timedelta::zero());
}

TEST(MegalaneSettings, ConnectedAndStatus) {
    fixture f;
    f.settings->set_connected(true);
    f.run();
    EXPECT_EQ(f.handler()->get_attribute("connected"), "yes");
    f.settings->set_connected(false);
    f.settings->set_status("error: x");
    f.run();
    EXPECT_EQ(f.handler()->get_attribute("connected"), "");
    EXPECT_EQ(f.handler()->get_attribute("status"), "error: x");
}

TEST(MegalaneSettings, ActiveSubchannelBThenAWithOneRef) {
    fixture f;
    f.settings->set_active_clip_channel(subchannel::B);
    f.run();
    ASSERT_TRUE(f.doc.at(B));
    EXPECT_TRUE(f.children(B).empty());
    auto active = f.doc.at("/scheduler/mega1/status/channels/active");
    ASSERT_TRUE(active);
    EXPECT_EQ(active->name(), "ref");
    EXPECT_EQ(f.text("/scheduler/mega1/status/channels/active"), B);
    f.settings->set_active_clip_channel(subchannel::A);
    f.run();
    EXPECT_EQ(f.text("/scheduler/mega1/status/channels/active"), A);
    EXPECT_EQ(f.children("/scheduler/mega1/status/channels"), std::vector<std::string>{"active"});
    f.settings->reset_active_clip_channel();
    f.run();
    EXPECT_FALSE(f.doc.at("/scheduler/mega1/status/channels/active"));
    EXPECT_TRUE(f.doc.at("/scheduler/mega1/status/channels"));
    f.settings->reset_active_clip_channel();
    f.run();
    EXPECT_TRUE(f.doc.at("/scheduler/mega1/status/channels"));
}

TEST(MegalaneSettings, ClipStatusFieldsInNameOrderAndResetInPlace) {
    fixture f;
    f.settings->set_description(subchannel::B, "first");
    f.settings->set_description(subchannel::A, "take");
    f.settings->set_clip_status(subchannel::A, {{"status", "playing"}, {"clipname", "c1"}});
    f.run();
    EXPECT_EQ(f.children(A), (std::vector<std::string>{"description", "clipname", "status"}));
    f.settings->set_element_path(subchannel::A, "/p/e");
    f.settings->set_clip_status(subchannel::A, {{"status", "paused"},
                                                {"clipname", "c2"},
                                                {"framerate", "25"},
                                                {"end", "00:00:10:00"},
                                                {"location", "00:00:01:00"},
                                                {"clip_channel", "A"}});
    f.run();
    EXPECT_EQ(f.children(A), (std::vector<std::string>{"description", "clipname", "status", "element_path",
                                                       "clip_channel", "end", "framerate", "location"}));
    EXPECT_EQ(f.text(A + "/status"), "paused");
    EXPECT_EQ(f.text(A + "/element_path"), "/p/e");
    EXPECT_EQ(f.children("/state/video_playout/mega1/channels"), (std::vector<std::string>{"B", "A"}));
    f.settings->reset_clip_status(subchannel::B);
    f.run();
    EXPECT_EQ(f.children("/state/video_playout/mega1/channels"), (std::vector<std::string>{"B", "A"}));
    EXPECT_TRUE(f.children(B).empty());
    // A set after a reset lands in the fresh entry, not in a second one.
    f.settings->set_description(subchannel::B, "again");
    f.run();
    EXPECT_EQ(f.children("/state/video_playout/mega1/channels"), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(f.text(B + "/description"), "again");
}

TEST(MegalaneSettings, ResetOfAMissingEntryCreatesIt) {
    fixture f;
    f.settings->reset_clip_status(subchannel::B);
    f.run();
    ASSERT_TRUE(f.doc.at(B));
    EXPECT_TRUE(f.children(B).empty());
}

TEST(MegalaneSettings, NoneIsUnknown) {
    fixture f;
    EXPECT_EQ(mv::subchannel_name(subchannel::none), "UNKNOWN");
    EXPECT_EQ(mv::subchannel_name(static_cast<subchannel>(7)), "UNKNOWN");
    f.settings->set_description(subchannel::none, "d");
    f.run();
    EXPECT_EQ(f.text("/state/video_playout/mega1/channels/UNKNOWN/description"), "d");
}

TEST(MegalaneSettings, NothingOnceTheSerializerIsGone) {
    fixture f;
    f.serializer.reset();
    f.settings->set_connected(true);
    f.settings->set_status("good");
    f.settings->set_description(subchannel::A, "d");
    f.settings->set_element_path(subchannel::A, "p");
    f.settings->set_clip_status(subchannel::A, {{"status", "x"}});
    f.settings->set_active_clip_channel(subchannel::A);
    f.settings->reset_clip_status(subchannel::A);
    f.settings->reset_active_clip_channel();
    EXPECT_FALSE(f.doc.at("/state"));
    EXPECT_EQ(f.handler()->get_attribute("status"), "");
}
