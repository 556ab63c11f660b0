// The plug-in in the test host: the settings it refuses, the transport
// set-up with its retries and fall-back, and controllers on a TCP
// connection (nc) and on a socat pty pair (the line peer).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "kerrow/testing/command.hpp"
#include "kerrow/testing/pty_pair.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "device_transport/transport.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using tollary::schedule::testing::plugin_test_host;
using namespace std::chrono_literals;

std::string const entry = "/scheduler/pbus";
// The two probes sit at the session's default paths, so the tests need no path settings. Each
// records the variables it ran with in its "seen" attribute, and the action is named 5 to match
// the last digit of T0000015.
std::string const logic = "<config><pbus><varprobe name=\"on_recall\" vars=\"profile,last_recalled\"/>"
                          "<entry name=\"actions\"><varprobe name=\"5\" vars=\"profile,last_recalled\"/></entry>"
                          "</pbus></config>";

std::string document(std::string const& settings) {
    // The settings go in as raw markup, so a value must not hold characters that XML reserves.
    return "<entry><scheduler><log_level>100</log_level><handler name=\"pbus\" type=\"pbus\">" + settings +
           "</handler></scheduler>" + logic + "</entry>";
}

struct pbus_host {
    plugin_test_host host;
    explicit pbus_host(std::string const& settings) : host(document(settings), {"pbus", "varprobe"}) {
        // Start-up makes the handler of every entry.
        host.start();
        // Once this returns, the first set-up attempt is over, but a retry that waits for its 100
        // ms has not run yet.
        host.settle();
    }
    std::string status() { return host.attribute(entry, "status"); }
    std::string mode() { return host.attribute(entry, "mode"); }
};

// Runs the command to its end while the test thread runs the engine; its
// output.
std::string run_command(plugin_test_host& host, std::string const& command) {
    // The command blocks until its peer ends, and the peer needs the engine to serve it. It
    // therefore runs on a second thread while this one keeps the engine going in 5 ms steps.
    auto peer = std::async(std::launch::async, [command] { return kerrow::testing::run_command(command).output; });
    while (peer.wait_for(2ms) != std::future_status::ready) host.run_for(0.005);
    // Bytes sent just before the command ended may still be waiting, so the engine gets a little
    // more time.
    host.run_for(0.1);
    return peer.get();
}

