// plexo.qpx in the plug-in test host against the fake render engine: the
// body goes out at the item's moment after the connect queries, the
// handler's status follows the connection and the answers, and the seams
// of later changes fail the item without sending.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "plexo_host.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;
using plexo_test::host_fixture;
using schedule::testing::plugin_test_host;

// The item is due at second 10. By 9.9 the link must be up with its queries done while the body is
// still held back, which shows that connecting does not wait for the item's moment.
TEST(plexo_plugin, the_body_goes_out_at_the_items_moment_and_the_status_follows) {
    host_fixture f("<gfx name='cue'> MAIN VERSION\n</gfx>");
    EXPECT_EQ(f.status(), "uninitialized");
    f.schedule("cue", 10);
    f.host.run_until(9.9);
    f.settle();
    EXPECT_TRUE(f.commands_after_connect().empty());
    EXPECT_EQ(f.host.attribute("/scheduler/gfx", "connected"), "yes");
    f.host.run_until(10.1);
    // Waits for the status and not for the command: the status turns good only with the answer, so
    // the engine's list is complete by then.
    ASSERT_TRUE(f.pump_until([&] { return f.status() == "good: Commands processed"; })) << f.status();
    auto const all = f.engine.commands();
    // The body has the same text as one of the connect queries, so finding "MAIN VERSION" in the
    // list proves nothing. The total, the last entry and the part after the connect queries
    // together show that it was sent once more.
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all.back(), "MAIN VERSION");
    EXPECT_EQ(f.commands_after_connect(), std::vector<std::string>{"MAIN VERSION"});

    // With the engine gone the attribute must empty without another item being scheduled. The
    // rfind at position 0 is a prefix test, as the rest of the error text is left open.
    f.engine.stop();
    ASSERT_TRUE(f.pump_until([&] { return f.host.attribute("/scheduler/gfx", "connected").empty(); }));
    EXPECT_EQ(f.status().rfind("error: ", 0), 0u) << f.status();
}

// A document written back while the link was up says connected="yes": at
// the next start nothing listens, and the handler says so before any use.
TEST(plexo_plugin, link_attributes_kept_from_an_earlier_run_are_reset_when_the_handler_is_made) {
    // Built without host_fixture, which writes the handler element itself and leaves no room for
    // attributes on it. No item is scheduled, so the reset can only come from making the handler,
    // not from a failed attempt to connect.
    plugin_test_host host("<entry><scheduler><log_level>95</log_level>"
                          "<handler name='gfx' type='plexo' connected='yes' status='good: Commands processed'>"
                          "<entry name='host'>127.0.0.1</entry><entry name='port'>1</entry></handler>"
                          "</scheduler></entry>",
                          {"plexo"});
    host.start();
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/scheduler/gfx", "connected"), "");
    EXPECT_EQ(host.attribute("/scheduler/gfx", "status"), "uninitialized");
}

