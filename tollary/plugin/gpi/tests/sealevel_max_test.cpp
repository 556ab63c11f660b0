// The networked I/O module driver against tests/peers/seamax_modules.py
// (Modbus TCP on 127.0.0.1).

#include <gtest/gtest.h>

#include "gpi_support.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace gpi_test;
using namespace tollary;
namespace tu = trevo::treeutil;

std::string const logic = "<sys><entry name=\"gpi\"><entry name=\"DH19\"><varprobe name=\"p\"/></entry>"
                          "<entry name=\"DL19\"><varprobe name=\"p\"/></entry>"
                          "<entry name=\"DH2\"><varprobe name=\"p\"/></entry></entry></sys>"
                          "<logic><entry name=\"out\"><gpi name=\"a\">20=H</gpi></entry></logic>";

// The number in a pair becomes the entry's name and may leave gaps, as in 0, 5, 300. The slave id
// is a string so that a test can pass an empty or malformed one.
std::string units(std::vector<std::pair<int, std::string>> const& list) {
    std::string out = "<Units>";
    for (auto const& [k, id] : list)
        out += "<entry name=\"Unit-" + std::to_string(k) + "\"><SlaveId>" + id + "</SlaveId></entry>";
    return out + "</Units>";
}

// Starts the peer and learns its port from the first output line, "port " and a number. A nonzero
// `at` asks for a given port, which a restart needs to be found again by a running host.
struct modules {
    std::unique_ptr<peer_process> peer;
    int port = 0;
    explicit modules(std::string const& ids, int at = 0) {
        std::vector<std::string> argv{"/usr/bin/python3", peer_script("seamax_modules.py"), "--units", ids};
        if (at) {
            argv.push_back("--port");
            argv.push_back(std::to_string(at));
        }
        peer = std::make_unique<peer_process>(argv);
        std::string const l = peer->line();
        // EXPECT is used because the ASSERT macros return from the function and do not compile in
        // a constructor. A line too short to hold a number gives port 0, which keeps stoi from
        // throwing on it.
        EXPECT_EQ(l.rfind("port ", 0), 0u) << l;
        port = l.size() > 5 ? std::stoi(l.substr(5)) : 0;
    }
};

// Starts the host in its constructor and returns once it has settled, which does not mean that the
// link is up: what depends on the link has to go through wait_for.
struct module_host {
    std::unique_ptr<plugin_test_host> host;
    explicit module_host(std::string const& settings) {
        host = std::make_unique<plugin_test_host>(
            document("<box_type>SeaLevelMAX</box_type><SeaLevelMAX>" + settings + "</SeaLevelMAX>", logic),
            std::vector<std::string>{"gpi", "varprobe"});
        host->start();
        host->settle();
    }
    bool wait_for(std::function<bool()> const& done) { return host->settle_until(done, 4000); }
    std::string status() { return host->attribute(entry, "status"); }
    // Gives "HIGH" or "LOW", or "" for a line that has no state in the document.
    std::string line(std::string const& list, int n) {
        return host->text(entry + "/linestatus/" + list + "/line-" + std::to_string(n));
    }
    // The node is looked up and scheduled inside one with_document call, and the engine then runs
    // for a while, so the item's effects can be checked on return.
    void schedule(std::string const& path) {
        host->with_document([&](trevo::node const& root) {
            host->engine().schedule_now(tu::get_entry(root, path));
            return 0;
        });
        host->run_for(0.1);
    }
};

