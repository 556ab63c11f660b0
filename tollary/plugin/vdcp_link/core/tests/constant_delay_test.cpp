// The constant-delay mechanism: the check of the renderer handlers, the
// variables of delayed runs, and the cueing time.

#include <gtest/gtest.h>

#include "session_support.hpp"

namespace {

using namespace vdcp_test;
namespace bits = vdcp::status_bits;

std::string id8(std::string id) {
    id.resize(8, ' ');
    return id;
}

std::string renderer(std::string const& name, std::string const& without = "") {
    std::string out = "<handler name=\"" + name + "\" method=\"scene_AB_mode\">";
    if (without != "timecode_source") out += "<timecode_source>tc</timecode_source>";
    if (without != "timecode_index") out += "<timecode_index>1</timecode_index>";
    if (without != "constant_delay_frames") out += "<constant_delay_frames>5</constant_delay_frames>";
    return out + "</handler>";
}

std::string delayed_document(std::string const& settings, std::string const& renderers, std::string const& channels) {
    return session_document("<vdcp_constant_delay>yes</vdcp_constant_delay>" + settings,
                            "<scheduler><handler name=\"tc\"/>" + renderers + "</scheduler>"
                            "<profiles><default><execution_groups><g>" + channels +
                                "</g></execution_groups></default></profiles>",
                            "<video name=\"VID\"/>");
}

std::string const two_channels = "<c1><plexo>r1</plexo></c1><c2><plexo>r2</plexo></c2>";

struct delayed : testing::Test, session_host {
    explicit delayed(std::string const& xml = delayed_document(
                         "<profile_path>/profiles/default</profile_path><cueing_duration_seconds>2"
                         "</cueing_duration_seconds>",
                         renderer("r1") + renderer("r2", "timecode_index"), two_channels))
        : session_host(xml) {}
};

TEST_F(delayed, is_enabled_for_the_handlers_that_support_it) {
    EXPECT_TRUE(session->constant_delay());
    EXPECT_TRUE(host.log_contains("Plexo handler \"r2\" does not support constant-delay mechanism for vdcp_link. "
                                  "Reason: No \"timecode_index\" configuration.\n"));
    EXPECT_TRUE(host.log_contains("Constant-delay mechanism for vdcp_link \"vdcp\" is enabled.\n"
                                  "List of plexo handlers which support constant-delay are\n\t- r1\n"));
    EXPECT_EQ(session->context_item().variable("vdcp_constant_delay"), "yes");
    EXPECT_EQ(session->cue_timer().duration(), kerrow::timedelta::milliseconds(2000));
}

TEST_F(delayed, cue_and_play_send_delayed_commands_and_the_cue_waits_its_time) {
    send(0x20, 0x25, id8("ABC") + bytes({0, 0, 0, 0x10, 0, 5, 0, 0}));
    EXPECT_EQ(word() & 0xff, bits::cueing);
    host.run_for(0.5);
    EXPECT_EQ(seen("ABC"), "{command=prepare_take,with_tc_only=,vdcp_constant_delay=no,plexo_timecode=,"
                           "ext_vdcp_cue_with_data_start=10:00:00:00,ext_vdcp_cue_with_data_duration=00:00:05:00}"
                           "{command=read,with_tc_only=,vdcp_constant_delay=no,plexo_timecode=,"
                           "ext_vdcp_cue_with_data_start=10:00:00:00,ext_vdcp_cue_with_data_duration=00:00:05:00}");
    send(0x10, 0x01);
    EXPECT_EQ(status(), "Won't play as the system isn't in cued state. PLAY received before PLAY CUE completes "
                        "(cueing_duration_seconds setting).");
    host.run_for(1.6);
    EXPECT_EQ(word() & 0xff, bits::cued);
    send(0x10, 0x01);
    host.run_for(0.5);
    EXPECT_NE(seen("ABC").find("{command=take,with_tc_only=yes,vdcp_constant_delay=yes,"), std::string::npos);
    EXPECT_EQ(word() & 0xff, bits::playing);
}

TEST_F(delayed, stop_while_cueing_cancels_the_expiry) {
    send(0x20, 0x24, id8("ABC"));
    EXPECT_TRUE(session->cue_timer().is_pending());
    send(0x10, 0x00);
    EXPECT_FALSE(session->cue_timer().is_pending());
    host.run_for(3);
    EXPECT_EQ(word(), bits::idle);
}

TEST_F(delayed, a_video_element_runs_undelayed) {
    host.clear_log();
    send(0x20, 0x24, id8("VID"));
    EXPECT_TRUE(host.log_contains("Video and composite are not supported on vdcp constant-delay mechanism. Disable "
                                  "constant-delay for element id \"VID\" [Run (read) /s/p/elements/VID]\n"));
}

TEST(constant_delay_refusals, each_missing_piece_refuses_with_its_reason) {
    struct row {
        std::string settings, renderers, channels, message;
    };
    std::string const refused = "Could not enable constant-delay mechanism for vdcp_link. Reason: ";
    std::string const prefix = "Plexo handler \"r1\" does not support constant-delay mechanism for vdcp_link. Reason: ";
    std::string const p = "<profile_path>/profiles/default</profile_path>";
    row const rows[] = {
        {p + "<transport_deviation>tcp</transport_deviation>", renderer("r1"), two_channels,
         refused + "The transport_deviation must not be \"tcp\".\n"},
        {"", renderer("r1"), two_channels, refused + "No plexo handler found the profile /config/profiles/default.\n"},
        {p, renderer("r1"), "<c1/>", refused + "No plexo handler found the profile /profiles/default.\n"},
        {p, renderer("r1", "timecode_source"), "<c1><plexo>r1</plexo></c1>",
         prefix + "No \"timecode_source\" configuration.\n"},
        {p, "<handler name=\"r1\" method=\"scene_AB_mode\"><timecode_source>nope</timecode_source></handler>", "<c1><plexo>r1</plexo></c1>",
         prefix + "Cannot find a handler nope referred by \"timecode_source\".\n"},
        {p, "<handler name=\"r1\"><timecode_source>tc</timecode_source><timecode_index>1</timecode_index></handler>",
         "<c1><plexo>r1</plexo></c1>",
         prefix + "This handler is not in scene A/B mode. (The \"method\" attribute should be \"scene_AB_mode\"- "
                  "Scene Transitions in the Output Profile Editor.)\n"},
        {p, renderer("r1", "constant_delay_frames"), "<c1><plexo>r1</plexo></c1>",
         prefix + "No valid configuration found for \"constant_delay_frames\".\n"},
        {p, renderer("r1", "constant_delay_frames"), "<c1><plexo>r1</plexo></c1>",
         "Failed to enable constant-delay mechanism for vdcp_link \"vdcp\" due to none of the plexo handler "
         "supports constant-delay.\n"},
    };
    for (auto const& r : rows) {
        session_host h(delayed_document(r.settings, r.renderers, r.channels));
        EXPECT_FALSE(h.session->constant_delay()) << r.message;
        EXPECT_TRUE(h.host.log_contains(r.message)) << h.host.log();
        EXPECT_FALSE(h.host.exists("/config/vdcp/cueing_duration_seconds"));
        h.send(0x20, 0x24, id8("ABC"));
        EXPECT_EQ(h.word() & 0xff, bits::cued);
    }
    session_host loopback(delayed_document("<transport_deviation>tcp_loopback</transport_deviation>"
                                           "<profile_path>/profiles/default</profile_path>",
                                           renderer("r1"), two_channels));
    EXPECT_TRUE(loopback.session->constant_delay());
    EXPECT_EQ(loopback.host.text("/config/vdcp/cueing_duration_seconds"), "0.0");
}

} // namespace
