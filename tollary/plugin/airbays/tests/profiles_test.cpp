// Profiles and their channels: the channels follow the element children of
// "execution_groups"; the *_all actions reach them in name order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routebells/notifier.hpp"

#include "airbays_host.hpp"

namespace tollary::schedule::testing::airbays {
namespace {

// A profile without an "execution_groups" child, so the first test can add that child later and
// watch the channels appear.
std::string const bare = R"(<entry name="studio"/>)";

TEST(airbays_profiles, channels_appear_with_their_execution_groups) {
    airbays_host a(document(bare));
    EXPECT_EQ(a.children("/state/airbays_notifications/studio"), 0);
    // Any new child of the profile makes it look again.
    a.host.insert("/config/profiles/studio", R"(<entry name="settings"/>)");
    // The edit is made in the configuration tree, but the checks read the state tree, so each edit
    // is settled before the state is compared.
    a.host.settle();
    EXPECT_EQ(a.children("/state/airbays_notifications/studio"), 0);
    // The tag of a child does not matter: an entry and a group each become a channel named by
    // their name attribute, while the text between them gives none.
    a.host.insert("/config/profiles/studio",
                  R"(<execution_groups><entry name="A"/>text<group name="B"/></execution_groups>)");
    a.host.settle();
    EXPECT_EQ(a.host.xml("/state/airbays_notifications/studio"),
              R"(<entry name="studio"><entry name="A"/><entry name="B"/></entry>)");
    // Arming B, the child that is not an entry, shows that the new channel takes actions and is
    // not just listed.
    a.act("arm", "studio", "B", "/storage/e1");
    EXPECT_FALSE(a.failed()) << a.host.log();
}

TEST(airbays_profiles, groups_added_and_removed_add_and_remove_channels) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.act("arm", "studio", "B", "/storage/e2");
    a.host.insert("/config/profiles/studio/execution_groups", R"(<entry name="C"/>)");
    a.host.with_document([](trevo::node const& root) {
        trevo::node const groups = tu::get_entry(root, "/config/profiles/studio/execution_groups");
        // A null reference node puts the text last among the children. It must not turn into a
        // channel.
        groups->insert_before(root->get_document()->create_text_node("loose"), trevo::node());
        // B is armed while its group is removed, so this also covers a channel that disappears
        // with something in its slot.
        groups->remove_child(tu::get_entry(groups, "B"));
        return 0;
    });
    a.host.settle();
    // A keeps its armed entry unchanged while its siblings come and go. B is gone together with
    // what it had armed, and C starts empty.
    EXPECT_EQ(a.host.xml("/state/airbays_notifications/studio"),
              R"(<entry name="studio"><entry name="A"><entry name="armed"><ref>/storage/e1</ref>)"
              R"(<entry name="description">first</entry><entry name="duration">00:00:05:00</entry>)"
              R"(<entry name="loaded"/><entry name="available"/></entry></entry><entry name="C"/></entry>)");
    a.act("arm", "studio", "C", "/storage/e2");
    EXPECT_FALSE(a.failed());
    // B no longer exists as a channel, so clearing it has to fail rather than pass as a clear of
    // an empty slot.
    a.act("clear", "studio", "B");
    EXPECT_TRUE(a.failed());
}

TEST(airbays_profiles, execution_groups_removed_and_added_again_give_empty_slots) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.host.with_document([&](trevo::node const& root) {
        trevo::node const profile = tu::get_entry(root, "/config/profiles/studio");
        // Removing the container takes all groups at once, while A is still armed.
        profile->remove_child(tu::get_entry(profile, "execution_groups"));
        return 0;
    });
    a.host.settle();
    EXPECT_EQ(a.children("/state/airbays_notifications/studio"), 0);
    // Here the channel itself is missing, which is a failure. Further down the same action on an
    // existing but empty slot succeeds.
    a.act("fire", "studio", "A");
    EXPECT_TRUE(a.failed());

