// The host against the fake server: start-up order, the channels in the
// tree, dangling units, monitoring across a reconnection, the factory.

#include <gtest/gtest.h>

#include "failing_backing_file.hpp"
#include "host_support.hpp"
#include "kerrow/testing/unexpected_throws.hpp"

using namespace mvcp_host_test;
using strings = std::vector<std::string>;

TEST(mvcp_host, starts_with_units_then_ports_clips_and_monitoring) {
    host_fixture f(script_with(R"({"match": "ULS", "reply": "201 OK\r\nU7 x\r\nU8 y\r\n\r\n"})"));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.lines_of(1).size() == 6; }));
    EXPECT_EQ(f.lines_of(1), (strings{"ULS\r\n", "UCLS U7\r\n", "UCLS U8\r\n", "PLS\r\n", "CLS\r\n", "MON\r\n"}));
    EXPECT_TRUE(f.host.log_contains("Found 2 dangling units.\n"));
    ASSERT_TRUE(f.until([&] { return f.impl()->monitoring(); }));
    EXPECT_EQ(f.attribute("/scheduler/srv", "connected"), "yes");
    EXPECT_EQ(f.attribute("/scheduler/srv", "status"), "good");
}

TEST(mvcp_host, reusing_units_asks_for_the_ports_first) {
    host_fixture f(script_with(""), "<reuse_existing_units>yes</reuse_existing_units>");
    f.create();
    ASSERT_TRUE(f.until([&] { return f.lines_of(1).size() == 3; }));
    EXPECT_EQ(f.lines_of(1), (strings{"PLS\r\n", "CLS\r\n", "MON\r\n"}));
}

TEST(mvcp_host, a_failing_unit_close_lists_the_units_again) {
    host_fixture f(script_with(R"({"match": "UCLS U8", "reply": "404 No such unit\r\n"},
                                  {"match": "ULS", "reply": "201 OK\r\nU7 x\r\nU8 y\r\n\r\n"})"));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.lines_of(1).size() == 7; }));
    EXPECT_EQ(f.lines_of(1),
              (strings{"ULS\r\n", "UCLS U7\r\n", "UCLS U8\r\n", "ULS\r\n", "PLS\r\n", "CLS\r\n", "MON\r\n"}));
    EXPECT_TRUE(f.host.log_contains(
        "Cannot cleanup dangling unit: U7 U8.\nThis could lead to unit leak in MVCP server.\n"));
    ASSERT_TRUE(f.until([&] { return f.impl()->monitoring(); }));
    EXPECT_EQ(f.attribute("/scheduler/srv", "status"), "good");
}

TEST(mvcp_host, a_refused_unit_list_ends_the_start_up) {
    host_fixture f(script_with(R"({"match": "ULS", "reply": "500 Broken\r\n"})"));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.attribute("/scheduler/srv", "status") == "error: MVCP Error: 500 Broken"; }));
    f.settle();
    EXPECT_EQ(f.lines_of(1), (strings{"ULS\r\n"}));
}

// The set-up of a port meets a throw (its primed recording goes into a
// stored entry, /storage, that fails to load): that channel is left out
// with one line, the other one is made, and the start-up goes on.
TEST(mvcp_host, a_port_whose_set_up_throws_is_left_out_and_the_start_up_goes_on) {
    for (auto const& c : kerrow::testing::unexpected_throws()) {
        SCOPED_TRACE(c.name);
        host_fixture f(script_with(""), "", "<storage name='storage' backing='file:///nonexistent/storage.xml'/>");
        trevo_test::failing_backing_file const failing(c.raise);
        f.create();
        ASSERT_TRUE(f.until([&] { return f.lines_of(1).size() == 4; })) << f.host.log();
        EXPECT_EQ(f.lines_of(1), (strings{"ULS\r\n", "PLS\r\n", "CLS\r\n", "MON\r\n"}));
        ASSERT_EQ(f.impl()->channels().size(), 1u);
        EXPECT_EQ(f.play(0)->port_description().front(), "P1");
        EXPECT_TRUE(f.exists("/scheduler/srv/channels/P1"));
        EXPECT_FALSE(f.exists("/scheduler/srv/channels/R1"));
        EXPECT_EQ(f.host.log_count("The channel R1 could not be set up: " + c.text), 1u) << f.host.log();
        ASSERT_TRUE(f.until([&] { return f.impl()->monitoring(); }));
        EXPECT_EQ(f.attribute("/scheduler/srv", "status"), "good");
    }
}

