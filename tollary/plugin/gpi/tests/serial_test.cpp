// The serial boxes on a socat pty pair, with tests/peers/gpi_box.py on the
// far end: the port settings, SRC-8 frames and output commands, SRC-8 III
// status lines, a stop wherever it finds the listener, the far end going
// away.

#include <gtest/gtest.h>

#include <termios.h>

#include "gpi/tty_streambuf.hpp"
#include "gpi_support.hpp"
#include "sequencer/document_tasks_service.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace gpi_test;
using namespace tollary;
namespace tu = trevo::treeutil;

std::string const src8_logic =
    "<sys><entry name=\"gpi\">"
    "<entry name=\"ADR05\"><varprobe name=\"p\"/></entry><entry name=\"ADR04\"><varprobe name=\"p\"/></entry>"
    "<entry name=\"ADR80\"><varprobe name=\"p\"/></entry>"
    "<entry name=\"DH0\"><varprobe name=\"p\"/></entry><entry name=\"DH2\"><varprobe name=\"p\"/></entry>"
    "<entry name=\"DL0\"><varprobe name=\"p\"/></entry><entry name=\"DH7\"><varprobe name=\"p\"/></entry>"
    "<entry name=\"DH1\"><varprobe name=\"p\"/></entry><entry name=\"DH8\"><varprobe name=\"p\"/></entry>"
    "<entry name=\"DL1\"><varprobe name=\"p\"/></entry>"
    "<varprobe name=\"default\" vars=\"level,pin\"/>"
    "</entry></sys>"
    "<logic><entry name=\"out\"><gpi name=\"a\">P0A</gpi></entry><entry name=\"out2\"><gpi name=\"b\">0=H,3=L,7=H</gpi>"
    "<gpi name=\"c\">8=H</gpi></entry></logic>";

struct box_host {
    pty_pair pty;
    std::unique_ptr<peer_process> box;
    std::unique_ptr<plugin_test_host> host;

    box_host(std::string const& settings, std::string const& peer_args = "", std::string const& logic = src8_logic) {
        std::vector<std::string> argv{"/usr/bin/python3", peer_script("gpi_box.py"), "--serial", pty.far_end};
        if (!peer_args.empty()) {
            argv.push_back("--box");
            argv.push_back("src8iii");
            argv.push_back("--status");
            argv.push_back(peer_args);
        }
        box = std::make_unique<peer_process>(argv);
        EXPECT_EQ(box->line(), "ready");
        host = std::make_unique<plugin_test_host>(document("<port>" + pty.device + "</port>" + settings, logic),
                                                  std::vector<std::string>{"gpi", "varprobe"});
        host->start();
        host->settle();
    }
    void send(std::string const& bytes) { EXPECT_EQ(box->command("send " + hex(bytes), host.get()), "ok"); }
    std::string runs(std::string const& trigger) { return host->attribute("/sys/gpi/" + trigger + "/p", "run"); }
    bool wait_for(std::function<bool()> const& done) { return host->settle_until(done, 4000); }
    std::string received() { return box->command("received", host.get()); }
    void schedule(std::string const& path) {
        host->with_document([&](trevo::node const& root) {
            host->engine().schedule_now(tu::get_entry(root, path));
            return 0;
        });
        host->run_for(0.1);
    }
};

TEST(serial_settings, only_port_gives_9600_8N1_and_good) {
    pty_pair pty;
    plugin_test_host host(document("<port>" + pty.device + "</port>"), {"gpi"});
    host.start();
    host.settle();
    EXPECT_EQ(host.attribute(entry, "status"), "good");
    EXPECT_EQ(host.attribute(entry, "description"), "gpi handler running in SRC-8 mode");
    for (auto const& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"parity", "None"}, {"stopbits", "1"}, {"databits", "8"}, {"flowcontrol", "None"}, {"baudrate", "9600"},
             {"box_type", "SRC-8"}, {"baseentry", "/sys/gpi"}, {"in_lines", "8"}, {"out_lines", "8"}})
        EXPECT_EQ(host.text(entry + "/" + name), value) << name;
}

