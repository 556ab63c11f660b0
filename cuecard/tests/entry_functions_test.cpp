// Entry environments, playlist walks, the attribute setter and the command
// receivers, on an in-memory document.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuecard/attribute_setter.hpp"
#include "cuecard/command_receiver.hpp"
#include "cuecard/playlist_functions.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "test_document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::cuecard {
namespace {

using schedule::item;
using testing::test_document;

std::string const xml = R"(<entry><env>
      <entry name="main" fallback_environment="/env/second"><entry name="a">1</entry><entry name="b"/><entry name="a">2</entry></entry>
      <entry name="second"><entry name="a">9</entry><entry name="d">4</entry></entry>
      <entry name="last"><entry name="z">26</entry></entry></env>
    <profiles><entry name="p"/></profiles>
    <show><entry name="pl"><entry name="elements"><entry name="A"/><group name="G"><entry name="B"/></group>text<entry name="C"/></entry></entry></show>
    <loose><entry name="x"/></loose></entry>)";

// A queue-less item of the element, optionally below a parent item.
item item_of(trevo::node const& element, item const& parent = item()) {
    return parent ? item(parent, element) : item(kerrow::weak_task_serializer(), element);
}

TEST(entry_environment, without_one_nothing_changes) {
    test_document d(xml);
    item i = item_of(d.at("/show/pl/elements/A"));
    extract_cuecard_env_to_context(d.at("/show/pl/elements/A"), i);
    for (auto const& [name, value] : i.all_variables()) EXPECT_EQ(value, "") << name;
}

TEST(entry_environment, the_attached_environment_and_its_fallback_chain) {
    test_document d(xml);
    auto const a = d.at("/show/pl/elements/A");
    attach_cuecard_env(a, "/env/main");
    item i = item_of(a);
    i.set_variable("d", "mine");
    extract_cuecard_env_to_context(a, i);
    EXPECT_EQ(i.variable("a"), "1"); // the first of equal names
    EXPECT_EQ(i.variable("b"), "");
    EXPECT_EQ(i.variable("cuecard_env_path"), "/env/second");

    item nested = item_of(a, i);
    extract_cuecard_env_to_context(a, nested);
    EXPECT_EQ(nested.variable("a"), "1"); // the nearer environment wins
    EXPECT_EQ(nested.variable("d"), "mine");
    // "second" has no fallback: the path stays as it was.
    EXPECT_EQ(nested.variable("cuecard_env_path"), "/env/second");

    attach_cuecard_env(a, "/env/last"); // replaces the earlier one
    item other = item_of(a);
    extract_cuecard_env_to_context(a, other);
    EXPECT_EQ(other.variable("z"), "26");
    EXPECT_EQ(other.variable("cuecard_env_path"), "");

    attach_cuecard_env(a, "/env/gone");
    item failing = item_of(a);
    try {
        extract_cuecard_env_to_context(a, failing);
        FAIL() << "no exception";
    } catch (environment_not_found const& e) {
        EXPECT_STREQ(e.what(), "Cannot find environment node at : /env/gone");
    }
    detach_cuecard_env(a);
    extract_cuecard_env_to_context(a, failing); // nothing attached any more
}

TEST(entry_environment, a_body_of_another_class_is_a_bad_cast) {
    test_document d(xml);
    auto const a = d.at("/show/pl/elements/A");
    a->set_component("cuecard_env", std::make_shared<kerrow::body_shell<int>>(1));
    item i = item_of(a);
    EXPECT_THROW(extract_cuecard_env_to_context(a, i), std::bad_cast);
}

TEST(playlist_walks, execute_on_playlist_is_pre_order_into_groups) {
    test_document d(xml);
    std::vector<std::string> seen;
    execute_on_playlist(d.at("/show/pl/elements"), [&](trevo::node const& n) { seen.push_back(n->get_entry_name()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "G", "B", "C"}));
    EXPECT_THROW(execute_on_playlist(d.at("/show/pl/elements"), {}), boost::bad_function_call);
    execute_on_playlist(d.at("/loose/x"), {}); // no children: nothing called
}