// The handling of a reply meets a throw (the clip list below a stored entry
// that fails to load): the step ends as a refused one does, with the error
// status and its one line, and the rest of the start-up goes on (the
// monitoring's good answer puts the status back).
TEST(mvcp_host, a_reply_whose_handling_throws_sets_the_error_status) {
    for (auto const& c : kerrow::testing::unexpected_throws()) {
        SCOPED_TRACE(c.name);
        host_fixture f(script_with(R"({"match": "CLS", "reply": "201 OK\r\nx mxf 1 1\r\n\r\n"})"),
                       "<cliplist_path>/stored/clips</cliplist_path>",
                       "<stored name='stored' backing='file:///nonexistent/stored.xml'/>");
        trevo_test::failing_backing_file const failing(c.raise);
        f.create();
        std::string const line = "Exception in the handling of an MVCP reply: " + c.text + ".\n";
        ASSERT_TRUE(f.until([&] { return f.host.log_contains(line); })) << f.host.log();
        ASSERT_TRUE(f.until([&] { return f.impl()->monitoring(); }));
        EXPECT_EQ(f.host.log_count(line), 1u);
        EXPECT_FALSE(f.host.log_contains("Exception in task")) << f.host.log();
        EXPECT_FALSE(f.exists("/stored/clips/x"));
        EXPECT_EQ(f.lines_of(1), (strings{"ULS\r\n", "PLS\r\n", "CLS\r\n", "MON\r\n"}));
        // A clip event after it finds the list, loaded now.
        f.host.with_document([&](tollary::trevo::node) {
            f.impl()->on_monitor_line("CADD y mxf 1 1");
            return 0;
        });
        EXPECT_TRUE(f.exists("/stored/clips/y"));
    }
}

TEST(mvcp_host, video_ports_become_channels_in_the_tree) {
    host_fixture f(script_with(R"({"match": "PLS", "reply": "201 OK\r\nP1 OUT \"Port one\" VID\r\nR1 IN Rec VID\r\nB1 BOTH Both XLATOR\r\nA1 OUT Audio AUD\r\nX1 OUT Short\r\n\r\n"})"));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.impl() && f.impl()->channels().size() == 3; }));
    std::string const c = "/scheduler/srv/channels";
    EXPECT_EQ(f.attribute(c, "backing"), "transient");
    EXPECT_EQ(f.attribute(c + "/P1", "type"), "video");
    EXPECT_EQ(f.text(c + "/P1/description"), "Port one");
    EXPECT_EQ(f.attribute(c + "/P1", "direction"), "");
    EXPECT_EQ(f.attribute(c + "/P1/status/unit_status", "backing"), "transient");
    EXPECT_EQ(f.text(c + "/P1/status/channels/active"), c + "/P1/status/unit_status");
    EXPECT_FALSE(f.exists(c + "/P1/primed_recording"));
    EXPECT_FALSE(f.exists(c + "/A1"));
    EXPECT_FALSE(f.exists(c + "/X1"));
    for (std::string const port : {"R1", "B1"}) {
        EXPECT_EQ(f.attribute(c + "/" + port, "direction"), port == "R1" ? "IN" : "BOTH");
        std::string const key = "srv\\channels\\" + port;
        std::string const store = "/storage/recordings/primed_recording/" + key;
        EXPECT_EQ(f.text(c + "/" + port + "/primed_recording"), store);
        EXPECT_EQ(f.attribute(store, "instance"), "srv/channels/" + port);
        EXPECT_TRUE(f.exists(store + "/name_info"));
    }
    // Each channel is a sub-handler of its own, with its own connection.
    auto const a = f.host.with_document([&](tollary::trevo::node) {
        return f.host.engine().find_actor("video", "srv/channels/P1");
    });
    ASSERT_TRUE(a);
    EXPECT_EQ(&a.impl(), static_cast<tollary::schedule::actor_impl*>(f.play(0)));
    EXPECT_TRUE(f.until([&] { return f.fake.connections() == 4; })) << f.fake.connections();
    // A port of four fields gets its name as fifth field.
    EXPECT_EQ(f.play(0)->port_description(), (strings{"P1", "OUT", "Port one", "VID", "P1"}));
}

TEST(mvcp_host, a_later_port_list_replaces_the_channels) {
    host_fixture f(script_with(""));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.impl() && f.impl()->channels().size() == 2; }));
    f.host.with_document([&](tollary::trevo::node) {
        f.impl()->rebuild_channels({"P1 OUT Other VID"});
        return 0;
    });
    EXPECT_EQ(f.impl()->channels().size(), 1u);
    EXPECT_EQ(f.text("/scheduler/srv/channels/P1/description"), "Other");
    // The port gone keeps its entry, but no sub-handler answers for it.
    EXPECT_TRUE(f.exists("/scheduler/srv/channels/R1"));
    auto const gone = f.host.with_document([&](tollary::trevo::node) {
        return f.host.engine().find_actor("video", "srv/channels/R1");
    });
    EXPECT_FALSE(gone);
}

