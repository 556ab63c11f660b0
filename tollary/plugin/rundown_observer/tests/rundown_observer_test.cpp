// The rundown_observer actor and its monitor in a whole engine: logic
// elements run the handler with an action, a playlist and a profile; a
// rundown_ear subscriber of the document records what it is told.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rundown_ear/multicasters.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "observer_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;
namespace re = plugin::rundown_ear;
using namespace observer;

// The smallest playlist that can be activated: its `elements` child is what `/show/bad` lacks. It
// is kept apart from `doc` so that a test can insert the same playlist again after removing it.
std::string const PLAYLIST = R"(<entry name="pl"><entry name="elements"><element name="a"/></entry></entry>)";

// Builds the whole engine document. `handler_settings` lands inside the handler's own node,
// `extra_show` beside the playlists under `/show`. The element `/logic/steps/run` is the one that
// `observer_host::run` schedules, so its path must stay as it is.
std::string doc(std::string const& handler_settings = "", std::string const& extra_show = "") {
    return R"(<entry><scheduler><log_level>100</log_level><handler type="rundown_observer" name="rundown_observer">)" +
           handler_settings +
           R"(</handler></scheduler><logic><entry name="steps">)"
           R"(<rundown_observer name="run"/></entry></logic>)"
           R"(<profiles><entry name="p1"/><entry name="p2"/></profiles><show>)" +
           PLAYLIST + R"(<entry name="bad"/>)" + extra_show + "</show></entry>";
}

TEST(rundown_observer, activation_writes_the_profile_and_announces_it) {
    observer_host h(doc());
    h.run("activate", "/show/pl", "/profiles/p1");
    EXPECT_EQ(h.host.text("/show/pl/active_profile"), "/profiles/p1") << h.host.log();
    EXPECT_EQ(h.host.attribute("/show/pl/active_profile", "backing"), "transient");
    // PLAYLIST has neither `meta` nor `environment`, so activation must have created both.
    EXPECT_TRUE(h.host.exists("/show/pl/meta"));
    EXPECT_TRUE(h.host.exists("/show/pl/environment"));
    EXPECT_TRUE(h.host.log_contains("Activating playlist: /show/pl for profile: /profiles/p1\n"));
    EXPECT_TRUE(h.host.log_contains("No monitor type set; monitoring all elements by default.\n"));
    EXPECT_TRUE(h.host.log_contains("Profile not given. No next flag to monitor.\n"));
    // An assertion rather than an expectation, because the next line indexes into the vector.
    ASSERT_EQ(h.ear->seen.size(), 1u);
    EXPECT_EQ(h.ear->seen[0], "activated /show/pl /profiles/p1");

    h.run("deactivate", "/show/pl");
    EXPECT_EQ(h.host.text("/show/pl/active_profile"), "");
    // Deactivation empties the node and leaves it in place.
    EXPECT_TRUE(h.host.exists("/show/pl/active_profile"));
    ASSERT_EQ(h.ear->seen.size(), 2u);
    // The deactivating run names no profile; the one announced here was remembered from the
    // activation.
    EXPECT_EQ(h.ear->seen[1], "deactivated /show/pl /profiles/p1");
    EXPECT_TRUE(h.host.log_contains("Monitor destructed\n"));
}

TEST(rundown_observer, second_activation_keeps_the_first_profile) {
    observer_host h(doc());
    h.run("activate", "/show/pl", "/profiles/p1");
    // Relative to the running element, the same playlist by another text.
    h.run("activate", "../../../show/pl", "/profiles/p2");
    // Three steps up from `/logic/steps/run` lead to the root, so the second text resolves to
    // `/show/pl`. The check for an active playlist thus compares resolved paths, and the refused
    // activation must not overwrite the profile with p2.
    EXPECT_EQ(h.host.text("/show/pl/active_profile"), "/profiles/p1");
    EXPECT_TRUE(h.host.log_contains("Playlist '/show/pl' is already active.\n")) << h.host.log();
    EXPECT_EQ(h.ear->seen.size(), 1u);
}

