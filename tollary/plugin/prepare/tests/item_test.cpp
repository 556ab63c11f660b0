// Parts that read item variables, with an item of the plug-in test host.

#include <gtest/gtest.h>

#include "prepare/element_snapshot.hpp"
#include "prepare/four_layers_scene_resolver.hpp"
#include "prepare/scene_info_element.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/paths.hpp"

using namespace tollary::plugin::prepare;
using tollary::schedule::item;
using tollary::schedule::testing::plugin_test_host;
namespace trevo = tollary::trevo;

// The item's "directory" goes in front of the element's own reference: "/a/b" and "x" give
// "/a/b/x". The scene name takes the same directory with "background", since the template's empty
// plexo names no scene.
TEST(prepare_item, directory_variable_gives_the_deprecated_paths_and_alternatives_come_from_variables) {
    plugin_test_host host(R"(<entry><entry name="t"><entry name="plexo"/></entry><entry name="e"/></entry>)");
    host.start();
    tollary::plugin::testing::memory_logger log;
    host.with_document([&](trevo::node root) {
        kerrow::scoped_logger_context ctx(log.logger);
        item i(host.engine(), trevo::treeutil::get_entry(root, "/e"), host.at(host.now()));
        i.set_variable("directory", "/a/b");
        i.set_variable("alternative_concept", "x");
        // The part after "alternative_" becomes the key, so this value is kept under the empty
        // key, while "other" lacks the prefix and is left out.
        i.set_variable("alternative_", "blank");
        i.set_variable("other", "y");
        scene_info_element e(trevo::treeutil::get_entry(root, "/t"), i, std::string("x"));
        EXPECT_EQ(e.object_scene_path(i), "/a/b/x");
        EXPECT_EQ(parent_path(e.object_scene_path(i)), "/a/b");
        EXPECT_EQ(e.scene_name(i), "/a/b/background");
        auto alternatives = item_alternatives(i);
        EXPECT_EQ(alternatives, (alternative_map{{"", "blank"}, {"concept", "x"}}));
        return 0;
    });
    // Both messages come from calls inside the callback, where the logger context lives. The
    // memory logger outlives that context, so its text can still be read here.
    auto text = log.text();
    EXPECT_NE(text.find("plexo/background_scene = /a/b/background\n"), std::string::npos);
    EXPECT_NE(text.find("Missing: plexo/front/scene\n"), std::string::npos);
}

TEST(prepare_item, find_show_node) {
    plugin_test_host host(R"(<entry><entry name="shows"><entry name="s1"/><entry name="d"/></entry><entry name="e"/></entry>)");
    host.start();
    host.with_document([&](trevo::node root) {
        auto element = trevo::treeutil::get_entry(root, "/e");
        // A show is a full path; base and directory are joined, so "/shows" and "d" give
        // "/shows/d". With none of the three set, the path reads "#".
        struct row {
            char const* show;
            char const* base;
            char const* directory;
            char const* expected;
        } rows[] = {
            {"/shows/s1", "", "", "/shows/s1"},
            {"", "/shows", "d", "/shows/d"},
            // A base alone gives base + "/": the base itself.
            {"", "/shows", "", "/shows"},
            {"", "", "", "#"},
        };
        for (auto const& r : rows) {
            SCOPED_TRACE(r.expected);
            item i(host.engine(), element, host.at(host.now()));
            // An empty string in a row means the variable is not set at all, which is a different
            // case from a variable set to an empty value.
            if (*r.show) i.set_variable("show", r.show);
            if (*r.base) i.set_variable("base", r.base);
            if (*r.directory) i.set_variable("directory", r.directory);
            EXPECT_EQ(trevo::treeutil::path(detail::find_show_node(i)), r.expected);
        }
        // An item built from nothing must give a null node and not throw.
        EXPECT_FALSE(detail::find_show_node(item()));
        return 0;
    });
}
