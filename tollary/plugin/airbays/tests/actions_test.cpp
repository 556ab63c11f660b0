// The airbays actor: its settings, the action table and the argument
// checks, and the registry of profiles that follows the profiles entry.

#include <gtest/gtest.h>

#include <string>

#include "airbays_host.hpp"

namespace tollary::schedule::testing::airbays {
namespace {

// The handler is given no settings here, so the two paths read back are the defaults it wrote
// itself. The channel entries are there before any action has run, which shows that the profiles
// are read when the handler starts.
TEST(airbays_actor, settings_appear_with_their_defaults_and_the_profiles_get_entries) {
    airbays_host a;
    EXPECT_EQ(a.host.text("/scheduler/airbays/notifications"), "/state/airbays_notifications");
    EXPECT_EQ(a.host.text("/scheduler/airbays/profiles"), "/config/profiles");
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/A"));
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/B"));
    EXPECT_EQ(a.host.std_err(), "");
}

// Moves both paths away from their defaults. The arm at the end shows that the profile found there
// works, beyond having an entry.
TEST(airbays_actor, other_settings_are_followed) {
    std::string const settings = R"(<handler name="airbays" type="airbays"><notifications>/state/bays</notifications>)"
                                 R"(<profiles>/state/outputs</profiles></handler>)";
    // The profiles are placed below /state, and the usual entry under /config is left out, so a
    // handler that ignored the setting would find no profile.
    std::string doc = document("", "<state><outputs>" + studio + "</outputs></state>", false);
    // A replacement of length zero inserts without overwriting: the handler element lands just
    // before <log_level>, as its sibling in the scheduler's entry.
    doc.replace(doc.find("<log_level>"), 0, settings);
    airbays_host a(doc);
    EXPECT_TRUE(a.host.exists("/state/bays/studio/A"));
    // The default subtree must not be made beside the one that was asked for.
    EXPECT_FALSE(a.host.exists("/state/airbays_notifications"));
    a.act("arm", "studio", "A", "/storage/e1");
    EXPECT_FALSE(a.failed()) << a.host.log();
    EXPECT_TRUE(a.host.exists("/state/bays/studio/A/armed"));
}

// children is the whole content of the item, and logged is a part of the text that must appear in
// the log. name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct failure_case {
    char const* name;
    char const* children;
    char const* logged;
};

class action_failures : public ::testing::TestWithParam<failure_case> {};

// A slot is armed first so that there is something to lose: an action that cleared or replaced it
// before failing would show up in the comparison of the two subtrees.
TEST_P(action_failures, are_logged_and_declared_and_change_nothing) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    std::string const before = a.host.xml("/state/airbays_notifications");
    std::string const playlist_before = a.host.xml(a.playlist_path());
    // Drops what the arm logged, so that a match below can come only from the failing item.
    a.host.clear_log();

    a.act(GetParam().children);
    EXPECT_TRUE(a.failed());
    EXPECT_TRUE(a.host.log_contains(GetParam().logged)) << a.host.log();
    EXPECT_EQ(a.host.xml("/state/airbays_notifications"), before);
    // The playlist is compared as well as the notifications, since arming places nodes in both.
    EXPECT_EQ(a.host.xml(a.playlist_path()), playlist_before);
    // A failed action leaves the handler as it was.
    EXPECT_EQ(a.host.attribute("/scheduler/airbays", "status").find("fail"), std::string::npos);
}

