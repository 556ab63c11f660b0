// The plug-in in the test host: transport set-up and its retries, the
// status it reports, obsolete settings, playlist activation, and frames
// from the automation peer over TCP.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "kerrow/testing/command.hpp"
#include "kerrow/testing/pty_pair.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace {

using tollary::schedule::testing::plugin_test_host;
using namespace std::chrono_literals;

// Builds the whole tree for a test: playlist /s/p with the elements ABC and DEF, an empty playlist
// /s/q, and one handler holding `settings`. `extra` lands beside them under the root, for nodes
// such as /logic. The log level of 100 lets the messages written at level 95 through to the log
// checks.
std::string document(std::string const& settings, std::string const& extra = "") {
    return "<entry><s><playlist name=\"p\"><elements><varprobe name=\"ABC\" vars=\"command\"/>"
           "<varprobe name=\"DEF\" vars=\"command\"/></elements></playlist><playlist name=\"q\"/></s>"
           "<scheduler><log_level>100</log_level><handler name=\"vdcp_link\" type=\"vdcp_link\">" +
           settings + "</handler></scheduler>" + extra + "</entry>";
}

// The host is started in the constructor, so the handler has already been made, and has usually
// set its status, when a test makes its first check.
struct link_host {
    plugin_test_host host;
    explicit link_host(std::string const& xml) : host(xml, {"vdcp_link", "varprobe"}) { host.start(); }
    std::string status() { return host.attribute("/scheduler/vdcp_link", "status"); }
};

// Runs the automation peer to its end, while the test thread runs the
// engine (which answers the frames); its standard output.
std::string run_command(plugin_test_host& host, std::string const& command) {
    // The command blocks until it ends, and its frames are answered only while the engine runs, so
    // it gets a thread of its own and this one drives the host.
    auto peer = std::async(std::launch::async, [command] { return kerrow::testing::run_command(command).output; });
    // At most 1000 rounds. After that the engine is no longer run, and get() waits for the command
    // to end by itself.
    for (int i = 0; i < 1000 && peer.wait_for(5ms) != std::future_status::ready; ++i) host.run_for(0.01);
    return peer.get();
}

// Error output is merged into the result, so a failing peer explains itself in the text the checks
// print.
std::string run_peer(plugin_test_host& host, std::string const& args) {
    return run_command(host, "/usr/bin/python3 " + std::string(TOLLARY_SOURCE_DIR) +
                                 "/tests/peers/vdcp_automation.py " + args + " 2>&1");
}

TEST(vdcp_link_plugin, without_port_there_is_no_device_and_no_status) {
    // The constructor returns before any transport is set up, hence the empty status rather than
    // an error.
    link_host h(document(""));
    EXPECT_TRUE(h.host.log_contains("Port not set. This is required.\n"));
    EXPECT_EQ(h.status(), "");
}

TEST(vdcp_link_plugin, a_device_that_never_opens_is_retried_three_times_then_disabled) {
    link_host h(document("<port>/dev/ttyNOPE</port>"));
    // Long enough for the three 100 ms waits. The fourth failure is the one that sets the status
    // and the mode, so only three retry messages are expected.
    h.host.run_for(2);
    EXPECT_EQ(h.host.log_count(", will retry after 100ms\n"), 3u);
    EXPECT_EQ(h.status().rfind("error: ", 0), 0u) << h.status();
    EXPECT_NE(h.status().find("No such file"), std::string::npos) << h.status();
    EXPECT_EQ(h.host.attribute("/scheduler/vdcp_link", "mode"), "disabled");
}

TEST(vdcp_link_plugin, a_tcp_port_that_is_no_number_is_an_error_not_good) {
    // A bad port text yields no transport instead of an exception, so the error is there at once
    // and no retry takes place.
    link_host h(document("<transport_deviation>tcp</transport_deviation><port>abc</port>"));
    EXPECT_EQ(h.status(), "error: Invalid tcp port specified. \"abc\" is not a decimal number");
}

TEST(vdcp_link_plugin, dummy_connection_is_good) {
    // The port still needs some text, since the constructor stops at an empty one.
    link_host h(document("<transport_deviation>dummy_connection</transport_deviation><port>x</port>"));
    EXPECT_EQ(h.status(), "good: ");
}

