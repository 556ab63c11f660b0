// The actor "upgrade" in a whole engine: make_runnable turns entries into
// elements in place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// An engine whose start-up logic is `init`; the upgrades have run once
// start() returns and the due items ran.
struct upgrade_host {
    plugin_test_host host;
    upgrade_host(std::string const& data, std::string const& init, std::vector<std::string> const& plugins = {"upgrade"})
        : host("<entry>" + data + R"(<logic><entry name="init">)" + init + "</entry></logic></entry>", plugins) {
        host.start();
        host.run_until_idle();
    }
};

TEST(upgrade, make_runnable_keeps_position_attributes_and_content) {
    upgrade_host h(R"(<show><entry name="a"/><entry name="cue" mode="live" note="n"><entry name="inner" x="1">text</entry><y/></entry><entry name="z"/></show>
                     <tail><entry name="a"/><entry name="last" k="v"/></tail>)",
                   R"(<upgrade name="u"><make_runnable>/show/cue</make_runnable><make_runnable>/tail/last</make_runnable></upgrade>)");
    EXPECT_EQ(h.host.xml("/show"), R"(<show><entry name="a"/><element mode="live" note="n" name="cue">)"
                                   R"(<entry x="1" name="inner">text</entry><y/></element><entry name="z"/></show>)");
    // The last child stays the last child.
    EXPECT_EQ(h.host.xml("/tail"), R"(<tail><entry name="a"/><element k="v" name="last"/></tail>)");
    EXPECT_EQ(h.host.std_log().find("ignored"), std::string::npos) << h.host.std_log();
}

TEST(upgrade, an_element_is_left_alone_and_a_missing_path_is_logged) {
    upgrade_host h(R"(<show><element name="e" a="1"/></show>)",
                   R"(<upgrade name="u"><make_runnable>/show/e</make_runnable><make_runnable>/show/nothing</make_runnable></upgrade>)");
    EXPECT_EQ(h.host.xml("/show"), R"(<show><element a="1" name="e"/></show>)");
    EXPECT_TRUE(h.host.log_contains(
        "The specified node does not exist: /show/nothing cannot perform upgrade/make_runnable."))
        << h.host.log();
    EXPECT_EQ(h.host.log_count("The specified node does not exist"), 1u);
}

TEST(upgrade, paths_are_flattened_for_the_item_and_relative_to_the_subcommand) {
    // A filter inside the path: the text is flattened before it is resolved.
    upgrade_host filtered(R"(<show><entry name="one"/><entry name="two"/></show>)",
                          R"(<upgrade name="u"><make_runnable>/show/<pick order="sequential"><item>two</item></pick></make_runnable></upgrade>)",
                          {"upgrade", "pick"});
    EXPECT_EQ(filtered.host.xml("/show"), R"(<show><entry name="one"/><element name="two"/></show>)");
}

TEST(upgrade, a_relative_path_starts_at_the_subcommand) {
    upgrade_host h("", R"(<entry name="rows"><entry name="r"/></entry>
                        <upgrade name="u"><make_runnable>../../rows/r</make_runnable></upgrade>)");
    EXPECT_EQ(h.host.xml("/logic/init/rows"), R"(<entry name="rows"><element name="r"/></entry>)");
}

TEST(upgrade, unknown_subcommands_and_free_text_are_reported_and_skipped) {
    upgrade_host h(R"(<show><entry name="a"/><entry name="b"/></show>)",
                   R"(<upgrade name="u"><make_runnable>/show/a</make_runnable>between<frobnicate/>)"
                   R"(<make_runnable>/show/b</make_runnable>after</upgrade>)");
    EXPECT_EQ(h.host.xml("/show"), R"(<show><element name="a"/><element name="b"/></show>)");
    std::string const log = h.host.std_log();
    EXPECT_NE(log.find("Unknown upgrade subcommand: frobnicate ignored.\n"), std::string::npos) << log;
    std::size_t free_text = 0;
    for (std::size_t at = log.find("Free text in upgrade command ignored.\n"); at != std::string::npos;
         at = log.find("Free text in upgrade command ignored.\n", at + 1))
        ++free_text;
    EXPECT_EQ(free_text, 2u);
}

TEST(upgrade, the_root_entry_is_not_upgraded) {
    upgrade_host h("", R"(<upgrade name="u"><make_runnable>/</make_runnable></upgrade>)");
    EXPECT_TRUE(h.host.log_contains("upgrade: warn - cannot upgrade root node.")) << h.host.log();
    EXPECT_TRUE(h.host.exists("/logic/init/u"));
    EXPECT_EQ(h.host.with_document([](trevo::node root) { return root->name(); }), "entry");
}

} // namespace
} // namespace tollary::schedule::testing
