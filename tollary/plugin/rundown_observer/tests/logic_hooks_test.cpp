// The logic hooks of an active playlist: hook elements (varprobe, which
// records the variables it saw) below the playlist's logic path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observer_host.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

using namespace observer;

// A hook that shows the variables named.
std::string probe(std::string const& name, std::string const& vars) {
    return R"(<varprobe name=")" + name + R"(" vars=")" + vars + R"("/>)";
}

std::string const ENTRY_VARS = "item_path,playlist,hook_call_count,extra";

std::string hooks_doc(std::string const& show, std::string const& top_level = "") {
    return R"(<entry><scheduler><log_level>100</log_level><rundown_observer name="rundown_observer"/></scheduler>)"
           R"(<logic><entry name="steps"><rundown_observer name="run"/></entry></logic>)"
           R"(<profiles><entry name="p1"/></profiles>)" +
           top_level + "<show>" + show + "</show></entry>";
}

std::string playlist(std::string const& name, std::string const& hooks = "", std::string const& more = "") {
    return R"(<entry name=")" + name + R"("><entry name="elements"><element name="a"/><element name="b"/></entry>)" +
           (hooks.empty() ? "" : R"(<entry name="logic">)" + hooks + "</entry>") + more + "</entry>";
}

void add_entry(observer_host& h, std::string const& elements, std::string const& name) {
    h.host.with_document([&](trevo::node root) {
        auto e = tu::get_entry(root, elements);
        auto c = e->get_document()->create_element("element");
        c->set_attribute("name", name);
        e->insert_before(c, trevo::node());
        return 0;
    });
    h.host.run_for(8);
}

void remove_entry(observer_host& h, std::string const& path) {
    h.host.with_document([&](trevo::node root) {
        auto n = tu::get_entry(root, path);
        n->parent()->remove_child(n);
        return 0;
    });
    h.host.run_for(8);
}

TEST(logic_hooks, a_relative_logic_path_runs_hooks_below_the_playlist) {
    observer_host h(hooks_doc(playlist("pl", probe("on_item_added", ENTRY_VARS))));
    h.run("activate", "/show/pl", "/profiles/p1", {{"logic", "logic"}, {"extra", "x"}});
    add_entry(h, "/show/pl/elements", "c");
    auto const hook = "/show/pl/logic/on_item_added";
    EXPECT_EQ(h.host.attribute(hook, "seen"),
              "{item_path=/show/pl/elements/c,playlist=/show/pl,hook_call_count=1,extra=x}")
        << h.host.log();
    EXPECT_EQ(h.host.attribute(hook, "run"), "1");
    // Scheduled at the moment it was made: it ran at once.
    EXPECT_EQ(h.host.attribute(hook, "when"), h.host.attribute(hook, "pre_at"));
    EXPECT_TRUE(h.host.log_contains("logic_hooks_event_listener::hook()\n\t=> Hook call count= 1\n"
                                    "\t=> Playlist = /show/pl\n\t=> At path =  [/show/pl/logic/on_item_added]\n"));
    EXPECT_TRUE(h.host.log_contains("on_initial_playlist hook triggered, but not found.\n"));
}

TEST(logic_hooks, without_a_logic_path_nothing_is_scheduled) {
    observer_host h(hooks_doc(playlist("pl", probe("on_item_added", ENTRY_VARS) + probe("on_initial_playlist", ""))));
    h.run("activate", "/show/pl", "/profiles/p1");
    add_entry(h, "/show/pl/elements", "c");
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_item_added", "pre"), "");
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_initial_playlist", "pre"), "");
    EXPECT_FALSE(h.host.log_contains("hook triggered"));
}

// An absolute logic path: playlists share one set of hooks, each monitor
// with its own count.
TEST(logic_hooks, an_absolute_logic_path_is_shared) {
    observer_host h(hooks_doc(playlist("pl") + playlist("pl2"),
                              "<hooks>" + probe("on_item_added", "item_path,playlist,hook_call_count") + "</hooks>"));
    h.run("activate", "/show/pl", "/profiles/p1", {{"logic", "/hooks"}});
    h.run("activate", "/show/pl2", "/profiles/p1", {{"logic", "/hooks"}});
    add_entry(h, "/show/pl/elements", "c");
    add_entry(h, "/show/pl2/elements", "d");
    EXPECT_EQ(h.host.attribute("/hooks/on_item_added", "seen"),
              "{item_path=/show/pl/elements/c,playlist=/show/pl,hook_call_count=1}"
              "{item_path=/show/pl2/elements/d,playlist=/show/pl2,hook_call_count=1}")
        << h.host.log();
}

// Counts are consecutive over every hook kind; missing hooks count nothing.
// A move without a move hook is a removal and then an addition.
TEST(logic_hooks, counts_are_consecutive_and_a_move_falls_back) {
    auto const hooks = probe("on_initial_playlist", "hook_call_count") +
                       probe("on_item_added", "item_path,hook_call_count") +
                       R"(<varprobe name="on_item_removed" vars="item_path,hook_call_count" env_nodes="child_removed"/>)";
    observer_host h(hooks_doc(playlist("pl", hooks)));
    h.run("activate", "/show/pl", "/profiles/p1", {{"logic", "logic"}});
    add_entry(h, "/show/pl/elements", "c");
    remove_entry(h, "/show/pl/elements/a");
    h.host.with_document([&](trevo::node root) {
        auto e = tu::get_entry(root, "/show/pl/elements");
        e->insert_before(tu::get_entry(root, "/show/pl/elements/c"), tu::get_entry(root, "/show/pl/elements/b"));
        return 0;
    });
    h.host.run_for(8);
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_initial_playlist", "seen"), "{hook_call_count=1}") << h.host.log();
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_item_added", "seen"),
              "{item_path=/show/pl/elements/c,hook_call_count=2}{item_path=/show/pl/elements/c,hook_call_count=5}");
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_item_removed", "seen"),
              "{item_path=/show/pl/elements/a,hook_call_count=3}{item_path=/show/pl/elements/c,hook_call_count=4}");
    EXPECT_TRUE(h.host.log_contains("on_item_moved hook triggered, but not found.\n"));
    // The removed node, then the moved entry found at its place.
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_item_removed", "seen_env"), "{child_removed=a}{child_removed=c}");
}