// The first group of cases logs a reason and changes nothing; the second, with unknown actions,
// does not even log an attempt.
TEST(rundown_observer, refusals_and_ignored_actions) {
    struct refusal {
        std::string action, playlist, profile, log;
    };
    // An empty playlist or profile leaves the variable unset, which is a different refusal from a
    // path that leads nowhere.
    std::vector<refusal> const cases = {
        {"activate", "", "/profiles/p1", "No playlist given as context, aborting.\n"},
        {"activate", "/show/none", "/profiles/p1", "Playlist '/show/none' does not exist.\n"},
        {"activate", "/show/pl", "", "No profile given as context, aborting.\n"},
        {"activate", "/show/pl", "/profiles/none", "Profile '/profiles/none' does not exist.\n"},
        {"deactivate", "/show/pl", "", "Playlist '/show/pl' is not active.\n"},
    };
    for (auto const& c : cases) {
        // A fresh engine for each case, so that neither the log nor the tree of an earlier one can
        // satisfy the checks.
        observer_host h(doc());
        h.run(c.action, c.playlist, c.profile);
        EXPECT_TRUE(h.host.log_contains(c.log)) << c.log << h.host.log();
        EXPECT_FALSE(h.host.exists("/show/pl/active_profile")) << c.log;
        EXPECT_TRUE(h.ear->seen.empty()) << c.log;
    }
    // Action names match in lower case only. The empty one leaves the variable unset.
    for (auto const* action : {"Activate", "ACTIVATE", "", "other"}) {
        observer_host h(doc());
        h.host.clear_log();
        h.run(action, "/show/pl", "/profiles/p1");
        EXPECT_FALSE(h.host.exists("/show/pl/active_profile")) << action;
        // Without its first letters the text matches both "Activating" and "Deactivating".
        EXPECT_FALSE(h.host.log_contains("ctivating")) << action << h.host.log();
    }
}

// The refusal to deactivate still has an effect on the tree: the text "x" is cleared although pl2
// was never active.
TEST(rundown_observer, deactivation_of_an_inactive_playlist_clears_the_last_taken_element) {
    observer_host h(doc("", R"(<entry name="pl2"><entry name="elements"/><entry name="last_taken_element">x</entry></entry>)"));
    h.run("deactivate", "/show/pl2");
    EXPECT_TRUE(h.host.log_contains("Playlist '/show/pl2' is not active.\n"));
    EXPECT_EQ(h.host.text("/show/pl2/last_taken_element"), "");
}

TEST(rundown_observer, a_playlist_without_elements_is_refused) {
    observer_host h(doc());
    h.run("activate", "/show/bad", "/profiles/p1");
    // The playlist exists and the profile is valid, so this refusal comes later than those for
    // missing paths, yet still before any subscriber is told.
    EXPECT_TRUE(h.ear->seen.empty());
    EXPECT_TRUE(h.host.log_contains(
        "rundown_observer: Invalid playlist layout - missing <elements> node. Playlist path: '/show/bad'."))
        << h.host.log();
    EXPECT_EQ(h.host.text("/show/bad/active_profile"), "");
    // Not kept as active: a later attempt is tried again.
    h.host.clear_log();
    h.run("activate", "/show/bad", "/profiles/p1");
    // The log was cleared before the second attempt, so this speaks of that attempt alone. A path
    // left registered by the failed activation would block the playlist until it was deactivated.
    EXPECT_FALSE(h.host.log_contains("is already active"));
}

TEST(rundown_observer, removing_the_active_playlist_frees_its_path) {
    observer_host h(doc());
    h.run("activate", "/show/pl", "/profiles/p1");
    // The playlist goes by a plain tree change, with no deactivating run; the monitor has to
    // notice by itself.
    h.host.with_document([&](trevo::node root) {
        auto pl = tu::get_entry(root, "/show/pl");
        pl->parent()->remove_child(pl);
        return 0;
    });
    // Lets the reaction to the removal finish before its announcement is expected.
    h.host.settle();
    ASSERT_EQ(h.ear->seen.size(), 2u) << h.host.log();
    EXPECT_EQ(h.ear->seen[1], "deactivated /show/pl /profiles/p1");
    // A new node at the old path. Were the path still held as active, the activation below would
    // be refused and p2 never written.
    h.host.insert("/show", PLAYLIST);
    h.run("activate", "/show/pl", "/profiles/p2");
    EXPECT_EQ(h.host.text("/show/pl/active_profile"), "/profiles/p2") << h.host.log();
    // Activated, deactivated, activated again.
    EXPECT_EQ(h.ear->seen.size(), 3u);
}

TEST(rundown_observer, errors_and_notifications_are_removed_and_stale_status_too) {
    // The three nodes stand for what an earlier session may have left in the playlist. The handler
    // has no settings here, so the status node is not expected to come back.
    observer_host h(doc("", R"(<entry name="pl3"><entry name="elements"/><entry name="errors"/>)"
                            R"(<entry name="notifications"/><entry name="rundown_observer_status"/></entry>)"));
    h.run("activate", "/show/pl3", "/profiles/p1");
    EXPECT_FALSE(h.host.exists("/show/pl3/errors"));
    EXPECT_FALSE(h.host.exists("/show/pl3/notifications"));
    EXPECT_FALSE(h.host.exists("/show/pl3/rundown_observer_status"));
}

