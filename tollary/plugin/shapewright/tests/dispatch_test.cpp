// The actor and its dispatcher: what each message logs, records and runs.

#include <gtest/gtest.h>

#include "newsroom_host.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

TEST(shapewright_dispatch, connect_logs_the_message_and_its_end_at_95_and_nothing_at_20) {
    newsroom_host h;
    h.clear();
    h.send("connect", "A", {{"cg_root", "/cg"}});
    EXPECT_TRUE(h.logged(95, "Received:\n<shapewright cmd=\"connect\" device_name=\"A\">")) << h.host.log();
    // Only the last line is compared, since other lines may come between the received message and
    // its end.
    EXPECT_EQ(h.at(95).back(), "Processed task.\n");
    EXPECT_TRUE(h.all_at(20).empty()) << h.all_at(20).front();
    EXPECT_EQ(h.device("A").cg_root, "/cg");
    // The implicit handler entry got its two settings.
    EXPECT_EQ(h.text("/scheduler/shapewright/record"), "false");
    EXPECT_EQ(h.text("/scheduler/shapewright/no_processing"), "false");
}

TEST(shapewright_dispatch, a_record_keeps_every_message_in_arrival_order_there) {
    // The setting stands in the handler entry from the start, so the very first message is already
    // recorded.
    newsroom_host h(document("", "<record>true</record>"));
    // The n field numbers the messages, so the list read back shows both which were kept and in
    // what order.
    h.send(message("connect", "A", {{"n", "1"}}));
    h.send(message("", "A", {{"n", "2"}}));           // refused later, recorded all the same
    h.send(message("msg_story_added", "B", {{"n", "3"}}));
    std::string const folder = h.with_parser([](shapewright_parser& p) { return p.record_path(); });
    // rfind with position 0 can match only at the start, so this checks that the folder path
    // begins with the record root.
    EXPECT_EQ(folder.rfind("/data/shapewright_record/", 0), 0u);
    auto const kept = h.host.with_document([&](trevo::node const& root) {
        std::vector<std::string> out;
        trevo::node const f = tu::get_entry(root, folder);
        // A missing folder gives an empty list, so the comparison below fails with a readable
        // message and no null node is followed.
        for (trevo::node_impl* c = f ? f->first_child() : nullptr; c; c = c->next_sibling())
            out.push_back(c->get_attribute("cmd") + "/" + tu::simple_flatten(tu::find_child_element(c, "n")));
        return out;
    });
    // The entry "/2" is the message without a command: an empty cmd, the slash, then its number.
    // Recording comes before the check that refuses it.
    EXPECT_EQ(kept, (std::vector<std::string>{"connect/1", "/2", "msg_story_added/3"}));
    // Messages are moved into the record, not copied, so none stays behind in the inbox.
    EXPECT_TRUE(h.children("/messages").empty());
    // The connect was handled where it now is.
    EXPECT_TRUE(h.logged(20, "Unknown command: 'msg_story_added'.\n"));
}

// The setting stops a message between recording and handling. "Received:" is logged and the
// message is kept, but no handler runs and "Processed task." is not written.
TEST(shapewright_dispatch, no_processing_logs_and_records_but_runs_nothing) {
    newsroom_host h(document("", "<record>true</record><no_processing>true</no_processing>"));
    h.clear();
    h.send(message("msg_device_add", "A", {{"device_type", "cg"}}));
    EXPECT_TRUE(h.logged(95, "Received:\n"));
    EXPECT_FALSE(h.logged(95, "Processed task."));
    EXPECT_FALSE(h.exists("/scheduler/shapewright/device_contexts/A"));
    std::string const folder = h.with_parser([](shapewright_parser& p) { return p.record_path(); });
    EXPECT_EQ(h.children(folder).size(), 1u);

    // Read anew for every message.
    h.host.with_document([](trevo::node const& root) {
        // The setting is changed straight in the document, with no reset or reconnect, so a value
        // cached by the parser would fail the next checks.
        tu::set_simple_text(tu::get_entry(root, "/scheduler/shapewright/no_processing"), "false");
        return 0;
    });
    h.send(message("msg_device_add", "A", {{"device_type", "cg"}}));
    EXPECT_TRUE(h.exists("/scheduler/shapewright/device_contexts/A"));
    // One message was kept while processing was off and one after it was on, which makes two.
    EXPECT_EQ(h.children(folder).size(), 2u);
}