// Several cases fix the order and strictness of the checks. profile_before_channel leaves out
// profile and channel and expects the profile message. empty_profile shows that an empty element
// counts as not set. other_case names e2, which would replace the armed e1 if "Arm" were taken for
// "arm". Names of profiles and channels are case-sensitive too: "Studio" and "a" are not found.
// The root element is tried by "/" and by "/storage/..", since the check must look at the node
// reached and not at the spelling of the path.
INSTANTIATE_TEST_SUITE_P(
    cases, action_failures,
    ::testing::Values(
        failure_case{"no_action", "<profile>studio</profile>", "airbays: Unknown action"},
        failure_case{"empty_action", "<action/><profile>studio</profile>", "airbays: Unknown action"},
        failure_case{"other_case", "<action>Arm</action><profile>studio</profile><channel>A</channel>"
                                   "<element>/storage/e2</element>",
                     "airbays: Unknown action"},
        failure_case{"unknown", "<action>launch</action><profile>studio</profile>", "airbays: Unknown action"},
        failure_case{"profile_before_channel", "<action>fire</action>", "airbays: Profile not set."},
        failure_case{"empty_profile", "<action>clear_all</action><profile/>", "airbays: Profile not set."},
        failure_case{"unknown_profile", "<action>fire_all</action><profile>news</profile>",
                     "airbays: Profile not found."},
        failure_case{"profile_in_other_case", "<action>clear</action><profile>Studio</profile><channel>A</channel>",
                     "airbays: Profile not found."},
        failure_case{"no_channel", "<action>clear</action><profile>studio</profile>", "airbays: Channel not set."},
        failure_case{"unknown_channel", "<action>clear</action><profile>studio</profile><channel>C</channel>",
                     "airbays: Channel not found."},
        failure_case{"channel_in_other_case",
                     "<action>initialize</action><profile>studio</profile><channel>a</channel>",
                     "airbays: Channel not found."},
        failure_case{"no_element", "<action>arm</action><profile>studio</profile><channel>A</channel>",
                     "airbays: Element not set."},
        failure_case{"missing_element",
                     "<action>arm</action><profile>studio</profile><channel>A</channel>"
                     "<element>/storage/none</element>",
                     "airbays: Element node not found"},
        failure_case{"missing_copy_source",
                     "<action>arm_copy</action><profile>studio</profile><channel>A</channel>"
                     "<element>storage/none</element>",
                     "airbays: Element node not found"},
        // Paths that name a node but no element: nothing to copy or place.
        failure_case{"copy_of_the_document",
                     "<action>arm_copy</action><profile>studio</profile><channel>A</channel>"
                     "<element>#document</element>",
                     "airbays: Element node not found"},
        // The root element holds the whole document; copying it would put
        // a second document into the slot.
        failure_case{"copy_of_the_root",
                     "<action>arm_copy</action><profile>studio</profile><channel>A</channel>"
                     "<element>/</element>",
                     "airbays: The document and its root element cannot be copied."},
        failure_case{"copy_of_the_root_by_a_climb",
                     "<action>arm_copy</action><profile>studio</profile><channel>A</channel>"
                     "<element>/storage/..</element>",
                     "airbays: The document and its root element cannot be copied."},
        failure_case{"the_document",
                     "<action>arm</action><profile>studio</profile><channel>A</channel>"
                     "<element>#document</element>",
                     "airbays: Element node not found"}),
    [](auto const& info) { return std::string(info.param.name); });

// The second arm fails at the path lookup, before the channel is touched, so the fire that follows
// still finds e1 in the slot.
TEST(airbays_actor, a_missing_element_leaves_the_armed_slot_as_it_was) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm", "studio", "A", "/storage/none");
    EXPECT_TRUE(a.failed());
    a.act("fire", "studio", "A");
    EXPECT_FALSE(a.failed());
    // Exactly one run: the failed arm neither emptied the slot nor added a second element.
    EXPECT_EQ(a.count("/logic/element/run"), 1u) << a.host.log();
    EXPECT_NE(a.host.attribute("/logic/element/run", "seen").find("element=/storage/e1"), std::string::npos);
}

// The variable belongs to the item, so the profile name can be put together only when the action
// runs: "stu" and "dio" give "studio".
TEST(airbays_actor, arguments_are_evaluated_for_the_item) {
    airbays_host a;
    // A relative element path is taken from the root.
    a.act("<action>arm</action><profile>stu<var>rest</var></profile><channel>A</channel>"
          "<element>storage/e1</element>",
          stringmap(stringmap::map_type{{"rest", "dio"}}));
    EXPECT_FALSE(a.failed()) << a.host.log();
    // The description comes from e1, which shows that the path without a leading slash reached the
    // right element.
    EXPECT_EQ(a.host.text("/state/airbays_notifications/studio/A/armed/description"), "first");
}

// An empty command in the first item and none at all in the last both give "take", while "cue" is
// passed on as it stands. The probe is armed by reference, so the runs are recorded on
// /storage/probe itself. fire_all adds a single record because channel B has nothing armed.
TEST(airbays_actor, fire_takes_take_as_the_default_command) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/probe");
    a.act("<action>fire</action><profile>studio</profile><channel>A</channel><command/>");
    a.act("<action>fire</action><profile>studio</profile><channel>A</channel><command>cue</command>");
    a.act("<action>fire_all</action><profile>studio</profile>");
    EXPECT_EQ(a.host.attribute("/storage/probe", "seen"),
              "{channel=A,profile=/config/profiles/studio,command=take,x=,y=}"
              "{channel=A,profile=/config/profiles/studio,command=cue,x=,y=}"
              "{channel=A,profile=/config/profiles/studio,command=take,x=,y=}")
        << a.host.log();
}