// Yes/no settings are compared exactly: "Yes" is logged as NO and "yes" as YES.
TEST(rundown_observer, settings_are_logged) {
    observer_host h(doc());
    h.run("activate", "/show/pl", "/profiles/p1",
          {{"monitor_type", "story"}, {"send_add_during_init", "Yes"}, {"trigger_groups", "yes"}, {"logic", "/x"}});
    // The block is matched as one string, so the order of the settings and the padding before each
    // equals sign count too.
    EXPECT_TRUE(h.host.log_contains("Prepared on playlist [/show/pl]\n\tprofile              = [/profiles/p1]\n"
                                    "\tmonitor_type         = [story]\n\tsend_add_during_init = [NO]\n"
                                    "\tm_trigger_groups     = [YES]\n\tlogic                = [/x]\n"))
        << h.host.log();
    // The default message belongs to runs without a monitor type; this one gave "story".
    EXPECT_FALSE(h.host.log_contains("No monitor type set"));
}

// One entry of each kind the settings tell apart: an element without a story, a story, an element
// with a `story` attribute, and a group with a child. The loose text between them must never give
// an event.
std::string const ENTRIES =
    R"(<entry name="pl4"><entry name="elements"><element name="a"/><story name="s"/><element name="b" story="1"/>)"
    R"(<group name="g"><element name="c"/></group>text</entry></entry>)";

// With "yes" alone, a, s, b and g/c are announced, but not the group g itself. The type "story"
// narrows that to s and to b, which carries a `story` attribute. "Yes" with a capital counts as
// no, so its row is as empty as the one without settings.
TEST(rundown_observer, entries_found_at_start_follow_the_settings) {
    struct row {
        std::vector<std::pair<std::string, std::string>> settings;
        std::vector<std::string> events;
    };
    std::vector<row> const rows = {
        {{}, {}},
        {{{"send_add_during_init", "Yes"}}, {}},
        {{{"send_add_during_init", "yes"}},
         {"added /show/pl4/elements/a", "added /show/pl4/elements/s", "added /show/pl4/elements/b",
          "added /show/pl4/elements/g/c"}},
        {{{"send_add_during_init", "yes"}, {"monitor_type", "story"}},
         {"added /show/pl4/elements/s", "added /show/pl4/elements/b"}},
        // A group is announced as soon as its children were processed; the
        // entries follow their resource updates.
        {{{"send_add_during_init", "yes"}, {"trigger_groups", "yes"}, {"monitor_type", "@all"}},
         {"added /show/pl4/elements/g", "added /show/pl4/elements/a", "added /show/pl4/elements/s",
          "added /show/pl4/elements/b", "added /show/pl4/elements/g/c"}},
    };
    for (auto const& r : rows) {
        // Each row needs its own engine, since an entry is found at start only once per
        // activation.
        observer_host h(doc("", ENTRIES));
        h.run("activate", "/show/pl4", "/profiles/p1", r.settings);
        // State attributes are filtered out because the entries write them whatever the settings
        // are.
        EXPECT_EQ(without_state(h.ear->events), r.events) << h.host.log();
    }
}

TEST(rundown_observer, an_entry_with_an_unresolved_reference_is_announced_once_it_resolves) {
    observer_host h(doc("", R"(<entry name="pl5"><entry name="elements"><element name="r"><ref>/lib/x</ref>)"
                            R"(</element></entry></entry>)"));
    h.run("activate", "/show/pl5", "/profiles/p1");
    // Silence here proves little by itself, as `send_add_during_init` is not given. The point is
    // the later event: an entry held back by its reference is announced when it resolves, even
    // without that setting.
    EXPECT_TRUE(without_state(h.ear->events).empty());
    h.host.insert("/", R"(<entry name="lib"><entry name="x"/></entry>)");
    // Gives the engine time to handle the insertion and the wait that it completes.
    h.host.run_for(8);
    EXPECT_EQ(without_state(h.ear->events), std::vector<std::string>{"added /show/pl5/elements/r"}) << h.host.log();
}

} // namespace
} // namespace tollary::schedule::testing