TEST(serial_settings, configure_sets_termios) {
    pty_pair pty;
    struct {
        int baud, bits, stop, parity;
        std::string flow;
        tcflag_t cflag_set, iflag_set;
    } const cases[] = {
        {9600, 8, 0, 0, "None", CS8, 0},
        {19200, 7, 2, 1, "Hardware", CS7 | CSTOPB | PARENB | PARODD | CRTSCTS, 0},
        {4800, 8, 0, 3, "XonXoff", CS8 | PARENB | PARODD | CMSPAR, IXON | IXOFF},
        {4800, 5, 0, 4, "None", CS5 | PARENB | CMSPAR, 0},
    };
    for (auto const& c : cases) {
        plugin::tty_streambuf port(pty.device);
        port.configure(c.baud, c.bits, c.stop, c.parity, c.flow);
        termios t{};
        ASSERT_EQ(tcgetattr(port.native_handle(), &t), 0);
        // A pty keeps every bit but PARENB (it has no parity to generate).
        tcflag_t const kept = c.cflag_set & ~static_cast<tcflag_t>(PARENB);
        EXPECT_EQ(t.c_cflag & kept, kept);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflag_set);
        if (c.parity == 0) {
            EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), 0u);
        }
        if (c.flow != "Hardware") {
            EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        }
        EXPECT_EQ(cfgetospeed(&t), c.baud == 9600 ? B9600 : c.baud == 19200 ? B19200 : B4800);
    }
    plugin::tty_streambuf port(pty.device);
    EXPECT_THROW(port.configure(9600, 8, 1, 0, "None"), std::system_error);  // 1.5 stop bits
    EXPECT_THROW(port.configure(12345, 8, 0, 0, "None"), std::system_error);
}

TEST(serial_settings, bad_settings_fail_the_handler) {
    pty_pair pty;
    struct {
        std::string settings, status;
        std::vector<std::string> absent;
    } const cases[] = {
        {"<port>/dev/ttyNOPE-gpi</port>",
         "fail: Couldn't open serial communication on port /dev/ttyNOPE-gpi.\nPerhaps port is already in use by "
         "another tollary or\nsome other process.",
         {"parity", "baudrate"}},
        {"<port>" + pty.device + "</port><parity>odd</parity>", "fail: parity must be positive integer: odd",
         {"stopbits"}},
        {"<port>" + pty.device + "</port><databits>9</databits>", "fail: Databits must be in range 5-8: 9",
         {"flowcontrol"}},
        {"<port>" + pty.device + "</port><flowcontrol>RTS</flowcontrol>",
         "fail: Not valid flowcontrol keyword: RTS", {"baudrate"}},
        {"<port>" + pty.device + "</port><databits>7 bits</databits>", "good", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.settings);
        plugin_test_host host(document(c.settings), {"gpi"});
        host.start();
        host.settle();
        EXPECT_EQ(host.attribute(entry, "status"), c.status);
        for (auto const& name : c.absent) EXPECT_FALSE(host.exists(entry + "/" + name)) << name;
    }
    // 1.5 stop bits pass the check; the device refuses them, so no handler.
    plugin_test_host host(document("<port>" + pty.device + "</port><stopbits>1.5</stopbits>"), {"gpi"});
    host.start();
    host.settle();
    EXPECT_NE(host.std_err().find("FAIL tollary::plugin::gpi could not create handler:\n     Couldn't configure "
                                  "communications device"),
              std::string::npos)
        << host.std_err();
}

TEST(serial_settings, empty_port_touches_nothing) {
    plugin_test_host host(document(""), {"gpi"});
    host.start();
    host.settle();
    EXPECT_EQ(host.attribute(entry, "status"), "");
    EXPECT_FALSE(host.exists(entry + "/parity"));
    host.insert("/logic/out", "<gpi>P01</gpi>");
    host.with_document([&](trevo::node const& root) {
        host.engine().schedule_now(tu::get_entry(root, "/logic/out"));
        return 0;
    });
    host.run_for(0.1);
    EXPECT_TRUE(host.log_contains("No open port for GPO\n"));
}