TEST(plexo_plugin, element_bodies_become_commands) {
    struct body_case {
        std::string body;
        // Goes into the handler's element, not into the item's.
        std::string settings;
        // Expected after the connect queries, in this order; an empty list means that nothing may
        // be sent.
        std::vector<std::string> commands;
    };
    // Some rows fix less obvious rules. Commands from elements go out before the plain text, so
    // "A" comes last although it stands between the two update elements. A scene set in the body
    // moves the text fields after it from the main layer's tree to the scene's. "news" gains the
    // SCENE* prefix while "SCENE*news" is not given a second one. The action and the encoding name
    // are compared with case: 'LOAD' sets the scene instead of loading it, and "iso-8859-1" leaves
    // the UTF-8 bytes alone.
    body_case const cases[] = {
        {"<text name='title'>Hello</text>", "", {"RENDERER*MAIN_LAYER*TREE*title*GEOM*TEXT SET Hello"}},
        {"<scene>SCENE*news</scene><text name='t'>x</text>", "",
         {"RENDERER*MAIN_LAYER SET_OBJECT SCENE*news", "SCENE*news*TREE*t*GEOM*TEXT SET x"}},
        {"<scene action='load'>news</scene>", "", {"SCENE*news LOAD"}},
        {"<scene action='LOAD'>news</scene>", "", {"RENDERER*MAIN_LAYER SET_OBJECT SCENE*news"}},
        {"<clear_scene/>", "", {"RENDERER*MAIN_LAYER SET_OBJECT"}},
        {"<reload_scene>s</reload_scene><reload_scene/>", "", {"SCENE*s RELOAD"}},
        {"<load_resource>IMAGE*a</load_resource>", "", {"IMAGE*a LOAD"}},
        {"<renderer_update_off/>A<renderer_update_on/>", "", {"RENDERER*UPDATE SET 0", "RENDERER*UPDATE SET 1", "A"}},
        {"first<br/>second", "", {"first", "second"}},
        {"  -12 X  ", "", {}},
        {"<entry name='Text'>A</entry><text >B</text>", "", {"RENDERER*MAIN_LAYER*TREE*text*GEOM*TEXT SET B", "A"}},
        {"caf\xc3\xa9<br/>\xc3\xa9t\xc3\xa9", "<entry name='encoding'>ISO-8859-1</entry>",
         {"caf\xe9", "\xe9t\xe9"}},
        {"caf\xc3\xa9", "<entry name='encoding'>iso-8859-1</entry>", {"caf\xc3\xa9"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        // A new engine and host for each row, so that no command, scene or setting of an earlier
        // row carries over.
        host_fixture f("<gfx name='cue'>" + c.body + "</gfx>", c.settings);
        f.schedule("cue", 10);
        f.host.run_until(10.1);
        f.settle();
        // With nothing expected the condition would hold at once and wait for nothing; for those
        // rows the settling alone gives a wrong command time to show up.
        if (!c.commands.empty()) {
            ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= c.commands.size(); }));
        }
        // The wait ends as soon as enough commands are there. Settling again lets surplus ones
        // arrive, which the comparison then catches.
        f.settle();
        EXPECT_EQ(f.commands_after_connect(), c.commands);
    }
}

