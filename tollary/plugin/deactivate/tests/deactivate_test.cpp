// The deactivate handler: what runs for the named node is ended at the
// handler's run moment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

std::string const deactivate_document = R"(<entry>
    <show>
      <entry name="group">
        <testplug name="a" hold="yes"/>
        <testplug name="b" hold="yes"/>
      </entry>
      <testplug name="solo" hold="yes"/>
      <entry name="ctl"/>
    </show>
  </entry>)";

struct deactivate_handler : ::testing::Test {
    plugin_test_host host{deactivate_document, {"deactivate", "testplug"}};
    std::vector<item> held; // held items stay active after their post

    void SetUp() override {
        host.start();
        for (char const* path : {"/show/group/a", "/show/group/b", "/show/solo"})
            held.push_back(host.with_document([&](trevo::node root) {
                item i(host.engine(), trevo::treeutil::get_entry(root, path), host.at(2));
                i.schedule();
                return i;
            }));
        host.run_until(3);
        for (item const& i : held) EXPECT_TRUE(i.is_active());
    }

    void run(std::string const& element_xml, double at = 10) {
        trevo::node element = host.insert("/show/ctl", element_xml);
        host.with_document([&](trevo::node) { item(host.engine(), element, host.at(at)).schedule(); });
        EXPECT_TRUE(host.run_until_idle());
    }
    bool active(std::string const& path) {
        return host.with_document(
            [&](trevo::node root) { return host.engine().is_subtree_active(trevo::treeutil::get_entry(root, path)); });
    }
};

TEST_F(deactivate_handler, an_absolute_path_to_an_entry_ends_its_childrens_items) {
    run("<deactivate>/show/group</deactivate>");
    EXPECT_FALSE(active("/show/group"));
    EXPECT_FALSE(held[0].is_active());
    EXPECT_FALSE(held[1].is_active());
    EXPECT_TRUE(held[2].is_active());
    EXPECT_TRUE(host.log_contains("Deactivate /show/group\n"));
}

TEST_F(deactivate_handler, a_relative_path_starts_at_the_element) {
    run("<deactivate>../../solo</deactivate>");
    EXPECT_FALSE(held[2].is_active());
    EXPECT_TRUE(held[0].is_active());
}

TEST_F(deactivate_handler, waits_for_its_run_moment) {
    trevo::node element = host.insert("/show/ctl", "<deactivate>/show/solo</deactivate>");
    host.with_document([&](trevo::node) { item(host.engine(), element, host.at(20)).schedule(); });
    host.run_until(19);
    EXPECT_TRUE(held[2].is_active());
    host.run_until(20);
    EXPECT_FALSE(held[2].is_active());
}

TEST_F(deactivate_handler, a_path_naming_nothing_is_reported) {
    host.clear_std_streams();
    run("<deactivate>/show/none</deactivate>");
    EXPECT_EQ(host.std_err(), "Invalid reference to '/show/none'\n");
    for (item const& i : held) EXPECT_TRUE(i.is_active());
}

TEST_F(deactivate_handler, an_empty_text_deactivates_the_element_itself) {
    host.clear_std_streams();
    run("<deactivate/>");
    EXPECT_TRUE(host.log_contains("Deactivate \n"));
    EXPECT_FALSE(active("/show/ctl"));
    for (item const& i : held) EXPECT_TRUE(i.is_active());
    EXPECT_EQ(host.std_err(), "");
}

TEST(deactivate_entry, is_marked_dynamic) {
    plugin_test_host host("<entry/>", {"deactivate"});
    host.start();
    EXPECT_EQ(host.attribute("/scheduler/deactivate", "config"), "dynamic");
}

} // namespace
} // namespace tollary::schedule::testing