TEST(vdcp_link_plugin, obsolete_settings_are_brought_up_to_date) {
    // The capital in "Yes" is deliberate for the check below: it does not equal "yes", so the ID
    // attribute becomes "name" and not "description".
    link_host h(document("<transport_deviation>dummy_connection</transport_deviation><port>x</port>"
                         "<show>/s</show><use_description_as_id>Yes</use_description_as_id>"));
    EXPECT_EQ(h.host.text("/scheduler/vdcp_link/directory"), "/s");
    EXPECT_FALSE(h.host.exists("/scheduler/vdcp_link/show"));
    EXPECT_EQ(h.host.text("/scheduler/vdcp_link/element_id_attribute/id"), "name");
    EXPECT_TRUE(h.host.log_contains("Detected obsoleted setting 'use_description_as_id'\n"));
}

TEST(vdcp_link_plugin, frames_over_tcp_reach_the_session) {
    // Port 0 asks the system for a free port. The one in use is read back from the handler's own
    // `port` setting, so tests need no fixed number.
    link_host h(document("<transport_deviation>tcp</transport_deviation><port>0</port>"
                         "<element_collection>/s/p</element_collection>"));
    EXPECT_EQ(h.status(), "good: ");
    std::string const port = h.host.text("/scheduler/vdcp_link/port");
    ASSERT_NE(port, "0");
    std::string const out = run_peer(h.host, "--tcp 127.0.0.1:" + port +
                                                 " frame=3005 recv=6 frame=3011 recv=23 frame=2024414243202020202020 "
                                                 "recv=1 frame=1001 recv=1");
    // In each reply the second byte counts the bytes between itself and the last one, and the last
    // brings their sum to zero modulo 256. Here 03 covers 30 85 00, which add up to b5, and b5 +
    // 4b = 100 in hex. The listing below counts 14 hex, or 20 bytes: four of header, then ABC and
    // DEF, each padded with spaces to eight characters.
    EXPECT_NE(out.find("recv 02 03 30 85 00 4b"), std::string::npos) << out;
    EXPECT_NE(out.find("recv 02 14 30 91 00 00 41 42 43 20 20 20 20 20 44 45 46 20 20 20 20 20 6a"), std::string::npos)
        << out;
    // The replies can arrive before the scheduled items have run, so the engine gets more time.
    // The cue frame then shows as "read" and the 1001 frame as "take", in that order.
    h.host.run_for(1);
    EXPECT_EQ(h.host.attribute("/s/p/elements/ABC", "seen"), "{command=read}{command=take}");
}

// nc shuts its sending side at the end of its input and waits a second:
// the reply to its frame still reaches it.
TEST(vdcp_link_plugin, a_client_that_half_closes_gets_its_reply) {
    link_host h(document("<transport_deviation>tcp</transport_deviation><port>0</port>"));
    std::string const port = h.host.text("/scheduler/vdcp_link/port");
    // The doubled backslashes leave the \x escapes for bash's printf to turn into bytes. The frame
    // has the same form as the replies: 03 counts 30 05 00, and 35 + cb = 100 in hex. xxd prints
    // the answer as plain hex without spaces.
    std::string const out = run_command(
        h.host, "/bin/bash -c \"printf '\\x02\\x03\\x30\\x05\\x00\\xcb' | nc -q1 127.0.0.1 " + port + " | xxd -p\"");
    EXPECT_EQ(out, "02033085004b\n");
    // The next client is served at once.
    std::string const again = run_peer(h.host, "--tcp 127.0.0.1:" + port + " frame=3005 recv=6");
    EXPECT_NE(again.find("recv 02 03 30 85 00 4b"), std::string::npos) << again;
}

// The handler opens the pair's `device`, the automation peer `far_end`.
using kerrow::testing::pty_pair;

