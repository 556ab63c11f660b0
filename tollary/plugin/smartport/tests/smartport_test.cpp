// The plug-in in the test host: first start, the port "UNITTEST", a device
// that never opens (retries on the manual clock), configuration errors,
// the start directory, items on the handler, and a controller
// (tests/peers/cg_controller.py) on a socat pty pair.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "kerrow/testing/command.hpp"
#include "kerrow/testing/pty_pair.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using tollary::schedule::testing::plugin_test_host;
using namespace std::chrono_literals;

// All statuses, settings and attributes of the handler are looked up through this path, so it has
// to match the nesting and the name that `document` writes.
std::string const handler = "/scheduler/smartport";

// `settings` go inside the handler entry and `extra` after the scheduler. `attributes` is pasted
// straight behind the type attribute, so it must bring its own leading space, as in "
// mode=\"good\"".
std::string document(std::string const& settings, std::string const& extra = "", std::string const& attributes = "") {
    return "<entry><scheduler><log_level>100</log_level><handler name=\"smartport\" type=\"smartport\"" + attributes +
           ">" + settings + "</handler></scheduler>" + extra + "</entry>";
}

// The engine is started in the constructor, so a test can read the outcome of the first connection
// attempt at once. Later attempts need the test to move the clock.
struct smartport_host {
    plugin_test_host host;
    explicit smartport_host(std::string const& xml) : host(xml, {"smartport", "varprobe"}) { host.start(); }
    std::string status() { return host.attribute(handler, "status"); }
    std::string setting(std::string const& name) { return host.text(handler + "/" + name); }
    // An item on the handler whose text is the line.
    void item(std::string const& line) {
        host.insert("/items", "<smartport>" + line + "</smartport>");
        host.with_document([&](tollary::trevo::node const& root) {
            tollary::trevo::node const items = tollary::trevo::treeutil::get_entry(root, "/items");
            // The last child of /items is the element just inserted, so repeated calls schedule
            // the newest line and not an earlier one.
            tollary::schedule::item(host.engine(), tollary::trevo::node(items->last_child()), host.at(host.now()))
                .schedule();
        });
        // The item is due at the current time but is handled only while the engine runs; response
        // and status are read after this second.
        host.run_for(1);
    }
};

TEST(smartport_plugin, a_first_start_fills_the_entry_and_waits_for_a_port) {
    smartport_host h(document(""));
    EXPECT_EQ(h.status(), "uninitialized (no port)");
    struct row {
        char const* name;
        char const* value;
    };
    // Existence is checked apart from the value, since an empty value alone, as for `path` and
    // `port`, would not show that the entry was made.
    for (row const& r : {row{"verbose", "no"}, row{"path", ""}, row{"baudrate", "9600"}, row{"base", "/storage/shows"},
                         row{"encoding", "ISO-8859-1"}, row{"port", ""}}) {
        EXPECT_TRUE(h.host.exists(handler + "/" + r.name)) << r.name;
        EXPECT_EQ(h.setting(r.name), r.value) << r.name;
    }
    EXPECT_FALSE(h.host.exists(handler + "/directory"));
    h.host.run_for(1);
    // An empty port is a waiting state and not a failed attempt: a second of engine time, ten
    // retry intervals, brings no retry.
    EXPECT_FALSE(h.host.log_contains("will retry"));
    // Items find no link.
    h.item("M\\news\\\\");
    EXPECT_TRUE(h.host.log_contains(
        "The Intelligent Interface handler is not configured.\nAborting processing of input.\n"));
    EXPECT_EQ(h.status(), "uninitialized (no port)");
}