TEST(playlist_walks, entries_and_collections) {
    test_document d(xml);
    EXPECT_TRUE(is_cuecard(d.at("/show/pl/elements/A")));
    EXPECT_TRUE(is_cuecard(d.at("/show/pl/elements/G/B")));
    EXPECT_FALSE(is_cuecard(d.at("/show/pl")));
    EXPECT_FALSE(is_cuecard(d.doc->create_element("entry")));

    EXPECT_EQ(find_collection_for_node(d.at("/show/pl/elements/G/B")), d.at("/show/pl"));
    EXPECT_EQ(find_collection_for_node(d.at("/show/pl/elements")), d.at("/show/pl"));
    EXPECT_FALSE(find_collection_for_node(d.at("/loose/x")));
    EXPECT_FALSE(find_collection_for_node(trevo::node()));
}

TEST(playlist_walks, asset_uris) {
    struct {
        char const* text;
        bool expected;
    } const cases[] = {{"http://", true},       {"https://h/a.png", true}, {"HTTP://h", false},
                       {"http:/h", false},      {"ftp://h", false},        {"", false},
                       {"flags/a.png", false}};
    for (auto const& c : cases) EXPECT_EQ(is_asset_uri(c.text), c.expected) << c.text;
}

TEST(playlist_walks, marked_items) {
    test_document d(xml);
    auto const mark = [](trevo::node const& n) { n->set_component("m", std::make_shared<kerrow::body_shell<int>>(0)); };
    auto const group = d.at("/show/pl/elements/G"), b = d.at("/show/pl/elements/G/B");
    item top = item_of(d.at("/show"));
    item g = item_of(group, top);
    item ib = item_of(b, g);
    item leaf = item_of(d.at("/loose/x"), ib);
    EXPECT_FALSE(find_first_marked_item(leaf, "m"));
    mark(b);
    mark(group);
    EXPECT_EQ(find_first_marked_item(leaf, "m"), ib);
    EXPECT_EQ(find_first_marked_item(ib, "m"), ib);
    EXPECT_EQ(find_top_marked_item(ib, "m"), ib); // never climbs into the group
    EXPECT_EQ(find_top_marked_item(leaf, "m"), leaf); // unmarked: itself
    mark(d.at("/show"));
    EXPECT_EQ(find_top_marked_item(g, "m"), top);
}

// -- attribute setter -------------------------------------------------------------

// A serializer the test runs by hand.
struct manual_serializer : kerrow::task_serializer {
    void add_task(kerrow::task_function task, std::string const& name) override {
        tasks.emplace_back(std::move(task), name);
    }
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta) override {
        add_task(std::move(task), name);
    }
    std::vector<std::string> run_all() {
        std::vector<std::string> names;
        for (std::size_t n = 0; n < tasks.size() && n < 10000; ++n) {
            auto [task, name] = tasks[n];
            names.push_back(name);
            task();
        }
        tasks.clear();
        return names;
    }
    std::vector<std::pair<kerrow::task_function, std::string>> tasks;
};

TEST(attribute_setter, immediate_mode_writes_restores_and_clears) {
    test_document d(xml);
    auto const n = d.at("/loose/x");
    {
        attribute_setter s(n);
        EXPECT_FALSE(s.is_read_only());
        s.set_attribute("loaded", "A");
        EXPECT_EQ(n->get_attribute("loaded"), "A");
        n->set_attribute("loaded", "B"); // written back during the notification
        EXPECT_EQ(n->get_attribute("loaded"), "A");
        n->set_attribute("other", "B");
        EXPECT_EQ(n->get_attribute("other"), "B");
    }
    EXPECT_EQ(n->get_attribute("loaded"), "");
    EXPECT_EQ(n->get_attribute("other"), "B");
}

