// The scrolling-ticker player: elements wait for the connection, go out as
// groups, enter and end by the service's feedback, and the pace follows
// the service's priority size. The ticker client is the socket client in
// mode "test" (it records its lines); the test plays the client's part of
// delivering feedback and connection changes to the player's receiver.
// Last, a whole itemdriver on fake_scrollwire.py.

#include "itemdriver/elements_player_scrolling_ticker.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "itemdriver/ticker_control_socket.hpp"
#include "ticker_fixture.hpp"

namespace tollary::plugin::testing {
namespace {

using calls_t = std::vector<std::string>;

// The default player settings: the socket client with its mode set to "test", so lines are
// recorded instead of sent. The element source "crawl" returns in each expected line as the
// ticker's name.
std::string const recording = "<element_source>crawl</element_source><host>127.0.0.1</host>"
                              "<protocol>socket</protocol><mode>test</mode>";

// The smallest element that makes a group. Its location L comes out as the design in the group
// text, which the first test compares in full.
std::string element(char const* name) {
    return std::string("<element name=\"") + name + "\"><plexo><location>L</location></plexo></element>";
}

// Builds the player on the ticker fixture and stands in for the service: connect() and feedback()
// call the receiver that the player offers through events(). The callbacks are noted without
// times, since it is their order that counts here.
class scrolling_player : public ticker_test {
protected:
    // The markers are simply appended to the player settings, so a test can switch end markers on
    // without repeating the others. The "handler" argument to the player is the prefix of its
    // group names.
    void make(std::string const& player_settings = recording, std::string const& markers = "") {
        begin(player_settings + markers, "<show>" + element("a") + element("b") + element("c") + "</show>");
        host->with_document([&](trevo::node const& root) {
            auto const record = [this](char const* what) {
                return [this, what](trevo::node const& n) { calls.push_back(std::string(what) + " " + n->get_entry_name()); };
            };
            player = std::make_shared<elements_player_scrolling_ticker>(
                host->engine(), [this] { calls.push_back("request_more"); }, record("enter"), record("done"),
                record("dropped"), settings(), host->engine().create_context(trevo::treeutil::get_entry(root, "/show")),
                "handler", logger());
        });
    }
    void add(std::string const& name) {
        host->with_document([&](trevo::node const& root) {
            player->add_element(trevo::treeutil::get_entry(root, "/show/" + name));
        });
    }
    // The group name under which the element went out.
    std::string group_of(std::string const& name) {
        // A group moves from pending to sent to on air, and its name is found in whichever list
        // holds it now. Once it has ended the result is an empty string, so a test that needs the
        // name later has to keep it beforehand.
        for (auto const* list : {&player->pending(), &player->sent(), &player->on_air()})
            for (auto const& [group, node] : *list)
                if (node->get_entry_name() == name) return group;
        return "";
    }
    void connect() {
        host->with_document([&](trevo::node const&) { player->events()->connection_made(); });
    }
    // The kind is the sort of message, such as "run" or "event"; the text is a group name for the
    // first and free text for the second.
    void feedback(std::string const& kind, std::string const& text) {
        host->with_document([&](trevo::node const&) { player->events()->process_feedback(kind, text); });
    }
    calls_t sent_lines() {
        calls_t out;
        // Copies the lines out while the document is held, so that the caller can look at them
        // afterwards.
        host->with_document([&](trevo::node const&) { out = player->ticker().sent_texts(); });
        return out;
    }
    calls_t take() {
        calls_t out;
        out.swap(calls);
        return out;
    }
    // Connected, a, b and c sent.
    void three_sent(std::string const& markers = "") {
        // The usual starting point: after connecting, the player has nothing out and asks for more
        // once. That call is taken here, so tests begin with an empty record, three groups sent
        // and three outstanding.
        make(recording, markers);
        connect();
        EXPECT_EQ(take(), calls_t{"request_more"});
        add("a");
        add("b");
        add("c");
    }