TEST(smartport_plugin, unittest_links_without_a_device) {
    smartport_host h(document("<port>UNITTEST</port><base>/data/cg</base>"));
    EXPECT_EQ(h.status(), "good");
    EXPECT_TRUE(h.host.log_contains("II: Connecting to 'UNITTEST'.\n"));
    EXPECT_TRUE(h.host.log_contains("II: Connected to 'UNITTEST'.\n"));
    h.item("M\\news\\\\");
    EXPECT_EQ(h.setting("response"), "*\r\n");
    EXPECT_EQ(h.status(), "good: directory news");
    h.item("V\\6\\1\\\\");
    EXPECT_EQ(h.setting("response"), "*V\\6\\\\ B\r\n");
    // A message error is reported and fails nothing.
    h.item("M\\news");
    // The line lacks the two closing backslashes and is still acknowledged with a plain `*`; the
    // error shows in the status, which doubles the backslash of the quoted command.
    EXPECT_EQ(h.setting("response"), "*\r\n");
    EXPECT_EQ(h.status(), "error: Expected command parameters to end with \\\\, Command was: M\\\\news");
}

TEST(smartport_plugin, a_device_that_never_opens_is_tried_four_times_then_the_handler_fails) {
    for (std::string const mode : {"", " mode=\"good\"", " mode=\"enabled\""}) {
        smartport_host h(document("<port>/dev/ttyNOPE-smartport</port>", "", mode));
        // While retries are pending the status has no reason attached, unlike "uninitialized (no
        // port)" for an empty port.
        EXPECT_EQ(h.status(), "uninitialized") << mode;
        // One attempt at the start, then one every 100 ms of the engine clock.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            EXPECT_EQ(h.host.log_count(", will retry in 100ms.\n"), std::size_t(attempt)) << mode;
            // The count is checked just before and at each due time. For attempt 1 it is still 1
            // at 0.099 s, and the run to 0.1 s brings the second failure and a count of 2.
            h.host.run_until(0.1 * attempt - 0.001);
            EXPECT_EQ(h.host.log_count(", will retry in 100ms.\n"), std::size_t(attempt)) << mode;
            h.host.run_until(0.1 * attempt);
        }
        // The fourth failure, at 0.3 s, logs this in place of another retry notice, so three
        // notices stand for four attempts.
        EXPECT_EQ(h.host.log_count(", giving up.\n"), 1u) << mode;
        EXPECT_TRUE(h.host.log_contains("open: No such file or directory, will retry in 100ms.\n"));
        EXPECT_EQ(h.status(), "fail: open: No such file or directory") << mode;
        EXPECT_EQ(h.host.attribute(handler, "mode"), "disabled") << mode;
        h.host.run_for(2);
        EXPECT_EQ(h.host.log_count(", will retry in 100ms.\n"), 3u) << mode;
    }
}

TEST(smartport_plugin, a_baudrate_that_is_no_number_fails_without_retry) {
    for (std::string const mode : {"", " mode=\"enabled\""}) {
        smartport_host h(document("<port>UNITTEST</port><baudrate>fast</baudrate>", "", mode));
        // The baud rate is checked even though UNITTEST opens no device, and the failure is final
        // before the clock has moved.
        EXPECT_EQ(h.status(), "fail: Invalid baudrate: fast");
        EXPECT_TRUE(h.host.log_contains("Invalid baudrate: fast\n"));
        h.host.run_for(1);
        EXPECT_FALSE(h.host.log_contains("will retry"));
        // A mode that was set turns to disabled and a missing one stays missing, whereas a device
        // that never opens gets the attribute written in either case.
        EXPECT_EQ(h.host.attribute(handler, "mode"), mode.empty() ? "" : "disabled");
    }
}

TEST(smartport_plugin, a_start_directory_that_does_not_exist_leaves_the_error) {
    smartport_host h(document("<port>UNITTEST</port><directory>nowhere</directory>"));
    EXPECT_EQ(h.status(), "error: The directory: '/directory/shows/nowhere' does not exist.");
    // The link is up in spite of the directory error, so a line is still answered.
    h.item("Y\\\\");
    EXPECT_EQ(h.setting("response"), "*\r\n");
}

// The handler opens the pair's `device`, the controller `far_end`.
using kerrow::testing::pty_pair;