namespace tollary::schedule::testing {
namespace {

// Live changes of an active playlist, each handled after its tree change.
TEST(rundown_observer, live_changes_become_events) {
    observer_host h(doc("", R"(<entry name="pl6"><entry name="elements"><element name="a"/><element name="b"/>)"
                            R"(</entry></entry><entry name="other"><element name="o"/></entry>)"));
    h.run("activate", "/show/pl6", "/profiles/p1");
    // Entries a and b were there at activation and `send_add_during_init` is unset, so the live
    // steps start from silence.
    ASSERT_TRUE(without_state(h.ear->events).empty());
    struct step {
        std::function<void(trevo::node)> change;
        std::vector<std::string> events;
    };
    // Nodes are looked up by path in every step, because earlier steps move and remove them.
    auto at = [](trevo::node root, char const* p) { return tu::get_entry(root, p); };
    // The steps share one host and build on each other: o must be moved in before it can be moved
    // out. In the attribute event the two spaces before "red" enclose the old value, which is
    // empty because `color` was not set before.
    std::vector<step> const steps = {
        {[&](trevo::node root) {
             auto e = at(root, "/show/pl6/elements");
             auto c = e->get_document()->create_element("element");
             c->set_attribute("name", "c");
             e->insert_before(c, trevo::node());
         },
         {"added /show/pl6/elements/c"}},
        {[&](trevo::node root) { at(root, "/show/pl6/elements/a")->set_attribute("color", "red"); },
         {"attribute /show/pl6/elements/a color  red"}},
        {[&](trevo::node root) {
             auto e = at(root, "/show/pl6/elements");
             // Reordering under the same parent is one "moved" event, not a removal and an
             // addition.
             e->insert_before(at(root, "/show/pl6/elements/b"), at(root, "/show/pl6/elements/a"));
         },
         {"moved /show/pl6/elements/b"}},
        {[&](trevo::node root) {
             auto e = at(root, "/show/pl6/elements");
             // Inserting a node that already has a parent moves it. Coming from outside the
             // playlist, it counts as added.
             e->insert_before(at(root, "/show/other/o"), trevo::node());
         },
         {"added /show/pl6/elements/o"}},
        {[&](trevo::node root) {
             // The reverse move leaves the playlist, so it is reported as removed although the
             // node lives on.
             at(root, "/show/other")->insert_before(at(root, "/show/pl6/elements/o"), trevo::node());
         },
         {"removed /show/pl6/elements/o"}},
        {[&](trevo::node root) {
             auto a = at(root, "/show/pl6/elements/a");
             a->parent()->remove_child(a);
         },
         {"removed /show/pl6/elements/a"}},
    };
    for (auto const& s : steps) {
        // Each step is compared with its own events only.
        h.ear->events.clear();
        h.host.with_document([&](trevo::node root) {
            s.change(root);
            return 0;
        });
        // Runs after the document access has ended, since the changes are handled later than the
        // tree change itself.
        h.host.run_for(8);
        EXPECT_EQ(without_state(h.ear->events), s.events) << h.host.log();
    }
    // Live changes also leave a mark on the playlist node.
    EXPECT_FALSE(h.host.attribute("/show/pl6", "updated").empty());
    h.ear->events.clear();
    h.run("deactivate", "/show/pl6");
    // The same kind of change that gave an event above must now stay unheard, as the monitor ended
    // with the deactivation.
    h.host.with_document([&](trevo::node root) {
        at(root, "/show/pl6/elements/b")->set_attribute("color", "blue");
        return 0;
    });
    h.host.run_for(8);
    EXPECT_TRUE(without_state(h.ear->events).empty());
}

} // namespace
} // namespace tollary::schedule::testing