// The rows fail at successive stages: address, poll delay, slave id missing, slave id malformed,
// and finally the open itself with settings that are otherwise complete. Status and description
// are the same for each, so the log message is what tells the causes apart. The last message stops
// before the returned number, which is left open.
TEST(sealevel_max, settings_that_fail_the_start) {
    struct {
        std::string settings, message;
    } const cases[] = {
        {"<PollDelay>1000</PollDelay>" + units({{0, "1"}}), "[gpi] No ip specified.\n"},
        {"<IP>127.0.0.1:1</IP><PollDelay>soon</PollDelay>" + units({{0, "1"}}),
         "[gpi] Invalid poll delay specified.\n"},
        {"<IP>127.0.0.1:1</IP>" + units({{0, ""}}), "[gpi] No slave id specified.\n"},
        {"<IP>127.0.0.1:1</IP>" + units({{0, "A1"}}), "[gpi] Invalid SlaveId specified: A1\n"},
        {"<IP>127.0.0.1:1</IP>" + units({{0, "1"}}), "[gpi] Open failed, returned "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.settings);
        module_host h(c.settings);
        ASSERT_TRUE(h.wait_for([&] { return !h.status().empty(); })) << h.host->log();
        EXPECT_EQ(h.status(), "error: Failed to open SeaMAX device.");
        EXPECT_EQ(h.host->attribute(entry, "description"), "GPI handler SeaLevelMAX mode failed to initialize.");
        EXPECT_TRUE(h.host->log_contains(c.message)) << h.host->log();
        EXPECT_NE(h.host->std_err().find("ERR  /scheduler/gpi Failed to open SeaMAX device.\n"), std::string::npos);
    }
}

// Nothing is waited for here: the missing nodes have to be in the document as soon as the host has
// settled.
TEST(sealevel_max, defaults_made_at_construction) {
    module_host h("");
    EXPECT_TRUE(h.host->exists(entry + "/SeaLevelMAX/Units/Unit-0/SlaveId"));
    EXPECT_EQ(h.host->text(entry + "/SeaLevelMAX/PollDelay"), "50000");
    EXPECT_TRUE(h.host->log_contains("GPI handler running in SealevelMAX mode\n"));
}

TEST(sealevel_max, relays_before_the_link_still_write_the_status) {
    module_host h("<IP>127.0.0.1:1</IP>" + units({{0, "1"}, {5, "2"}}));
    ASSERT_TRUE(h.wait_for([&] { return !h.status().empty(); }));
    h.schedule("/logic/out");
    EXPECT_TRUE(h.host->log_contains("[gpi] Not connected to device, cannot set relay 4\n")) << h.host->log();
    EXPECT_EQ(h.line("out", 20), "HIGH");
}

TEST(sealevel_max, two_units_inputs_relays_and_a_restarted_server) {
    modules m("1,2");
    EXPECT_EQ(m.peer->command("inputs 2 0100000000000000"), "ok");
    module_host h("<IP>127.0.0.1:" + std::to_string(m.port) + "</IP><PollDelay></PollDelay>" +
                  units({{0, "1"}, {5, "2"}, {300, "3"}}));
    ASSERT_TRUE(h.wait_for([&] { return h.line("out", 31) == "LOW"; })) << h.host->log();
    EXPECT_TRUE(h.host->log_contains("No poll delay specified, defaulting to 50.000 microseconds"));
    EXPECT_EQ(h.host->text(entry + "/SeaLevelMAX/PollDelay"), "50000");
    EXPECT_EQ(h.line("in", 17), "HIGH");
    EXPECT_EQ(h.line("in", 0), "LOW");
    EXPECT_EQ(h.line("in", 31), "LOW");
    EXPECT_EQ(h.line("in", 32), "");
    // Adds input 3 to the input 1 that was already high: 16 + 3 = 19, which has a probe.
    EXPECT_EQ(m.peer->command("inputs 2 0101000000000000", h.host.get()), "ok");
    ASSERT_TRUE(h.wait_for([&] { return h.host->attribute("/sys/gpi/DH19/p", "run") == "1"; })) << h.host->log();
    EXPECT_EQ(h.line("in", 19), "HIGH");
    h.schedule("/logic/out");
    // Relay 4 shows as the fifth digit of slave 2, and slave 1 must stay untouched, which proves
    // that the line number was split into unit and relay.
    EXPECT_EQ(m.peer->command("coils 2", h.host.get()), "0000100000000000");
    EXPECT_EQ(m.peer->command("coils 1", h.host.get()), "0000000000000000");
    EXPECT_EQ(h.line("out", 20), "HIGH");
    EXPECT_TRUE(h.host->log_contains("[gpi] setting relay 4 high\n"));
    // The server goes and comes back on the same port: reads fail, then
    // the link is made again and changes are heard.
    int const port = m.port;
    m.peer->end();
    // Waiting for the failed read makes sure that the host has noticed the loss before a new peer
    // takes the port.
    ASSERT_TRUE(h.wait_for([&] { return h.host->log_contains("Read failed, returned -1\n"); }));
    modules again("1,2", port);
    // Input 3 was high before the break and is low now. DL19 can run only if the driver compares
    // with the state it knew before the link was lost.
    EXPECT_EQ(again.peer->command("inputs 2 0100000000000000", h.host.get()), "ok");
    ASSERT_TRUE(h.wait_for([&] { return h.host->attribute("/sys/gpi/DL19/p", "run") == "1"; })) << h.host->log();
}

