// Newsroom data in bulk: many entries added at once, and a playlist
// removed while its tasks wait.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "healthboard_host.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing::healthboard {
namespace {

// The number of failure lines stands in for the number of reports, as every report finds no logic
// to run and logs one.
TEST(healthboard_load, ten_thousand_entries_added_at_once_are_each_reported_once) {
    // Without the logic every report is one log line: a recording probe
    // would grow with every run.
    healthboard_host h(document(R"(<entry name="pl"><entry name="elements"/></entry>)", "", false));
    h.host.with_document([](trevo::node root) {
        // Lowered from the 100 that document() writes, before anything is monitored. The failure
        // lines counted below still appear at this level.
        tu::set_simple_text(tu::get_entry(root, "/scheduler/log_level"), "20");
        return 0;
    });
    h.start_mos("/storage/pl");
    // The environment can scale the load. Text that is not a number gives 0, and the test then
    // expects no reports at all.
    int const count = std::getenv("HB_COUNT") ? std::atoi(std::getenv("HB_COUNT")) : 10000;
    std::string xml = R"(<group name="s">)";
    for (int n = 0; n < count; ++n)
        xml += R"(<element name="e)" + std::to_string(n) + R"(" mos_id="m" available="1.00"/>)";
    xml += "</group>";
    h.change([&](trevo::node root) {
        // The entries are built as one group and inserted once, so they all reach the monitor in a
        // single change.
        tu::get_entry(root, "/storage/pl/elements")->insert_before(tu::xml_to_element(root->get_document(), xml), {});
    });
    // The short settling inside change() is not enough for this many tasks, and a count taken
    // before the engine is idle would mean nothing, hence the ASSERT.
    ASSERT_TRUE(h.host.run_until_idle(600));
    EXPECT_EQ(h.host.log_count("Failed to run mos logic to send message: 'roItemStat'"), static_cast<std::size_t>(count));
    // Reported once: a change that keeps every status sends nothing more.
    h.change([&](trevo::node root) {
        // Touches every hundredth entry, 100 of 10000. An element's exists attribute does not
        // affect its status, so the total must stay the same.
        for (int n = 0; n < count; n += 100)
            tu::get_entry(root, "/storage/pl/elements/s/e" + std::to_string(n))->set_attribute("exists", "x");
    });
    EXPECT_EQ(h.host.log_count("Failed to run mos logic to send message: 'roItemStat'"), static_cast<std::size_t>(count));
}

TEST(healthboard_load, late_tasks_of_a_removed_playlist_do_nothing) {
    healthboard_host h(document(R"(<entry name="pl"><entry name="elements"><group name="s">)"
                                R"(<element name="e" mos_id="m" available="1.00"/></group></entry></entry>)"));
    h.start_mos("/storage/pl");
    // A second monitor of another type on the same playlist, so that the message bus could show
    // late activity too.
    h.request({{"type", "tov"}, {"playlist_path", "/storage/pl"}, {"device_name", "bus"}});
    h.clear_records();
    h.host.with_document([](trevo::node root) {
        trevo::node e = tu::get_entry(root, "/storage/pl/elements/s/e");
        // Both values would normally cause a report: the status drops from READY to NOT READY and
        // the channel changes. The playlist goes in the same hold of the document, so the tasks
        // this starts run when it is no longer there.
        e->set_attribute("available", "1");
        e->set_attribute("channel", "X");
        trevo::node pl = tu::get_entry(root, "/storage/pl");
        pl->parent()->remove_child(pl);
        return 0;
    });
    h.settle();
    EXPECT_TRUE(h.item_stats().empty());
    EXPECT_TRUE(h.bus_messages().empty());
    EXPECT_TRUE(h.host.run_until_idle(60));
}

} // namespace
} // namespace tollary::schedule::testing::healthboard