TEST(vdcp_link_plugin, bad_serial_settings_fall_back_to_the_defaults) {
    pty_pair pty;
    // Parity 3 is refused, but the device itself exists, so the second opening with the defaults
    // succeeds. The status must keep the error all the same.
    link_host h(document("<port>" + pty.device + "</port><parity>3</parity>"));
    EXPECT_EQ(h.status().rfind("error: Invalid parity: ", 0), 0u) << h.status();
    EXPECT_NE(h.status().find(", using default configuration."), std::string::npos) << h.status();
}

TEST(vdcp_link_plugin, a_serial_line_whose_far_end_stops_shows_the_read_error) {
    pty_pair pty;
    link_host h(document("<port>" + pty.device + "</port>"));
    EXPECT_EQ(h.status(), "good: ");
    pty.stop();
    // The read error reaches the status through a task on the engine's serializer, so the host has
    // to keep running. The loop ends as soon as the status changes, or after 200 rounds.
    for (int i = 0; i < 200 && h.status() == "good: "; ++i) {
        std::this_thread::sleep_for(10ms);
        h.host.run_for(0.01);
    }
    EXPECT_EQ(h.status().rfind("error: ", 0), 0u) << h.status();
}

TEST(vdcp_link_activation, playlists_are_activated_on_the_profile) {
    // The probe at /logic/playlist/activate/a adds one {profile=...,playlist=...} group to `seen`
    // per run, so the attribute shows the number and order of the activations. Of the profiles
    // only /profiles/one exists.
    std::string const logic = "<logic><entry name=\"playlist\"><entry name=\"activate\">"
                              "<varprobe name=\"a\" vars=\"profile,playlist\"/></entry></entry></logic>"
                              "<profiles><one/></profiles>";
    // An empty `seen` means the logic must not have run. An empty `message` means the log is not
    // checked, not that it has to be silent.
    struct row {
        std::string settings, seen, message;
    };
    row const rows[] = {
        {"<profile_path>/profiles/one</profile_path><element_collection>/s/p</element_collection>",
         "{profile=/profiles/one,playlist=/s/p}", ""},
        {"<profile_path>/profiles/one</profile_path><element_collection>/s/p</element_collection>"
         "<fallback_collection>../q</fallback_collection>",
         "{profile=/profiles/one,playlist=/s/p}{profile=/profiles/one,playlist=/s/q}", ""},
        {"<profile_path>/profiles/one</profile_path><fallback_collection>q</fallback_collection>", "",
         "Unable to resolve relative path of fallback playlist. Skipping activation.\n"},
        {"<profile_path>/profiles/one</profile_path><element_collection><ref>/nothing</ref></element_collection>"
         "<fallback_collection>/s/q</fallback_collection>",
         "{profile=/profiles/one,playlist=/s/q}", "Empty primary playlist to be activated. Skipping activation.\n"},
        {"<profile_path>/profiles/one</profile_path><element_collection>/s/x</element_collection>", "",
         "Inexistent primary playlist to be activated. Skipping activation.\n"},
        {"<profile_path>/profiles/two</profile_path><element_collection>/s/p</element_collection>", "",
         "Inexistent profile on which to activate playlists. Skipping activation.\n"},
        {"<profile_path>/profiles/one</profile_path><element_collection>/s/p</element_collection>"
         "<fallback_collection>/s/p</fallback_collection>",
         "{profile=/profiles/one,playlist=/s/p}{profile=/profiles/one,playlist=/s/p}", ""},
        {"<element_collection>/s/p</element_collection>", "", ""},
    };
    for (auto const& r : rows) {
        // A new host for every row, because activation happens once, when the handler is made, and
        // `seen` would otherwise add up across rows.
        link_host h(document(r.settings, logic));
        h.host.run_for(2);
        EXPECT_EQ(h.host.attribute("/logic/playlist/activate/a", "seen"), r.seen) << r.settings;
        if (!r.message.empty()) {
            EXPECT_TRUE(h.host.log_contains(r.message)) << r.settings;
        }
    }
    // This tree has neither the logic nor the profile. The message about the logic shows that it
    // is looked up first.
    link_host missing(document("<profile_path>/profiles/one</profile_path>"));
    EXPECT_TRUE(missing.host.log_contains("Missing standard logic for activation. Skipping activation.\n"));
}

} // namespace
