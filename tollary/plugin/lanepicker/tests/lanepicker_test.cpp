// The lanepicker handler in a real engine: the channel list of both
// profile layouts, the arguments and their messages, the cursor, which
// items take part and what is written back.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// Each profile covers one way of finding channels. "groups" yields A and C, since of its marks
// only "true" and "True" count. "legacy" yields X and V for type video: there the entry's name is
// the channel and its text names the handler whose type must match. "none_marked" is valid but
// yields an empty list, and "broken" has neither of the two known layouts.
char const* const profiles = R"(<profiles>
  <entry name="groups"><execution_groups>
    <entry name="A" allocate="true"/><entry name="B"/><entry name="C" allocate="True"/>
    <entry name="D" allocate="TRUE"/><entry name="E" allocate="yes"/>
  </execution_groups></entry>
  <entry name="three"><execution_groups>
    <entry name="A" allocate="true"/><entry name="B" allocate="true"/><entry name="C" allocate="true"/>
  </execution_groups></entry>
  <entry name="four"><execution_groups>
    <entry name="A" allocate="true"/><entry name="B" allocate="true"/><entry name="C" allocate="true"/><entry name="D" allocate="true"/>
  </execution_groups></entry>
  <entry name="legacy"><handlers>
    <entry name="X" allocate="true">player_a</entry><entry name="Y" allocate="true">renderer</entry>
    <entry name="Z" allocate="true">nowhere</entry><entry name="W">player_b</entry>
    <entry name="V" allocate="True">player_b</entry>
  </handlers></entry>
  <entry name="none_marked"><execution_groups><entry name="A"/></execution_groups></entry>
  <entry name="broken"><other/></entry>
</profiles>)";

// Log level 100 lets the tests search for detailed messages, the level-95 tables among them. The
// two players and the renderer exist for the sake of their types, which the legacy profile is
// matched against, and are disabled. The show is empty because run() puts its elements there.
std::string document(std::string const& playlists) {
    return std::string(R"(<entry><scheduler><log_level>100</log_level>
      <entry name="player_a" type="video" mode="disabled"/><entry name="player_b" type="video" mode="disabled"/>
      <entry name="renderer" type="plexo" mode="disabled"/></scheduler>)") +
           profiles + "<playlists>" + playlists + "</playlists><show/></entry>";
}

// All four items begin on A, so a result such as A, C, A, C can only come from a deal.
char const* const simple_playlist = R"(<entry name="pl"><elements>
  <element name="p1" channel="A"/><element name="p2" channel="A"/>
  <element name="p3" channel="A"/><element name="p4" channel="A"/>
</elements></entry>)";

// Each test calls start() with its own playlists and then run() once or more. The runs share one
// document, so a later run sees the channels and statuses that an earlier one wrote.
struct lanepicker_handler : ::testing::Test {
    std::optional<plugin_test_host> host;

    void start(std::string const& playlists) {
        host.reset();
        host.emplace(document(playlists), std::vector<std::string>{"lanepicker"});
        host->start();
        host->run_until_idle();
        // Messages from starting the engine are dropped, so a test finds only what its own runs
        // have logged.
        host->clear_log();
    }
    // Runs one lanepicker element with these attributes to its end.
    void run(std::string const& attributes) {
        trevo::node element = host->insert("/show", "<lanepicker " + attributes + "/>");
        host->with_document([&](trevo::node) {
            // The item is scheduled one unit after the host's present time, with the document
            // held; the host then runs until nothing is left to do, so results can be read as soon
            // as run() returns.
            item(host->engine(), element, host->at(host->now() + 1)).schedule();
            return 0;
        });
        EXPECT_TRUE(host->run_until_idle());
    }
    // Reads one attribute of several items in the order of the paths. Called with "channel_status"
    // or "lane" it serves for those too.
    std::vector<std::string> channels(std::vector<std::string> const& paths, char const* attribute = "channel") {
        std::vector<std::string> out;
        for (auto const& p : paths) out.push_back(host->attribute(p, attribute));
        return out;
    }
    static std::vector<std::string> simple_items() {
        return {"/playlists/pl/elements/p1", "/playlists/pl/elements/p2", "/playlists/pl/elements/p3",
                "/playlists/pl/elements/p4"};
    }
};

