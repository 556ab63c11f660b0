// The command session in a real engine: lines of each form, the device
// mask, learn, recall and trigger with the logic they schedule, and what
// is logged for lines that are refused.

#include <gtest/gtest.h>

#include <optional>

#include <memory>
#include <string>

#include "pbus/pbus_session.hpp"
#include "pbus/pbus_transport.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

namespace tu = tollary::trevo::treeutil;
using tollary::plugin::pbus_session;
using tollary::schedule::testing::plugin_test_host;

std::string const entry = "/scheduler/pbus";
std::string const logic = "<config><pbus><varprobe name=\"on_recall\" vars=\"profile,last_recalled\"/>"
                          "<entry name=\"actions\"><varprobe name=\"5\" vars=\"profile,last_recalled\"/></entry>"
                          "</pbus></config>";

struct session_host {
    plugin_test_host host;
    std::shared_ptr<pbus_session> session;

    session_host(std::int32_t device, std::string const& settings = "<profile>/profiles/one</profile>",
                 std::string const& extra = logic)
        : host("<entry><scheduler><log_level>100</log_level><handler name=\"pbus\" type=\"pbus\">" + settings +
                   "</handler></scheduler>" + extra + "</entry>",
               {"varprobe"}) {
        host.start();
        host.with_document([&](tollary::trevo::node const& root) {
            session = std::make_shared<pbus_session>(tu::get_entry(root, entry), host.engine(), device, host.logger());
            return 0;
        });
    }
    // The line processed as the line layer does it; the logic it scheduled
    // has run afterwards.
    std::string send(std::string const& line) {
        std::string const response = host.with_document([&](tollary::trevo::node const&) { return session->process(line); });
        host.run_for(0.1);
        return response;
    }
    std::string seen(std::string const& path) { return host.attribute(path, "seen"); }
};

TEST(pbus_session, learn_recall_and_trigger) {
    session_host h(0);
    EXPECT_TRUE(h.host.log_contains("Recalls path: '/config/pbus/recalls'\n"));
    EXPECT_TRUE(h.host.log_contains("Activations path: '/config/pbus/actions'\n"));

    EXPECT_EQ(h.send("L0000010A3"), "");
    EXPECT_EQ(h.host.text(entry + "/last_learned"), "/config/pbus/recalls/0A3");
    EXPECT_EQ(h.seen("/config/pbus/on_recall"), "");

    EXPECT_EQ(h.send("R0000010A3"), "");
    EXPECT_EQ(h.host.text(entry + "/last_recalled"), "/config/pbus/recalls/0A3");
    EXPECT_EQ(h.seen("/config/pbus/on_recall"), "{profile=/profiles/one,last_recalled=/config/pbus/recalls/0A3}");
    // The recall path is handed on, never made.
    EXPECT_FALSE(h.host.exists("/config/pbus/recalls"));

    EXPECT_EQ(h.send("T0000015"), "");
    EXPECT_EQ(h.seen("/config/pbus/actions/5"), "{profile=/profiles/one,last_recalled=/config/pbus/recalls/0A3}");

    // Any device answers the mask FFFFFF.
    h.send("RFFFFFF7FF");
    EXPECT_EQ(h.host.text(entry + "/last_recalled"), "/config/pbus/recalls/7FF");
    EXPECT_EQ(h.host.log_count("PBUS command"), 0u) << h.host.log();
}

TEST(pbus_session, settings_move_the_locations) {
    session_host h(23,
                   "<recalls>/r</recalls><actions>acts</actions><on_recall>/x/go</on_recall><profile>p2</profile>",
                   "<x><varprobe name=\"go\" vars=\"profile,last_recalled\"/></x>");
    h.send("R800000123");
    EXPECT_EQ(h.host.text(entry + "/last_recalled"), "/r/123");
    EXPECT_EQ(h.seen("/x/go"), "{profile=p2,last_recalled=/r/123}");
    // A relative actions location lies below the handler entry.
    h.host.insert(entry + "/acts", "<varprobe name=\"A\" vars=\"last_recalled\"/>");
    h.send("T800000A");
    EXPECT_EQ(h.seen(entry + "/acts/A"), "{last_recalled=/r/123}");
}

TEST(pbus_session, missing_logic) {
    session_host h(0, "", "");
    // No on_recall element: the recall is recorded, nothing runs, nothing
    // is said.
    h.send("R0000010A3");
    EXPECT_EQ(h.host.text(entry + "/last_recalled"), "/config/pbus/recalls/0A3");
    EXPECT_FALSE(h.host.log_contains("PBUS")) << h.host.log();
    // No action 9: said, and the actions location exists afterwards.
    h.send("T0000019");
    EXPECT_TRUE(h.host.log_contains(
        "Could not find trigger for action id '9' in actions location '/config/pbus/actions'."));
    EXPECT_TRUE(h.host.exists("/config/pbus/actions"));
}