// The warning belongs to the step past the limit, not to each message beyond it. A parser has to
// remember that it has warned, and forget it once the folder is smaller again.
TEST(shapewright_dispatch, a_record_past_its_warning_size_is_logged_once_at_30) {
    newsroom_host h(document("", "<record>true</record>"));
    std::string const folder = h.with_parser([](shapewright_parser& p) { return p.record_path(); });
    std::uint64_t const limit = shapewright_parser::record_warning_size;
    // Fill the folder to one below the limit, as earlier messages would.
    auto const fill_to = [&](std::uint64_t size) {
        // This brings the folder to exactly the given size from either side: it removes from the
        // end while there are too many and adds while there are too few, so at most one of the two
        // loops does any work.
        h.host.with_document([&](trevo::node const& root) {
            trevo::node const f = tu::acquire_entry(root, folder);
            while (f->number_of_children() > size) f->remove_child(trevo::node(f->last_child()));
            // The fillers go straight into the record folder and are never sent, so they count
            // towards its size without being handled or logged.
            while (f->number_of_children() < size)
                f->insert_before(root->get_document()->create_element("shapewright"), trevo::node());
            return 0;
        });
    };
    // This counts the warnings since the last clear. The text holds the figure 10000 literally
    // while the limit comes from record_warning_size, so a change of the limit concerns this line
    // too.
    auto const warnings = [&] {
        std::size_t n = 0;
        for (std::string const& line : h.at(30))
            if (line.find("The record folder " + folder + " holds more than 10000 messages") != std::string::npos) ++n;
        return n;
    };
    fill_to(limit - 1);
    h.clear();
    h.send("connect", "A");
    // The folder started at limit - 1, so this connect brings it to the limit exactly. The next
    // one makes limit + 1 and is the first to warn.
    EXPECT_EQ(h.children(folder).size(), limit);
    EXPECT_EQ(warnings(), 0u) << "at the limit, not past it";
    h.send("connect", "A");
    EXPECT_EQ(warnings(), 1u) << "the message past the limit";
    h.send("connect", "A");
    EXPECT_EQ(warnings(), 1u) << "once while it stays past";
    // Three connects on top of limit - 1 make limit + 2: the warning only reports, and recording
    // goes on.
    EXPECT_EQ(h.children(folder).size(), limit + 2) << "the record is not cut";

    // Emptied below the limit by hand, a new growth is logged again.
    fill_to(limit - 1);
    h.send("connect", "A");
    h.send("connect", "A");
    // The log was not cleared in between, so this is the earlier warning plus one new one. Of the
    // two connects, the first only reaches the limit again.
    EXPECT_EQ(warnings(), 2u);
}

TEST(shapewright_dispatch, rejected_messages_log_their_line_at_20) {
    struct rejected {
        std::string xml;
        std::string line;
        bool processed;
    };
    // The flag tells how far a message got. Without a command or a device name it is dropped early
    // and "Processed task." is missing. An unknown command or a failing handler is logged, and the
    // message still reaches its normal end. Command names are case-sensitive, so "CONNECT" is
    // unknown.
    std::vector<rejected> const cases{
        {message("", "A"), "Failed when processing task. No command was specified.\n", false},
        {message("connect", ""), "Failed when processing task. No device name was specified.\n", false},
        {message("msg_story_added", "A"), "Unknown command: 'msg_story_added'.\n", true},
        {message("CONNECT", "A"), "Unknown command: 'CONNECT'.\n", true},
        {message("msg_story_add", "A"),
         "Failed to execute task: 'msg_story_add'. Details: Failed to update playlist. Couldn't obtain playlist "
         "node because the playlist path was empty.\n",
         true},
    };
    // One host serves all the cases, so each rejected message also has to leave the dispatcher
    // able to take the next.
    newsroom_host h;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        h.clear();
        h.send(c.xml);
        EXPECT_EQ(h.at(20), std::vector<std::string>{c.line});
        auto const traffic = h.at(95);
        // The emptiness check must come first, since back() on an empty vector is undefined.
        EXPECT_EQ(!traffic.empty() && traffic.back() == "Processed task.\n", c.processed);
    }
    // The next message is handled.
    h.clear();
    h.send("msg_device_add", "A", {{"device_type", "cg"}});
    EXPECT_TRUE(h.at(20).empty());
    EXPECT_TRUE(h.exists("/scheduler/shapewright/device_contexts/A"));
}