TEST(logic_hooks, a_move_hook_takes_the_move_alone) {
    auto const hooks = probe("on_item_moved", "item_path,hook_call_count") +
                       probe("on_item_added", "item_path") + probe("on_item_removed", "item_path");
    observer_host h(hooks_doc(playlist("pl", hooks)));
    h.run("activate", "/show/pl", "/profiles/p1", {{"logic", "logic"}});
    h.host.with_document([&](trevo::node root) {
        auto e = tu::get_entry(root, "/show/pl/elements");
        e->insert_before(tu::get_entry(root, "/show/pl/elements/b"), tu::get_entry(root, "/show/pl/elements/a"));
        return 0;
    });
    h.host.run_for(8);
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_item_moved", "seen"),
              "{item_path=/show/pl/elements/b,hook_call_count=1}")
        << h.host.log();
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_item_added", "pre"), "");
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_item_removed", "pre"), "");
}

TEST(logic_hooks, meta_changes_carry_old_and_new_values) {
    observer_host h(hooks_doc(playlist("pl", probe("on_meta_changed", "item_path,meta_name,meta_old_value,meta_new_value"))));
    h.run("activate", "/show/pl", "/profiles/p1", {{"logic", "logic"}});
    h.host.insert("/show/pl/meta", R"(<entry name="note">hello</entry>)");
    h.host.run_for(8);
    h.host.with_document([&](trevo::node root) {
        tu::set_simple_text(tu::get_entry(root, "/show/pl/meta/note"), "bye");
        return 0;
    });
    h.host.run_for(8);
    remove_entry(h, "/show/pl/meta/note");
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_meta_changed", "seen"),
              "{item_path=/show/pl/meta/note,meta_name=note,meta_old_value=,meta_new_value=hello}"
              "{item_path=/show/pl/meta/note,meta_name=note,meta_old_value=hello,meta_new_value=bye}"
              "{item_path=/show/pl/meta/note,meta_name=note,meta_old_value=bye,meta_new_value=}")
        << h.host.log();
}

TEST(logic_hooks, playlist_next_flag_and_environment_hooks) {
    auto const hooks =
        probe("on_playlist_attr_changed", "attr_name,attr_old_value,attr_new_value") +
        probe("on_profile_next_flag_changed", "attr_old_value,attr_new_value") +
        probe("on_environment_changed", "item_path,environment_name,environment_old_value,environment_new_value");
    observer_host h(hooks_doc(playlist("pl", hooks,
                                       R"(<entry name="allocating_for_profile"><entry name="current">)"
                                       R"(/profiles/p1</entry></entry>)"
                                       R"(<entry name="environment"><entry name="weather">sun</entry></entry>)")));
    h.run("activate", "/show/pl", "/profiles/p1", {{"logic", "logic"}});
    EXPECT_TRUE(h.host.exists("/profiles/p1/next_flag"));
    h.host.with_document([&](trevo::node root) {
        tu::get_entry(root, "/show/pl")->set_attribute("color", "red");
        tu::set_simple_text(tu::get_entry(root, "/profiles/p1/next_flag"), "3");
        tu::set_simple_text(tu::get_entry(root, "/show/pl/environment/weather"), "rain");
        return 0;
    });
    h.host.run_for(8);
    EXPECT_NE(h.host.attribute("/show/pl/logic/on_playlist_attr_changed", "seen")
                  .find("{attr_name=color,attr_old_value=,attr_new_value=red}"),
              std::string::npos)
        << h.host.log();
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_profile_next_flag_changed", "seen"),
              "{attr_old_value=,attr_new_value=3}");
    // The element whose text changed is named once in the path.
    EXPECT_EQ(h.host.attribute("/show/pl/logic/on_environment_changed", "seen"),
              "{item_path=/show/pl/environment/weather,environment_name=weather,environment_old_value=sun,"
              "environment_new_value=rain}");
}

// Its own context: the activation's variables are not seen.
TEST(logic_hooks, the_playlist_node_deleted_hook_has_a_fresh_context) {
    auto const vars = "active_profile,profile,playlist,hook_call_count,extra";
    observer_host h(hooks_doc(playlist("pl"), "<hooks>" + probe("on_playlist_node_deleted", vars) + "</hooks>"));
    h.run("activate", "/show/pl", "/profiles/p1", {{"logic", "/hooks"}, {"extra", "x"}});
    remove_entry(h, "/show/pl");
    EXPECT_EQ(h.host.attribute("/hooks/on_playlist_node_deleted", "seen"),
              "{active_profile=/profiles/p1,profile=/profiles/p1,playlist=/show/pl,hook_call_count=1,extra=}")
        << h.host.log();
    EXPECT_EQ(h.host.attribute("/hooks/on_playlist_node_deleted", "run"), "1");
}

} // namespace
} // namespace tollary::schedule::testing
