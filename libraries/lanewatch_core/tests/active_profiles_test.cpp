#include "lanewatch_core/active_profiles.hpp"
#include "lanewatch_core/channels.hpp"
#include "test_support.hpp"

#include "rundown_ear/multicasters.hpp"
#include "trevo/treeutil/paths.hpp"
#include "tree_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace lanewatch_test;
namespace trevo = tollary::trevo;
namespace schedule = tollary::schedule;
namespace ear = tollary::plugin::rundown_ear;

struct active_profiles_fixture : testing::Test {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    recording_logger log;
    state s;
    std::shared_ptr<active_profiles> tracker = std::make_shared<active_profiles>(log.logger, &s, doc);
    std::shared_ptr<kerrow::disposable_interface> registration = ear::add_rundown_ear(doc, tracker);
    std::shared_ptr<ear::playlist_event_multicaster> events = std::make_shared<ear::playlist_event_multicaster>(log.logger);
    schedule::item event_item{kerrow::weak_task_serializer(), doc.as_node()};
    int state_calls = 0;

    active_profiles_fixture() {
        trevo::node root = doc->create_element("entry");
        doc->insert_before(root, trevo::node::null);
        groups("/profiles/p1", {"ch1", "ch2"});
    }
    ~active_profiles_fixture() override { registration->dispose(); }

    // Another "execution_groups" child of the profile, with these channels.
    trevo::node groups(std::string const& profile, std::vector<std::string> const& channels) {
        trevo::node p = trevo::treeutil::acquire_entry(doc.as_node(), profile);
        trevo::node g = doc->create_element("entry");
        g->set_attribute("name", "execution_groups");
        p->insert_before(g, trevo::node::null);
        for (auto const& c : channels) {
            trevo::node e = doc->create_element("entry");
            e->set_attribute("name", c);
            g->insert_before(e, trevo::node::null);
        }
        return g;
    }
    void activate(std::string const& playlist, std::string const& profile = "/profiles/p1") {
        ear::acquire_playlist_changed_multicaster(doc)->playlist_activated(event_item, *events, playlist, profile);
    }
    void deactivate(std::string const& playlist, std::string const& profile = "/profiles/p1") {
        ear::acquire_playlist_changed_multicaster(doc)->playlist_deactivated(event_item, playlist, profile);
    }
    void watch_state() {
        add_change_callback(s.callbacks, [this] {
            ++state_calls;
            watch_state();
        });
    }
    std::vector<std::string> channels(std::string const& profile = "/profiles/p1") {
        std::vector<std::string> out;
        auto p = s.profiles.find(profile);
        if (p == s.profiles.end()) return {"(inactive)"};
        for (auto const& [name, c] : p->second.channels) out.push_back(name);
        return out;
    }
};

TEST_F(active_profiles_fixture, two_playlists_of_one_profile) {
    watch_state();
    activate("a");
    activate("b");
    EXPECT_EQ(state_calls, 1);
    EXPECT_EQ(channels(), (std::vector<std::string>{"ch1", "ch2"}));
    for (auto const& [name, c] : s.profiles.at("/profiles/p1").channels)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(describe(channel_layer(const_cast<lanewatch&>(c), i)), "unknown");
    deactivate("a");
    EXPECT_EQ(channels(), (std::vector<std::string>{"ch1", "ch2"}));
    EXPECT_EQ(state_calls, 1);
    deactivate("b");
    EXPECT_EQ(channels(), std::vector<std::string>{"(inactive)"});
    EXPECT_EQ(state_calls, 2);
}

TEST_F(active_profiles_fixture, repeated_and_unknown_pairs_do_nothing) {
    activate("a");
    watch_state();
    activate("a");
    deactivate("never");
    deactivate("a", "/profiles/other");
    EXPECT_EQ(state_calls, 0);
    EXPECT_EQ(channels(), (std::vector<std::string>{"ch1", "ch2"}));
    deactivate("a");
    EXPECT_EQ(state_calls, 1);
    deactivate("a");
    EXPECT_EQ(state_calls, 1);
}

// Entry names are unique among siblings: a second "execution_groups" gets
// another name, and only the children of the one so named are channels.
TEST_F(active_profiles_fixture, only_children_of_execution_groups_are_channels) {
    trevo::node second = groups("/profiles/p1", {"ch2", "ch3"});
    EXPECT_NE(second->get_entry_name(), "execution_groups");
    trevo::treeutil::acquire_entry(doc.as_node(), "/profiles/p1/settings/not_a_channel");
    activate("a");
    EXPECT_EQ(channels(), (std::vector<std::string>{"ch1", "ch2"}));
}

TEST_F(active_profiles_fixture, a_removed_member_goes_at_the_next_update) {
    activate("a");
    profile_state& p = s.profiles.at("/profiles/p1");
    int profile_calls = 0, layer_calls = 0;
    add_change_callback(p.callbacks, [&] { ++profile_calls; });
    add_change_callback(p.channels.at("ch2").front.callbacks, [&] { ++layer_calls; });
    auto id1 = p.channels.at("ch1").id;
    trevo::node g = trevo::treeutil::get_entry(doc.as_node(), "/profiles/p1/execution_groups");
    g->remove_child(trevo::treeutil::get_entry(g, "ch2"));
    EXPECT_EQ(channels(), (std::vector<std::string>{"ch1", "ch2"})); // not before the update
    tracker->update_profile("/profiles/p1");
    EXPECT_EQ(channels(), std::vector<std::string>{"ch1"});
    EXPECT_EQ(profile_calls, 1);
    EXPECT_EQ(layer_calls, 0);
    EXPECT_EQ(p.channels.at("ch1").id, id1); // existing channels stay as they were
}

TEST_F(active_profiles_fixture, an_unchanged_snapshot_runs_nothing) {
    activate("a");
    profile_state& p = s.profiles.at("/profiles/p1");
    // A channel that a command created stays while the entry is unchanged.
    add_channel(p, "made_by_a_command");
    int profile_calls = 0;
    add_change_callback(p.callbacks, [&] { ++profile_calls; });
    tracker->update_profile("/profiles/p1");
    EXPECT_EQ(profile_calls, 0);
    EXPECT_EQ(channels(), (std::vector<std::string>{"ch1", "ch2", "made_by_a_command"}));
}

TEST_F(active_profiles_fixture, a_profile_without_execution_groups_loses_its_channels) {
    trevo::treeutil::acquire_entry(doc.as_node(), "/profiles/bare");
    activate("a", "/profiles/bare");
    add_channel(s.profiles.at("/profiles/bare"), "made_by_a_command");
    trevo::treeutil::acquire_entry(doc.as_node(), "/profiles/bare/other");
    tracker->update_profile("/profiles/bare");
    EXPECT_TRUE(channels("/profiles/bare").empty());
}

TEST_F(active_profiles_fixture, updates_of_inactive_and_missing_profiles) {
    tracker->update_profile("/profiles/p1");
    add_profile(s, "/profiles/missing");
    tracker->update_profile("/profiles/missing");
    EXPECT_EQ(log.lines(20), (std::vector<std::string>{"Profile /profiles/p1 is not active.\n",
                                                       "Profile /profiles/missing does not exist.\n"}));
    EXPECT_EQ(channels(), std::vector<std::string>{"(inactive)"});
}

} // namespace
