// The shared driver operations (line triggers, default trigger, line
// status), GPO commands and log escaping, with a driver that records what
// it is asked.

#include <gtest/gtest.h>

#include <memory>

#include <sstream>

#include "gpi/bad_data.hpp"
#include "gpi/escaped_text.hpp"
#include "gpi/src_8.hpp"
#include "gpi/src_8_III.hpp"
#include "gpi/gpi_driver_base.hpp"
#include "gpi/gpo_command.hpp"
#include "gpi_support.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace gpi_test;
using namespace tollary;
namespace tu = trevo::treeutil;

// Stands in for a box: listen returns at once, so no thread or device is involved, and the tests
// play the listener by calling report_input_change themselves.
struct recording_driver : plugin::gpi_driver_base {
    using gpi_driver_base::gpi_driver_base;
    // The set_relay calls in order, so the tests check the sequence as well as the values.
    std::vector<std::pair<int, bool>> relays;
    void listen() override {}
    void set_relay(int value, bool high) override { relays.emplace_back(value, high); }
};

// A box whose eight relays are the bits of its output register.
struct register_driver : recording_driver {
    using recording_driver::recording_driver;
    // With a relay count, a step such as "1=H" is turned into a change of the stored register
    // instead of being sent as a relay number.
    int register_relays() const override { return 8; }
};

// A host without the gpi plug-in: the driver is made on the entry.
struct driver_host {
    // Declared before driver, so the driver is destroyed first, while the engine it was made with
    // still exists.
    plugin_test_host host;
    std::unique_ptr<recording_driver> driver;
    explicit driver_host(std::string const& settings, std::string const& rest = "", bool register_box = false)
        : host(document(settings, rest), {"varprobe"}) {
        host.start();
        host.settle();
        // The driver is made on the entry of the running document, so the host has to be started
        // first.
        host.with_document([&](trevo::node const& root) {
            trevo::node const e = tu::get_entry(root, entry);
            driver = register_box ? std::make_unique<register_driver>(host.engine(), e)
                                  : std::make_unique<recording_driver>(host.engine(), e);
            return 0;
        });
    }
    // Looks the entry up anew for each command, and passes it along because the command keeps its
    // register in gpo_mask there.
    void gpo(std::string const& command) {
        host.with_document([&](trevo::node const& root) {
            plugin::run_gpo_command(command, *driver, tu::get_entry(root, entry), driver->logger().get());
            return 0;
        });
    }
};