TEST(attribute_setter, deferred_mode_posts_every_write) {
    test_document d(xml);
    auto const n = d.at("/loose/x");
    auto serializer = std::make_shared<manual_serializer>();
    {
        attribute_setter s(n, serializer);
        EXPECT_TRUE(s.is_read_only());
        s.set_attribute("loaded", "A");
        EXPECT_EQ(n->get_attribute("loaded"), "");
        EXPECT_EQ(serializer->run_all(), std::vector<std::string>{"Setting cuecard attribute"});
        EXPECT_EQ(n->get_attribute("loaded"), "A");
        n->set_attribute("loaded", "B");
        EXPECT_EQ(n->get_attribute("loaded"), "B");
        EXPECT_EQ(serializer->run_all(), std::vector<std::string>{"Restoring cuecard attribute"});
        EXPECT_EQ(n->get_attribute("loaded"), "A");
    }
    EXPECT_EQ(n->get_attribute("loaded"), "A");
    EXPECT_EQ(serializer->run_all(), std::vector<std::string>{"Resetting cuecard attributes"});
    EXPECT_EQ(n->get_attribute("loaded"), "");
}

TEST(attribute_setter, writes_to_a_gone_node_or_through_a_gone_serializer_are_dropped) {
    test_document d(xml);
    auto serializer = std::make_shared<manual_serializer>();
    {
        trevo::node detached = d.doc->create_element("entry");
        attribute_setter s(detached, serializer);
        s.set_attribute("loaded", "A");
        detached->set_attribute("loaded", "B"); // nothing happens until the restore runs
        detached.reset();                        // the node dies
        s.set_attribute("loaded", "C");          // recorded, not written
        EXPECT_EQ(serializer->tasks.size(), 2u);
        serializer->run_all();
    }
    EXPECT_TRUE(serializer->tasks.empty()); // the node was gone at destruction
    auto const n = d.at("/loose/x");
    auto gone = std::make_shared<manual_serializer>();
    attribute_setter s(n, gone);
    gone.reset();
    s.set_attribute("loaded", "A");
    EXPECT_EQ(n->get_attribute("loaded"), "");
}

// -- command receivers ---------------------------------------------------------------

class command_receivers : public ::testing::Test {
protected:
    command_receivers() : d(xml) {
        attach_command_receiver(playlist, a);
        attach_command_receiver(playlist, group);
        attach_command_receiver(playlist, b);
    }
    item command_item(trevo::node const& entry, std::string const& command, item const& parent = item()) {
        item i = item_of(entry, parent);
        i.set_variable("command", command);
        i.set_variable("profile", "/profiles/p");
        i.set_variable("channel", "ch1");
        return i;
    }
    std::string cursor() { return trevo::treeutil::simple_flatten(d.at("/profiles/p/continuous_live_update/ch1")); }

    test_document d;
    trevo::node const playlist = d.at("/show/pl");
    trevo::node const a = d.at("/show/pl/elements/A");
    trevo::node const group = d.at("/show/pl/elements/G");
    trevo::node const b = d.at("/show/pl/elements/G/B");
};

TEST_F(command_receivers, count_takes_and_continues) {
    EXPECT_EQ(a->get_attribute("take_count"), "0");
    EXPECT_EQ(a->get_attribute("continue_count"), "0");
    std::vector<std::string> takes, continues;
    for (std::string command : {"take", "take", "continue", "continue", "out", "take"}) {
        notify_command_receiver(command_item(a, command));
        takes.push_back(a->get_attribute("take_count"));
        continues.push_back(a->get_attribute("continue_count"));
    }
    EXPECT_EQ(takes, (std::vector<std::string>{"1", "2", "2", "2", "2", "3"}));
    EXPECT_EQ(continues, (std::vector<std::string>{"0", "0", "1", "2", "0", "0"}));
    notify_command_receiver(command_item(a, "cue"));
    EXPECT_EQ(a->get_attribute("take_count"), "3");

    clear_count(a);
    EXPECT_EQ(a->get_attribute("take_count"), "0");
    detach_command_receiver(a);
    EXPECT_EQ(a->get_attribute("take_count"), "");
    EXPECT_EQ(a->get_attribute("continue_count"), "");
}