TEST_F(lanepicker_handler, execution_groups_marked_true_or_True_are_the_channels) {
    start(simple_playlist);
    run(R"(playlist="/playlists/pl" profile="/profiles/groups" channel_type="video" channel_attribute="channel")");
    // No cursor is given, so the deal starts at p1 on its own channel A, index 0 of A, C, and the
    // two alternate from there.
    EXPECT_EQ(channels(simple_items()), (std::vector<std::string>{"A", "C", "A", "C"}));
    EXPECT_EQ(channels(simple_items(), "channel_status"),
              (std::vector<std::string>{"assigned", "assigned", "assigned", "assigned"}));
    EXPECT_TRUE(host->log_contains("Execution group [A] = /profiles/groups/execution_groups/A.\n")) << host->log();
    EXPECT_TRUE(host->log_contains("Execution group [C] = /profiles/groups/execution_groups/C.\n"));
    for (char const* absent : {"Execution group [B]", "Execution group [D]", "Execution group [E]"})
        EXPECT_FALSE(host->log_contains(absent)) << absent;
    // The cursor is blank in this message because it shows the argument as given; the fallback to
    // the top of the playlist is logged after it.
    EXPECT_TRUE(host->log_contains("Context values:\n\tplaylist     : /playlists/pl\n\tprofile      : /profiles/groups\n"
                                   "\tcursor       : \n\thandler_type : video\n\tchannel attribute : channel\n"));
    EXPECT_TRUE(host->log_contains("Setting cursor to playlist top\n"));
    EXPECT_TRUE(host->log_contains("Cursor found at /playlists/pl/elements/p1\n"));
    EXPECT_TRUE(host->log_contains("Adding /playlists/pl/elements/p4 to allocation table\n"));
    // This title belongs to the last of the tables printed at level 95, so it also shows that the
    // deal ran through to the repair.
    EXPECT_TRUE(host->log_contains("\nAfter conflict resolution\n"));
}

TEST_F(lanepicker_handler, legacy_handlers_of_the_requested_type) {
    start(simple_playlist);
    run(R"(playlist="/playlists/pl" profile="/profiles/legacy" channel_type="video" channel_attribute="channel")");
    // The child's entry name, not the handler's; Y has another type, Z names
    // nothing, W is not marked.
    EXPECT_EQ(channels(simple_items()), (std::vector<std::string>{"X", "V", "X", "V"}));
    EXPECT_TRUE(host->log_contains("Handler [X] = /scheduler/player_a, type = video\n")) << host->log();
    EXPECT_TRUE(host->log_contains("Handler [V] = /scheduler/player_b, type = video\n"));
    EXPECT_FALSE(host->log_contains("Handler [Y]"));
    EXPECT_FALSE(host->log_contains("Handler [Z]"));
    EXPECT_FALSE(host->log_contains("Handler [W]"));
}

// The type "lane" belongs to no handler in the document. That doesn't matter here, because a
// profile with execution groups takes its channels from the marks alone.
TEST_F(lanepicker_handler, the_channel_attribute_defaults_to_the_type) {
    start(R"(<entry name="pl"><elements><element name="p1" lane="A"/><element name="p2" lane="A"/></elements></entry>)");
    run(R"(playlist="/playlists/pl" profile="/profiles/groups" channel_type="lane")");
    EXPECT_TRUE(host->log_contains("Channel attribute defaults to handler type: 'lane'.\n")) << host->log();
    EXPECT_EQ(channels({"/playlists/pl/elements/p1", "/playlists/pl/elements/p2"}, "lane"),
              (std::vector<std::string>{"A", "C"}));
}

// The arguments come from two sources at once: child entries of the element and variables of the
// item. The cursor path is relative to the playlist, so elements/p2 means
// /playlists/pl/elements/p2.
TEST_F(lanepicker_handler, arguments_from_entries_and_variables_too) {
    start(simple_playlist);
    trevo::node element = host->insert(
        "/show", R"(<lanepicker><entry name="playlist">/playlists/pl</entry><entry name="cursor">elements/p2</entry></lanepicker>)");
    host->with_document([&](trevo::node) {
        item i(host->engine(), element, host->at(host->now() + 1));
        i.set_variable("profile", "/profiles/three");
        i.set_variable("channel_type", "video");
        i.set_variable("channel_attribute", "channel");
        i.schedule();
        return 0;
    });
    EXPECT_TRUE(host->run_until_idle());
    // From the cursor p2 on its own channel A forwards, backwards before it.
    EXPECT_EQ(channels(simple_items()), (std::vector<std::string>{"C", "A", "B", "C"}));
}