TEST(shapewright_dispatch, every_name_of_the_table_reaches_its_handler) {
    // A bare message of a device that was never set up: what each handler
    // says about it (nothing for those that need nothing).
    std::string const no_path =
        "Failed to update playlist. Couldn't obtain playlist node because the playlist path was empty.";
    std::string const no_tabfield =
        "Failed to execute custom element. No element name has been specified in the first tabfield.";
    // Each command is paired with the failure its handler gives for a bare message. That text
    // shows which handler was reached; an empty text means that nothing may be logged at level 20.
    std::vector<std::pair<std::string, std::string>> const table{
        {"msg_event_add", no_path},
        {"msg_end_load_playlst", ""},
        {"msg_story_delete", no_path},
        {"msg_story_update", no_path},
        {"msg_event_update", no_path},
        {"msg_event_delete", no_path},
        {"msg_story_move", no_path},
        {"msg_playlist_delete", ""},
        {"msg_device_status_request", ""},
        {"msg_event_status_request", ""},
        {"reserve_accept", "Failed to run init logic. Couldn't obtain '/logic/show/init' node."},
        {"msg_event_channel", no_path},
        {"command", no_tabfield},
        {"command_cue", no_tabfield},
        {"command_play", no_tabfield},
        {"command_stop", no_tabfield},
        {"command_pause", ""},
        {"command_special", ""},
        {"playlist_unreserve", ""},
    };
    newsroom_host h;
    for (auto const& [cmd, failure] : table) {
        SCOPED_TRACE(cmd);
        h.clear();
        h.send(cmd, "A");
        std::vector<std::string> expected;
        if (!failure.empty()) expected.push_back("Failed to execute task: '" + cmd + "'. Details: " + failure + "\n");
        // A name that was not wired up would give "Unknown command" here, which fails the rows
        // with an empty text as well.
        EXPECT_EQ(h.at(20), expected);
        EXPECT_EQ(h.at(95).back(), "Processed task.\n");
    }
    // The silent ones log only the dispatcher's two lines.
    for (std::string const cmd :
         {"msg_device_status_request", "msg_event_status_request", "command_pause", "command_special"}) {
        h.clear();
        // The ids are filled in here, so the silence cannot come from missing fields.
        h.send(cmd, "A", {{"playlist_id", "1"}, {"story_id", "S"}, {"event_id", "E"}});
        // Two lines are the received message and "Processed task."; a line from the handler itself
        // would make three.
        EXPECT_EQ(h.at(95).size(), 2u) << cmd;
        EXPECT_TRUE(h.at(20).empty()) << cmd;
    }
}

TEST(shapewright_dispatch, an_instance_names_the_handler_entry_and_the_device) {
    // The handler entry is called CG1 and only its type is "shapewright", so a path built from the
    // type would miss it.
    newsroom_host h(document("", "", R"(<handler name="CG1" type="shapewright"><record>true</record></handler>)"));
    h.send(message("msg_device_add", "CG1", {{"device_type", "cg"}}, "", true));
    // CG1 appears twice: first as the handler entry that holds the contexts, then as the device.
    EXPECT_TRUE(h.exists("/scheduler/CG1/device_contexts/CG1"));
    EXPECT_FALSE(h.exists("/scheduler/shapewright/device_contexts"));
    // That handler has a parser, contexts and record of its own.
    EXPECT_EQ(h.children("/data/shapewright_record").size(), 1u);

    // No handler entry is made for an instance nothing declares.
    h.send(message("msg_device_add", "nobody", {{"device_type", "cg"}}, "", true));
    EXPECT_FALSE(h.exists("/scheduler/nobody"));
    // The message to the undeclared instance stays in the inbox, where a handled one would have
    // left it.
    EXPECT_EQ(h.children("/messages"), std::vector<std::string>{"shapewright"});

    // With both, `instance` names the device too.
    h.send("<shapewright cmd=\"msg_device_add\" device_name=\"other\"><entry name=\"device_type\">cg</entry>"
           "</shapewright>");
    EXPECT_TRUE(h.exists("/scheduler/shapewright/device_contexts/other"));
}

} // namespace
} // namespace tollary::plugin::shapewright::testing

namespace tollary::plugin::shapewright::testing {
namespace {

TEST(shapewright_parser, its_reference_service_answers_for_the_document) {
    newsroom_host h;
    h.host.insert("/", R"(<entry name="target"/>)");
    h.host.insert("/", R"(<entry name="e"><ref>/target</ref></entry>)");
    h.host.insert("/", R"(<entry name="broken"><ref>/missing</ref></entry>)");
    // The two callbacks add 1 and 10, so the sum tells which of them ran and how often: 11 is one
    // run of each.
    int complete = 0;
    h.with_parser([&](shapewright_parser& p) {
        p.reference_service().when_complete(tu::get_entry(tu::get_entry(p.document().as_node(), "/"), "/e"),
                                            [&] { ++complete; });
        p.reference_service().when_complete(tu::get_entry(tu::get_entry(p.document().as_node(), "/"), "/broken"),
                                            [&] { complete += 10; });
        return 0;
    });
    // The reference of "e" has its target already and completes at once. The one of "broken" is
    // still waiting, or this would be 11.
    EXPECT_EQ(complete, 1);
    // Inserting the missing target is all it takes: the waiting callback runs with no new request.
    h.host.insert("/", R"(<entry name="missing"/>)");
    EXPECT_EQ(complete, 11);
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