TEST(gpo_command, register_and_relay_list_forms) {
    using relays = std::vector<std::pair<int, bool>>;
    // S clears bits, A sets them and P replaces the register: 0f with S03 gives 0c, 0c with A30
    // gives 3c. A letter without digits counts as 0, so P alone clears the register while A alone
    // sends it unchanged. The register goes out as the first number with the flag false; in a
    // relay list the flag is the level. Steps before a faulty one have already been sent, later
    // ones are dropped. A blank instead of a comma ends the list after the first step without a
    // message.
    struct {
        std::string mask, command;
        relays sent;
        std::string mask_after, message;
    } const cases[] = {
        {"0f", "S03", {{0x0c, false}}, "0c", ""},
        {"0c", "A30", {{0x3c, false}}, "3c", ""},
        {"", "P80", {{0x80, false}}, "80", ""},
        {"3c", "P", {{0, false}}, "00", ""},
        {"3c", "A", {{0x3c, false}}, "3c", ""},
        {"", "Pff", {{0xff, false}}, "ff", ""},
        {"", "", {}, "", "GPO command is empty\n"},
        {"", "1=H,2=X,3=L", {{1, true}}, "", "Invalid syntax for GPO.\n"},
        {"", "1=H,2,3=L", {{1, true}}, "", "Parse error in GPO specification.\n"},
        {"", "1=h", {}, "", "Invalid syntax for GPO.\n"},
        {"", "1 = H , 2=L", {{1, true}, {2, false}}, "", ""},
        {"", "1=H 2=L", {{1, true}}, "", ""},
        {"", "3 H", {{3, true}}, "", ""},
        {"", "x=H", {}, "", "Parse error in GPO specification.\n"},
        {"", "+1=H", {}, "", "Parse error in GPO specification.\n"},
        {"", "99999999999=H", {}, "", "Parse error in GPO specification.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mask + " / " + c.command);
        // An empty mask column means no gpo_mask element at all, which differs from a mask of 00.
        driver_host h(c.mask.empty() ? "" : "<gpo_mask>" + c.mask + "</gpo_mask>");
        h.gpo(c.command);
        EXPECT_EQ(h.driver->relays, c.sent);
        // For the relay-list rows this also shows that no mask is stored on a box without a
        // register.
        EXPECT_EQ(h.host.text(entry + "/gpo_mask"), c.mask_after);
        if (!c.message.empty()) {
            EXPECT_TRUE(h.host.log_contains(c.message)) << h.host.log();
        }
    }
}

// On a register box a relay-list step sets or clears its bit of the
// register and sends the whole register.
TEST(gpo_command, relay_list_on_a_register_box_changes_one_bit_each) {
    using relays = std::vector<std::pair<int, bool>>;
    // Each step works on the result of the one before and is sent separately: 3c with 2=L loses
    // bit 04 and gives 38, then 0=H adds 01 and gives 39. A step that changes nothing, such as 0=H
    // on 01, is sent all the same. A relay number above 7 ends the list, so in the row with 255
    // the last step is never sent and the mask stays 02.
    struct {
        std::string mask, command;
        relays sent;
        std::string mask_after, message;
    } const cases[] = {
        {"3c", "0=H", {{0x3d, false}}, "3d", ""},
        {"3c", "2=L,0=H", {{0x38, false}, {0x39, false}}, "39", ""},
        {"", "7=H", {{0x80, false}}, "80", ""},
        {"01", "0=H", {{0x01, false}}, "01", ""},
        {"ff", "7 L", {{0x7f, false}}, "7f", ""},
        {"ff", "8=H", {}, "ff", "GPO relay 8 is not one of the relays 0 - 7.\n"},
        {"00", "1=H,255=L,2=H", {{0x02, false}}, "02", "GPO relay 255 is not one of the relays 0 - 7.\n"},
        {"00", "1=H,2=X", {{0x02, false}}, "02", "Invalid syntax for GPO.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mask + " / " + c.command);
        // The last argument selects register_driver.
        driver_host h(c.mask.empty() ? "" : "<gpo_mask>" + c.mask + "</gpo_mask>", "", true);
        h.gpo(c.command);
        EXPECT_EQ(h.driver->relays, c.sent);
        EXPECT_EQ(h.host.text(entry + "/gpo_mask"), c.mask_after);
        if (!c.message.empty()) {
            EXPECT_TRUE(h.host.log_contains(c.message)) << h.host.log();
        }
    }
}

// A missing mask counts as 0: A0F gives 0f and creates the element, and S01 then takes bit 0 away
// and leaves 0e. The second command can only give 0e if it reads what the first one stored.
TEST(gpo_command, register_form_creates_gpo_mask) {
    driver_host h("");
    EXPECT_FALSE(h.host.exists(entry + "/gpo_mask"));
    h.gpo("A0F");
    h.gpo("S01");
    EXPECT_EQ(h.driver->relays, (std::vector<std::pair<int, bool>>{{0x0f, false}, {0x0e, false}}));
    EXPECT_EQ(h.host.text(entry + "/gpo_mask"), "0e");
}

// Triggers below the base path are named by level and pin: DH3 runs when pin 3 goes high, DL8 when
// pin 8 goes low. The entry named default is for any change, and its probe records the variables
// it is given.
std::string const logic = "<sys><entry name=\"gpi\">"
                          "<entry name=\"DH3\"><varprobe name=\"base_dh3\"/></entry>"
                          "<entry name=\"DL8\"><varprobe name=\"base_dl8\"/></entry>"
                          "<varprobe name=\"default\" vars=\"level,pin,__protocol_transport_label__\"/>"
                          "</entry></sys>";

TEST(line_triggers, no_trigger_anywhere_still_writes_the_status) {
    driver_host h("");
    h.driver->report_input_change(3, 1);
    h.host.settle();
    // Two messages, because the line's trigger and the default trigger are looked up separately,
    // each first below the handler's entry and then below the base path.
    EXPECT_EQ(h.host.log_count("Could not find any of nodes: "), 2u) << h.host.log();
    EXPECT_TRUE(h.host.log_contains("Could not find any of nodes: /scheduler/gpi/DH3, /sys/gpi/DH3\n"));
    EXPECT_TRUE(h.host.log_contains("Could not find any of nodes: /scheduler/gpi/default, /sys/gpi/default\n"));
    // The status does not depend on a trigger being found.
    EXPECT_EQ(h.host.text(entry + "/linestatus/in/line-3"), "HIGH");
}

TEST(line_triggers, base_path_trigger_and_default_with_its_variables) {
    driver_host h("", logic);
    h.driver->report_input_change(3, 1);
    h.host.settle();
    EXPECT_EQ(h.host.attribute("/sys/gpi/DH3/base_dh3", "run"), "1");
    // The default trigger learns from its variables which change it runs for, as its name does not
    // tell. It runs in addition to DH3 and not in its place.
    EXPECT_EQ(h.host.attribute("/sys/gpi/default", "seen"), "{level=H,pin=3,__protocol_transport_label__=gpi}");
    EXPECT_TRUE(h.host.log_contains("GPI handler line 3 - DH3\n"));
    EXPECT_TRUE(h.host.log_contains("Running schedule_now on /sys/gpi/DH3.\n"));
    EXPECT_TRUE(h.host.log_contains("Running schedule_now on /sys/gpi/default.\n"));
}

// Both places have a DH3 here. Only the one below the handler's entry may run, so the probe below
// the base path must stay without a run count.
TEST(line_triggers, the_entrys_own_child_comes_first) {
    driver_host h("<entry name=\"DH3\"><varprobe name=\"own\"/></entry>", logic);
    h.driver->report_input_change(3, 1);
    h.host.settle();
    EXPECT_EQ(h.host.attribute(entry + "/DH3/own", "run"), "1");
    EXPECT_EQ(h.host.attribute("/sys/gpi/DH3/base_dh3", "run"), "");
    // The log names the path below the base all the same.
    EXPECT_TRUE(h.host.log_contains("Running schedule_now on /sys/gpi/DH3.\n"));
}

TEST(line_triggers, offset_8_gives_DL8_with_level_L_and_pin_8) {
    driver_host h("", logic);
    h.driver->set_offset(8);
    h.driver->report_input_change(0, 0);
    h.host.settle();
    EXPECT_EQ(h.host.attribute("/sys/gpi/DL8/base_dl8", "run"), "1");
    EXPECT_EQ(h.host.attribute("/sys/gpi/default", "seen"), "{level=L,pin=8,__protocol_transport_label__=gpi}");
    EXPECT_TRUE(h.host.log_contains("GPI handler line 0 - DL8\n"));
    EXPECT_EQ(h.host.text(entry + "/linestatus/in/line-8"), "LOW");
}

TEST(line_triggers, statusentry_prefixes) {
    // The prefix is put before "linestatus" as it stands, with no slash added, so "/state/gpi"
    // yields "/state/gpilinestatus". An empty prefix falls back to the handler's own entry.
    struct {
        std::string prefix, path;
    } const cases[] = {
        {"/state/gpi/", "/state/gpi/linestatus/in/line-3"},
        {"/state/gpi", "/state/gpilinestatus/in/line-3"},
        {"", entry + "/linestatus/in/line-3"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.prefix);
        driver_host h("<statusentry>" + c.prefix + "</statusentry>");
        h.driver->report_input_change(3, 1);
        // The output status is set with the document held, whereas report_input_change above is
        // called without it, as a listener thread would call it.
        h.host.with_document([&](trevo::node const&) {
            h.driver->set_output_status(2, false);
            return 0;
        });
        EXPECT_EQ(h.host.text(c.path), "HIGH");
        std::string out = c.path;
        // Nine is the length of "in/line-3"; the output path differs from the input path in that
        // part only.
        out.replace(out.find("in/line-3"), 9, "out/line-2");
        EXPECT_EQ(h.host.text(out), "LOW");
    }
}

TEST(line_triggers, stale_status_is_cleared_only_below_the_entry) {
    // Leftovers are placed both below the entry and in a foreign path. Making the driver is enough
    // to clear the first kind; nothing has been reported yet when the checks run.
    driver_host h("<linestatus><in><line-3>HIGH</line-3></in><out><line-1>LOW</line-1></out></linestatus>",
                  "<state><gpi><linestatus><in><line-5>HIGH</line-5></in></linestatus></gpi></state>");
    EXPECT_FALSE(h.host.exists(entry + "/linestatus/in/line-3"));
    EXPECT_FALSE(h.host.exists(entry + "/linestatus/out/line-1"));
    EXPECT_TRUE(h.host.exists("/state/gpi/linestatus/in/line-5"));
    // The document did not contain these two entries; making the driver adds them.
    EXPECT_TRUE(h.host.exists(entry + "/in_lines"));
    EXPECT_TRUE(h.host.exists(entry + "/out_lines"));
    EXPECT_EQ(h.driver->display_name(), "[gpi]");
}

TEST(escaped_text, bytes_as_the_log_shows_them) {
    // Explicit lengths keep a zero byte inside the string from ending it. The letter a is written
    // as \x61 because a hex escape takes every hex digit that follows, so "\x80a" would be read as
    // one number. Control bytes with a short escape use it, and other unprintable bytes become \x
    // with two lowercase digits.
    struct {
        std::string in, out;
    } const cases[] = {
        {std::string("\x2d\x0d\x80\x61", 4), "-\\r\\x80a"},
        {std::string("\0\t\n\"\\", 5), "\\0\\t\\n\\\"\\\\"},
        {"S0P,1 ~", "S0P,1 ~"},
        {"\x7f\x1f\xff", "\\x7f\\x1f\\xff"},
    };
    for (auto const& c : cases) EXPECT_EQ(tollary::plugin::escaped_text(c.in), c.out);
}

TEST(box_readers, src_8_frames_from_a_stream) {
    // A frame is a dash, two characters that are ignored, and two mask digits; bytes before the
    // dash are skipped. So "-xx05-ab04" yields 05 and 04.
    struct {
        std::string bytes;
        std::vector<std::string> masks;
    } const cases[] = {
        {"-xx05-ab04", {"05", "04"}},
        {"\r\n-xx80", {"80"}},
        {"-x", {""}},         // cut by the end of input: what was gathered
        {"-xx0", {"0"}},
        {"", {""}},
    };
    // Never set, so only the end of input can cut a frame short.
    std::atomic<bool> const stop{false};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::stringbuf in(c.bytes);
        std::vector<std::string> got;
        // Reads once before asking for the end, so that the empty input also yields its one empty
        // mask.
        do got.push_back(plugin::read_src_8_frame(in, stop, nullptr));
        while (in.sgetc() != std::stringbuf::traits_type::eof());
        EXPECT_EQ(got, c.masks);
    }
    EXPECT_EQ(plugin::src_8_mask_value("0F"), 15u);
    // Conversion ends at the first character that is no hex digit: "zz" has none and gives 0,
    // while "A?" keeps the A and gives 10.
    EXPECT_EQ(plugin::src_8_mask_value("zz"), 0u);
    EXPECT_EQ(plugin::src_8_mask_value("A?"), 10u);
    // Bit 0 changes places with bit 7, bit 1 with bit 6, and so on.
    EXPECT_EQ(plugin::reverse_8_bits(0x01), 0x80u);
    EXPECT_EQ(plugin::src_8_output_command(10), "P0A");
    // Two digits are the least width and not a limit: 300 is 12C in hex and is written in full.
    EXPECT_EQ(plugin::src_8_output_command(300), "P12C");
}

TEST(box_readers, src_8_III_status_lines_from_a_stream) {
    std::atomic<bool> const stop{false};
    // One stream holds all the cases, so the reads below depend on their order: each must leave
    // the stream exactly at the start of the next line.
    std::stringbuf in("SRC-8 VER 1\r\nSRC-8 VER 2\r\nS1P,0,1,0,0,0,0,0,0,1\r\n" + std::string(5000, 'x') +
                      "\nS0P,9\n");
    EXPECT_EQ(plugin::read_src_8_III_status(in, stop, nullptr), "S1P,0,1,0,0,0,0,0,0,1");
    // A line without LF is cut at 4096 bytes; the rest is the next line.
    EXPECT_THROW(plugin::read_src_8_III_status(in, stop, nullptr), plugin::bad_data);
    // Of the 5000 bytes 904 are left after the cut. They end with the LF but contain no status
    // start, so this read throws for another reason than the one before.
    EXPECT_THROW(plugin::read_src_8_III_status(in, stop, nullptr), plugin::bad_data);
    // Two failed reads in a row have not lost the line behind them.
    EXPECT_EQ(plugin::read_src_8_III_status(in, stop, nullptr), "S0P,9");
    EXPECT_EQ(plugin::parse_src_8_III_status("S1P,0,1,,0,2"), (std::vector<int>{1, 1, 0, 2}));
    // In order: too short, no digit after the S, a piece that is no number, a number too large for
    // an int, and a plus sign.
    for (std::string const bad : {"S", "SxP,1", "S0P,0,1,x", "S0P,0,99999999999", "S0P,0,+1"})
        EXPECT_THROW(plugin::parse_src_8_III_status(bad), plugin::bad_data) << bad;
    using changes = std::vector<std::pair<int, int>>;
    EXPECT_EQ(plugin::src_8_III_changes("S0P,0,0,0,0,0,0,0,0,0", "S0P,0,0,1,0,0,0,0,0,1", nullptr),
              (changes{{1, 1}, {7, 1}}));
    // Values other than 0 and 1 report nothing.
    EXPECT_EQ(plugin::src_8_III_changes("S0P,0,1,0,0,0,0,0,0,0", "S0P,0,2,0,0,0,0,0,0,0", nullptr), changes{});
    EXPECT_EQ(plugin::src_8_III_changes("S0P,0,1,0,0,0,0,0,0", "S0P,0,0,0,0,0,0,0,0", nullptr), changes{});
}

} // namespace