TEST(src_8, frames_run_their_triggers) {
    box_host b("");
    b.send("-xx05");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("DH2") == "1"; })) << b.host->log();
    EXPECT_EQ(b.runs("ADR05"), "1");
    EXPECT_EQ(b.runs("DH0"), "1");
    EXPECT_TRUE(b.host->log_contains("GPI handler line 0 - DH\n"));
    EXPECT_TRUE(b.host->log_contains("GPI handler line 2 - DH\n"));
    b.send("-xx04");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("DL0") == "1"; }));
    EXPECT_EQ(b.runs("ADR04"), "1");
    // The same frame again: only the frame trigger.
    b.send("\r-xx04");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("ADR04") == "2"; }));
    EXPECT_EQ(b.runs("DL0"), "1");
    EXPECT_EQ(b.runs("DH2"), "1");
    EXPECT_TRUE(b.host->log_contains("GPI handler received unexpected input: \\r (1 byte skipped)\n"));
    // No default trigger, no line status for this box.
    EXPECT_EQ(b.host->attribute("/sys/gpi/default", "run"), "");
    EXPECT_FALSE(b.host->exists(entry + "/linestatus/in/line-0"));
}

// A frame whose trigger throws (its lookup meets a stored entry that fails
// to load) fails alone: one line, the listener reads on, and the next
// frame runs its triggers, its changes counted from the failed frame.
TEST(src_8, a_frame_whose_trigger_throws_fails_alone_and_the_next_frame_runs) {
    for (auto const& c : unexpected_throws()) {
        SCOPED_TRACE(c.name);
        box_host b("<entry name=\"ADR01\"><varprobe name=\"p\"/></entry>"
                   "<entry name=\"DH0\"><varprobe name=\"p\"/></entry>",
                   "", stored_triggers);
        failing_backing_file const failing(c.raise);
        std::string const line = "GPI handler could not handle the SRC-8 frame 02: " + c.text + "\n";
        b.send("-xx02");
        ASSERT_TRUE(b.wait_for([&] { return b.host->log_contains(line); })) << b.host->log();
        b.send("-xx01");
        ASSERT_TRUE(b.wait_for([&] { return b.host->attribute(entry + "/DH0/p", "run") == "1"; })) << b.host->log();
        EXPECT_EQ(b.host->attribute(entry + "/ADR01/p", "run"), "1");
        EXPECT_EQ(b.host->log_count("GPI handler could not handle"), 1u) << b.host->log();
        EXPECT_EQ(b.host->attribute(entry, "status"), "good");
    }
}

// A box that sends junk gets one line per run of it, at most one a second,
// and every skipped byte is counted in some line.
TEST(src_8, junk_gives_a_line_a_second_with_its_count) {
    box_host b("");
    std::string const prefix = "GPI handler received unexpected input: ";
    b.send(std::string(1000, '\x7f') + "-xx05");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("ADR05") == "1"; })) << b.host->log();
    EXPECT_EQ(b.host->log_count(prefix), 1u) << b.host->log();
    EXPECT_TRUE(b.host->log_contains(prefix + "\\x7f"));
    b.send("\r-xx04");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("ADR04") == "1"; }));
    EXPECT_EQ(b.host->log_count(prefix), 1u);
    b.host->clock()->advance(kerrow::timedelta::seconds(1));
    b.send("\r-xx05");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("ADR05") == "2"; }));
    EXPECT_EQ(b.host->log_count(prefix), 2u) << b.host->log();
    // What the lines count adds up to the bytes skipped.
    std::size_t total = 0;
    std::string const log = b.host->log();
    for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        std::size_t const open = log.find(" (", at);
        total += std::stoul(log.substr(open + 2));
    }
    EXPECT_EQ(total, 1002u) << log;
}

TEST(src_8, reversed_order_and_offset) {
    box_host b("<reversedinputorder>yes</reversedinputorder><offset>8</offset>");
    EXPECT_TRUE(b.host->log_contains("The SRC-8 driver do not support offset calculation.\n"));
    b.send("-xx01");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("DH7") == "1"; })) << b.host->log();
    EXPECT_EQ(b.runs("ADR80"), "1");
    EXPECT_EQ(b.runs("DH8"), "");
}

TEST(src_8, gpo_commands_reach_the_box) {
    box_host b("<gpo_mask>3c</gpo_mask>");
    EXPECT_EQ(b.host->text(entry + "/gpo_mask"), "00");
    b.schedule("/logic/out");
    ASSERT_TRUE(b.wait_for([&] { return b.received().find(hex("P0A")) != std::string::npos; })) << b.received();
    EXPECT_EQ(b.host->text(entry + "/gpo_mask"), "0a");
    // Relays of a list are bits of the register, counted from 0: each step
    // changes its bit and sends the register; relay 8 is not on the box.
    b.schedule("/logic/out2");
    ASSERT_TRUE(b.wait_for([&] { return b.received().find(hex("P83")) != std::string::npos; })) << b.received();
    EXPECT_EQ(b.received(), hex("P0AP0BP03P83"));
    EXPECT_EQ(b.host->text(entry + "/gpo_mask"), "83");
    EXPECT_TRUE(b.host->log_contains("GPO relay 8 is not one of the relays 0 - 7.\n")) << b.host->log();
}