TEST(pbus_session, lines_that_are_refused) {
    struct {
        std::int32_t device;
        std::string line;
        std::vector<std::string> messages;  // in order; none: nothing logged
    } const cases[] = {
        // Not this device: silent.
        {1, "L0000010A3", {}},
        {5, "T0000015", {}},
        // Too short to carry a mask: not addressed.
        {0, "L", {}},
        {0, "", {}},
        {0, "L0000010a3", {"PBUS command [L0000010a3] - invalid format."}},
        {0, "L 000010A3", {"PBUS command [L 000010A3] - invalid format."}},
        // Bytes outside printable ASCII are shown escaped.
        {0, std::string("L000001\x00\xff\n", 10), {"PBUS command [L000001\\x00\\xff\\x0a] - invalid format."}},
        {0, "R0000010A", {"PBUS command [R0000010A] - wrong length of command string.",
                          "PBUS command [R0000010A] - unknown command."}},
        {0, "T00000150", {"PBUS command [T00000150] - wrong length of command string.",
                          "PBUS command [T00000150] - unknown command."}},
        {0, "X0000010A3", {"PBUS command [X0000010A3] - unknown command."}},
        // The command byte is not checked for form.
        {0, "\x01" "000001", {"PBUS command [\\x01000001] - unknown command."}},
        // A mask of fewer digits is read as far as it goes.
        {0, "L01", {"PBUS command [L01] - wrong length of command string.", "PBUS command [L01] - unknown command."}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        session_host h(c.device, "", "");
        h.host.clear_log();
        EXPECT_EQ(h.send(c.line), "");
        std::string const log = h.host.log();
        std::size_t at = 0;
        for (auto const& m : c.messages) {
            std::size_t const found = log.find(m, at);
            ASSERT_NE(found, std::string::npos) << m << "\n" << log;
            at = found + m.size();
        }
        EXPECT_EQ(h.host.log_count("PBUS command"), c.messages.size()) << log;
        EXPECT_FALSE(h.host.exists(entry + "/last_learned"));
        EXPECT_FALSE(h.host.exists(entry + "/last_recalled"));
    }
}

TEST(pbus_lines, cut_at_cr_with_one_lf_dropped) {
    std::optional<std::string> const none;
    struct {
        std::string buffer;
        std::optional<std::string> line;
        std::string rest;
    } const cases[] = {
        {"L0000010A3\r\nR0000010A3\r\n", "L0000010A3", "\nR0000010A3\r\n"},
        {"\nR0000010A3\r\n", "R0000010A3", "\n"},
        {"\n", none, ""},
        {"L00000", none, "L00000"},
        // A lone CR is an empty line, not the end of the lines.
        {"\rL0000010A3\r", "", "L0000010A3\r"},
        {"\r\n\r", "", "\n\r"},
        {"\n\nX\r", "\nX", ""},
        {"", none, ""},
    };
    for (auto const& c : cases) {
        std::string buffer = c.buffer;
        EXPECT_EQ(tollary::plugin::next_line(buffer), c.line) << c.buffer;
        EXPECT_EQ(buffer, c.rest) << c.buffer;
    }
}

// A controller sending junk lines: one line's messages a second, the next
// counting the lines held back.
TEST(pbus_session, refused_lines_give_a_line_a_second_with_a_count) {
    session_host h(0, "", "");
    h.host.clear_log();
    // Lines in one moment of the engine's clock (send would advance it).
    auto const process = [&](std::string const& line) {
        h.host.with_document([&](tollary::trevo::node const&) { return h.session->process(line); });
    };
    for (int i = 0; i < 100; ++i) process("X0000010A3");
    process("R0000010A");
    EXPECT_EQ(h.host.log_count("PBUS command"), 1u) << h.host.log();
    h.host.clock()->advance(kerrow::timedelta::seconds(1));
    process("R0000010A");
    EXPECT_TRUE(h.host.log_contains("PBUS command [R0000010A] - wrong length of command string. (100 more refused "
                                    "lines since the last report)"))
        << h.host.log();
    // The other message of that line goes out too.
    EXPECT_EQ(h.host.log_count("PBUS command [R0000010A] - unknown command."), 1u);
    EXPECT_EQ(h.host.log_count("PBUS command"), 3u);
    // Good lines are not held back, nor counted.
    h.send("R0000010A3");
    EXPECT_EQ(h.host.text(entry + "/last_recalled"), "/config/pbus/recalls/0A3");
}

} // namespace
