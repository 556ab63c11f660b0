/*
 * Checks how long a take lasts and which command ends it. The duration is the element's own value
 * plus a configured offset, unless the take is direct and the configuration says to ignore it.
 * Whether it is direct depends on the items above, so the tests build item chains from tag names.
 * The settings live under /config/take_duration in the document and appear there with their
 * defaults once they are needed.
 */
#include "prepare/take_duration.hpp"

#include <gtest/gtest.h>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary::plugin::prepare;
using tollary::schedule::item;
using tollary::schedule::testing::plugin_test_host;
namespace trevo = tollary::trevo;
namespace tu = tollary::trevo::treeutil;

namespace {

// An item chain of the tag names from the top down, below a root item,
// and an item of the leaf element (when given) below them.
item chain(plugin_test_host& host, trevo::node root, std::vector<std::string> const& tags, trevo::node leaf_element) {
    item current(host.engine(), tu::get_entry(root, "/top"), host.at(host.now()));
    // Each new item gets the previous one as its parent, so the last tag ends up lowest. The
    // /nodes entry starts empty, and the tag elements are made on demand.
    for (auto const& tag : tags) current = item(current, tu::acquire_child_element(tu::get_entry(root, "/nodes"), tag));
    // A null leaf adds no item, so the last tag is then the item being tested.
    if (leaf_element) current = item(current, leaf_element);
    return current;
}

} // namespace

TEST(take_duration, direct_take_rules) {
    plugin_test_host host(R"(<entry><entry name="top"/><entry name="nodes"/></entry>)");
    host.start();
    // An element is direct right below the top item, also with one or two refs between, or when
    // its group sits below a sendoff. A group under a ref or under the top item makes it not
    // direct.
    struct row {
        std::vector<std::string> tags;
        bool direct;
    } rows[] = {
        {{"element"}, true},
        {{"sendoff", "group", "element"}, true},
        {{"ref", "element"}, true},
        {{"ref", "ref", "element"}, true},
        {{"ref", "group", "element"}, false},
        {{"group", "element"}, false},
        {{"ref"}, false},
        {{}, false},
    };
    host.with_document([&](trevo::node root) {
        for (auto const& r : rows) {
            SCOPED_TRACE(r.tags.size());
            EXPECT_EQ(is_direct_take(chain(host, root, r.tags, {})), r.direct);
        }
        return 0;
    });
}

TEST(take_duration, durations_and_take_out) {
    plugin_test_host host(R"(<entry><entry name="top"/><entry name="nodes"/><entry name="e"/></entry>)");
    host.start();
    // A missing take duration gives 0 and the offset is not added, but one that can't be parsed
    // counts as zero and still gets it: "soon" and 0.5 s give 500 ms. An offset that can't be
    // parsed adds nothing, so 1.5 s stays 1500 ms.
    struct row {
        char const* what;
        char const* take;
        char const* offset; // "" leaves the default
        char const* ignore;
        std::vector<std::string> tags;
        std::int64_t expected_ms;
    } rows[] = {
        {"2 s and 0.5 s", "2", "0.5", "", {"group", "x"}, 2500},
        {"default offset", "2", "", "", {"group", "x"}, 2000},
        {"no take duration", "", "0.5", "", {"group", "x"}, 0},
        {"unparsable take, offset alone", "soon", "0.5", "", {"group", "x"}, 500},
        {"unparsable offset", "1.5", "late", "", {"group", "x"}, 1500},
        {"direct take ignored", "2", "0.5", "yes", {"element"}, 0},
        {"direct take not ignored", "2", "0.5", "no", {"element"}, 2500},
        {"larger structure ignores the setting", "2", "0.5", "yes", {"group", "x"}, 2500},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        host.with_document([&](trevo::node root) {
            // The host and its document serve all rows, so the settings of the row before must go;
            // otherwise a row with an empty offset would read the old one instead of the default.
            if (auto old = tu::get_entry(root, "/config")) old->parent()->remove_child(old);
            auto e = tu::get_entry(root, "/e");
            tu::set_simple_text(tu::acquire_child_element(e, "take_duration"), r.take);
            if (*r.offset) tu::set_simple_text(tu::acquire_entry(root, "/config/take_duration/out_offset"), r.offset);
            if (*r.ignore)
                tu::set_simple_text(tu::acquire_entry(root, "/config/take_duration/ignore_on_direct_take"), r.ignore);
            auto i = chain(host, root, r.tags, e);
            EXPECT_EQ(get_take_duration(i, e).system(), kerrow::timedelta::milliseconds(r.expected_ms));
            return 0;
        });
    }
}

TEST(take_duration, configuration_entries_appear_when_first_read) {
    plugin_test_host host(R"(<entry><entry name="top"/><entry name="nodes"/><entry name="e"/></entry>)");
    host.start();
    host.with_document([&](trevo::node root) {
        auto e = tu::get_entry(root, "/e");
        auto i = chain(host, root, {"group", "x"}, e);
        EXPECT_EQ(get_take_duration(i, e).system(), kerrow::timedelta::zero());
        EXPECT_TRUE(tu::get_entry(root, "/config/take_duration"));
        // Without a take duration neither setting is needed, so only the section above them exists
        // so far.
        EXPECT_FALSE(tu::get_entry(root, "/config/take_duration/out_offset"));
        EXPECT_FALSE(tu::get_entry(root, "/config/take_duration/ignore_on_direct_take"));

        // The duration may also be an attribute instead of a child element. The result is 1 s plus
        // the default offset of 0.0, which is now written to the configuration.
        e->set_attribute("take_duration", "1");
        EXPECT_EQ(get_take_duration(i, e).system(), kerrow::timedelta::seconds(1));
        EXPECT_EQ(tu::simple_flatten(tu::get_entry(root, "/config/take_duration/out_offset")), "0.0");

        EXPECT_EQ(get_take_out_command(e), "out");
        EXPECT_EQ(tu::simple_flatten(tu::get_entry(root, "/config/take_duration/scene_based_out_command")), "out");
        tu::set_simple_text(tu::get_entry(root, "/config/take_duration/scene_based_out_command"), "cut");
        // The stored command is read again on each call, so an edit takes effect at once.
        EXPECT_EQ(get_take_out_command(e), "cut");

        auto direct = chain(host, root, {"element"}, e);
        // The call is made for its effect, not its result: a direct take with a duration needs the
        // ignore setting and so creates it with the default no.
        get_take_duration(direct, e);
        EXPECT_EQ(tu::simple_flatten(tu::get_entry(root, "/config/take_duration/ignore_on_direct_take")), "no");
        return 0;
    });
}
