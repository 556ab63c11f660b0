// Channels and their armed slots: what an arm places in the private
// playlist and publishes, the mirrored attributes, the watch on a plainly
// armed element and the variables a fire runs with.

#include <gtest/gtest.h>

#include <string>

#include "airbays/channel.hpp"
#include "airbays/lumberjack.hpp"
#include "airbays/profile_activator.hpp"
#include "airbays_host.hpp"

namespace tollary::schedule::testing::airbays {
namespace {

// Spliced raw into the expected XML. The expected strings list attributes alphabetically with name
// last, whatever order the source has.
std::string const attrs = R"(channel="A" plexo_program="A")";

// Both arms go to the same slot, so the second replaces the first in the published entry and in
// the playlist. act() runs the host for half a second, which gives the lumberjack time to remove
// the old node. The new node is named ref#2 because the old one still stood beside it when it was
// placed.
TEST(airbays_channels, arming_twice_leaves_one_armed_entry_and_one_slot_node) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm", "studio", "A", "/storage/e2");
    // The whole entry is compared, so a leftover of e1 would show: its duration 00:00:05:00 is
    // gone, since e2 has none.
    EXPECT_EQ(a.armed("studio", "A"),
              R"(<entry name="A"><entry name="armed"><ref>/storage/e2</ref><entry name="description">second</entry>)"
              R"(<entry name="duration"/><entry name="loaded"/><entry name="available"/></entry></entry>)");
    // The first slot node went to the lumberjack, which ran since.
    EXPECT_EQ(a.host.xml(a.playlist_path() + "/elements"),
              R"(<entry name="elements"><ref )" + attrs + R"( name="ref#2">/storage/e2</ref></entry>)");
}

// One row arms one stored element. An empty `elements` means that the element is published as
// armed but gets no node in the playlist.
struct slot_case {
    char const* name;
    char const* element;
    char const* armed_text; // the published element path
    char const* description;
    char const* duration;
    char const* elements; // the playlist's elements entry after the arm
};

class slot_nodes : public ::testing::TestWithParam<slot_case> {};

TEST_P(slot_nodes, are_made_by_the_tag_and_published) {
    airbays_host a;
    a.act("arm", "studio", "A", GetParam().element);
    EXPECT_FALSE(a.failed()) << a.host.log();
    EXPECT_EQ(a.host.xml("/state/airbays_notifications/studio/A/armed/ref"),
              std::string("<ref>") + GetParam().armed_text + "</ref>");
    EXPECT_EQ(a.host.text("/state/airbays_notifications/studio/A/armed/description"), GetParam().description);
    EXPECT_EQ(a.host.text("/state/airbays_notifications/studio/A/armed/duration"), GetParam().duration);
    std::string const elements = GetParam().elements;
    // Without an activation the probe has recorded nothing, so playlist_path() finds no
    // "playlist=" and returns an empty string. The else branch needs the recorded path to find the
    // playlist.
    if (elements.empty()) {
        // Nothing placed, nothing activated.
        EXPECT_EQ(a.playlist_path(), "");
        EXPECT_EQ(a.count("/logic/playlist/activate"), 0u);
    } else {
        EXPECT_EQ(a.host.xml(a.playlist_path() + "/elements"), "<entry name=\"elements\">" + elements + "</entry>");
        EXPECT_EQ(a.count("/logic/playlist/activate"), 1u);
    }
    a.act("clear", "studio", "A");
    EXPECT_FALSE(a.failed());
    EXPECT_EQ(a.armed("studio", "A"), R"(<entry name="A"/>)");
}

// A group is rebuilt: inner becomes a reference to its path, gr keeps its own target, the video is
// copied, sub becomes a nested group and the plain entry skip is dropped. The path is published as
// given, so storage/r1 stays without its leading slash, while the slot node holds the target
// /storage/e1. The entry and the set can be armed but leave nothing in the playlist.
INSTANTIATE_TEST_SUITE_P(
    cases, slot_nodes,
    ::testing::Values(
        slot_case{"element", "/storage/e1", "/storage/e1", "first", "00:00:05:00",
                  R"(<ref channel="A" plexo_program="A">/storage/e1</ref>)"},
        // The new groups take the attributes, not the entry names.
        slot_case{"group", "/storage/g1", "/storage/g1", "", "",
                  R"(<group channel="A" plexo_program="A" title="G">)"
                  R"(<ref channel="A" plexo_program="A">/storage/g1/inner</ref>)"
                  R"(<ref channel="A" plexo_program="A" name="gr">/storage/e2</ref>)"
                  R"(<group channel="A" plexo_program="A"><video channel="A" plexo_program="A" name="v"/>)"
                  R"(</group></group>)"},
        // A reference's own description first, the duration of what it names.
        slot_case{"ref", "storage/r1", "storage/r1", "own", "00:00:05:00",
                  R"(<ref channel="A" description="own" plexo_program="A" name="r1">/storage/e1</ref>)"},
        slot_case{"entry", "/storage/plain", "/storage/plain", "", "", ""},
        slot_case{"set", "/storage/s1", "/storage/s1", "", "", ""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(airbays_channels, loaded_and_available_of_the_slot_node_are_mirrored) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    trevo::node slot = a.host.with_document(
        [&](trevo::node const& root) { return tu::get_entry(root, a.playlist_path() + "/elements/ref"); });
    ASSERT_TRUE(slot);
    auto set = [&](char const* attribute, char const* value) {
        a.host.with_document([&](trevo::node const&) {
            slot->set_attribute(attribute, value);
            return 0;
        });
        a.host.settle();
    };
    // Tells apart what a flattened text would not: "" is an entry without children, "[]" one with
    // an empty text node, "missing" no entry at all, and "[?]" a child that is not text.
    auto text_children = [&](char const* entry) {
        return a.host.with_document([&](trevo::node const& root) {
            trevo::node const n = tu::get_entry(root, std::string("/state/airbays_notifications/studio/A/armed/") + entry);
            if (!n) return std::string("missing");
            std::string out;
            for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
                out += "[" + (c->type() == trevo::node_types::text_node ? c->value() : std::string("?")) + "]";
            return out;
        });
    };
    EXPECT_EQ(text_children("loaded"), "") << a.host.xml("/state/airbays_notifications");
    set("loaded", "yes");
    set("available", "no");
    EXPECT_EQ(text_children("loaded"), "[yes]");
    EXPECT_EQ(text_children("available"), "[no]");
    set("loaded", "");
    // An attribute set to the empty string is mirrored as an empty text node, unlike the childless
    // entry of an attribute not set yet.
    EXPECT_EQ(text_children("loaded"), "[]");
    EXPECT_EQ(text_children("available"), "[no]");

    // A cleared slot no longer mirrors its old node.
    a.act("arm", "studio", "A", "/storage/e2");
    set("loaded", "late");
    // Arming e2 made a fresh armed entry, so loaded is childless again. Were the old node still
    // watched, this would read "[late]".
    EXPECT_EQ(text_children("loaded"), "");
    a.host.with_document([&](trevo::node const&) {
        slot.reset();
        return 0;
    });
}

// A is armed plainly and depends on the stored element, while B holds its own copy. Removing both
// originals in one pass clears A's slot, takes its node out of the playlist and leaves B ready to
// fire.
TEST(airbays_channels, deleting_a_plainly_armed_element_clears_its_slot) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm_copy", "studio", "B", "/storage/e2");
    a.host.with_document([](trevo::node const& root) {
        trevo::node const storage = tu::get_entry(root, "/storage");
        storage->remove_child(tu::get_entry(storage, "e1"));
        storage->remove_child(tu::get_entry(storage, "e2"));
        return 0;
    });
    a.host.run_for(1);
    EXPECT_EQ(a.armed("studio", "A"), R"(<entry name="A"/>)");
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/B/armed"));
    // The private copy still fires.
    a.act("fire", "studio", "B");
    EXPECT_FALSE(a.failed());
    EXPECT_EQ(a.count("/logic/element/run"), 1u) << a.host.log();
    EXPECT_EQ(a.host.attribute(a.playlist_path() + "/elements/B", "description"), "second");
    EXPECT_EQ(a.children(a.playlist_path() + "/elements"), 1);
}

TEST(airbays_channels, a_fire_runs_with_the_action_and_the_arm_variables) {
    airbays_host a;
    a.act("<action>arm</action><profile>studio</profile><channel>A</channel><element>/storage/probe</element>",
          stringmap(stringmap::map_type{{"x", "from arm"}, {"y", "from arm"}, {"channel", "Z"}}));
    a.act("<action>fire</action><profile>studio</profile><channel>A</channel><command>cue</command>",
          stringmap(stringmap::map_type{{"x", "from fire"}}));
    // The slot's own channel A wins over the Z that the arm passed. x is set by both actions and
    // the fire's value wins; y is set by the arm alone and is carried over to the fire. The record
    // sits on the stored probe because a plain arm runs the original, not a copy.
    EXPECT_EQ(a.host.attribute("/storage/probe", "seen"),
              "{channel=A,profile=/config/profiles/studio,command=cue,x=from fire,y=from arm}")
        << a.host.log();
}

TEST(airbays_channels, fire_clear_and_initialize_of_an_empty_slot_do_nothing) {
    airbays_host a;
    for (char const* action : {"fire", "clear", "initialize"}) {
        a.act(action, "studio", "A");
        // act() replaces the feedback each time, so failure has to be checked inside the loop.
        EXPECT_FALSE(a.failed()) << action;
    }
    a.host.run_for(1);
    EXPECT_EQ(a.count("/logic/element/run"), 0u);
    EXPECT_EQ(a.count("/logic/playlist/initialize_element"), 0u);
    EXPECT_EQ(a.count("/logic/playlist/activate"), 0u);
}

TEST(airbays_channels, fired_elements_run_their_handlers) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/s1");
    a.act("arm", "studio", "B", "storage/r1");
    a.act("fire_all", "studio");
    a.host.run_for(1);
    EXPECT_EQ(a.host.text("/state/fired"), "yes") << a.host.log();
    // The reference runs the element it names through the element logic.
    EXPECT_EQ(a.host.attribute("/logic/element/run", "seen"),
              "{element=/storage/e1,command=take,channel=B,profile=/config/profiles/studio,x=,y=}")
        << a.host.log();
}

TEST(airbays_channels, arm_copy_of_references_in_a_ring_ends) {
    std::string doc = document();
    // A replace of length 0 inserts before the closing tag. self refers to itself, ping and pong
    // to each other, so following references without a stop would not end; dangles refers to an
    // entry that does not exist.
    doc.replace(doc.find("</storage>"), 0,
                R"(<ref name="self">/storage/self</ref><ref name="ping">/storage/pong</ref>)"
                R"(<ref name="pong">/storage/ping</ref><element name="dangles"><ref>/storage/none</ref></element>)");
    airbays_host a(doc);
    for (char const* element : {"/storage/self", "/storage/ping", "/storage/dangles"}) {
        a.act("arm_copy", "studio", "A", element);
        EXPECT_FALSE(a.failed()) << element << a.host.log();
        EXPECT_EQ(a.host.xml("/state/airbays_notifications/studio/A/armed/ref"),
                  std::string("<ref>") + element + "</ref>");
    }
    // The loop ended with dangles. Its target is missing, so there is no copy to point at and the
    // reference keeps its text.
    EXPECT_EQ(a.host.text(a.playlist_path() + "/elements/A/ref"), "/storage/none");
}

TEST(airbays_channels, a_channel_refuses_a_vanished_element_before_changing_anything) {
    airbays_host a;
    // This leaves a node below /actions, whose context the hand-made channel X uses for its own
    // arms further down.
    a.act("arm", "studio", "A", "/storage/e1");
    a.host.with_document([&](trevo::node const& root) {
        using namespace plugin::airbays;
        trevo::node const profile = tu::get_entry(root, "/config/profiles/studio");
        auto counter = std::make_shared<activation_counter>(
            std::make_shared<seq_profile_activator>(profile, a.host.engine(), a.host.logger()));
        trevo::node const notifications = tu::acquire_entry(root, "/state/unit");
        channel_trevo_impl c(make_lumberjack(a.host.engine()), "X", notifications, root->get_document(),
                             tu::path(profile), counter, a.host.logger());
        trevo::node const action = tu::get_entry(root, "/actions")->first_child();
        c.arm(false, "/storage/e2", a.host.engine().create_context(action));
        EXPECT_TRUE(tu::get_entry(root, "/state/unit/X/armed"));
        // The element has to be looked up before the old slot is cleared. In the other order a
        // refused arm would leave X empty, and the checks below would not find e2's description.
        // The plain and the copying arm are both held to this.
        EXPECT_THROW(c.arm(false, "/storage/none", a.host.engine().create_context(action)), path_not_found);
        EXPECT_THROW(c.arm(true, "#document", a.host.engine().create_context(action)), path_not_found);
        EXPECT_TRUE(tu::get_entry(root, "/state/unit/X/armed"));
        EXPECT_EQ(tu::simple_flatten(tu::get_entry(root, "/state/unit/X/armed/description")), "second");
        return 0;
    });
    // The channel ended with its scope: its entry went, and the activation
    // it took ended too.
    EXPECT_FALSE(a.host.exists("/state/unit/X"));
    a.host.run_for(1);
    // Channel A was not cleared, so the one record comes from X giving up the activation that its
    // arm took through the counter.
    EXPECT_EQ(a.count("/logic/playlist/deactivate"), 1u);
}

TEST(airbays_channels, a_removed_channel_takes_its_entry_along) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm", "studio", "B", "/storage/e2");
    // Channels follow the children of execution_groups while the engine runs: removing A there
    // ends its channel, and a later fire finds no A in the profile.
    a.host.with_document([](trevo::node const& root) {
        trevo::node const groups = tu::get_entry(root, "/config/profiles/studio/execution_groups");
        groups->remove_child(tu::get_entry(groups, "A"));
        return 0;
    });
    a.host.settle();
    EXPECT_FALSE(a.host.exists("/state/airbays_notifications/studio/A"));
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/B/armed"));
    a.act("fire", "studio", "A");
    EXPECT_TRUE(a.host.log_contains("airbays: Channel not found."));
}

} // namespace
} // namespace tollary::schedule::testing::airbays