// The settings name no encoding; sending the first item is what leaves the entry behind in the
// handler.
TEST(plexo_plugin, the_encoding_entry_is_created_with_utf8) {
    host_fixture f("<gfx name='cue'>MAIN VERSION</gfx>");
    f.schedule("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.status() == "good: Commands processed"; }));
    EXPECT_EQ(f.host.text("/scheduler/gfx/encoding"), "UTF-8");
}

namespace {

// Registers the engine clock "vitc" reading `clock_at` and schedules the
// element at `seconds` with `code` on that clock; the parent carries a
// feedback writer.
struct timecode_case {
    host_fixture& f;
    // Read through `this` at each call of the clock, so a test can move the clock by assigning
    // here. The default is one second before the 10:00:00:00 that the tests schedule.
    tollary::timecode::location clock_at{tollary::timecode::location("09:59:59:00", 25)};
    // Null until schedule() has run; each call replaces it with a new writer.
    std::shared_ptr<trevo_feedback> feedback;

    explicit timecode_case(host_fixture& fixture) : f(fixture) {
        // The callback keeps a pointer to this object, so the object must stay where it was built
        // and unregister before it goes. Declaring it after the fixture gives that order: it is
        // destroyed first, while the engine still exists.
        f.host.with_document([&](trevo::node const&) { f.host.engine().register_framepulse("vitc", [this] { return clock_at; }); });
    }
    ~timecode_case() {
        f.host.with_document([&](trevo::node const&) { f.host.engine().unregister_framepulse("vitc"); });
    }
    void schedule(std::string const& name, double seconds, std::string const& code,
                  std::vector<std::pair<std::string, std::string>> const& variables = {}) {
        f.host.with_document([&](trevo::node const& root) {
            // The clock's reading also carries the id under which timecodes are filed. The item's
            // moment needs that id, since the name "vitc" alone would not tie the code to the
            // clock.
            auto const id = f.host.engine().get_framepulse("vitc")()->first;
            schedule::item parent(f.host.engine(), root, f.host.at(seconds));
            feedback = std::make_shared<trevo_feedback>(f.host.engine(), trevo::treeutil::acquire_entry(root, "fb"), 50);
            // The writer sits on the parent, and the child's failure is read from there.
            parent.set_actor_data(feedback);
            schedule::item child(parent, trevo::treeutil::get_entry(root, "/show/" + name));
            for (auto const& [k, v] : variables) child.set_variable(k, v);
            // The moment has two sides: the host's system time, which decides when the phases run,
            // and the code on the clock, from which the timecode command is made.
            child.when(schedule::moment(f.host.at(seconds).system(), schedule::timecode_locations::from_pairs(
                                                                        {{id, tollary::timecode::location(code, 25)}})));
            child.schedule();
            // Keeps the parent, and with it the feedback writer, until the fixture ends.
            f.keep.push_back(parent);
        });
    }
};

// 50 frames at 25 per second are two seconds, so an item at 10:00:00:00 is sent for 10:00:02:00.
// The index 1 is the first number in the expected commands.
std::string const timecode_settings = "<entry name='timecode_source'>vitc</entry><entry name='timecode_index'>1</entry>"
                                      "<entry name='add_frames'>50</entry>";

} // namespace

TEST(plexo_plugin, timecode_commands_go_out_in_the_pre_phase_as_the_engines_version_allows) {
    struct version_case {
        std::string version;
        std::string command;
    };
    // The plain 3.8.3 gets the older form, with the time as separate numbers and the command in
    // quotes; 3.8.3 with this build number and 4.0 get SET_TC with colons and no quotes. The same
    // item is used throughout, so the version answer alone makes the difference.
    version_case const cases[] = {
        {"Version: 3.8.3", "TC*TC_COMMAND SET 1 10 00 02 00 \"-1 PLAY X\" 1"},
        {"Version: 3.8.3.61429", "TC*TC_COMMAND SET_TC 1 10:00:02:00 -1 PLAY X"},
        {"Version: 4.0", "TC*TC_COMMAND SET_TC 1 10:00:02:00 -1 PLAY X"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.version);
        host_fixture f("<gfx name='cue'>PLAY X</gfx>", timecode_settings);
        // Replaced before anything is scheduled, so the connect query already gets this row's
        // version. The raw string breaks off inside the answer to let the version in.
        f.engine.set_rules(R"([{"exact": "MAIN VERSION", "answer": ")" + c.version +
                           R"("}, {"exact": "TC*TC_INFO GET", "answer": ""}])");
        timecode_case tc(f);
        tc.schedule("cue", 10, "10:00:00:00");
        // Sent well before the item's moment, in its pre phase.
        f.host.run_until(5);
        ASSERT_TRUE(f.pump_until([&] { return !f.commands_after_connect().empty(); })) << f.host.log();
        f.settle();
        EXPECT_EQ(f.commands_after_connect(), std::vector<std::string>{c.command});
        // The empty TC_INFO answer lists no source 1. That is only logged; the command has gone
        // out all the same.
        EXPECT_TRUE(f.host.log_contains("TC source missing: 1\n"));
        // Runs past the item's moment: a command sent in the pre phase must not be followed by the
        // plain body in the run phase.
        f.host.run_until(12);
        f.settle();
        EXPECT_EQ(f.commands_after_connect().size(), 1u); // nothing more in a run phase
        EXPECT_FALSE(tc.feedback->failed());
    }
}