// One engine serves all the cases, so a write by any of them would still be there for the later
// checks of channel_status. The messages are compared letter by letter; the one for a missing
// channel_type calls the argument handler_type.
TEST_F(lanepicker_handler, bad_arguments_are_reported_and_change_nothing) {
    struct bad_case {
        char const* attributes;
        char const* message;
    };
    std::vector<bad_case> const cases = {
        {R"(playlist="/playlists/none" profile="/profiles/groups" channel_type="video")",
         "Invalid playlist path given : /playlists/none\n"},
        {R"(profile="/profiles/groups" channel_type="video")", "Invalid playlist path given : \n"},
        {R"(playlist="/playlists/pl" profile="/profiles/none" channel_type="video")",
         "Invalid profile path given : /profiles/none\n"},
        {R"(playlist="/playlists/pl" profile="/profiles/groups")", "No handler_type argument given\n"},
        {R"(playlist="/playlists/pl" profile="/profiles/broken" channel_type="video")",
         "Invalid profile: '/profiles/broken'. Missing <exection_groups> node and legacy <handlers> node. \n"},
    };
    start(simple_playlist);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.attributes);
        // Without this a message from the case before could satisfy or spoil the checks of this
        // one.
        host->clear_log();
        run(c.attributes);
        EXPECT_TRUE(host->log_contains(c.message)) << host->log();
        EXPECT_EQ(host->attribute("/playlists/pl/elements/p2", "channel_status"), "");
        // No item may even reach the allocation table: the arguments are checked before the
        // playlist is read.
        EXPECT_FALSE(host->log_contains("Adding "));
    }
}

// A profile that marks no channel is not treated as an error. The deal returns on an empty list
// before it checks the other arguments, so "Unable to run allocation" is not logged either.
TEST_F(lanepicker_handler, an_empty_channel_list_writes_and_logs_nothing_more) {
    start(simple_playlist);
    run(R"(playlist="/playlists/pl" profile="/profiles/none_marked" channel_type="video" channel_attribute="channel")");
    std::string const log = host->log();
    std::size_t const values = log.find("\tchannel attribute : channel\n");
    ASSERT_NE(values, std::string::npos) << log;
    // The search starts at the last of the context values and looks for the plug-in's name, so
    // lines from other parts of the engine may still follow.
    EXPECT_EQ(log.find("lanepicker", values), std::string::npos) << log.substr(values);
    EXPECT_EQ(host->attribute("/playlists/pl/elements/p1", "channel_status"), "");
}

// Three ways to miss: an absolute path into another playlist, a relative path that leads out of
// this one, and a path that names nothing.
TEST_F(lanepicker_handler, cursor_outside_the_playlist_starts_at_the_top) {
    start(simple_playlist + std::string(R"(<entry name="other"><elements><element name="o" channel="A"/></elements></entry>)"));
    for (char const* cursor : {"/playlists/other/elements/o", "../other", "nothing/here"}) {
        SCOPED_TRACE(cursor);
        host->clear_log();
        run(std::string(R"(playlist="/playlists/pl" profile="/profiles/three" channel_type="video" channel_attribute="channel" cursor=")") +
            cursor + "\"");
        EXPECT_TRUE(host->log_contains("Invalid path given for cursor\n")) << host->log();
        EXPECT_TRUE(host->log_contains("Setting cursor to playlist top\n"));
        EXPECT_TRUE(host->log_contains("Cursor found at /playlists/pl/elements/p1\n"));
        // The second and third rounds deal over the result of the first. It stays the same because
        // p1 is on A by then as well, and the count starts from the channel of the cursor's item.
        EXPECT_EQ(channels(simple_items()), (std::vector<std::string>{"A", "B", "C", "A"}));
    }
    // The cursor pointed at this item, yet it must stay untouched, since only the playlist named
    // in the arguments is dealt.
    EXPECT_EQ(host->attribute("/playlists/other/elements/o", "channel_status"), "");
}

