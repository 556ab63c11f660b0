// The status-bus monitor: the messages /logic/gateway/statusbus/send is
// run with as entries and cursors change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "healthboard_host.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing::healthboard {
namespace {

using strings = std::vector<std::string>;

// The four elements of group g cover the cases the tests count: e carries its own continue count,
// r points into the library and has a program of its own, gone is marked as not existing, and
// plain has nothing but its reference. The element lost sits in a group without story_id, so its
// messages have an empty story field.
std::string const news = R"(<entry name="news1"><entry name="elements"><group name="g" story_id="s17">)"
                         R"(<element name="e" event_id="e42" ext_continue_count="3"/>)"
                         R"(<ref name="r" event_id="e43" plexo_program="plexo_program">/lib/t</ref>)"
                         R"(<ref name="gone" event_id="e44" exists="no">/lib/t</ref>)"
                         R"(<ref name="plain" event_id="e45">/lib/u</ref>)"
                         R"(</group><group name="nostory"><element name="lost" event_id="e9"/></group></entry></entry>)";
// Entry t supplies the count 7 for r and the program SIDE once r's own is emptied. Entry u has a
// program but no count, which is why e45 expects "ContinueCount=" with nothing after it.
std::string const lib = R"(<lib><entry name="t" plexo_program="SIDE"><entry name="quenby"><entry name="continue_count">7</entry>)"
                        R"(</entry></entry><entry name="u" plexo_program="OTHER"/></lib>)";

void start(healthboard_host& h, std::string const& type = "tov") {
    h.request({{"type", type}, {"playlist_path", "/storage/news1"}, {"device_name", "bus1"}});
}

// An available element sends ST, CC and HM in that order, element after element in document order;
// an unavailable one sends ST alone.
TEST(statusbus, additions_send_status_continue_count_and_channel) {
    healthboard_host h(document(news, lib));
    start(h);
    EXPECT_EQ(h.bus_messages(), (strings{"ST news1|s17|e42|available", "CC news1|s17|e42|ContinueCount=3",
                                         "HM news1|s17|e42|MAIN", "ST news1|s17|e43|available",
                                         "CC news1|s17|e43|ContinueCount=7", "HM news1|s17|e43|MAIN",
                                         "ST news1|s17|e44|unavailable", "ST news1|s17|e45|available",
                                         "CC news1|s17|e45|ContinueCount=", "HM news1|s17|e45|OTHER"}))
        << h.host.log();
    // The element without a story never reaches the bus; its message, with the empty field between
    // the bars, is found in the log instead.
    EXPECT_TRUE(h.host.log_contains("Failed to dispatch message: 'ST news1||e9|available'.\n"));
}

TEST(statusbus, dm_is_the_same_monitor) {
    healthboard_host h(document(news, lib));
    start(h, "dm");
    // Ten is 3 messages each for e42, e43 and e45 plus the single one for e44.
    EXPECT_EQ(h.bus_messages().size(), 10u);
}

TEST(statusbus, attribute_changes) {
    healthboard_host h(document(news, lib));
    start(h);
    h.clear_records();
    std::string const g = "/storage/news1/elements/g/";
    // One attribute edit below group g and the exact messages it must cause; an empty list means
    // the edit stays silent.
    struct row {
        std::string entry, name, value;
        strings messages;
    };
    // The rows share one host and build on each other, so their order matters. The description row
    // expects count 4 and program B because the two rows before it set them, and emptying r's
    // `exists` reports everything again only because the row above set it to "no".
    std::vector<row> const rows = {
        {"e", "item_status", "ON AIR", {"ST news1|s17|e42|ON AIR"}},
        {"e", "integrated", "no", {}},
        {"e", "integrated", "yes", {"CC news1|s17|e42|ContinueCount=3"}},
        {"e", "ext_continue_count", "4", {"CC news1|s17|e42|ContinueCount=4"}},
        {"e", "plexo_program", "B", {"HM news1|s17|e42|B"}},
        {"e", "description", "d", {"CC news1|s17|e42|ContinueCount=4", "HM news1|s17|e42|B"}},
        {"e", "other", "x", {}},
        {"r", "exists", "no", {"ST news1|s17|e43|unavailable"}},
        {"r", "exists", "", {"ST news1|s17|e43|available", "CC news1|s17|e43|ContinueCount=7", "HM news1|s17|e43|MAIN"}},
        {"r", "item_status", "CUE", {"ST news1|s17|e43|CUE"}},
        {"r", "plexo_program", "", {"HM news1|s17|e43|SIDE"}},
        {"r", "status", "x", {"CC news1|s17|e43|ContinueCount=7", "HM news1|s17|e43|SIDE"}},
        {"r", "other", "x", {}},
    };
    for (row const& r : rows) {
        h.clear_records();
        h.set(g + r.entry, r.name, r.value);
        EXPECT_EQ(h.bus_messages(), r.messages) << r.entry << " " << r.name << "=" << r.value;
    }
    // Removing an element sends nothing, not even an unavailable status.
    h.clear_records();
    h.change([&](trevo::node root) {
        trevo::node e = tu::get_entry(root, g + "e");
        e->parent()->remove_child(e);
    });
    EXPECT_TRUE(h.bus_messages().empty());
}

TEST(statusbus, cursors_report_playing_and_cued) {
    healthboard_host h(document(news, lib));
    start(h);
    h.clear_records();
    auto cursor = [&](std::string const& name, std::string const& text) {
        h.change([&](trevo::node root) {
            tu::set_simple_text(tu::acquire_entry(root, "/storage/news1/cursors/globals/" + name), text);
        });
    };
    // A cursor may hold a path relative to the playlist or, as in the next line, an absolute one.
    // The third, naming no element, adds no message.
    cursor("last_taken", "elements/g/e");
    cursor("last_read", "/storage/news1/elements/g/r");
    cursor("last_read", "elements/none");
    EXPECT_EQ(h.bus_messages(), (strings{"ST news1|s17|e42|playing", "ST news1|s17|e43|cued"}));
    // The cursor finds an element here, but its story is empty, so the bus count stays at 2 and
    // the failure goes to standard error.
    cursor("last_taken", "elements/nostory/lost");
    EXPECT_EQ(h.bus_messages().size(), 2u);
    EXPECT_NE(h.host.std_err().find("Failed to dispatch ex command ST news1||e9|playing\n"), std::string::npos);
}

TEST(statusbus, without_the_logic_every_message_is_logged) {
    healthboard_host h(document(news, lib, false));
    start(h);
    EXPECT_TRUE(h.host.log_contains("Failed to run status bus logic to send message: 'ST news1|s17|e42|available'\n"
                                    "Couldn't obtain '/logic/gateway/statusbus/send' node."));
    // The same ten messages that the bus receives when the logic is present; the one without a
    // story is not among them.
    EXPECT_EQ(h.host.log_count("Failed to run status bus logic to send message: '"), 10u);
}

TEST(statusbus, two_starts_make_two_monitors_and_the_end_is_logged) {
    healthboard_host h(document(news, lib));
    start(h);
    start(h);
    // A second start on the same playlist and device is not merged with the first, so each of the
    // ten messages is sent twice.
    EXPECT_EQ(h.bus_messages().size(), 20u);
    h.host.with_document([](trevo::node root) {
        trevo::node pl = tu::get_entry(root, "/storage/news1");
        pl->parent()->remove_child(pl);
        return 0;
    });
    h.settle();
    h.settle();
    EXPECT_EQ(h.host.log_count("Deactivated monitoring of playlist: '/storage/news1'.\n"), 2u) << h.host.log();
}

} // namespace
} // namespace tollary::schedule::testing::healthboard