TEST(src_8, gpo_mask_missing_is_not_created) {
    box_host b("");
    EXPECT_FALSE(b.host->exists(entry + "/gpo_mask"));
}

TEST(src_8_III, initial_status_then_changes) {
    box_host b("<box_type>SRC-8 III</box_type>", "S0P,0,1,0,0,0,0,0,0,0");
    ASSERT_TRUE(b.wait_for([&] { return b.host->text(entry + "/linestatus/in/line-7") == "LOW"; })) << b.host->log();
    EXPECT_EQ(b.host->text(entry + "/linestatus/in/line-0"), "HIGH");
    EXPECT_EQ(b.host->text(entry + "/linestatus/in/line-1"), "LOW");
    EXPECT_EQ(b.host->attribute("/sys/gpi/default", "run"), "");
    EXPECT_EQ(b.host->attribute(entry, "description"), "gpi handler running in SRC-8 III mode");
    b.send("S0P,0,1,1,0,0,0,0,0,0\r\n");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("DH1") == "1"; }));
    EXPECT_EQ(b.host->attribute("/sys/gpi/default", "seen"), "{level=H,pin=1}");
    EXPECT_EQ(b.host->text(entry + "/linestatus/in/line-1"), "HIGH");
    // Junk, no status, an empty line, eleven pieces: none report a change.
    b.send(" xS0P,0,1,1,0,0,0,0,0,0\r\nnothing here\r\n\r\nS0P,0,1,0,0,0,0,0,0,0,0\r\n");
    ASSERT_TRUE(b.wait_for([&] { return b.host->log_contains("Cannot compute line changes"); })) << b.host->log();
    EXPECT_TRUE(b.host->log_contains("Skipped leading junk:  x\n"));
    EXPECT_TRUE(b.host->log_contains("Invalid data received: nothing here"));
    // The empty line, once: no other read ended empty meanwhile.
    EXPECT_EQ(b.host->log_count("Invalid data received: \n"), 1u) << b.host->log();
    EXPECT_TRUE(b.host->log_contains("a: S0P,0,1,1,0,0,0,0,0,0\nb: S0P,0,1,0,0,0,0,0,0,0,0\n"));
    EXPECT_EQ(b.runs("DL1"), "");
    // The eleven pieces became the previous status: ten compare to it no more.
    b.send("S0P,0,1,0,0,0,0,0,0,0\r\nS0P,0,1,1,0,0,0,0,0,0\r\n");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("DH1") == "2"; })) << b.host->log();
    b.schedule("/logic/out");
    EXPECT_TRUE(b.host->log_contains("set_relay not implemented.\n"));
}

TEST(src_8_III, offset_8) {
    box_host b("<box_type>SRC-8 III</box_type><offset>8</offset>", "S0P,0,0,0,0,0,0,0,0,0");
    ASSERT_TRUE(b.wait_for([&] { return b.host->text(entry + "/linestatus/in/line-15") == "LOW"; }));
    b.send("S0P,0,1,0,0,0,0,0,0,0\r\n");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("DH8") == "1"; })) << b.host->log();
    EXPECT_EQ(b.host->text(entry + "/linestatus/in/line-8"), "HIGH");
    EXPECT_TRUE(b.host->log_contains("GPI handler line 0 - DH8\n"));
}

TEST(src_8_III, a_good_status_after_an_unreadable_start_starts_the_comparisons) {
    box_host b("<box_type>SRC-8 III</box_type>");
    b.send("garbage\r\n");
    ASSERT_TRUE(b.wait_for([&] { return b.host->log_contains("will not be able to initialize gpi state.\n"); }));
    b.send("S0P,0,0,0,0,0,0,0,0,0\r\n");
    ASSERT_TRUE(b.wait_for([&] { return b.host->text(entry + "/linestatus/in/line-1") == "LOW"; }));
    b.send("S0P,0,0,1,0,0,0,0,0,0\r\n");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("DH1") == "1"; })) << b.host->log();
}

