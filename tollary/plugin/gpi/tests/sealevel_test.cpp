// The I/O card driver on the card simulator.

#include <gtest/gtest.h>

#include "gpi/seaio_api.hpp"
#include "gpi_support.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace gpi_test;
using namespace tollary;
namespace tu = trevo::treeutil;
namespace sim = tollary::plugin::seaio_simulator;

std::string const logic = "<sys><entry name=\"gpi\"><entry name=\"DH9\"><varprobe name=\"p\"/></entry>"
                          "<entry name=\"DL9\"><varprobe name=\"p\"/></entry>"
                          "<entry name=\"DH0\"><varprobe name=\"p\"/></entry></entry>"
                          "<entry name=\"init_logic\"><varprobe name=\"p\"/></entry></sys>"
                          "<logic><entry name=\"out\"><gpi name=\"a\">3=H,8=H</gpi></entry></logic>";

// `settings` lands beside the box type in the handler entry, so a test can pass a SeaLevel block
// or an entry of its own there. `rest` replaces the shared logic when a test needs other triggers.
struct card_host {
    std::unique_ptr<plugin_test_host> host;
    explicit card_host(std::string const& settings, std::string const& rest = logic) {
        host = std::make_unique<plugin_test_host>(document("<box_type>SeaLevel</box_type>" + settings, rest),
                                                  std::vector<std::string>{"gpi", "varprobe"});
        host->start();
        host->settle();
    }
    bool wait_for(std::function<bool()> const& done) { return host->settle_until(done, 4000); }
    void schedule(std::string const& path) {
        host->with_document([&](trevo::node const& root) {
            host->engine().schedule_now(tu::get_entry(root, path));
            return 0;
        });
        host->run_for(0.1);
    }
    std::string status() { return host->attribute(entry, "status"); }
};