std::string shell_quote(std::string const& s) {
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(pbus_plugin, settings_that_leave_the_handler_inert) {
    // The device values fail in different ways: 24 and -1 parse but lie outside 0 to 23, "one" has
    // no digits, "3 " leaves a blank unread after the number, and 99999999999 does not fit 32
    // bits.
    struct {
        std::string settings, message;
    } const cases[] = {
        {"", "Port not set. This is required.\n"},
        {"<port>/dev/ttyS0</port><device>24</device>",
         "Device id not set. This is required. Legal values are integers from 0 to 23.\n"},
        {"<port>/dev/ttyS0</port><device>-1</device>",
         "Device id not set. This is required. Legal values are integers from 0 to 23.\n"},
        {"<port>/dev/ttyS0</port><device>one</device>",
         "Device id not set. This is required. Legal values are integers from 0 to 23.\n"},
        {"<port>/dev/ttyS0</port><device>3 </device>",
         "Device id not set. This is required. Legal values are integers from 0 to 23.\n"},
        {"<port>/dev/ttyS0</port><device>99999999999</device>",
         "Device id not set. This is required. Legal values are integers from 0 to 23.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.settings);
        pbus_host h(c.settings);
        EXPECT_TRUE(h.host.log_contains(c.message)) << h.host.log();
        // These refusals are only logged; the status attribute is written by the transport set-up,
        // which is not reached.
        EXPECT_EQ(h.status(), "");
        // No session: its settings were never read.
        EXPECT_FALSE(h.host.exists(entry + "/recalls"));
        EXPECT_FALSE(h.host.exists(entry + "/transport_deviation"));
        // The port is read before anything is checked, and reading it creates the element even
        // when the settings are empty.
        EXPECT_TRUE(h.host.exists(entry + "/port"));
    }
}

TEST(pbus_plugin, a_device_that_never_opens_is_retried_three_times_then_disabled) {
    pbus_host h("<port>/dev/ttyNOPE-pbus</port>");
    // Three delays of 100 ms fit well within these two seconds of engine time.
    h.host.run_for(2);
    // The first three failures each announce a retry. The fourth opening is the one that exceeds
    // the limit and writes the final error, although its text speaks of 3 attempts.
    EXPECT_EQ(h.host.log_count("PBus tried to set up serial transport but got error: '"), 3u);
    EXPECT_EQ(h.host.log_count("'. Will retry after 100 ms.\n"), 3u);
    std::string const failure = "PBus failed to set up serial transport after 3 attempts with error: '";
    EXPECT_TRUE(h.host.log_contains(failure)) << h.host.log();
    // A search from the end limited to position 0 matches only at the start, so this is a prefix
    // test.
    EXPECT_EQ(h.status().rfind("error: " + failure, 0), 0u) << h.status();
    EXPECT_NE(h.status().find("No such file or directory"), std::string::npos) << h.status();
    EXPECT_NE(h.status().find("Verify that 'port' handler setting contain a valid and available port name"),
              std::string::npos);
    EXPECT_EQ(h.mode(), "disabled");
}

TEST(pbus_plugin, a_handler_destroyed_with_a_retry_pending) {
    pbus_host h("<port>/dev/ttyNOPE-pbus</port>");
    EXPECT_EQ(h.host.log_count("Will retry after 100 ms.\n"), 1u);
    h.host.with_document([&](tollary::trevo::node const& root) {
        namespace tu = tollary::trevo::treeutil;
        // Disabling the entry makes the host drop its handler while the first retry is still
        // waiting.
        tu::get_entry(root, entry)->set_attribute("mode", "disabled");
        return 0;
    });
    h.host.settle();
    // The retry still runs (it holds the handler's state), and so do the
    // ones it posts; their transports go with that state.
    h.host.run_for(2);
    // One warning came before the handler went and two come from the retries after it. The status
    // is still written, since the retry shares ownership of the state that holds the settings
    // node.
    EXPECT_EQ(h.host.log_count("Will retry after 100 ms.\n"), 3u);
    EXPECT_EQ(h.status().rfind("error: PBus failed to set up serial transport after 3 attempts", 0), 0u)
        << h.status();
}

TEST(pbus_plugin, a_tcp_port_that_is_no_number_leaves_it_without_traffic) {
    pbus_host h("<transport_deviation>tcp</transport_deviation><port>abc</port>");
    // The bad number is reported in the log, and the handler is not switched off for it.
    EXPECT_TRUE(h.host.log_contains("Invalid tcp port specified. ")) << h.host.log();
    EXPECT_EQ(h.mode(), "");
}

// A TCP connection from nc: the lines of one write, a line in two writes,
// no bytes back.
TEST(pbus_plugin, lines_over_tcp_from_nc) {
    pbus_host h("<transport_deviation>tcp</transport_deviation><port>0</port><profile>p</profile>");
    // Port 0 asks the system for a free port, and the number it gave is written back to the
    // setting. Reading it here lets test runs side by side avoid each other's ports.
    std::string const port = h.host.text(entry + "/port");
    ASSERT_NE(port, "0");
    EXPECT_EQ(h.status(), "");

    // Both lines carry mask 000001, which addresses device 0, the default when no device is set.
    // The LF after each CR is dropped as the next line is cut. nc stays for a second after its
    // input ends, so an answer would show up in its output.
    std::string out = run_command(h.host, "printf 'L0000010A3\\r\\nR0000010A3\\r\\n' | nc -q1 127.0.0.1 " + port);
    EXPECT_EQ(out, "");
    EXPECT_EQ(h.host.text(entry + "/last_learned"), "/config/pbus/recalls/0A3");
    EXPECT_EQ(h.host.attribute("/config/pbus/on_recall", "seen"), "{profile=p,last_recalled=/config/pbus/recalls/0A3}");
    // Each processed line posts a response task even though its answer is empty; the empty answer
    // is then not written, which is why nc prints nothing.
    EXPECT_EQ(h.host.log_count("TASK pbus - sending response\n"), 2u);

    // Cleared so that the counts below cover the split line alone.
    h.host.clear_log();
    out = run_command(h.host,
                      "/bin/bash -c \"(printf 'T00000'; sleep 0.3; printf '15\\r') | nc -q1 127.0.0.1 " + port + "\"");
    EXPECT_EQ(out, "");
    // The halves join to T0000015, that is mask 000001 and action 5. The register comes from the R
    // line of the earlier connection, because it is kept in the settings and not with the
    // connection.
    EXPECT_EQ(h.host.attribute("/config/pbus/actions/5", "seen"), "{profile=p,last_recalled=/config/pbus/recalls/0A3}");
    EXPECT_EQ(h.host.log_count("TASK pbus - sending response\n"), 1u);
    // A pass once the line has ended, none for its first half.
    EXPECT_EQ(h.host.log_count("TASK pbus - processing input\n"), 1u);
}

// Connects to the loopback address and returns a descriptor the caller must close, or -1 if the
// connection fails. The port must be decimal text, as std::stoi throws on anything else.
int connect_to(std::string const& port) {
    int const fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(pbus_plugin, a_second_tcp_client_is_refused) {
    pbus_host h("<transport_deviation>tcp</transport_deviation><port>0</port>");
    std::string const port = h.host.text(entry + "/port");
    int const first = connect_to(port);
    ASSERT_GE(first, 0);
    // A client's connect can succeed before the server has accepted it, so the test waits for the
    // session itself. Otherwise it would not be certain which of the two clients counts as the
    // second.
    ASSERT_TRUE(h.host.settle_until([&] { return h.host.log_contains("Starting connection session\n"); }));
    // nc's connection is shut at once: it ends by itself.
    std::string const out = run_command(h.host, "printf 'L000001FFF\\r' | nc -q5 127.0.0.1 " + port);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(h.host.log_contains("Received a new connection while another connection is already active."));
    // The refused line was valid and addressed to device 0, so it would have been stored had its
    // bytes got through.
    EXPECT_FALSE(h.host.exists(entry + "/last_learned"));
    // The first client is still served.
    std::string const line = "L0000010A3\r";
    ASSERT_EQ(::write(first, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(h.host.settle_until([&] { return h.host.exists(entry + "/last_learned"); }));
    EXPECT_EQ(h.host.text(entry + "/last_learned"), "/config/pbus/recalls/0A3");
    ::close(first);
}

// The handler opens the pair's `device`, the peer `far_end`.
using kerrow::testing::pty_pair;

// The line peer of the story tests writes raw pieces with gaps.
std::string send_on_line(plugin_test_host& host, std::string const& far_end, std::vector<std::string> const& steps) {
    std::string command = "/usr/bin/python3 " + std::string(TOLLARY_SOURCE_DIR) + "/tests/peers/story_automation.py "
                          "--serial " + shell_quote(far_end);
    // Quoting keeps the shell from touching the backslashes: a step holds \r as two characters,
    // and the peer makes the CR of it.
    for (auto const& s : steps) command += " " + shell_quote(s);
    return run_command(host, command + " 2>&1");
}

TEST(pbus_plugin, lines_over_a_serial_line) {
    pty_pair pty;
    pbus_host h("<port>" + pty.device + "</port>");
    EXPECT_EQ(h.status(), "");
    EXPECT_TRUE(h.host.log_contains("Opening a serial port on port " + pty.device + "\n"));
    // Line settings belong to the terminal and not to one descriptor, so a second opening sees
    // what the handler set. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    int const fd = ::open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // With no serial settings given, the handler's own defaults apply: 9600 baud without parity.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & PARODD, 0u);
    EXPECT_EQ(t.c_iflag & INPCK, 0u);
    ::close(fd);

    // Two lines in one write.
    send_on_line(h.host, pty.far_end, {"raw=L0000010A3\\r\\nR0000010A3\\r\\n"});
    // Lines are processed in order, so once the recall is stored the learn before it is done as
    // well.
    ASSERT_TRUE(h.host.settle_until([&] { return h.host.exists(entry + "/last_recalled"); }));
    EXPECT_EQ(h.host.text(entry + "/last_learned"), "/config/pbus/recalls/0A3");
    // The response tasks run after the lines that posted them, so their count needs a wait of its
    // own.
    ASSERT_TRUE(h.host.settle_until([&] { return h.host.log_count("TASK pbus - sending response\n") == 2; }));

    // A leading CR is an empty line: the line behind it runs at once, and
    // the empty line gets no response.
    h.host.clear_log();
    // The second line has to name another register than 0A3, or the old value would satisfy the
    // wait below.
    send_on_line(h.host, pty.far_end, {"raw=\\rL000001FFF\\r"});
    ASSERT_TRUE(h.host.settle_until(
        [&] { return h.host.text(entry + "/last_learned") == "/config/pbus/recalls/FFF"; }));
    ASSERT_TRUE(h.host.settle_until([&] { return h.host.log_count("TASK pbus - sending response\n") == 1; }));
}

TEST(pbus_plugin, bad_serial_settings_fall_back_to_38400_odd) {
    pty_pair pty;
    pbus_host h("<port>" + pty.device + "</port><serial_settings><parity>5</parity></serial_settings>");
    // Parity 5 is refused while the settings are read, so the handler notes the error and opens
    // the port with the fall-back configuration.
    std::string const expected = "error: Invalid parity: \"parity\" must be one of the following values: \"0\" (no "
                                 "parity), \"1\" (odd parity), \"2\" (even parity) at: /scheduler/pbus/serial_settings"
                                 ", using default configuration.";
    EXPECT_EQ(h.status(), expected);
    // The log line lacks the status prefix, and 7 is the length of "error: ".
    EXPECT_TRUE(h.host.log_contains(expected.substr(7) + "\n"));
    EXPECT_EQ(h.mode(), "");
    int const fd = ::open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // The speed tells the two configurations apart: valid settings without a speed would have
    // given 9600.
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    // Odd parity; a pty keeps PARODD and the input check but clears PARENB
    // (its driver forces 8 bits without parity).
    EXPECT_EQ(t.c_cflag & PARODD, static_cast<tcflag_t>(PARODD));
    EXPECT_EQ(t.c_iflag & INPCK, static_cast<tcflag_t>(INPCK));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    ::close(fd);
    // And it reads.
    send_on_line(h.host, pty.far_end, {"raw=L0000010A3\\r"});
    EXPECT_TRUE(h.host.settle_until([&] { return h.host.exists(entry + "/last_learned"); }));
}

// The fall-back after a bad serial setting is not retried: a port that
// does not open then fails the handler.
TEST(pbus_plugin, a_fallback_port_that_does_not_open_fails_the_handler) {
    // Here the parity stands directly under the handler instead of inside serial_settings, and it
    // is refused in the same way.
    pbus_host h("<port>/dev/ttyNOPE-pbus</port><parity>5</parity>");
    // The fall-back opens inside a catch block, and the other catch clauses of that try do not
    // cover it. The error therefore leaves the constructor, and the host reports that the handler
    // could not be created.
    EXPECT_NE(h.host.std_err().find("FAIL tollary::plugin::pbus could not create handler:\n     open: "),
              std::string::npos)
        << h.host.std_err();
    EXPECT_EQ(h.host.log_count("Will retry after 100 ms."), 0u);
    // The status was written before the fall-back was tried, so it still names the parity and not
    // the port.
    EXPECT_EQ(h.status().rfind("error: Invalid parity: ", 0), 0u) << h.status();
}

TEST(pbus_plugin, a_dummy_connection_carries_lines) {
    // The port is never opened here, but it must not be empty or the handler would stop at its
    // first check.
    pbus_host h("<transport_deviation>dummy_connection</transport_deviation><port>x</port>");
    h.host.with_document([&](tollary::trevo::node const& root) {
        namespace tu = tollary::trevo::treeutil;
        // The simulated side hangs on the handler's entry as a component; what is written to it
        // arrives in the line layer as if the controller had sent it.
        auto* driver = dynamic_cast<tollary::device_transport::transport*>(
            tu::get_entry(root, entry)->get_component("transport"));
        EXPECT_NE(driver, nullptr);
        if (driver) driver->write("L0000010A3\r");
        return 0;
    });
    // Writing only queues the line; a task processes it later, so the engine has to run before the
    // result can be read.
    h.host.settle();
    EXPECT_EQ(h.host.text(entry + "/last_learned"), "/config/pbus/recalls/0A3");
    // The driver side goes with the handler.
    h.host.with_document([&](tollary::trevo::node const& root) {
        namespace tu = tollary::trevo::treeutil;
        tu::get_entry(root, entry)->set_attribute("mode", "disabled");
        return 0;
    });
    // The component may be taken off by a later holder of the document lock instead of by the
    // handler's destructor itself, so the check waits until the host has settled.
    h.host.settle();
    EXPECT_EQ(h.host.with_document([&](tollary::trevo::node const& root) {
        namespace tu = tollary::trevo::treeutil;
        return tu::get_entry(root, entry)->get_component("transport");
    }),
              nullptr);
}

} // namespace