    a.host.insert("/config/profiles/studio", R"(<execution_groups><entry name="A"/></execution_groups>)");
    a.host.settle();
    // The name A is the same as before, yet the slot comes back empty: what was armed is not
    // carried over the removal.
    EXPECT_EQ(a.armed("studio", "A"), R"(<entry name="A"/>)");
    a.act("fire", "studio", "A");
    EXPECT_FALSE(a.failed());
    // Neither fire ran the element: the first found no channel, the second found nothing armed.
    EXPECT_EQ(a.count("/logic/element/run"), 0u);
}

TEST(airbays_profiles, a_renamed_group_is_a_new_channel) {
    airbays_host a;
    a.act("arm", "studio", "A", "/storage/e1");
    a.host.with_document([](trevo::node const& root) {
        // Channels go by name, so A's armed entry does not move to Z, which starts empty like any
        // new channel.
        tu::get_entry(root, "/config/profiles/studio/execution_groups/A")->set_attribute("name", "Z");
        return 0;
    });
    a.host.settle();
    EXPECT_EQ(a.host.xml("/state/airbays_notifications/studio"),
              R"(<entry name="studio"><entry name="B"/><entry name="Z"/></entry>)");
}

TEST(airbays_profiles, clear_all_and_fire_all_go_in_ascending_name_order) {
    // The groups stand as C, A, B, and the test arms them in that order too, so only sorting by
    // name can give A, B, C.
    std::string const profile = R"(<entry name="studio"><execution_groups><entry name="C"/><entry name="A"/>)"
                                R"(<entry name="B"/></execution_groups></entry>)";
    airbays_host a(document(profile));
    for (char const* c : {"C", "A", "B"}) a.act("arm", "studio", c, "/storage/probe");
    a.act("fire_all", "studio");
    // The probe's "seen" attribute gathers one record for each command, so its text shows the
    // order in which the channels fired.
    EXPECT_EQ(a.host.attribute("/storage/probe", "seen"),
              "{channel=A,profile=/config/profiles/studio,command=take,x=,y=}"
              "{channel=B,profile=/config/profiles/studio,command=take,x=,y=}"
              "{channel=C,profile=/config/profiles/studio,command=take,x=,y=}")
        << a.host.log();

    // clear_all: the armed entries go in the order of the clears.
    for (char const* c : {"C", "A", "B"}) a.act("arm", "studio", c, "/storage/e1");
    std::string order;
    std::vector<trevo::routebells::notifier> watches;
    a.host.with_document([&](trevo::node const& root) {
        for (std::string c : {"C", "A", "B"})
            watches.push_back(trevo::routebells::on_disconnect(
                tu::get_entry(root, "/state/airbays_notifications/studio/" + c + "/armed"), [&order, c] { order += c; }));
        return 0;
    });
    std::string const elements = a.playlist_path() + "/elements";
    a.act("clear_all", "studio");
    EXPECT_EQ(order, "ABC");
    EXPECT_EQ(a.children(elements), 0);
    a.host.with_document([&](trevo::node const&) {
        // The notifiers are dropped inside with_document, just as they were made.
        watches.clear();
        return 0;
    });
}

TEST(airbays_profiles, two_groups_of_one_name_give_the_first_one_channel) {
    airbays_host a;
    // The tree keeps entry names unique among siblings: a second "A" comes
    // in as "A#2", a channel of its own; "A" keeps its slot and entry.
    a.act("arm", "studio", "A", "/storage/e1");
    a.host.insert("/config/profiles/studio/execution_groups", R"(<group name="A"/>)");
    a.host.settle();
    EXPECT_TRUE(a.host.exists("/state/airbays_notifications/studio/A/armed"));
    // Only the new channel's entry is searched for, since the full text would also hold the armed
    // content of A.
    EXPECT_EQ(a.host.xml("/state/airbays_notifications/studio").find("<entry name=\"A#2\"/>") != std::string::npos,
              true)
        << a.host.xml("/state/airbays_notifications/studio");
}

} // namespace
} // namespace tollary::schedule::testing::airbays