TEST(plexo_plugin, timecode_refusals_send_in_the_run_phase_or_abort) {
    {
        // A passed target: logged, then the plain send at the run phase.
        host_fixture f("<gfx name='cue'>PLAY X</gfx>", timecode_settings);
        timecode_case tc(f);
        // The target is 10:00:00:00 plus 50 frames, 10:00:02:00, and the clock already stands ten
        // frames beyond it.
        tc.clock_at = tollary::timecode::location("10:00:02:10", 25);
        tc.schedule("cue", 10, "10:00:00:00");
        // Far enough for the pre phase to refuse and log, but short of the run phase at 10, so
        // nothing may have been sent yet.
        f.host.run_until(9.5);
        f.settle();
        EXPECT_TRUE(f.commands_after_connect().empty());
        EXPECT_TRUE(f.host.log_contains("Not using timecodes. Reason:  Timecode already passed."));
        f.host.run_until(10.5);
        ASSERT_TRUE(f.pump_until([&] { return !f.commands_after_connect().empty(); }));
        EXPECT_EQ(f.commands_after_connect(), std::vector<std::string>{"PLAY X"});
    }
    {
        // Constant delay with a missing setting: aborted, nothing sent, failed.
        host_fixture f("<gfx name='cue' with_tc='yes'>PLAY X</gfx>", "<entry name='constant_delay_frames'>5</entry>");
        timecode_case tc(f);
        // The variable asks for a constant delay, and the handler has the frames for it but no
        // method. Unlike the passed target above, this does not fall back to the plain send: the
        // item fails and its body never goes out.
        tc.schedule("cue", 10, "10:00:00:00", {{"vdcp_constant_delay", "yes"}});
        f.host.run_until(10.5);
        ASSERT_TRUE(f.pump_until([&] { return tc.feedback->failed(); })) << f.host.log();
        f.settle();
        EXPECT_TRUE(f.host.log_contains("Command aborted. Failed to generate TC command for vdcp constant delay. "
                                        "Reason:  The \"method\" attribute must be \"scene_AB_mode\".\n\n"))
            << f.host.log();
        EXPECT_TRUE(f.commands_after_connect().empty());
    }
}