// The group has no channel attribute and so no entry in the table; the cursor moves on to the
// first item from there, g/p2. That one keeps A, p3 follows with B, and p1 before it gets C.
TEST_F(lanepicker_handler, a_cursor_inside_a_group_finds_the_next_item) {
    start(R"(<entry name="pl"><elements>
      <element name="p1" channel="A"/><group name="g"><element name="p2" channel="A"/></group><element name="p3" channel="A"/>
    </elements><cursorstate/></entry>)");
    run(R"(playlist="/playlists/pl" profile="/profiles/three" channel_type="video" channel_attribute="channel" cursor="elements/g")");
    EXPECT_TRUE(host->log_contains("Cursor found at /playlists/pl/elements/g/p2\n")) << host->log();
    EXPECT_EQ(channels({"/playlists/pl/elements/p1", "/playlists/pl/elements/g/p2", "/playlists/pl/elements/p3"}),
              (std::vector<std::string>{"C", "A", "B"}));
    // A cursor inside the playlist but outside its elements matches no item.
    host->clear_log();
    // The path resolves inside the playlist, so it is not reported as invalid, but it lies after
    // the last item and no entry can become the cursor.
    run(R"(playlist="/playlists/pl" profile="/profiles/three" channel_type="video" channel_attribute="channel" cursor="cursorstate")");
    EXPECT_TRUE(host->log_contains("Cursor not pointing at valid entry\n")) << host->log();
}

// The walk goes down into an element even when the element itself is left out, either for want of
// the attribute or because of exists="no". The skipped ones use up no channel: if "marked" were
// counted, "below" would get A and p2 would get B instead of C and A.
TEST_F(lanepicker_handler, only_items_with_the_attribute_and_without_exists) {
    start(R"(<entry name="pl"><elements>
      <element name="p1" channel="A"/>
      <element name="no_channel"><element name="inner" channel="A"/></element>
      <element name="marked" channel="A" exists="no"><element name="below" channel="A"/></element>
      <element name="p2" channel="A"/>
    </elements></entry>)");
    run(R"(playlist="/playlists/pl" profile="/profiles/three" channel_type="video" channel_attribute="channel")");
    EXPECT_EQ(channels({"/playlists/pl/elements/p1", "/playlists/pl/elements/no_channel/inner",
                        "/playlists/pl/elements/marked/below", "/playlists/pl/elements/p2"}),
              (std::vector<std::string>{"A", "B", "C", "A"}));
    EXPECT_EQ(host->attribute("/playlists/pl/elements/marked", "channel"), "A");
    EXPECT_EQ(host->attribute("/playlists/pl/elements/marked", "channel_status"), "");
    EXPECT_EQ(host->attribute("/playlists/pl/elements/no_channel", "channel_status"), "");
}

// The cued p3 is fixed on B, index 1, so the count from p1 starts at 1 - 2 modulo 3, which is 2:
// C, A, B.
TEST_F(lanepicker_handler, item_status_is_cleared_only_when_the_channel_changes) {
    start(R"(<entry name="pl"><elements>
      <element name="p1" channel="A" item_status="done"/><element name="p2" channel="A" item_status="done"/>
      <element name="p3" channel="B" item_status="cued"/>
    </elements></entry>)");
    run(R"(playlist="/playlists/pl" profile="/profiles/three" channel_type="video" channel_attribute="channel")");
    EXPECT_EQ(channels({"/playlists/pl/elements/p1", "/playlists/pl/elements/p2", "/playlists/pl/elements/p3"}),
              (std::vector<std::string>{"C", "A", "B"}));
    // p1 moved from A to C, so its old status no longer holds and is removed. p2 was dealt the A
    // it already had and keeps "done".
    EXPECT_EQ(host->attribute("/playlists/pl/elements/p1", "item_status"), "");
    EXPECT_EQ(host->attribute("/playlists/pl/elements/p2", "item_status"), "done");
    EXPECT_EQ(host->attribute("/playlists/pl/elements/p3", "item_status"), "cued");
}