// A stop ends the listener the same way whatever point it finds it at:
// waiting in its read, or with input read and not yet reported (waiting
// for the document lock, under which the stop comes). The listener ends,
// logs no bad data and no false end of input, and nothing it read reaches
// the tree after the stop.
TEST(serial_link, a_stop_ends_the_listener_alike_wherever_it_finds_it) {
    struct case_t {
        char const* what;
        std::string settings;
        std::string status; // the SRC-8 III box's answer to a status request ("": none)
        std::string input;  // sent while the test holds the document lock ("": the stop
                            // comes once the listener waits in its read)
        std::string line_0; // linestatus/in/line-0 once stopped
    };
    std::string const iii = "<box_type>SRC-8 III</box_type>";
    std::string const lows = "S0P,0,0,0,0,0,0,0,0,0";
    std::vector<case_t> const cases{
        {"SRC-8 III waiting for a line", iii, lows, "", "LOW"},
        {"SRC-8 III with its first status read", iii, "", "SRC-8 VER 3.1\r\n" + lows + "\r\n", ""},
        {"SRC-8 III with a change read", iii, lows, "S0P,0,1,0,0,0,0,0,0,0\r\n", "LOW"},
        {"SRC-8 waiting for a frame", "", "", "", ""},
        {"SRC-8 with a frame read", "", "", "-xx05", ""},
    };
    std::string const listener = "Thread: GPI listener thread";
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        box_host b(k.settings, k.status);
        if (!k.status.empty()) {
            ASSERT_TRUE(b.wait_for([&] { return b.host->text(entry + "/linestatus/in/line-0") == "LOW"; }));
        }
        ASSERT_TRUE(b.wait_for([&] { return waits_in_poll(listener); }));
        bool held = true;
        b.host->with_document([&](trevo::node const& root) {
            if (!k.input.empty()) {
                EXPECT_EQ(b.box->command("send " + hex(k.input)), "ok");
                auto const limit = std::chrono::steady_clock::now() + 20s;
                while (!waits_for_a_lock(listener) && std::chrono::steady_clock::now() < limit)
                    std::this_thread::yield();
                held = waits_for_a_lock(listener);
            }
            // The handler goes, and its driver is stopped, while the lock is
            // held: the engine's task that does it, and none of the loop's
            // other work (the listener's join, which would wait for the lock).
            tu::get_entry(root, entry)->set_attribute("mode", "disabled");
            boost::asio::use_service<tollary::schedule::document_tasks_service>(b.host->engine().asio())
                .run_pending(true);
            return 0;
        });
        ASSERT_TRUE(held) << "the listener never waited for the lock with its input";
        ASSERT_TRUE(b.wait_for([&] { return b.host->log_contains("GPI handler listen loop terminating.\n"); }))
            << b.host->log();
        EXPECT_EQ(b.host->log_count("Invalid data received"), 0u) << b.host->log();
        EXPECT_EQ(b.host->log_count("Got bad data"), 0u) << b.host->log();
        EXPECT_EQ(b.host->log_count("EOF even though"), 0u) << b.host->log();
        EXPECT_EQ(b.host->log_count("GPI handler line "), 0u) << b.host->log();
        EXPECT_EQ(b.runs("DH0"), "");
        EXPECT_EQ(b.runs("ADR05"), "");
        EXPECT_EQ(b.host->text(entry + "/linestatus/in/line-0"), k.line_0);
        EXPECT_EQ(b.host->attribute(entry, "status").rfind("error", 0), std::string::npos);
    }
}

TEST(serial_link, far_end_closed_gives_the_error_status) {
    box_host b("");
    b.send("-xx01");
    ASSERT_TRUE(b.wait_for([&] { return b.runs("DH0") == "1"; }));
    EXPECT_EQ(b.box->command("quit"), "bye");
    b.box->end();
    b.pty.stop();
    ASSERT_TRUE(b.wait_for([&] { return b.host->attribute(entry, "status").rfind("error: ", 0) == 0; }))
        << b.host->log();
}

TEST(serial_link, shutting_down_with_a_live_listener) {
    box_host b("<box_type>SRC-8 III</box_type>");
    // The host goes first: the listener is still blocked in its read.
    b.host.reset();
}

} // namespace