TEST(plexo_plugin, a_nul_in_the_body_fails_the_item) {
    host_fixture f("<gfx name='cue'>x</gfx>");
    f.host.with_document([&](trevo::node const& root) {
        auto const element = trevo::treeutil::get_entry(root, "/show/cue");
        // Set through the tree because XML text cannot hold a NUL. The length is given, 4 + 1 + 7
        // = 12, as a string made from the bare literal would end at the NUL.
        trevo::treeutil::set_simple_text(element, std::string("MAIN\0VERSION", 12));
    });
    auto const feedback = f.schedule_with_feedback("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return feedback->failed(); })) << f.host.log();
    f.settle();
    // Not even the "MAIN" before the NUL may go out.
    EXPECT_TRUE(f.commands_after_connect().empty());
}

TEST(plexo_plugin, an_error_answer_shows_in_the_status_and_fails_the_item) {
    // Matches the fixture's "BAD.*" rule, which answers "ERROR no such object".
    host_fixture f("<gfx name='cue'>BAD THING</gfx>");
    auto const feedback = f.schedule_with_feedback("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.status().rfind("error: ", 0) == 0; })) << f.status();
    EXPECT_NE(f.status().find("no such object"), std::string::npos) << f.status();
    // Read without a further wait: by the time the status shows the error, the item must have
    // failed too.
    EXPECT_TRUE(feedback->failed());
}

TEST(plexo_plugin, early_ends_send_nothing) {
    // Three reasons to stop early: an error count element, which also holds back the command next
    // to it, an empty body, and a timecode-only item that has no timecode.
    host_fixture f("<gfx name='count'><geterrorcount/>MAIN VERSION</gfx><gfx name='empty'/>"
                   "<gfx name='tc' frame_accurate_prepare='yes'>MAIN VERSION</gfx>");
    f.schedule("count", 10);
    f.schedule("empty", 10);
    f.host.with_document([&](trevo::node const& root) {
        schedule::item i(f.host.engine(), trevo::treeutil::get_entry(root, "/show/tc"), f.host.at(10));
        i.set_variable("with_tc_only", "yes");
        i.schedule();
    });
    f.host.run_until(10.5);
    f.settle();
    // Checks the whole list, not just the part after the connect queries: items like these must
    // not even open the connection, which is also why the status stays uninitialized.
    EXPECT_TRUE(f.engine.commands().empty());
    EXPECT_EQ(f.status(), "uninitialized");
}

namespace {

// The same cut as the fixture's commands_after_connect, for an engine the fixture does not own.
// Until the TC_INFO query has come in, the whole list is returned, connect queries included.
std::vector<std::string> after_connect(plexo_test::fake_engine const& e) {
    auto all = e.commands();
    auto const it = std::find(all.begin(), all.end(), "TC*TC_INFO GET");
    return it == all.end() ? all : std::vector<std::string>(it + 1, all.end());
}

} // namespace

TEST(plexo_plugin, renderer_entries_fan_out_with_their_activation_commands) {
    // Declared before the fixture and so destroyed after it: the host never outlives this engine.
    plexo_test::fake_engine second(plexo_test::default_rules);
    std::string const renderers = "<entry name='renderer'>"
                                  "<entry name='127.0.0.1:PORT1'><entry name='active'><entry name='A'/></entry></entry>"
                                  "<entry name='127.0.0.1:PORT2'><entry name='active'><entry name='B'/></entry></entry>"
                                  "</entry>";
    // The false leaves out the handler's own host and port, so the renderer entries decide where
    // the commands go.
    host_fixture f("<gfx name='cue'><scene>S</scene></gfx><gfx name='one'>MAIN VERSION</gfx>", "", false);
    std::string s = renderers;
    // Replaces the first occurrence of the key. The key must be there: with find() giving npos,
    // replace() would throw.
    auto place = [&](std::string const& key, std::string const& value) { s.replace(s.find(key), key.size(), value); };
    place("PORT1", f.engine.port());
    place("PORT2", second.port());
    // Inserted afterwards because the port of the first engine is known only once the fixture
    // exists.
    f.host.insert("/scheduler/gfx", s);
    f.host.with_document([&](trevo::node const& root) {
        schedule::item i(f.host.engine(), trevo::treeutil::get_entry(root, "/show/cue"), f.host.at(10));
        i.set_variable("scene", "S");
        i.schedule();
    });
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return after_connect(f.engine).size() == 3 && after_connect(second).size() == 3; }))
        << f.host.log();
    // Each renderer is sent every name found under any renderer, not only its own: A is 1 and B is
    // 0 on the first, the other way round on the second. A lone "SET 1" would leave the other's
    // part as it was.
    EXPECT_EQ(after_connect(f.engine), (std::vector<std::string>{"RENDERER*MAIN_LAYER SET_OBJECT SCENE*S",
                                                                 "SCENE*S*TREE*A*ACTIVE SET 1",
                                                                 "SCENE*S*TREE*B*ACTIVE SET 0"}));
    EXPECT_EQ(after_connect(second), (std::vector<std::string>{"RENDERER*MAIN_LAYER SET_OBJECT SCENE*S",
                                                               "SCENE*S*TREE*A*ACTIVE SET 0",
                                                               "SCENE*S*TREE*B*ACTIVE SET 1"}));

    // A single target: the first renderer only, and no activation commands
    // without a scene set.
    f.host.with_document([&](trevo::node const& root) {
        schedule::item i(f.host.engine(), trevo::treeutil::get_entry(root, "/show/one"), f.host.at(20));
        i.set_variable("target", "single");
        i.schedule();
    });
    f.host.run_until(20.1);
    // The three commands from before plus the new one. The second engine has to stay at three, and
    // settling first gives a stray command the time to arrive.
    ASSERT_TRUE(f.pump_until([&] { return after_connect(f.engine).size() == 4; }));
    f.settle();
    EXPECT_EQ(after_connect(f.engine).back(), "MAIN VERSION");
    EXPECT_EQ(after_connect(second).size(), 3u);
    EXPECT_TRUE(f.host.log_contains("Single target set; Plexo commands not sent to remaining hosts, as requested."));
}