TEST(mvcp_host, an_empty_hostname_leaves_the_host_idle) {
    host_fixture f(script_with(""));
    f.host.with_document([&](tollary::trevo::node) {
        auto const s = f.at("/scheduler/srv");
        for (std::string const name : {"hostname", "port"})
            s->remove_child(tollary::trevo::treeutil::find_child_element(s, name));
        return 0;
    });
    ASSERT_FALSE(f.exists("/scheduler/srv/hostname"));
    f.create();
    f.settle();
    EXPECT_EQ(f.text("/scheduler/srv/hostname"), "");
    EXPECT_EQ(f.text("/scheduler/srv/port"), "5250");
    EXPECT_EQ(f.text("/scheduler/srv/postroll"), "3");
    EXPECT_EQ(f.text("/scheduler/srv/reuse_existing_units"), "no");
    EXPECT_FALSE(f.exists("/scheduler/srv/channels"));
    EXPECT_EQ(f.fake.connections(), 0);
    EXPECT_EQ(f.attribute("/scheduler/srv", "connected"), "no");
}

TEST(mvcp_host, after_a_reconnection_the_monitor_reply_is_judged_again) {
    host_fixture f(script_with(R"({"match": "MON", "reply": "200 OK\r\n", "close_after": true})"));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.host.log_contains("control connection disconnected"); }));
    EXPECT_FALSE(f.impl()->monitoring());
    f.fake.set_script(script_with(R"({"match": "MON", "reply": "401 Not now\r\n"})"));
    f.host.run_for(2);
    ASSERT_TRUE(f.until([&] {
        return f.attribute("/scheduler/srv", "status") == "error: Unit monitoring failed.\nReply lost: 401 Not now";
    }));
    EXPECT_FALSE(f.impl()->monitoring());
    EXPECT_FALSE(f.host.log_contains("Unhandled mon event: 401"));

}

TEST(mvcp_host, monitor_lines_reach_their_handlers) {
    host_fixture f(script_with(""));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.impl() && f.impl()->monitoring(); }));
    f.host.with_document([&](tollary::trevo::node) {
        f.impl()->on_monitor_line("   ");
        return 0;
    });
    ASSERT_TRUE(f.until([&] {
        return f.attribute("/scheduler/srv", "status") == "error: Invalid mvcp reply received from server:    ";
    }));
    f.host.with_document([&](tollary::trevo::node) {
        f.impl()->on_monitor_line("uchg U1 x");
        f.impl()->on_monitor_line("UCHG U99 clip");
        f.impl()->on_monitor_line("UERR U98");
        return 0;
    });
    EXPECT_TRUE(f.host.log_contains("Unhandled mon event: uchg"));
    EXPECT_TRUE(f.host.log_contains("Unit state for unit U99"));
    EXPECT_TRUE(f.host.log_contains("UERR event on a unit (U98) outside our responsibillity."));
}

TEST(mvcp_host, the_plug_in_makes_hosts_by_name) {
    host_fixture f(script_with(""), "", "", true);
    auto const a = f.host.with_document([&](tollary::trevo::node) {
        return f.host.engine().find_actor("mvcp_host", "srv");
    });
    ASSERT_TRUE(a);
    EXPECT_NE(dynamic_cast<mv::mvcp_host*>(&a.impl()), nullptr);
    ASSERT_TRUE(f.until([&] { return f.fake.connections() >= 1; }));
}

TEST(mvcp_host, monitor_events_arrive_as_lines_of_the_monitor_reply) {
    host_fixture f(script_with(R"js({"match": "MON", "reply": "201 OK\r\n", "then_delay": 0.2,
                                     "then": "CADD fresh mxf 1 1\r\nuchg x\r\nCRM fresh\r\nCADD kept mxf 2 1\r\n"})js"));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.exists("/scheduler/srv/clips/kept"); }));
    EXPECT_FALSE(f.exists("/scheduler/srv/clips/fresh"));
    EXPECT_TRUE(f.impl()->monitoring());
    EXPECT_TRUE(f.host.log_contains("Unhandled mon event: uchg"));
    EXPECT_EQ(f.attribute("/scheduler/srv/clips/kept", "status"), "transferring");
}