// Runs the controller to its end while the test thread runs the engine;
// its standard output. Each step is passed as one word, as it is.
std::string controller(plugin_test_host& host, std::string const& far, int baud,
                       std::vector<std::string> const& steps) {
    std::string command = "/usr/bin/python3 " + std::string(TOLLARY_SOURCE_DIR) +
                          "/tests/peers/cg_controller.py --baud " + std::to_string(baud) + " " + far;
    // The single quotes keep the shell from changing backslashes and spaces; a step must therefore
    // contain no single quote itself.
    for (std::string const& step : steps) command += " '" + step + "'";
    // Error output joins the returned text, where the tests search for the word "error".
    command += " 2>&1";
    auto peer = std::async(std::launch::async, [command] { return kerrow::testing::run_command(command).output; });
    // Each pass waits up to 5 ms of real time, then moves the engine by 10 ms, which allows about
    // 60 s of waiting. If the controller is still running after that, get() blocks until it ends,
    // with the engine standing still.
    for (int i = 0; i < 12000 && peer.wait_for(5ms) != std::future_status::ready; ++i) host.run_for(0.01);
    return peer.get();
}

// The bytes in hex, for the controller's send=.
std::string hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so that bytes from 0x80 up still give indexes from 0 to 15; a carriage return
    // becomes "0d".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Under the base /data/cg this is a directory `news` with one probe, 12. The probe leaves the
// `command` variable it ran with in its `seen` attribute, for example {command=take}.
std::string const shows = "<data><cg><entry name=\"news\"><varprobe name=\"12\" vars=\"command\"/></entry></cg></data>";

