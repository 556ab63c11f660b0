// Many arm, fire and clear cycles leave the tree as it was: the private
// playlist and the copy area empty once the lumberjack has run, and no node
// more than after the first cycle.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "airbays_host.hpp"

namespace tollary::schedule::testing::airbays {
namespace {

// Element runs end in a set, which leaves nothing behind.
std::string const quiet_logic =
    R"(<playlist><varprobe name="activate" vars="playlist,profile"/></playlist>)"
    R"(<entry name="element"><set name="run"><path>/state/ran</path><value>yes</value></set></entry>)";

std::size_t nodes_below(trevo::node_impl const* n) {
    std::size_t count = 1;
    if (n->type() != trevo::node_types::text_node)
        for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) count += nodes_below(c);
    return count;
}

TEST(airbays_load, a_thousand_cycles_on_two_channels_leave_the_tree_as_before) {
    std::string doc = document(studio, "", true, false);
    doc.replace(doc.find("<logic>") + 7, 0, quiet_logic);
    airbays_host a(doc);

    // One action node per step and channel, scheduled again every cycle.
    std::vector<trevo::node> steps[3];
    char const* const arms[] = {"arm_copy", "arm"};
    char const* const channels[] = {"A", "B"};
    for (int c = 0; c < 2; ++c) {
        std::string const args = std::string("<profile>studio</profile><channel>") + channels[c] + "</channel>";
        steps[0].push_back(a.host.insert("/actions", std::string("<airbays><action>") + arms[c] + "</action>" + args +
                                                         "<element>/storage/e1</element></airbays>"));
        steps[1].push_back(a.host.insert("/actions", "<airbays><action>fire</action>" + args + "</airbays>"));
        steps[2].push_back(a.host.insert("/actions", "<airbays><action>clear</action>" + args + "</airbays>"));
    }
    auto cycle = [&] {
        for (auto const& step : steps) {
            a.host.with_document([&](trevo::node const&) {
                for (trevo::node const& n : step) a.host.engine().create_context(n).schedule();
                return 0;
            });
            a.host.run_for(0.05);
        }
    };
    auto total = [&] { return a.host.with_document([](trevo::node const& root) { return nodes_below(root.get()); }); };

    cycle();
    a.host.run_for(3);
    std::size_t const after_first = total();
    std::string const internal = a.internal_path();
    ASSERT_NE(internal, "");
    EXPECT_EQ(a.children(internal + "/playlist/elements"), 0);
    EXPECT_EQ(a.children(a.copy_area_path()), 0);

    for (int i = 1; i < 1000; ++i) cycle();
    a.host.run_for(3);
    EXPECT_EQ(a.children(internal + "/playlist/elements"), 0);
    EXPECT_EQ(a.children(a.copy_area_path()), 0);
    EXPECT_EQ(total(), after_first);
    EXPECT_EQ(a.count("/logic/playlist/activate"), 1u);
    EXPECT_EQ(a.host.text("/state/ran"), "yes");
    EXPECT_EQ(a.armed("studio", "A"), R"(<entry name="A"/>)");
    EXPECT_TRUE(a.host.run_until_idle(60));
}

} // namespace
} // namespace tollary::schedule::testing::airbays