TEST(sealevel_max, a_failing_first_unit_keeps_the_numbers_of_the_next) {
    modules m("2");
    module_host h("<IP>127.0.0.1:" + std::to_string(m.port) + "</IP><PollDelay>1000</PollDelay>" +
                  units({{0, "9"}, {1, "2"}}));
    ASSERT_TRUE(h.wait_for([&] { return h.line("out", 31) == "LOW"; })) << h.host->log();
    EXPECT_EQ(m.peer->command("inputs 2 0001000000000000", h.host.get()), "ok");
    ASSERT_TRUE(h.wait_for([&] { return h.host->attribute("/sys/gpi/DH19/p", "run") == "1"; })) << h.host->log();
    EXPECT_TRUE(h.host->log_contains("Read failed, returned -1\n"));
    EXPECT_EQ(h.host->attribute("/sys/gpi/DH2/p", "run"), "");
}

TEST(sealevel_max, sixteen_units_report_every_change) {
    std::string ids, command = "inputs";
    std::vector<std::pair<int, std::string>> list;
    for (int k = 1; k <= 16; ++k) {
        ids += (k > 1 ? "," : "") + std::to_string(k);
        list.emplace_back(k - 1, std::to_string(k));
        // Unit k: input (k - 1) high, and input 15 on the last unit too.
        std::string bits(16, '0');
        bits[static_cast<std::size_t>(k - 1)] = '1';
        if (k == 16) bits[0] = '1';
        command += " " + std::to_string(k) + " " + bits;
    }
    modules m(ids);
    // The probe named default sits in the handler entry and records the pin of each change it is
    // run for, which spares 256 separate triggers.
    plugin_test_host host(document("<box_type>SeaLevelMAX</box_type><SeaLevelMAX><IP>127.0.0.1:" +
                                       std::to_string(m.port) + "</IP><PollDelay>1000</PollDelay>" + units(list) +
                                       "</SeaLevelMAX><varprobe name=\"default\" vars=\"pin\"/>"),
                          {"gpi", "varprobe"});
    host.start();
    host.settle();
    auto const lines = [&] { return host.text(entry + "/linestatus/out/line-255"); };
    // The inputs are changed after the last of the 256 lines has a state, so that the changes are
    // measured against a complete starting state.
    ASSERT_TRUE(host.settle_until([&] { return lines() == "LOW"; }, 4000)) << host.log();
    EXPECT_EQ(m.peer->command(command, &host), "ok");
    std::string expected;
    for (int k = 1; k <= 16; ++k) {
        if (k == 16) expected += "{pin=240}";
        expected += "{pin=" + std::to_string(16 * (k - 1) + k - 1) + "}";
    }
    auto const seen = [&] { return host.attribute(entry + "/default", "seen"); };
    // Only the length of the expected text counts, since units may report in another order than
    // they are listed.
    ASSERT_TRUE(host.settle_until([&] { return seen().size() >= expected.size(); }, 4000)) << seen();
    // One round of reads may start midway through the units: each change
    // once, and in order within a unit.
    std::string const s = seen();
    for (int k = 1; k <= 16; ++k) {
        std::string const pin = "{pin=" + std::to_string(16 * (k - 1) + k - 1) + "}";
        // Equal first and last positions mean a single occurrence, but they are also equal when
        // the pin is missing, so the next check is needed as well.
        EXPECT_EQ(s.find(pin), s.rfind(pin)) << pin;
        EXPECT_NE(s.find(pin), std::string::npos) << pin;
    }
    EXPECT_LT(s.find("{pin=240}"), s.find("{pin=255}"));
    // With each expected pin found once, an equal length rules out additional entries.
    EXPECT_EQ(s.size(), expected.size());
}

} // namespace