namespace tollary::schedule::testing {
namespace {

// A modified element that several entries reference: each entry with
// playlist-entry state hears it with its own tree path, also when one of
// the references has gone meanwhile.
TEST(rundown_observer, entries_referencing_a_modified_element_are_modified) {
    observer_host h(doc());
    trevo::path_prefix_listener refs;
    // Set up before the insertions below, so that the listeners hear the three references arrive.
    keep_reference_listeners(h, refs);
    h.host.insert("/", R"(<entry name="lib"><entry name="x"/></entry>)");
    h.host.insert("/show", R"(<entry name="pl7"><entry name="elements"><ref name="r1">/lib/x</ref>)"
                           R"(<ref name="r2">/lib/x</ref><ref name="r3">/lib/x</ref></entry></entry>)");
    h.run("activate", "/show/pl7", "/profiles/p1");
    auto modify = [&] {
        h.ear->events.clear();
        h.host.with_document([&](trevo::node root) {
            // Only the notification is raised; the tree stays unchanged. The entries can therefore
            // learn of it only through their references to `/lib/x`.
            trevo::acquire_element_changed_multicaster(root->get_document())->element_modified("/lib/x");
            return 0;
        });
        h.host.run_for(8);
    };
    modify();
    EXPECT_EQ(without_state(h.ear->events),
              (std::vector<std::string>{"modified /show/pl7/elements/r1", "modified /show/pl7/elements/r2",
                                        "modified /show/pl7/elements/r3"}))
        << h.host.log();
    h.host.with_document([&](trevo::node root) {
        auto r1 = tu::get_entry(root, "/show/pl7/elements/r1");
        r1->parent()->remove_child(r1);
        return 0;
    });
    // The removal of r1 is worked off first. `modify` then clears the events, so the "removed"
    // line does not show up among those expected.
    h.host.run_for(8);
    modify();
    EXPECT_EQ(without_state(h.ear->events),
              (std::vector<std::string>{"modified /show/pl7/elements/r2", "modified /show/pl7/elements/r3"}));
    h.host.with_document([&](trevo::node root) {
        // `refs` is declared after the host and so is destroyed before it; the document must not
        // keep its address.
        root->get_document()->remove_document_listener(&refs);
        return 0;
    });
}

} // namespace
} // namespace tollary::schedule::testing

namespace tollary::schedule::testing {
namespace {

// Each cycle ends its monitor completely (ASan reports what would stay,
// such as a meta or environment listener and its item holding each
// other), and every counted event item with it.
TEST(rundown_observer, activation_and_deactivation_repeated) {
    std::string const playlist =
        R"(<entry name="pl8"><entry name="elements"><element name="a"/><story name="s"/><element name="b" story="1"/>)"
        R"(<group name="g"><element name="c"/></group>text</entry><entry name="meta"><entry name="m">x</entry>)"
        R"(</entry><entry name="environment"><entry name="e"><entry name="f">y</entry></entry></entry></entry>)";
    // Turns on the counting of running operations that the last check reads.
    observer_host h(doc("<monitor_operations>ENABLE</monitor_operations>", playlist));
    int const cycles = 1000;
    for (int n = 0; n < cycles; ++n) {
        // Without `send_add_during_init` the entries would stay silent and the event count below
        // would have nothing to measure.
        h.run("activate", "/show/pl8", "/profiles/p1", {{"send_add_during_init", "yes"}});
        h.run("deactivate", "/show/pl8");
    }
    // One activation and one deactivation per cycle, 2000 lines in all. Each activation also adds
    // a further recorder that writes to the same `events`, so one still being told in a later
    // cycle would push the event count above 5000.
    EXPECT_EQ(h.ear->seen.size(), 2u * cycles);
    EXPECT_EQ(h.host.text("/show/pl8/active_profile"), "");
    // Four entries and one meta child a cycle.
    EXPECT_EQ(without_state(h.ear->events).size(), 5u * cycles);
    // The count returns to zero only if each counted operation was ended, including those of the
    // last cycle.
    EXPECT_EQ(h.host.text("/show/pl8/rundown_observer_status/running_operations/count"), "0") << h.host.log();
}

} // namespace
} // namespace tollary::schedule::testing

namespace tollary::schedule::testing {
namespace {

// Changes queued by the proxies when the playlist goes are dropped.
TEST(rundown_observer, tasks_queued_before_the_playlist_goes_do_nothing) {
    observer_host h(doc());
    h.run("activate", "/show/pl", "/profiles/p1");
    h.ear->events.clear();
    // All changes happen within one document access, so the tasks they queue cannot run before the
    // playlist is gone.
    h.host.with_document([&](trevo::node root) {
        auto pl = tu::get_entry(root, "/show/pl");
        tu::get_entry(pl, "elements/a")->set_attribute("color", "red");
        auto e = tu::get_entry(pl, "elements");
        auto c = e->get_document()->create_element("element");
        c->set_attribute("name", "c");
        e->insert_before(c, trevo::node());
        // Has to come last: the attribute change and the insertion must already be queued when
        // their playlist disappears.
        pl->parent()->remove_child(pl);
        return 0;
    });
    h.host.run_for(8);
    EXPECT_TRUE(without_state(h.ear->events).empty()) << h.host.log();
    // Dropping the queued tasks must not drop the deactivation itself, which is still announced
    // once.
    ASSERT_EQ(h.ear->seen.size(), 2u);
    EXPECT_EQ(h.ear->seen[1], "deactivated /show/pl /profiles/p1");
}

} // namespace
} // namespace tollary::schedule::testing