// The simulator's state lies outside the host and would outlast a test, so cards and armed
// failures are cleared on both sides of it.
struct sealevel : ::testing::Test {
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

// The empty card list and the -1 can be read as soon as the host has settled, but the failed open
// is reported later and must be waited for. An output scheduled after that failure is turned down
// with a log line.
TEST_F(sealevel, no_card) {
    card_host c("");
    EXPECT_EQ(c.host->xml(entry + "/SeaLevel/AvailableCards"), "<entry name=\"AvailableCards\"/>");
    EXPECT_EQ(c.host->text(entry + "/SeaLevel/UseCard"), "-1");
    ASSERT_TRUE(c.wait_for([&] { return !c.status().empty(); }));
    EXPECT_EQ(c.status(), "error: Failed to open SeaIO device.");
    EXPECT_EQ(c.host->attribute(entry, "description"), "GPI handler SeaLevel mode failed to initialize.");
    EXPECT_TRUE(c.host->log_contains("Error opening SeaLevel device.\n"));
    EXPECT_NE(c.host->std_err().find("ERR  /scheduler/gpi Failed to open SeaIO device.\n"), std::string::npos);
    c.schedule("/logic/out");
    EXPECT_TRUE(c.host->log_contains("Card has no output ports, GPO not possible.\n"));
}

// The list keeps the order in which the cards were added, while the card used is the one with the
// lowest number. Element names get an underscore because an XML name cannot begin with a digit;
// the plain number is in the name attribute.
TEST_F(sealevel, cards_3_and_1_listed_and_the_lowest_used) {
    sim::add_card(3, 7, 1, 1);
    sim::add_card(1, 7, 1, 1);
    card_host c("");
    EXPECT_EQ(c.host->xml(entry + "/SeaLevel/AvailableCards"),
              "<entry name=\"AvailableCards\"><_3 name=\"3\"/><_1 name=\"1\"/></entry>");
    EXPECT_EQ(c.host->text(entry + "/SeaLevel/UseCard"), "1");
    ASSERT_TRUE(c.wait_for([&] { return sim::is_open(1); }));
    EXPECT_FALSE(sim::is_open(3));
}

TEST_F(sealevel, bad_settings) {
    sim::add_card(0, 7, 1, 1);
    {
        card_host c("<SeaLevel><UseCard>x</UseCard></SeaLevel>");
        ASSERT_TRUE(c.wait_for([&] { return !c.status().empty(); }));
        EXPECT_TRUE(c.host->log_contains("Invalid card no specified.\n"));
        EXPECT_EQ(c.status(), "error: Failed to open SeaIO device.");
    }
    {
        card_host c("<SeaLevel><SampleInterval>fast</SampleInterval></SeaLevel>");
        ASSERT_TRUE(c.wait_for([&] { return sim::sampling_interval(0) == 50000u; }));
        EXPECT_TRUE(c.host->log_contains("Bad sample interval specified, defaulting to 50.000 microseconds.\n"));
        // The fallback affects what the driver uses; the setting in the document keeps the text it
        // was given.
        EXPECT_EQ(c.host->text(entry + "/SeaLevel/SampleInterval"), "fast");
    }
    // Armed after the earlier hosts are gone, so that the failure meets the open of the third.
    sim::fail(0, sim::call::set_state, plugin::seaio::SEAIO_ERROR_GENERAL);
    card_host c("");
    ASSERT_TRUE(c.wait_for([&] { return !c.status().empty(); }));
    EXPECT_TRUE(c.host->log_contains("Failed to set adapter state. Cannot open and initialize device.\n"));
}

TEST_F(sealevel, two_input_ports_and_one_output_port) {
    // Model 8 with two input ports and one output port, hence 16 input lines and 8 output lines.
    sim::add_card(0, 8, 2, 1);
    sim::set_inputs(0, {0x01, 0x00});
    card_host c("<offset>0</offset>");
    ASSERT_TRUE(c.wait_for([&] { return c.host->text(entry + "/linestatus/out/line-7") == "LOW"; }));
    EXPECT_EQ(c.host->text(entry + "/in_lines"), "16");
    EXPECT_EQ(c.host->text(entry + "/out_lines"), "8");
    EXPECT_EQ(c.host->text(entry + "/SeaLevel/CardInfo"), "Active card is a model 8 with 2 inputs and 1 outputs.");
    EXPECT_EQ(c.host->text(entry + "/linestatus/in/line-0"), "HIGH");
    EXPECT_EQ(c.host->text(entry + "/linestatus/in/line-15"), "LOW");
    // The initial status runs no trigger, then the init logic runs once.
    EXPECT_EQ(c.host->attribute("/sys/gpi/DH0/p", "run"), "");
    ASSERT_TRUE(c.wait_for([&] { return c.host->attribute("/sys/init_logic/p", "run") == "1"; }));
    EXPECT_EQ(sim::sampling_interval(0), 50000u);
    sim::set_inputs(0, {0x01, 0x02});
    ASSERT_TRUE(c.wait_for([&] { return c.host->attribute("/sys/gpi/DH9/p", "run") == "1"; }));
    EXPECT_EQ(c.host->text(entry + "/linestatus/in/line-9"), "HIGH");
    c.schedule("/logic/out");
    ASSERT_EQ(sim::writes(0).size(), 1u);
    EXPECT_EQ(sim::writes(0)[0].line, 3u);
    EXPECT_EQ(sim::writes(0)[0].level, 1);
    EXPECT_EQ(c.host->text(entry + "/linestatus/out/line-3"), "HIGH");
    EXPECT_TRUE(c.host->log_contains("[gpi] setting relay 3 high\n"));
    EXPECT_TRUE(c.host->log_contains("Card has 8 lines (0 - 7), cannot output on 8.\n"));
    // A short read is reported; the next read asks for every port again.
    sim::short_read(0, 1);
    ASSERT_TRUE(c.wait_for([&] { return c.host->log_contains("Error during read of sealevel card.\n"); }));
    // The call itself succeeded and returned too little, so the error name is NONE and the buffer
    // shows the one byte that came.
    EXPECT_TRUE(c.host->log_contains("\t Error was: SEAIO_ERROR_NONE\n"));
    EXPECT_TRUE(c.host->log_contains("\t Buffer contents: 01\n"));
    sim::set_inputs(0, {0x01, 0x00});
    ASSERT_TRUE(c.wait_for([&] { return c.host->attribute("/sys/gpi/DL9/p", "run") == "1"; }));
    // A failed read names its error.
    sim::fail(0, sim::call::read, 0x81);
    ASSERT_TRUE(c.wait_for([&] { return c.host->log_contains("SEAIO_ERROR_INTERRUPT_BUFFER_OVERFLOW\n"); }));
    // A failed write leaves the output status.
    sim::fail(0, sim::call::write, plugin::seaio::SEAIO_ERROR_GENERAL);
    c.host->with_document([&](trevo::node const& root) {
        // Rewrites the item's text to ask for the opposite level. The write then fails, so a HIGH
        // that remains shows that the status follows what reached the card.
        tu::get_entry(root, "/logic/out/a")->first_child()->value("3=L");
        return 0;
    });
    c.schedule("/logic/out");
    EXPECT_TRUE(c.host->log_contains("Error during write.\n"));
    EXPECT_EQ(c.host->text(entry + "/linestatus/out/line-3"), "HIGH");
}

// An input change whose trigger throws (its lookup meets a stored entry
// that fails to load) fails alone: one line, the line's level is written
// all the same, and the next change runs its trigger.
TEST_F(sealevel, an_input_change_whose_trigger_throws_fails_alone_and_the_next_runs) {
    for (auto const& c : unexpected_throws()) {
        SCOPED_TRACE(c.name);
        // The fixture resets once for the whole test, so each round of the loop has to clear the
        // card of the round before.
        sim::reset();
        sim::add_card(0, 8, 1, 1);
        sim::set_inputs(0, {0x00});
        // DH0 is in the handler entry itself and is found there. DH1 is not, so its lookup goes on
        // to the stored /sys/gpi entry and meets the failure.
        card_host h("<entry name=\"DH0\"><varprobe name=\"p\"/></entry>", stored_triggers);
        // Two reads let the driver take 0x00 as its starting state before the failure is set up
        // and the inputs change.
        ASSERT_TRUE(h.wait_for([&] { return sim::reads(0) >= 2; }));
        failing_backing_file const failing(c.raise);
        std::string const line = "GPI handler could not handle the input change DH1: " + c.text + "\n";
        sim::set_inputs(0, {0x02});
        ASSERT_TRUE(h.wait_for([&] { return h.host->log_contains(line); })) << h.host->log();
        EXPECT_EQ(h.host->text(entry + "/linestatus/in/line-1"), "HIGH");
        sim::set_inputs(0, {0x03});
        ASSERT_TRUE(h.wait_for([&] { return h.host->attribute(entry + "/DH0/p", "run") == "1"; })) << h.host->log();
        EXPECT_EQ(h.host->text(entry + "/linestatus/in/line-0"), "HIGH");
        EXPECT_EQ(h.host->log_count("GPI handler could not handle"), 1u) << h.host->log();
    }
}

TEST_F(sealevel, destroying_the_actor_while_the_driver_sleeps) {
    sim::add_card(0, 8, 1, 1);
    // The interval is in microseconds: 600000000 is 600 seconds.
    card_host c("<SeaLevel><SampleInterval>600000000</SampleInterval></SeaLevel>");
    // The card must be open and being read before the stop; otherwise the wait for a closed card
    // would succeed at once and prove nothing.
    ASSERT_TRUE(c.wait_for([&] { return sim::reads(0) >= 2; }));
    c.host->with_document([&](trevo::node const& root) {
        // Disabling the handler entry is what makes the host drop the actor while the document
        // stays in use.
        tu::get_entry(root, entry)->set_attribute("mode", "disabled");
        return 0;
    });
    // Ten minutes of sleep are cut short by the stop.
    ASSERT_TRUE(c.wait_for([&] { return !sim::is_open(0); })) << c.host->log();
    EXPECT_TRUE(c.host->log_contains("GPI handler listen loop terminating.\n"));
}

} // namespace