// The profile is registered although it has no channels. Channel actions therefore get past the
// profile lookup and fail at the channel, while actions on the whole profile simply have no
// channel to visit.
TEST(airbays_actor, a_profile_without_channels_fails_channel_actions_and_runs_profile_actions) {
    airbays_host a(document(R"(<entry name="empty"/>)"));
    for (char const* action : {"arm", "fire", "clear", "initialize"}) {
        // Cleared in each round, so every action has to write the message itself and cannot pass
        // on the one before.
        a.host.clear_log();
        // The element is given to all four actions, but only arm reads it, and not before the
        // channel has been found.
        a.act(action, "empty", "A", "/storage/e1");
        EXPECT_TRUE(a.failed()) << action;
        EXPECT_TRUE(a.host.log_contains("airbays: Channel not found.")) << action;
    }
    for (char const* action : {"clear_all", "fire_all", "initialize_all"}) {
        a.act(action, "empty");
        EXPECT_FALSE(a.failed()) << action << a.host.log();
    }
    // initialize_all still asks the logic to initialize the playlist.
    EXPECT_EQ(a.count("/logic/playlist/initialize"), 1u);
    // Activation belongs to arming, and nothing could be armed here.
    EXPECT_EQ(a.count("/logic/playlist/activate"), 0u);
}

// A missing profiles entry is no error for the handler: it starts with an empty registry and waits
// for the path. The first arm fails for want of the profile, and the same arm succeeds once the
// entry is there.
TEST(airbays_actor, without_a_profiles_entry_no_profile_is_known_until_it_is_made) {
    airbays_host a(document("", "", false));
    a.act("arm", "studio", "A", "/storage/e1");
    EXPECT_TRUE(a.failed());
    EXPECT_TRUE(a.host.log_contains("airbays: Profile not found."));

    // The two profiles arrive along with their parent and not as later children, so they have to
    // be picked up when the path itself appears.
    a.host.insert("/config", "<profiles>" + studio + R"(<entry name="news"/>)" + "</profiles>");
    a.host.settle();
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/A"));
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/news"));
    a.act("arm", "studio", "A", "/storage/e1");
    EXPECT_FALSE(a.failed()) << a.host.log();
}

// The count of one shows that only studio got an entry. The action that follows checks that the
// text did not disturb the profile beside it.
TEST(airbays_actor, a_text_child_is_no_profile) {
    airbays_host a(document(studio + "loose text"));
    EXPECT_EQ(a.children("/state/airbays_notifications"), 1);
    a.act("clear_all", "studio");
    EXPECT_FALSE(a.failed());
}

TEST(airbays_actor, a_second_profile_of_a_name_is_not_made) {
    airbays_host a;
    // Entry names are unique among siblings, so the second one arrives
    // renamed and makes a profile of its own; the first keeps its channels.
    a.host.insert("/config/profiles", studio);
    a.host.settle();
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/A"));
    // The plain name must still lead to the first profile after the new arrival.
    a.act("arm", "studio", "A", "/storage/e1");
    EXPECT_FALSE(a.failed());
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/A/armed"));
}

// Armed state lives in the profile object and not in its configuration, so the same configuration
// put back gives empty channels. The news profile stays throughout and shows that its neighbour's
// removal does not touch it.
TEST(airbays_actor, a_removed_profile_leaves_and_comes_back_empty) {
    airbays_host a(document(studio + R"(<entry name="news"><execution_groups><entry name="N"/></execution_groups>)"
                                     "</entry>"));
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm", "news", "N", "/storage/e2");
    a.host.with_document([](trevo::node const& root) {
        trevo::node const profiles = tu::get_entry(root, "/config/profiles");
        // The inner path is relative to the profiles node, so this names its direct child.
        profiles->remove_child(tu::get_entry(profiles, "studio"));
        return 0;
    });
    a.host.settle();
    EXPECT_FALSE(a.host.exists("/state/airbays_notifications/studio"));
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/news/N/armed"));
    // The item fails at the registry lookup, since the profile left together with its node.
    a.act("fire", "studio", "A");
    EXPECT_TRUE(a.host.log_contains("airbays: Profile not found."));

    a.host.insert("/config/profiles", studio);
    a.host.settle();
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/A"));
    EXPECT_FALSE(a.host.exists("/state/airbays_notifications/studio/A/armed"));
    a.host.clear_log();
    // Firing a channel with nothing armed is not a failure; it just runs nothing.
    a.act("fire", "studio", "A");
    EXPECT_FALSE(a.failed());
    EXPECT_EQ(a.count("/logic/element/run"), 0u);
}

