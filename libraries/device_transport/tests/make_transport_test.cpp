/*
 * Builds transports from a small settings tree and checks which kind comes back, what is logged
 * and what is written into the tree. The fixture's set fills the tree, make hands it to
 * make_transport together with a port text, and a dynamic_cast then tells serial, TCP and buffer
 * transports apart. Failures take two forms: serial problems come out as exceptions, while an
 * unusable TCP port gives an empty pointer and a log line. The later tests go one level down, to
 * the port parser and the serial settings reader.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/system/system_error.hpp>

#include "device_transport/buffer_transports.hpp"
#include "device_transport/make_transport.hpp"
#include "device_transport/serial_port.hpp"
#include "device_transport/tcp_transport.hpp"
#include "kerrow/testing/free_port.hpp"
#include "kerrow/testing/pty_pair.hpp"
#include "support.hpp"
#include "tree_test_support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace device_transport_test;
namespace tu = tollary::trevo::treeutil;
using tollary::trevo::node;

// Baud rate, parity (1 is odd), stop bits, data bits and flow control, used where the tree has no
// value of its own.
dt::serial_port_settings const vdcp_defaults{38400, 1, "1", 8, "none"};

// A handler entry below the root, with child elements given as
// (path, text); "serial_settings/parity" makes both.
struct settings_fixture : testing::Test {
    trevo_test::tree t;
    node settings = t.element("vdcp_link", t.root);
    test_log log;
    recording_receiver receiver;
    io_runner io;

    // Walks the path one element at a time, creating what is missing. For "serial_settings/parity"
    // the slash is at 15, so the first piece is 15 characters long and the next starts at 16. On
    // the last piece slash is npos, and substr cuts the huge count down to the end of the text.
    void set(std::string const& path, std::string const& text) {
        node n = settings;
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = path.find('/', start);
            n = tu::acquire_child_element(n, path.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        tu::set_text_content(n, text);
    }
    std::string text(std::string const& name) { return tu::simple_flatten(tu::find_child_element(settings, name)); }
    // The port text is passed separately from the tree, so a test that cares about the "port"
    // child has to set that as well.
    dt::transport_ptr make(std::string const& port) {
        return dt::make_transport(receiver, settings, port, io.io(), log.logger, vdcp_defaults);
    }
    // Runs before the fixture's members are destroyed, so the receiver, log and tree still exist
    // while the runner stops.
    void TearDown() override { io.stop(); }
};

// With no deviation in the tree the serial line is chosen and "rs-422" is written back. The
// missing device makes the open throw, yet the tree and the log already hold their entries, so
// both come before the open.
TEST_F(settings_fixture, no_deviation_means_rs422_on_the_port_text) {
    temp_dir dir;
    std::string const missing = (dir.path() / "ttyNONE").string();
    try {
        make(missing);
        FAIL();
    } catch (boost::system::system_error const& e) {
        // rfind with position 0 matches only at the start, so this is a prefix test that leaves
        // the system's own error wording open.
        EXPECT_EQ(std::string(e.what()).rfind("open", 0), 0u) << e.what();
    }
    EXPECT_EQ(text("transport_deviation"), "rs-422");
    EXPECT_TRUE(log.contains("Starting VDCP over RS-422.\nOpening a serial port on port " + missing + "\n"));
    EXPECT_EQ(log.level_of("Starting VDCP over RS-422."), 50);
}

TEST_F(settings_fixture, serial_settings_open_a_pty_and_unknown_deviations_select_the_serial_line) {
    kerrow::testing::pty_pair pty;
    // The match is case-sensitive: "TCP" is not "tcp" and therefore counts as unknown.
    std::string const& dev = pty.device;
    set("transport_deviation", "TCP");
    auto t = make(dev);
    EXPECT_NE(dynamic_cast<dt::serial_port*>(t.get()), nullptr);
    t->close();
    auto d = dt::make_default_serial_transport(receiver, dev, io.io(), log.logger);
    EXPECT_NE(dynamic_cast<dt::serial_port*>(d.get()), nullptr);
}

TEST_F(settings_fixture, dummy_connection_attaches_the_driver_side) {
    set("transport_deviation", "dummy_connection");
    auto t = make("");
    auto sink = std::dynamic_pointer_cast<dt::to_buffer_transport>(t);
    ASSERT_TRUE(sink);
    // The caller receives only the sink half. The source half is attached to the settings node as
    // its "transport" component, where a driver can fetch it and feed bytes to the receiver.
    auto* source = dynamic_cast<dt::simulated_communication_transport*>(settings->get_component("transport"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->buffer(), sink->buffer());
    source->write("x");
    EXPECT_EQ(receiver.joined(), "x");
    EXPECT_EQ(log.text(), "");
}

// The transport's close only posts its work: each pass runs its own I/O
// context to the end, so the stop of the first pass's listener is logged
// before the second pass reads the log.
TEST_F(settings_fixture, tcp_port_zero_writes_the_chosen_port_back) {
    for (std::string deviation : {"tcp", "tcp_loopback"}) {
        SCOPED_TRACE(deviation);
        // Both passes share one log target, and the comparisons below are against its whole text.
        log.target->clear();
        set("transport_deviation", deviation);
        set("port", "0");
        // A private context, so handlers run only inside poll and run below and the log can be
        // compared at fixed points.
        boost::asio::io_context own;
        auto t = dt::make_transport(receiver, settings, "0", own, log.logger, vdcp_defaults);
        auto* tcp = dynamic_cast<dt::tcp_transport*>(t.get());
        ASSERT_NE(tcp, nullptr);
        std::string const port = std::to_string(tcp->local_port());
        EXPECT_EQ(text("port"), port);
        // The pending accept counts as outstanding work, so poll does not leave the context
        // stopped and run can follow without a restart.
        own.poll(); // the accept starts
        EXPECT_EQ(log.text(), "Starting VDCP over TCP\nListening to port " + port + "\n");
        t->close();
        own.run(); // until the cancelled accept has been handled
        EXPECT_EQ(log.text(), "Starting VDCP over TCP\nListening to port " + port +
                                  "\nAccepting connection terminated: Operation canceled\n");
    }
}

TEST_F(settings_fixture, tcp_with_a_given_port_logs_only_the_start) {
    set("transport_deviation", "tcp");
    std::uint16_t const free_port = kerrow::testing::free_port();
    log.target->clear();
    set("port", std::to_string(free_port));
    auto t = make(std::to_string(free_port));
    ASSERT_NE(dynamic_cast<dt::tcp_transport*>(t.get()), nullptr);
    // Unlike with port zero, no "Listening to port" line appears, as the caller already knows the
    // port.
    EXPECT_EQ(log.text(), "Starting VDCP over TCP\n");
    EXPECT_EQ(text("port"), std::to_string(free_port));
}

TEST_F(settings_fixture, invalid_tcp_ports_give_no_transport) {
    set("transport_deviation", "tcp");
    // One value above 65535, then texts that are not plain decimal numbers: letters, nothing,
    // blanks on either side, an exponent and bare signs.
    for (std::string port : {"70000", "abc", "", " 80", "80 ", "1e3", "+", "-"}) {
        log.target->clear();
        EXPECT_FALSE(make(port)) << port;
        EXPECT_EQ(log.text().rfind("Starting VDCP over TCP\nInvalid tcp port specified. ", 0), 0u) << log.text();
        EXPECT_EQ(log.level_of("Invalid tcp port"), 20);
    }
}

TEST(parse_tcp_port, signs_and_bounds) {
    struct port_case {
        char const* text;
        std::optional<std::uint16_t> port;
    };
    // A minus sign wraps modulo 65536: "-1" gives 65535 and "-65535" gives 65536 - 65535 = 1. The
    // magnitude itself must fit 16 bits, so "-65536" is refused just like "65536". Leading zeros
    // stay decimal, "00080" being 80, and only one sign is taken.
    port_case const cases[] = {
        {"0", 0},      {"8000", 8000}, {"+8000", 8000}, {"65535", 65535}, {"-1", 65535}, {"-0", 0},
        {"-65535", 1}, {"00080", 80},  {"65536", {}},   {"70000", {}},    {"-65536", {}}, {"99999999999999999999", {}},
        {"", {}},      {" 1", {}},     {"1 ", {}},      {"0x10", {}},     {"+-1", {}},
    };
    for (auto const& c : cases) EXPECT_EQ(dt::parse_tcp_port(c.text), c.port) << c.text;
}

// What the serial settings reader makes of the values, and the first
// refusal it raises.
TEST_F(settings_fixture, serial_settings_table) {
    struct settings_case {
        std::vector<std::pair<std::string, std::string>> values;
        std::string error; // empty: accepted
    };
    std::string const parity_message =
        "\"parity\" must be one of the following values: \"0\" (no parity), \"1\" (odd parity), \"2\" (even parity)";
    std::string const stopbits_message = "\"stopbits\" must be one of the following values: \"1\", \"1.5\", \"2\"";
    std::string const flow_message =
        "\"flow_control\" must be one of the following values: \"none\", \"software\", \"hardware\"";
    // The path after "at:" names the node the value was read from, so it ends in serial_settings
    // when that child exists. 2147483648 is one more than a 32-bit int holds. Stop bits are
    // compared as text, which refuses "1.0", and with two bad values parity is reported first.
    settings_case const cases[] = {
        {{{"parity", "3"}}, "Invalid parity: " + parity_message + " at: /vdcp_link"},
        {{{"serial_settings/parity", "-1"}}, "Invalid parity: " + parity_message + " at: /vdcp_link/serial_settings"},
        {{{"baudrate", " 9600"}}, "Invalid baudrate: wrong datatype at: /vdcp_link"},
        {{{"baudrate", ""}}, "Invalid baudrate: wrong datatype at: /vdcp_link"},
        {{{"baudrate", "2147483648"}}, "Invalid baudrate: wrong datatype at: /vdcp_link"},
        {{{"stopbits", "1.0"}}, "Invalid stopbits: " + stopbits_message + " at: /vdcp_link"},
        {{{"flow_control", "None"}}, "Invalid flow_control: " + flow_message + " at: /vdcp_link"},
        {{{"parity", "5"}, {"stopbits", "3"}}, "Invalid parity: " + parity_message + " at: /vdcp_link"},
        {{{"bytesize", "eight"}}, "Invalid bytesize: wrong datatype at: /vdcp_link"},
    };
    for (auto const& c : cases) {
        // A new tree for each row keeps one row's values out of the next. set and make work on the
        // fixture's settings member, so it is swapped for the new node and swapped back before the
        // new tree goes away.
        trevo_test::tree fresh;
        node s = fresh.element("vdcp_link", fresh.root);
        std::swap(settings, s);
        for (auto const& [k, v] : c.values) set(k, v);
        try {
            // This device cannot be opened, so getting the settings exception shows that the
            // values are refused before any open; an open error would land in the second handler
            // and fail the row.
            make("/nonexistent/tty");
            ADD_FAILURE() << "accepted: " << c.error;
        } catch (dt::bad_serial_settings_exception const& e) {
            EXPECT_EQ(e.what(), c.error);
        } catch (std::exception const& e) {
            ADD_FAILURE() << c.error << " -> " << e.what();
        }
        std::swap(settings, s);
    }
}

// Once a serial_settings child exists, the reader looks only there. A value missing from it falls
// back to the caller's default, never to the outer node.
TEST_F(settings_fixture, serial_settings_node_shadows_the_settings_node) {
    set("baudrate", "115200");
    set("serial_settings/parity", "2");
    dt::serial_settings_reader r(settings, vdcp_defaults);
    EXPECT_EQ(r.baudrate(), 38400); // the caller's default, not the outer 115200
    EXPECT_EQ(r.parity(), 2);
    EXPECT_EQ(r.stopbits(), dt::serial_port::stop_bits_one);
    EXPECT_EQ(r.bytesize(), 8);
    EXPECT_EQ(r.flow_control(), dt::serial_port::flow_none);
    set("serial_settings/stopbits", "1.5");
    set("serial_settings/flow_control", "hardware");
    set("serial_settings/bytesize", "-7");
    set("serial_settings/baudrate", "+1200");
    // The same reader sees values set after it was built and after its first reads, so it looks
    // into the tree on each call and caches nothing.
    EXPECT_EQ(r.stopbits(), dt::serial_port::stop_bits_one_and_a_half);
    EXPECT_EQ(r.flow_control(), dt::serial_port::flow_hardware);
    // The reader checks only that the text is an integer; whether the size is usable is left to
    // the port.
    EXPECT_EQ(r.bytesize(), -7);
    EXPECT_EQ(r.baudrate(), 1200);
    // Parity and the four values set later: one child each, with no duplicates or extras left by
    // reading or setting.
    EXPECT_EQ(tu::find_child_element(settings, "serial_settings")->number_of_children(), 5u);
    dt::serial_settings_reader pbus(t.element("pbus", t.root), dt::serial_port_settings{});
    EXPECT_EQ(pbus.baudrate(), 9600);
    EXPECT_EQ(pbus.parity(), 0);
}

// Both values pass the settings reader and fail only when applied to the port, so the exceptions
// are the port's own and not bad_serial_settings_exception. The byte size goes back to 8 before
// the second attempt, as otherwise the first error would hide the one for 1.5 stop bits.
TEST_F(settings_fixture, serial_errors_pass_through) {
    kerrow::testing::pty_pair pty;
    std::string const& dev = pty.device;
    set("bytesize", "9");
    try {
        make(dev);
        FAIL();
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "invalid character_size value");
    }
    set("bytesize", "8");
    set("stopbits", "1.5");
    try {
        make(dev);
        FAIL();
    } catch (boost::system::system_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("set_option", 0), 0u) << e.what();
    }
}

} // namespace