// B is not among the channels A and C, but an override is written all the same.
TEST_F(lanepicker_handler, conflict_and_unassigned) {
    start(R"(<entry name="pl"><elements>
      <element name="p1" channel="A" channel_override="B"/><element name="p2" channel="A" channel_override="B"/>
      <element name="p3" channel="A" channel_override="*"/><element name="p4" channel="A"/>
    </elements></entry>)");
    run(R"(playlist="/playlists/pl" profile="/profiles/groups" channel_type="video" channel_attribute="channel")");
    std::vector<std::string> const items = {"/playlists/pl/elements/p1", "/playlists/pl/elements/p2",
                                            "/playlists/pl/elements/p3", "/playlists/pl/elements/p4"};
    // The three overrides use up no position, so p4 is the first to be dealt and gets index 0, A.
    EXPECT_EQ(channels(items), (std::vector<std::string>{"B", "B", "*", "A"}));
    // The status looks back only: p2 repeats the channel of p1 and is the conflict, while p1 stays
    // "assigned". A star written as the channel counts as "unassigned".
    EXPECT_EQ(channels(items, "channel_status"),
              (std::vector<std::string>{"assigned", "conflict", "unassigned", "assigned"}));
}

// Without elements there is no top item to put the cursor on, so the context is incomplete and the
// deal stops with the message.
TEST_F(lanepicker_handler, a_playlist_without_elements) {
    start(R"(<entry name="pl"><items/><cursor/></entry>)");
    run(R"(playlist="/playlists/pl" profile="/profiles/groups" channel_type="video" channel_attribute="channel")");
    EXPECT_TRUE(host->log_contains("Unable to run allocation\n")) << host->log();
    // With a cursor that resolves the table stays empty.
    host->clear_log();
    // Here the path finds the playlist's own cursor node, so the context is complete. The deal
    // runs over no items, and an empty table prints nothing.
    run(R"(playlist="/playlists/pl" profile="/profiles/groups" channel_type="video" channel_attribute="channel" cursor="cursor")");
    EXPECT_FALSE(host->log_contains("Unable to run allocation")) << host->log();
    EXPECT_FALSE(host->log_contains("START"));
}

// Fixed items are strewn in at uneven distances: cued ones on A at 5, 102, 199 and so on,
// overrides to C at 7, 138, 269 and so on. No index below 2000 meets both conditions.
TEST_F(lanepicker_handler, two_thousand_items_on_four_channels) {
    std::string playlist = R"(<entry name="big"><elements>)";
    for (int i = 0; i < 2000; ++i) {
        playlist += "<element name=\"i" + std::to_string(i) + "\" channel=\"A\"";
        if (i % 97 == 5) playlist += " item_status=\"cued\"";
        if (i % 131 == 7) playlist += " channel_override=\"C\"";
        playlist += "/>";
    }
    start(playlist + "</elements></entry>");
    // With the cursor in the middle, the forward and the backward pass each have about a thousand
    // items to deal.
    run(R"(playlist="/playlists/big" profile="/profiles/four" channel_type="video" channel_attribute="channel" cursor="elements/i1000")");
    host->with_document([&](trevo::node root) {
        trevo::node const elements = trevo::treeutil::get_entry(root, "/playlists/big/elements");
        std::string previous;
        int count = 0;
        // The playlist text has no blanks between its elements, so each child is an item and the
        // count must come out at exactly 2000.
        for (trevo::node_impl* c = elements->first_child(); c; c = c->next_sibling(), ++count) {
            std::string const channel = c->get_attribute("channel");
            std::string const status = c->get_attribute("channel_status");
            EXPECT_TRUE(status == "assigned" || status == "conflict") << count << " " << status;
            // This has to hold both ways: a repeated channel must be marked, and a mark needs a
            // repeat. The first item is compared with an empty string, so it can't be a conflict.
            EXPECT_EQ(status == "conflict", channel == previous) << count;
            EXPECT_TRUE(channel == "A" || channel == "B" || channel == "C" || channel == "D") << channel;
            previous = channel;
        }
        EXPECT_EQ(count, 2000);
        return 0;
    });
}

} // namespace
} // namespace tollary::schedule::testing