// Here the parent goes and not a single profile. The handler has to empty its registry and then
// wait for the path again, so that an entry made later is read like the first one.
TEST(airbays_actor, the_profiles_entry_removed_and_made_again_is_read_again) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.host.with_document([](trevo::node const& root) {
        trevo::node const config = tu::get_entry(root, "/config");
        config->remove_child(tu::get_entry(config, "profiles"));
        return 0;
    });
    a.host.settle();
    // Each profile takes its own child away; the notifications entry itself stays for the next
    // profiles.
    EXPECT_EQ(a.children("/state/airbays_notifications"), 0);
    a.act("clear_all", "studio");
    EXPECT_TRUE(a.failed());

    a.host.insert("/config", "<profiles>" + studio + "</profiles>");
    a.host.settle();
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/B"));
    a.act("clear_all", "studio");
    EXPECT_FALSE(a.failed());
}

// A client may remove the root element (the control port's delete /): the
// profiles go with it, and the removal stands without an error.
TEST(airbays_actor, the_root_element_removed_takes_the_profiles_without_an_error) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    // The handler's watches react to this removal. With no root left it has no place to wait for
    // the profiles path, and it must return quietly instead of throwing into the client's call.
    EXPECT_NO_THROW(a.host.with_document([](trevo::node const& root) {
        // The root element's parent is the document node, which is why the removal goes through
        // root->parent().
        trevo::node(root->parent())->remove_child(root);
        return 0;
    }));
    a.host.settle();
    // The callback gets an empty root, which confirms that the removal took effect and was not
    // undone.
    EXPECT_EQ(a.host.with_document([](trevo::node const& root) { return root ? 1 : 0; }), 0);
}

// Follows the subtree through a full change of handler: armed, gone with the old handler, then
// made again without the armed slot, since nothing of the slot outlives the handler.
TEST(airbays_actor, the_notifications_subtree_goes_with_the_handler) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/A/armed"));
    bool gone = false;
    // A reset drops the handler (and makes it again at the next pass).
    a.host.with_document([&](trevo::node const& root) {
        a.host.engine().reset();
        // Looked up inside the same call as the reset, before a scheduler pass can make the
        // handler and its subtree again.
        gone = !tu::get_entry(root, "/state/airbays_notifications");
        return 0;
    });
    EXPECT_TRUE(gone);
    // Gives the scheduler time for the pass that creates the new handler.
    a.host.run_for(1);
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/A"));
    EXPECT_FALSE(a.host.exists("/state/airbays_notifications/studio/A/armed"));
}

} // namespace
} // namespace tollary::schedule::testing::airbays

namespace tollary::schedule::testing::airbays {
namespace {

// notifications is put into the handler's settings as it stands; name becomes the test's suffix.
struct settings_case {
    char const* name;
    char const* notifications;
};

class refused_notifications : public ::testing::TestWithParam<settings_case> {};

// The notifications subtree leaves the tree with the handler: a path that
// names the document's root, the handler's own entry or one above it, or
// no entry in the tree, makes no handler.
TEST_P(refused_notifications, make_no_handler_and_leave_the_tree_alone) {
    std::string doc = document();
    doc.replace(doc.find("<log_level>"), 0,
                std::string(R"(<handler name="airbays" type="airbays"><notifications>)") +
                    GetParam().notifications + "</notifications></handler>");
    airbays_host a(doc);
    // Only the fixed start of the message is compared, because the reason that follows contains
    // the path and differs from case to case.
    EXPECT_NE(a.host.std_err().find("FAIL airbays could not create handler:\n     "), std::string::npos)
        << a.host.std_err();
    // The reset and the run after it take the handler through another round of dropping and
    // creation, so the entries checked below have to survive more than the first refusal.
    a.host.with_document([&](trevo::node const&) {
        a.host.engine().reset();
        return 0;
    });
    a.host.run_for(1);
    // One entry from each branch at risk: the profiles, the handler's own settings and the
    // storage.
    EXPECT_TRUE(a.host.exists("/config/profiles/studio/execution_groups/A"));
    EXPECT_TRUE(a.host.exists("/scheduler/airbays/notifications"));
    EXPECT_TRUE(a.host.exists("/storage/e1"));
}

// "/" and "/config/.." both reach the root element. "/scheduler/airbays" is the settings node
// itself and "/scheduler" its parent, so both are met on the climb from the settings. "#" and
// "/.." name no entry inside the tree.
INSTANTIATE_TEST_SUITE_P(cases, refused_notifications,
                         ::testing::Values(settings_case{"root", "/"},
                                           settings_case{"root_by_steps", "/config/.."},
                                           settings_case{"handler_entry", "/scheduler/airbays"},
                                           settings_case{"engine_entry", "/scheduler"},
                                           settings_case{"detached", "#"}, settings_case{"above_root", "/.."}),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace tollary::schedule::testing::airbays