TEST(plexo_plugin, an_unreachable_first_renderer_gets_the_error_and_the_next_one_its_commands) {
    plexo_test::fake_engine second(plexo_test::default_rules);
    // Bound but not listening: connecting is refused, and no other test
    // can take the port meanwhile.
    int const reserved = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(reserved, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one; getsockname then tells
    // which.
    ASSERT_EQ(::bind(reserved, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string const closed = std::to_string(ntohs(address.sin_port));
    // Holds the port until the test ends, also when an ASSERT returns early. Being declared before
    // the fixture, it is closed after the host has gone.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } const close_it{reserved};
    host_fixture f("<gfx name='cue'>MAIN VERSION</gfx>", "", false);
    // The dead renderer comes first on purpose: only then does a command at the second one show
    // that the failure does not end the round.
    f.host.insert("/scheduler/gfx", "<entry name='renderer'><entry name='127.0.0.1:" + closed +
                                        "'/><entry name='127.0.0.1:" + second.port() + "'/></entry>");
    f.schedule("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] {
        auto const sent = after_connect(second);
        return std::find(sent.begin(), sent.end(), "MAIN VERSION") != sent.end();
    })) << f.host.log();
    EXPECT_TRUE(f.host.log_contains("Connection refused")) << f.host.log();
    // As the fixture does with its own engine: the second one goes first, so
    // its connect queries end before the host does.
    second.stop();
}

TEST(plexo_plugin, renderer_entry_names_give_host_and_port) {
    // A name ending in the colon, and one without: the default port, which
    // the fake's port stands in for through the handler's port entries.
    host_fixture f("<gfx name='cue'>MAIN VERSION</gfx>", "", false);
    // Nothing follows the colon in the name, so the port has to come from elsewhere, here from the
    // "port" entry below the renderer's.
    f.host.insert("/scheduler/gfx", "<entry name='renderer'><entry name='127.0.0.1:'><entry name='port'>" +
                                        f.engine.port() + "</entry></entry></entry>");
    f.schedule("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return after_connect(f.engine).size() == 1; })) << f.host.log();
}

TEST(plexo_plugin, a_handler_without_address_gains_the_defaults) {
    host_fixture f("<gfx name='cue'>MAIN VERSION</gfx>", "", false);
    f.schedule("cue", 10);
    f.host.run_until(10.1);
    // Waits for the entry and not for an answer, as nothing has told the handler where the fake
    // engine is. Both defaults are written back into the document, where they can be seen and
    // edited.
    ASSERT_TRUE(f.pump_until([&] { return f.host.exists("/scheduler/gfx/port"); }));
    EXPECT_EQ(f.host.text("/scheduler/gfx/host"), "127.0.0.1");
    EXPECT_EQ(f.host.text("/scheduler/gfx/port"), "6100");
}

TEST(plexo_plugin, the_targa_tamber_method_defaults_to_port_50010) {
    host_fixture f("<gfx name='cue'>MAIN VERSION</gfx>", "", false);
    // Set before the first use, since the default port is chosen when the item needs the
    // connection; without this method it would be 6100, as in the test above.
    f.host.with_document([&](trevo::node const& root) {
        trevo::treeutil::get_entry(root, "/scheduler/gfx")->set_attribute("method", "targa_still_tamber");
    });
    f.schedule("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.host.exists("/scheduler/gfx/port"); }));
    EXPECT_EQ(f.host.text("/scheduler/gfx/port"), "50010");
}

TEST(plexo_plugin, verify_connection_sends_main_version_and_reports_the_answer) {
    // No element to schedule, so whatever is sent after the connect queries comes from
    // verify_connection alone.
    host_fixture f("");
    f.host.with_document([&](trevo::node const&) {
        auto a = f.host.engine().find_actor("plexo", "gfx");
        // Inside the lambda a failed ASSERT leaves only the lambda; the test then goes on and
        // fails at the wait below.
        ASSERT_FALSE(a.is_null());
        // The cast to a reference throws if the actor does not offer the connection interface.
        dynamic_cast<schedule::actor_with_connection&>(a.impl()).verify_connection();
    });
    ASSERT_TRUE(f.pump_until([&] { return f.status() == "good: Commands processed"; })) << f.status();
    EXPECT_EQ(f.commands_after_connect(), std::vector<std::string>{"MAIN VERSION"});
    EXPECT_TRUE(f.host.log_contains("CHECK CONNECTION"));
    EXPECT_TRUE(f.host.log_contains("status=\"connecting: 127.0.0.1:" + f.engine.port() + "\""));
}

TEST(plexo_plugin, the_filter_tells_whether_the_method_fits) {
    struct filter_case {
        std::string handler_method, element_method, variable, fits;
    };
    // A handler without a method fits an element with none or with "standard". Once the handler
    // names a method, "scene_AB_mode" needs the same on the element, and a spelled-out "standard"
    // does not fit even its equal. A variable that is missing or names no handler gives the empty
    // answer as well, never an error.
    filter_case const cases[] = {
        {"", "", "gfx", "yes"},
        {"", "standard", "gfx", "yes"},
        {"standard", "standard", "gfx", ""},
        {"scene_AB_mode", "scene_AB_mode", "gfx", "yes"},
        {"scene_AB_mode", "", "gfx", ""},
        {"", "", "", ""},
        {"", "", "nowhere", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.handler_method + "/" + c.element_method + "/" + c.variable);
        host_fixture f("<gfx name='cue'/>");
        f.host.with_document([&](trevo::node const& root) {
            auto const handler = trevo::treeutil::get_entry(root, "/scheduler/gfx");
            handler->set_attribute("method", c.handler_method);
            auto const element = trevo::treeutil::get_entry(root, "/show/cue");
            element->set_attribute("method", c.element_method);
            // Never scheduled: the filter only looks at the item, so nothing is sent.
            schedule::item i(f.host.engine(), element, f.host.at(100));
            if (!c.variable.empty())
                i.set_variable("plexo", c.variable);
            auto filter = f.host.engine().find_filter("plexoconf", "plexoconf");
            ASSERT_FALSE(filter.is_null());
            EXPECT_EQ(filter.flatten(i), c.fits);
        });
    }
}

TEST(plexo_plugin, the_filter_follows_the_profile_handler_map) {
    host_fixture f("<gfx name='cue'/><entry name='profile'><entry name='handlers'><entry name='h1'>gfx</entry>"
                   "</entry></entry>");
    f.host.with_document([&](trevo::node const& root) {
        schedule::item i(f.host.engine(), trevo::treeutil::get_entry(root, "/show/cue"), f.host.at(100));
        // No handler is called "h1". The name is looked up in the handlers of the profile whose
        // path the second variable gives, and leads to "gfx"; neither of the two has a method, so
        // the answer is "yes".
        i.set_variable("plexo", "h1");
        i.set_variable("profile", "/show/profile");
        EXPECT_EQ(f.host.engine().find_filter("plexoconf", "plexoconf").flatten(i), "yes");
    });
}

TEST(plexo_plugin, the_actor_end_clears_the_handler_information_and_the_stored_offset) {
    host_fixture f("<gfx name='cue'>MAIN VERSION</gfx>",
                   "<entry name='stored_tc'><entry name='tc_offset'>1.00</entry></entry>");
    // The item brings the actor up and connects it, so that there is an actor whose end can clear
    // something.
    f.schedule("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.status() == "good: Commands processed"; }));
    f.host.insert("/scheduler/gfx/info", "<entry name='x'/>");
    f.host.with_document([&](trevo::node const& root) {
        // Disabling the handler ends its actor; the fixture and its engine keep running.
        trevo::treeutil::get_entry(root, "/scheduler/gfx")->set_attribute("mode", "disabled");
    });
    // Waits for the stored offset only. The entry below `info` is checked right after, so it has
    // to be gone by the same time.
    ASSERT_TRUE(f.pump_until([&] { return !f.host.exists("/scheduler/gfx/stored_tc"); })) << f.host.xml("/scheduler/gfx");
    EXPECT_FALSE(f.host.exists("/scheduler/gfx/info/x"));
}

TEST(plexo_plugin, a_client_command_string_sends_the_commands_of_its_step) {
    // The text before the bars is the default command, which keep_default='no' drops. Of the
    // steps, the one marked "take" matches the command attribute, and what follows its colon is
    // sent.
    host_fixture f("<gfx name='cue'><quenby_command_string command='take' keep_default='no'>"
                   "MAIN VERSION ||||| !take,cue:PLAY INIT</quenby_command_string></gfx>");
    f.schedule("cue", 10);
    f.host.run_until(10.1);
    ASSERT_TRUE(f.pump_until([&] { return f.commands_after_connect().size() >= 2; })) << f.host.log();
    // Gives a default command that was wrongly kept the time to show up before the exact
    // comparison.
    f.settle();
    // The stage start stands nowhere in the body: the plug-in adds it after the step's own "PLAY
    // INIT".
    EXPECT_EQ(f.commands_after_connect(),
              (std::vector<std::string>{"PLAY INIT", "RENDERER*MAIN_LAYER*STAGE START"}));
}