TEST(smartport_plugin, the_port_is_set_up_for_software_flow_control) {
    for (int baud : {9600, 115200}) {
        pty_pair pty;
        smartport_host h(document("<port>" + pty.device + "</port><baudrate>" + std::to_string(baud) + "</baudrate>"));
        EXPECT_EQ(h.status(), "good");
        // Terminal settings belong to the device and not to one descriptor, so a second open reads
        // what the handler has set. O_NOCTTY keeps the device from becoming the test's controlling
        // terminal.
        int const fd = ::open(pty.device.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
        EXPECT_TRUE(t.c_iflag & IXON);
        EXPECT_TRUE(t.c_iflag & IXOFF);
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        EXPECT_FALSE(t.c_cflag & PARENB);
        EXPECT_FALSE(t.c_cflag & CSTOPB);
        // CSIZE is a mask of several bits, so the masked value is compared with CS8; a plain truth
        // test would also accept CS7.
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(::cfgetospeed(&t), baud == 9600 ? speed_t(B9600) : speed_t(B115200));
    }
}

TEST(smartport_plugin, a_controller_on_a_pty_pair) {
    struct row {
        std::vector<std::string> steps;
        std::string note;
    };
    // Each script fails at its first answer that differs.
    row const rows[] = {
        {{"line=V\\5\\3\\0\\2\\12\\%05\\\\", "expect=*%0d%0a*1%0d%0a*V\\5\\\\c9%0d%0a"},
         "order of the replies"},
        {{"line=m\\1\\news\\\\", "expect=*%0d%0a", "line=m\\2\\news\\%05\\\\", "expect=*%0d%0a",
          "line=M\\news\\%05\\\\", "expect=*%0d%0a*1%0d%0a"},
         "another unit"},
        // The empty line after a bare line end is no message: the line after
        // it gets the next answer.
        {{"send=0d0a", "expect=00004190%0d%0a", "send=0d0a0d0a", "expect=00004190%0d%0a", "line=M\\news\\\\",
          "expect=*%0d%0a", "send=0d0a", "expect=00004190%0d%0a"},
         "bare line ends"},
        {{"send=20313209", "line=M\\news\\%05\\\\", "expect=*%0d%0a*1%0d%0a",
          "send=" + hex("\r\n12M\\news\\\\\r\n"), "expect=00004190%0d%0a*%0d%0a"},
         "skipped bytes"},
        {{"send=01c1", "sleep=0.3", "send=c2f802", "send=4d5c6e", "sleep=0.3", "send=6577735c5c05", "sleep=0.3",
          "send=5c5c0d0a", "expect=*%0d%0a*1%0d%0a"},
         "pieces split over reads"},
    };
    for (int baud : {9600, 115200}) {
        for (auto const& r : rows) {
            // A new pair and a new host for each script and speed keep the directory, the status
            // and the probe's attribute from carrying over.
            pty_pair pty;
            smartport_host h(document("<port>" + pty.device + "</port><baudrate>" + std::to_string(baud) +
                                          "</baudrate><base>/data/cg</base><directory>news</directory>",
                                      shows));
            ASSERT_EQ(h.status(), "good");
            std::string const out = controller(h.host, pty.far_end, baud, r.steps);
            EXPECT_EQ(out.find("error"), std::string::npos) << r.note << " at " << baud << "\n" << out;
            h.host.run_for(1);
            if (r.note == "order of the replies") {
                EXPECT_EQ(h.host.attribute("/data/cg/news/12", "seen"), "{command=take}") << out;
            }
            if (r.note == "skipped bytes") {
                // The bytes sent ahead of the first message are dropped and logged, the tab
                // written as \t. The digits that follow a bare line end are instead kept as part
                // of the line, which makes 12M an error in the status.
                EXPECT_TRUE(h.host.log_contains("smartport: skipped unrecognized data ' 12\\t'.\n")) << out;
                EXPECT_EQ(h.status(), "error: Expected '\\' to follow command character., Command was: "
                                      "12M\\\\news\\\\\\\\");
            }
            if (r.note == "pieces split over reads") {
                EXPECT_EQ(h.host.attribute("/data/cg/news/12", "seen"), "{command=read}") << out;
            }
        }
    }
}

TEST(smartport_plugin, a_stopped_line_is_reported_and_items_are_still_answered) {
    pty_pair pty;
    smartport_host h(document("<port>" + pty.device + "</port><base>/data/cg</base>"));
    ASSERT_EQ(h.status(), "good");
    pty.stop();
    // The loss of the line reaches the engine in real time, so each pass sleeps 5 ms before it
    // moves the clock; 1000 passes bound the wait to about 5 s of sleep.
    for (int i = 0; i < 1000 && h.status() == "good"; ++i) {
        std::this_thread::sleep_for(5ms);
        h.host.run_for(0.01);
    }
    // rfind with position 0 tests for a prefix, which leaves the system's own error text open.
    EXPECT_EQ(h.status().rfind("error: Got error: ", 0), 0u) << h.status();
    EXPECT_TRUE(h.host.log_contains("smartport: Got error: "));
    h.item("M\\news\\\\");
    // An item's line does not depend on the serial line, and its result replaces the error in the
    // status.
    EXPECT_EQ(h.status(), "good: directory news");
}

TEST(smartport_plugin, a_thousand_w_lines_get_every_acknowledgement_in_order) {
    pty_pair pty;
    smartport_host h(document("<port>" + pty.device + "</port><baudrate>115200</baudrate>"
                              "<element_path>/data/pages</element_path>"
                              "<templates_lookup><entry>/templates</entry></templates_lookup>",
                              "<data><pages/></data><leaves><entry name=\"t\"><entry name=\"plexo\"/></entry></leaves>"
                              "<templates><entry name=\"5\"><entry name=\"layers\"><selector><ref>/leaves/t</ref>"
                              "</selector></entry></entry></templates>"));
    ASSERT_EQ(h.status(), "good");
    std::string acks;
    // One acknowledgement per line of the burst, joined into a single expectation, so a missing
    // one makes the comparison fail.
    for (int i = 0; i < 1000; ++i) acks += "*%0d%0a";
    std::string const out =
        controller(h.host, pty.far_end, 115200, {"burst=1000:W\\{i}\\5\\text\\\\", "expect=" + acks});
    EXPECT_EQ(out.find("error"), std::string::npos) << out.substr(0, 2000);
    h.host.run_for(1);
    // The burst numbers its lines through {i}, so page 1000 exists only if the last line was
    // carried out too.
    EXPECT_TRUE(h.host.exists("/data/pages/1000"));
    EXPECT_EQ(h.host.attribute("/data/pages/1000", "description"), "text");
    EXPECT_EQ(h.status(), "good: element added");
}

} // namespace