    void TearDown() override {
        // The player's callbacks point into this fixture, so it is let go here, inside the
        // document, while calls still exists.
        if (host) host->with_document([&](trevo::node const&) { player.reset(); });
    }

    calls_t calls;
    std::shared_ptr<elements_player_scrolling_ticker> player;
};

TEST_F(scrolling_player, elements_taken_while_not_connected_go_out_in_order_when_the_connection_is_made) {
    make();
    add("a");
    add("b");
    EXPECT_EQ(player->pending().size(), 2u);
    EXPECT_TRUE(sent_lines().empty());
    // The names are read while the elements are still pending and compared with the lines sent
    // later, which shows that a group keeps its name from the moment it is taken.
    std::string const a = group_of("a"), b = group_of("b");
    EXPECT_EQ(a.rfind("handler_", 0), 0u);
    EXPECT_NE(a, b);
    connect();
    // Both waiting groups are counted as they go out, although the service has not confirmed
    // anything yet.
    EXPECT_EQ(player->outstanding(), 2);
    EXPECT_TRUE(player->pending().empty());
    calls_t const lines = sent_lines();
    ASSERT_EQ(lines.size(), 2u);
    // The leading 1 is the running number of the line. It counts across all commands, so a clear
    // sent after three groups carries a 4.
    EXPECT_EQ(lines[0].rfind("1 on_ticker crawl AddGroupToRunOncePriorityQueue {", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("<group name=\"" + a + "\"><element key=\"1\"><design>L</design></element></group>"),
              std::string::npos);
    EXPECT_NE(lines[1].find("<group name=\"" + b + "\">"), std::string::npos);
    EXPECT_TRUE(take().empty()); // two outstanding: no request for more
    EXPECT_TRUE(host->log_contains("Scrolling Player: send_to_ticker_service element=/show/a, id='" + a + ".\n"));
}

// One feedback given while three groups are outstanding, and the state it must leave. An empty
// logged text means that the log is not checked in that case.
struct pace_case {
    char const* name;
    char const* kind;
    char const* text;
    int outstanding; // after; 3 groups were sent
    bool more;
    char const* logged;
};

class pace : public scrolling_player, public ::testing::WithParamInterface<pace_case> {};

// A readable size replaces the player's own count of outstanding groups; it is not subtracted from
// it. In these cases only a size of 0 leads to a request for more; 1, 2 and 3 do not.
TEST_P(pace, follows_the_services_priority_size) {
    pace_case const& c = GetParam();
    three_sent();
    ASSERT_EQ(player->outstanding(), 3);
    // Drops what building and sending have logged, so that a match can only come from the feedback
    // below.
    host->clear_log();
    feedback(c.kind, c.text);
    EXPECT_EQ(player->outstanding(), c.outstanding);
    EXPECT_EQ(take(), c.more ? calls_t{"request_more"} : calls_t{});
    if (*c.logged) {
        EXPECT_TRUE(host->log_contains(c.logged)) << host->log();
    }
}

// The marker may stand anywhere in the text, and digits are read up to the first other character,
// so "0x7" counts as 0 and asks for more. 4294967296 is 2 to the 32nd: cut to 32 bits it would
// become 0 and ask for more as well, but it is refused and the count stays at 3. The size also
// counts only in feedback of the kind "event".
INSTANTIATE_TEST_SUITE_P(
    cases, pace,
    ::testing::Values(pace_case{"zero", "event", "priority_size 0", 0, true, ""},
                      pace_case{"three", "event", "priority_size 3", 3, false, ""},
                      pace_case{"one", "event", "priority_size 1", 1, false, ""},
                      pace_case{"digits_then_more", "event", "priority_size 0x7", 0, true, ""},
                      pace_case{"inside_a_text", "event", "queue: priority_size 2 left", 2, false, ""},
                      pace_case{"no_digits", "event", "priority_size abc", 3, false,
                                "Ticker service priority_size is no number: \"priority_size abc\"\n"},
                      pace_case{"beyond_32_bits", "event", "priority_size 4294967296", 3, false,
                                "is no number: \"priority_size 4294967296\"\n"},
                      pace_case{"no_marker", "event", "queue 0", 3, false, ""},
                      pace_case{"scroller_empty", "event", "SCROLLER_EMPTY", 3, false, ""},
                      pace_case{"other_kind", "error", "priority_size 0", 3, false, ""}),
    [](auto const& info) { return std::string(info.param.name); });

// Groups run in the order in which they were sent, so a run of b means that a will not come any
// more. It is given back as dropped before b enters, while c, sent after b, stays in the list.
TEST_F(scrolling_player, a_run_of_a_later_group_drops_the_older_ones) {
    three_sent();
    feedback("run", group_of("b"));
    // Without end markers a group ends as soon as it runs.
    EXPECT_EQ(take(), (calls_t{"dropped a", "enter b", "done b"}));
    ASSERT_EQ(player->sent().size(), 1u);
    EXPECT_EQ(player->sent()[0].second->get_entry_name(), "c");
    EXPECT_TRUE(player->on_air().empty());
    EXPECT_TRUE(host->log_contains("Ticker service element feedback for \"now_playing\" is out of synch.\n"));
    EXPECT_TRUE(host->log_contains("Surprise skipping of element: a\n"));
    // A name that matches no sent group must change nothing; treating it as a later group would
    // drop c.
    feedback("run", "unknown");
    EXPECT_TRUE(take().empty());
}

TEST_F(scrolling_player, with_end_markers_a_group_ends_at_its_marker) {
    three_sent("<support_group_at_end_marker>yes</support_group_at_end_marker>");
    // Both names are kept now, because they are needed after the groups have left the lists that
    // group_of() searches.
    std::string const a = group_of("a"), b = group_of("b");
    feedback("run", a);
    feedback("run", b);
    // Unlike without markers, a run brings no "done" here: both groups stay on air together until
    // a marker arrives.
    EXPECT_EQ(take(), (calls_t{"enter a", "enter b"}));
    feedback("group_at_end_marker", b);
    EXPECT_EQ(take(), calls_t{"done b"}); // a is forgotten without a callback
    EXPECT_TRUE(host->log_contains("Ticker service element feedback for \"done\" is out of synch.\n"));
    EXPECT_TRUE(player->on_air().empty());
    // The marker of a comes after a was removed along with b's, so it no longer fits any group on
    // air and leads to a log line but no callback.
    feedback("group_at_end_marker", a);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(host->log_contains("\nReceived \"group_at_end_marker\" event from unexpected element id " + a + ".\n"));
}

// The setting is compared exactly, so "Yes" with a capital leaves markers off and the run of a
// also ends it.
TEST_F(scrolling_player, end_markers_are_on_only_for_yes) {
    three_sent("<support_group_at_end_marker>Yes</support_group_at_end_marker>");
    std::string const a = group_of("a");
    feedback("run", a);
    EXPECT_EQ(take(), (calls_t{"enter a", "done a"}));
    feedback("group_at_end_marker", a);
    feedback("group_at_end_marker", group_of("b"));
    EXPECT_TRUE(take().empty());
    // Two markers arrived, one for a group that has ended and one for a group still waiting to
    // run, yet the hint about the setting is logged only once.
    EXPECT_EQ(host->log_count("Received \"group_at_end_marker\" message  while \"support_group_at_end_marker\" "
                              "setting is off.  Did you remember to set \"support_group_at_end_marker\" to \"yes\"?\n"),
              1u);
}

// By now a has run and ended, so only b and c are given back. c comes back too, although it is the
// element set as next: the call sends nothing itself, and c has to be added again to go out.
TEST_F(scrolling_player, a_set_as_next_gives_back_what_was_sent_and_clears_the_service) {
    three_sent();
    feedback("run", group_of("a"));
    EXPECT_EQ(take(), (calls_t{"enter a", "done a"}));
    host->with_document([&](trevo::node const& root) {
        player->set_as_next(trevo::treeutil::get_entry(root, "/show/c"));
    });
    EXPECT_EQ(take(), (calls_t{"dropped b", "dropped c"}));
    EXPECT_TRUE(player->sent().empty());
    EXPECT_EQ(player->outstanding(), 0);
    EXPECT_EQ(sent_lines().back(), "4 on_ticker crawl ClearAll\r\n");
    // More is asked for by a task, not inside the set-as-next.
    host->settle();
    EXPECT_EQ(take(), calls_t{"request_more"});
}

// With no connection both elements are only pending, and a stop has to return them as well, in the
// order in which they were added.
TEST_F(scrolling_player, a_stop_gives_back_what_waited_for_the_connection) {
    make();
    add("a");
    add("b");
    host->with_document([&](trevo::node const&) { player->stop(); });
    EXPECT_EQ(take(), (calls_t{"dropped a", "dropped b"}));
    EXPECT_TRUE(player->pending().empty());
    // Connected later, nothing of them goes out.
    connect();
    calls_t const lines = sent_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The clear is the only line. A connection without a stop before it sends none, as the first
    // test shows with its two group lines.
    EXPECT_EQ(lines[0], "1 on_ticker crawl ClearAll\r\n");
}

// What comes back at the loss depends on whether a is still on air after its run, and that depends
// on the end markers.
struct loss_case {
    char const* name;
    char const* markers;
    calls_t dropped; // after a ran
};

class connection_loss : public scrolling_player, public ::testing::WithParamInterface<loss_case> {};

TEST_P(connection_loss, gives_back_what_was_sent_or_on_air_and_keeps_what_waits) {
    three_sent(GetParam().markers);
    feedback("run", group_of("a"));
    // Throws away the calls from the run of a, which differ between the two cases, so that only
    // the effect of the loss is compared.
    take();
    host->with_document([&](trevo::node const&) { player->events()->connection_lost(); });
    EXPECT_FALSE(player->connected());
    EXPECT_TRUE(player->sent().empty());
    EXPECT_TRUE(player->on_air().empty());
    EXPECT_EQ(player->outstanding(), 0);
    // Oldest first: what was on air, then what was sent.
    EXPECT_EQ(take(), GetParam().dropped);
    // An element added after the loss waits as pending again. The sent lines stay at the three
    // from before, so nothing was written to the lost connection.
    add("a");
    EXPECT_EQ(player->pending().size(), 1u);
    EXPECT_EQ(sent_lines().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, connection_loss,
    ::testing::Values(loss_case{"a_ended_when_it_ran", "", {"dropped b", "dropped c"}},
                      loss_case{"a_on_air_until_its_marker",
                                "<support_group_at_end_marker>yes</support_group_at_end_marker>",
                                {"dropped a", "dropped b", "dropped c"}}),
    [](auto const& info) { return std::string(info.param.name); });

// The element is a ref named r, for which no group can be built. It comes back as dropped without
// ever entering and must not raise the count, or the player would wait for feedback on something
// that was never sent.
TEST_F(scrolling_player, an_element_that_makes_no_group_is_given_back_and_not_counted) {
    make();
    host->insert("/show", R"(<ref name="r"/>)");
    connect();
    EXPECT_EQ(take(), calls_t{"request_more"});
    // Remembers the time before the call, so that the wait below is measured from here and not
    // from a fixed engine time.
    double const t0 = host->now();
    add("r");
    EXPECT_EQ(take(), calls_t{"dropped r"});
    EXPECT_TRUE(sent_lines().empty()) << sent_lines().front();
    EXPECT_TRUE(player->sent().empty());
    EXPECT_EQ(player->outstanding(), 0);
    EXPECT_TRUE(host->log_contains("Not sending /show/r to the ticker service: it makes no group.\n"));
    // Nothing is out, so no priority size will come: more is asked for by a
    // later task, not inside the call.
    host->run_until(t0 + 0.05);
    EXPECT_EQ(take(), calls_t{"request_more"});
    // A sendable element behind it still goes out and counts.
    add("a");
    // Only a counts, so the refused element has left no trace in the pace.
    EXPECT_EQ(player->outstanding(), 1);
    EXPECT_EQ(sent_lines().size(), 1u);
}

// A missing setting does not stop the player from being built: the text "MISSING" takes the place
// of the value and shows up as host and ticker name. The channel has a default of its own.
TEST_F(scrolling_player, missing_settings_are_logged_and_read_as_missing) {
    make("<protocol>test</protocol>");
    EXPECT_TRUE(host->log_contains("Handler settings missing element_source.\n"));
    EXPECT_TRUE(host->log_contains("Handler settings missing host.\n"));
    EXPECT_TRUE(host->log_contains("Connecting to ticker service on host 'MISSING'.\n"));
    EXPECT_EQ(player->events()->ticker_name(), "MISSING");
    EXPECT_EQ(player->events()->output_channel(), "DEPRECATED");
}

// -- a whole itemdriver ---------------------------------------------------------------

TEST_F(itemdriver_test, a_scrolling_ticker_itemdriver_plays_its_elements_on_the_ticker_service) {
    // The script answers each group command with its acknowledgement, a run of that group and a
    // priority size of 0. The run makes the element enter and end, and the 0 makes the player ask
    // the itemdriver for the next one, which keeps the chain going from a to c.
    fake_scrollwire fake(R"({"rules": [{"command": "AddGroupToRunOncePriorityQueue", "reply": [["$id", "ok"],
        ["*", "run", "$group", "$ticker"], ["*", "event", "priority_size", "$ticker", "0"]]}]})");
    // The beancounter writes its count into each element's runs attribute, which lets the test see
    // from outside which elements have played.
    start(itemdriver_document(
        "<player><scrolling_ticker><element_source>crawl</element_source><host>127.0.0.1</host><port>" + fake.port() +
            "</port></scrolling_ticker></player><beancounter><ticker><runs_attribute>runs</runs_attribute></ticker>"
            "</beancounter>",
        "<itemdriver name=\"rot\"><sequence name=\"top\">" + element("a") + element("b") + element("c") +
            "</sequence></itemdriver>"));
    command("<start/>", 2);
    host->run_until(2);
    // The replies come from another process, so the test waits for a result instead of running to
    // a fixed engine time. c plays last, so once its count is 1, those of a and b can be checked
    // without waiting.
    ASSERT_TRUE(host->settle_until([&] { return host->attribute("/logic/init/rot/top/c", "runs") == "1"; }, 6000));
    EXPECT_EQ(host->attribute("/logic/init/rot/top/a", "runs"), "1");
    EXPECT_EQ(host->attribute("/logic/init/rot/top/b", "runs"), "1");
    EXPECT_EQ(host->attribute("/scheduler/itemdriver/player/scrolling_ticker", "status"), "connected");
    calls_t const lines = fake.lines();
    // One greeting and one command for each of the three elements. More lines would mean that an
    // element was sent twice or that a clear was sent at the start.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "* protocol scrollwire\r\n");
    for (int k = 1; k < 4; ++k)
        EXPECT_NE(lines[k].find("on_ticker crawl AddGroupToRunOncePriorityQueue {"), std::string::npos);
    // The group prefix is the handler entry's tag.
    EXPECT_NE(lines[1].find("<group name=\"handler_"), std::string::npos);
    EXPECT_FALSE(host->log_contains("does not know how to construct a player"));
}

} // namespace
} // namespace tollary::plugin::testing