TEST_F(command_receivers, a_take_moves_the_cursor_and_marks_the_last_taken_entry) {
    notify_command_receiver(command_item(a, "take"));
    EXPECT_EQ(cursor(), "/show/pl/elements/A");
    EXPECT_EQ(d.at("/profiles/p/continuous_live_update/ch1")->get_attribute("backing"), "transient");
    auto const last = d.at("/show/pl/last_taken_element");
    ASSERT_TRUE(last);
    EXPECT_EQ(trevo::treeutil::simple_flatten(last), "/show/pl/elements/A");
    EXPECT_EQ(last->get_attribute("backing"), "transient");

    auto const first_cursor = d.at("/profiles/p/continuous_live_update/ch1");
    item take = command_item(a, "take");
    EXPECT_EQ(get_live_update_cursor_node(take), first_cursor);
    notify_command_receiver(take);
    EXPECT_NE(d.at("/profiles/p/continuous_live_update/ch1"), first_cursor); // a fresh node each take

    notify_command_receiver(command_item(b, "take"));
    notify_command_receiver(command_item(a, "out")); // the cursor names B: it stays
    EXPECT_EQ(cursor(), "/show/pl/elements/G/B");
    notify_command_receiver(command_item(b, "out"));
    EXPECT_FALSE(d.at("/profiles/p/continuous_live_update/ch1"));

    clear_playlist_last_taken_element(playlist);
    EXPECT_EQ(trevo::treeutil::simple_flatten(d.at("/show/pl/last_taken_element")), "");
    EXPECT_TRUE(d.at("/show/pl/last_taken_element"));
}

TEST_F(command_receivers, missing_profile_or_channel_fails_after_counting) {
    item i = command_item(a, "take");
    i.set_variable("channel", "");
    try {
        notify_command_receiver(i);
        FAIL() << "no exception";
    } catch (context_variable_missing_error const& e) {
        EXPECT_STREQ(e.what(), "Cannot get cursor for /show/pl/elements/A. Channel is empty.");
    }
    EXPECT_EQ(a->get_attribute("take_count"), "1");
    EXPECT_FALSE(d.at("/show/pl/last_taken_element"));

    item cue = command_item(a, "cue");
    cue.set_variable("profile", "");
    EXPECT_THROW(notify_command_receiver(cue), context_variable_missing_error);

    item cont = item_of(a);
    cont.set_variable("command", "continue");
    EXPECT_FALSE(get_live_update_cursor_node(cont)); // needs nothing
    item take = command_item(a, "take");
    EXPECT_FALSE(get_live_update_cursor_node(take)); // no cursor yet, and none made
    EXPECT_FALSE(d.at("/profiles/p/continuous_live_update"));
}

TEST_F(command_receivers, the_receiver_is_the_top_of_the_marked_chain_below_a_group) {
    item top = item_of(d.at("/show"));
    item in_group = command_item(group, "take", top);
    item entry = command_item(b, "take", in_group);
    item inside = command_item(d.at("/loose/x"), "take", entry);
    EXPECT_EQ(find_top_command_receiver_node(inside), b);
    notify_command_receiver(inside);
    EXPECT_EQ(b->get_attribute("take_count"), "1");
    EXPECT_EQ(group->get_attribute("take_count"), "0");

    // No marked item: the item's variable "element" names the node.
    item loose = command_item(d.at("/loose/x"), "take");
    EXPECT_FALSE(find_top_command_receiver_node(loose));
    loose.set_variable("element", "/show/pl/elements/A");
    EXPECT_EQ(find_top_command_receiver_node(loose), a);
}

} // namespace
} // namespace tollary::cuecard
