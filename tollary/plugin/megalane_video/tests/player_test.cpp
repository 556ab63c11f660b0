#include "megalane_video/player.hpp"

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "kerrow/testing/test_log.hpp"
#include "locked_xml_document.hpp"
#include "plexo_engine/error.hpp"
#include "support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;
namespace mv = tollary::plugin::megalane_video;
namespace pv = tollary::plugin::plexo_video_util;
namespace tu = tollary::trevo::treeutil;

namespace {

// An engine at 25 frames per second whose main port is its own port.
std::string rules(std::string const& main_port, std::string const& id = "0", std::string const& extra = "") {
    // The extra text goes in front of the built-in rules inside the same JSON array, so a
    // non-empty one has to end with its own comma.
    return "[" + extra + R"({"exact": "MAIN*CONFIGURATION*REFRESH_RATE GET", "answer": "0.04"},
      {"exact": "MAIN*CONFIGURATION*VIDEO*SCAN_MODE GET", "answer": "P"},
      {"exact": "MAIN*CONFIGURATION*COMMUNICATION*SERVICE GET", "answer": ")" +
           main_port + R"("},
      {"exact": "MEGALANE*ID GET ", "answer": ")" + id + R"("}])";
}

pv::plexo_video_task_ptr task(std::string const& command, std::string const& clip = "",
                              std::string const& mark_in = "", std::string const& mark_out = "", bool loop = false) {
    auto t = std::make_shared<pv::plexo_video_task>();
    t->command = command;
    t->clip = clip;
    t->mark_in = mark_in;
    t->mark_out = mark_out;
    t->loop = loop;
    // Description and element path derive from the clip, so "clip1" gives "desc of clip1" and
    // "/playlist/clip1", which tests later look for in the channel entries.
    t->description = "desc of " + clip;
    t->element_path = "/playlist/" + clip;
    return t;
}

struct fixture {
    // The engine starts with an empty rule list because its answers contain its own port, which is
    // known only once it has been constructed.
    explicit fixture(std::string const& handler_name = "mega1") : engine("[]"), name(handler_name) {
        engine.set_rules(rules(engine.port()));
        doc = std::make_unique<trevo_test::test_document>(
            "<entry><entry name='scheduler'>" + entry(name) + entry("mega2") + "</entry></entry>");
    }
    ~fixture() {
        // Players go first, while the engine, serializer and io_context still exist. The twenty
        // rounds, at least 100 ms together, let the work they leave behind run.
        players.clear();
        for (int i = 0; i < 20; ++i)
            poll();
    }
    std::string entry(std::string const& n) const {
        return "<entry name='" + n + "'><entry name='hostname'>127.0.0.1</entry><entry name='port'>" + engine.port() +
               "</entry></entry>";
    }

    std::shared_ptr<mv::megalane_video> make(std::string const& n = "mega1") {
        auto settings = std::make_shared<mv::megalane_settings>(serializer, doc->at("/scheduler/" + n), log.logger);
        auto p = std::make_shared<mv::megalane_video>(io, serializer, pv::make_engine_connection_factory(io),
                                                      settings, log.logger);
        p->attach_connection_handlers();
        // The fixture keeps a second reference, so a test that wants a player gone has to clear
        // this vector as well as its own pointer.
        players.push_back(p);
        return p;
    }

    void poll() {
        // An io_context that ran out of work stays stopped, and without the restart the next poll
        // would return at once. The serializer runs afterwards, so tasks queued by I/O handlers
        // are executed in the same round.
        io.restart();
        io.poll();
        serializer->run_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Polls before it first asks, then gives up after 1000 rounds of at least 5 ms each, so a
    // failing condition costs five seconds or more.
    bool pump_until(std::function<bool()> const& done) {
        for (int i = 0; i < 1000; ++i) {
            poll();
            if (done())
                return true;
        }
        return done();
    }
    // Returns after 12 rounds in a row without a new request, at least 60 ms; a request seen in
    // round 5 resets the count, so the end comes in round 17 at the earliest. Only requests are
    // watched, so document changes without traffic do not prolong it.
    void settle() {
        std::size_t seen = engine.requests().size();
        for (int quiet = 0; quiet < 12;) {
            poll();
            std::size_t const now = engine.requests().size();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (auto const& r : engine.requests())
            out.push_back(r.command);
        return out;
    }
    std::size_t count(std::string const& part) const {
        std::size_t n = 0;
        // Adds one for each command that contains the part, however often it occurs inside that
        // command.
        for (auto const& c : commands())
            n += c.find(part) != std::string::npos;
        return n;
    }
    std::string status(std::string const& n = "mega1") const { return doc->at("/scheduler/" + n)->get_attribute("status"); }
    std::string text(std::string const& path) const {
        auto n = doc->at(path);
        // The marker keeps an absent entry distinguishable from an existing but empty one.
        return n ? tu::simple_flatten(n) : "(missing)";
    }
    // Counts element children only, and gives 0 both for an empty entry and for one that does not
    // exist.
    std::size_t fields(std::string const& path) const {
        std::size_t k = 0;
        if (auto n = doc->at(path))
            for (auto* c : n->children())
                k += c->type() == trevo::node_types::element_node;
        return k;
    }

    // The test's ends of the two futures a task waits on. No test here fulfils post.
    struct phases {
        coro::promise<void> run, post;
    };
    // Returns with the run future still open, so whatever the engine has received by then was sent
    // before the run moment.
    std::shared_ptr<phases> start(std::shared_ptr<mv::megalane_video> const& p, pv::plexo_video_task_ptr const& t) {
        auto ph = std::make_shared<phases>();
        p->run_task(t, ph->run.get_future(), ph->post.get_future());
        settle();
        return ph;
    }
    // done_before is the number of successes logged before this task. The status read here is that
    // of mega1, so a task on mega2 normally ends the wait through the log. An error status already
    // present ends it after one round, and a timeout is not asserted here.
    void run(std::shared_ptr<phases> const& ph, std::size_t done_before) {
        ph->run.set_value();
        pump_until([&] { return log.count("Successfully ran task: ") > done_before || status().starts_with("error"); });
        settle();
    }
    // A task through its run phase.
    void through(std::shared_ptr<mv::megalane_video> const& p, pv::plexo_video_task_ptr const& t) {
        std::size_t const before = log.count("Successfully ran task: ");
        run(start(p, t), before);
    }

    plexo_test::fake_engine engine;
    std::string name;
    std::unique_ptr<trevo_test::test_document> doc;
    boost::asio::io_context io;
    std::shared_ptr<plexo_test::queue_serializer> serializer = std::make_shared<plexo_test::queue_serializer>();
    kerrow::testing::test_log log;
    std::vector<std::shared_ptr<mv::megalane_video>> players;
};

// These paths contain the handler name, so they fit only a player made with the default "mega1".
std::string const A = "/state/video_playout/mega1/channels/A";
std::string const B = "/state/video_playout/mega1/channels/B";
std::string const active = "/scheduler/mega1/status/channels/active";

} // namespace

TEST(MegalaneFormats, FormatHmsf) {
    // 37 frames at 25 are one second and 12 frames, and 9000000 are 360000 seconds, showing that
    // hours run past 24. At 29.97 drop-frame counting skips the labels 00 and 01 at the start of
    // minute one, so frame 1800 reads 00:01:00:02.
    struct row {
        std::uint32_t frames;
        double rate;
        char const* text;
    } const cases[] = {{250, 25, "00:00:10:00"},
                       {37, 25, "00:00:01:12"},
                       {9000000, 25, "100:00:00:00"},
                       {1800, 29.97, "00:01:00:02"},
                       {0, 25, "00:00:00:00"}};
    for (auto const& c : cases)
        EXPECT_EQ(mv::format_hmsf(timecode::location(c.frames, c.rate)), c.text) << c.frames;
}

TEST(MegalaneFormats, ClipArguments) {
    EXPECT_EQ(mv::format_clip_arguments(*task("take", "clip1", "", "", true), 25), R"("clip1" "" "" LOOP_ON)");
    EXPECT_EQ(mv::format_clip_arguments(*task("take", "clip1"), 25), R"("clip1" "" "" LOOP_OFF)");
    // A bare number is a count of seconds, not frames: "10" at 25 becomes 00:00:10:00. A mark
    // already in timecode form passes unchanged.
    EXPECT_EQ(mv::format_clip_arguments(*task("take", "c", "10", "00:00:20:00"), 25),
              R"("c" "00:00:10:00" "00:00:20:00" LOOP_OFF)");
    // Without a positive rate there is nothing to convert with, and the mark comes back as given.
    EXPECT_EQ(mv::normalise_mark("10", 0), "10");
    EXPECT_EQ(mv::normalise_mark("10", -1), "10");
    EXPECT_EQ(mv::normalise_mark("", 25), "");
    EXPECT_ANY_THROW(mv::normalise_mark("nonsense", 25));
}

TEST(MegalaneFormats, ErrorCodeText) {
    auto const own = plexo_engine::error::make_error_code(plexo_engine::error::connection_terminated);
    EXPECT_EQ(mv::error_code_text(own), own.message());
    // The expectation uses sys.message(), so the platform's wording does not matter, only the
    // number appended for a code outside the engine's own category.
    boost::system::error_code const sys(111, boost::system::system_category());
    EXPECT_EQ(mv::error_code_text(sys), sys.message() + " [errno 111]");
}

TEST(MegalanePlayer, RegistersThenTakesAtItsRunMoment) {
    fixture f;
    auto p = f.make();
    auto ph = f.start(p, task("take", "clip1"));
    ASSERT_TRUE(f.pump_until([&] { return f.count("FEEDBACK*COMMAND ADD") == 1; }));
    f.settle();
    auto const requests = f.engine.requests();
    std::vector<std::string> own, client;
    for (auto const& r : requests)
        (r.conn == requests.front().conn ? own : client).push_back(r.command);
    ASSERT_GE(own.size(), 2u);
    EXPECT_EQ(own[0], "MAIN*CONFIGURATION*COMMUNICATION*SERVICE GET");
    EXPECT_EQ(own[1], "MEGALANE*ID GET ");
    ASSERT_EQ(client.size(), 3u);
    EXPECT_EQ(client[0], "MAIN VERSION");
    EXPECT_TRUE(client[1].starts_with("FEEDBACK*CLIENT ADD 127.0.0.1 "));
    EXPECT_TRUE(client[2].ends_with(" MEGALANE"));
    // The engine answered 0 and the log says 1: IDs are counted from zero on the wire but from one
    // here and in the datagrams below.
    EXPECT_EQ(f.log.level_of("Megalane ID: 1\n"), 40);
    EXPECT_TRUE(f.log.contains("The feedback client was registered.\n"));
    EXPECT_EQ(f.count("RENDERER SET VIDEO_CLIP"), 0u);
    f.run(ph, 0);
    EXPECT_EQ(f.commands().back(), R"(RENDERER SET VIDEO_CLIP "clip1" "" "" LOOP_OFF)");
    EXPECT_EQ(f.status(), "good: Commands processed");
    EXPECT_EQ(f.doc->at("/scheduler/mega1")->get_attribute("connected"), "yes");

    // The transition event makes B active with the take's element.
    f.engine.datagram(R"(EVENT {onTransitionStarted} SENDER {MEGALANE 1/A} PARAMS {"direction"="A->B"})");
    ASSERT_TRUE(f.pump_until([&] { return f.text(active) == B; }));
    EXPECT_EQ(f.text(B + "/description"), "desc of clip1");
    EXPECT_EQ(f.text(B + "/element_path"), "/playlist/clip1");
    // A status datagram writes its fields.
    f.engine.datagram("Megalane 1/A {channel_id 1\nplay_mode playing\nfile_name clip1\nframe_rate 25\n"
                      "current_position 250}");
    ASSERT_TRUE(f.pump_until([&] { return f.text(A + "/status") == "playing"; }));
    EXPECT_EQ(f.text(A + "/clipname"), "clip1");
    EXPECT_EQ(f.text(A + "/location"), "00:00:10:00");
    EXPECT_EQ(f.text(A + "/framerate"), "25");

    // A second task does not register again.
    f.through(p, task("pause"));
    EXPECT_EQ(f.commands().back(), "MEGALANE*PLAYING*CLIP*CONTROL PAUSE");
    EXPECT_EQ(f.count("MEGALANE*ID GET"), 1u);
}

TEST(MegalanePlayer, CommandsPerKind) {
    struct row {
        char const* command;
        char const* sent;
    } const cases[] = {{"cue", R"(RENDERER CUE VIDEO_CLIP "c" "" "" LOOP_OFF)"},
                       {"continue", "MEGALANE*PLAYING*CLIP*CONTROL CONTINUE"},
                       {"stop", "RENDERER SET_OBJECT"},
                       {"out", "RENDERER SET_OBJECT"}};
    fixture f;
    auto p = f.make();
    // All kinds run on one player, and through settles before it returns, so the last command
    // belongs to the current row. The clip "c" is always given, but only cue sends it.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        f.through(p, task(c.command, "c"));
        EXPECT_EQ(f.commands().back(), c.sent);
        EXPECT_EQ(f.status(), "good: Commands processed");
    }
}

TEST(MegalanePlayer, UnsupportedCommandIsAnErrorNotDone) {
    fixture f;
    auto p = f.make();
    // This first task gets the registration traffic out of the way, so the request count below can
    // change only through the unsupported one.
    f.through(p, task("check connection"));
    std::size_t const sent = f.commands().size();
    // Command names are case-sensitive: "take" is known, "Take" is not.
    f.through(p, task("Take", "c"));
    EXPECT_EQ(f.commands().size(), sent);
    EXPECT_EQ(f.log.level_of("Received unsupported command: Take. Do nothing.\n"), 30);
    EXPECT_EQ(f.status(), "error: Unsupported command: Take");
}

TEST(MegalanePlayer, ErrorAnswerSetsTheStatus) {
    fixture f;
    f.engine.set_rules(rules(f.engine.port(), "0", R"({"regex": "RENDERER SET VIDEO_CLIP .*", "answer": "ERROR x"},)"));
    auto p = f.make();
    f.through(p, task("take", "c"));
    // The answer "ERROR x" shows up without its first word, and the two blanks before x belong to
    // the expected text.
    EXPECT_EQ(f.status(), "error: 127.0.0.1:" + f.engine.port() + "  x");
}

TEST(MegalanePlayer, BadIdAnswersAreRefused) {
    // 2147483647 is the largest signed 32-bit value, so the step from zero-based to one-based ID
    // has no result in that type. The others are a word and an empty answer.
    for (char const* id : {"one", "2147483647", ""}) {
        SCOPED_TRACE(id);
        fixture f;
        f.engine.set_rules(rules(f.engine.port(), id));
        auto p = f.make();
        auto ph = f.start(p, task("take", "c"));
        EXPECT_EQ(f.status(), "error: Failed registering feedback client. Received invalid Megalane ID. Please check "
                              "that the connected Plexo Engine is the supported version.");
        EXPECT_EQ(f.count("FEEDBACK*CLIENT ADD"), 1u);  // the client itself was made
        // The status is already an error, so this wait is short; it releases the task before the
        // fixture goes.
        f.run(ph, 0);
    }
}

TEST(MegalanePlayer, BadMainPortIsRefused) {
    fixture f;
    f.engine.set_rules(rules("port?"));
    auto p = f.make();
    auto ph = f.start(p, task("take", "c"));
    EXPECT_EQ(f.status(), "error: Failed registering feedback client. Received invalid main port configuration.");
    // The port is checked before the ID is requested, so a bad port ends the registration there.
    EXPECT_EQ(f.count("MEGALANE*ID GET"), 0u);
    f.run(ph, 0);
}

TEST(MegalanePlayer, SecondHandlerOnTheSameMegalane) {
    fixture f;
    auto first = f.make("mega1");
    f.through(first, task("check connection"));
    auto second = f.make("mega2");
    f.through(second, task("check connection"));
    f.through(second, task("check connection"));
    // Expected twice because the second handler ran two tasks, and each one tries again and logs
    // the refusal.
    EXPECT_EQ(f.log.count("Cannot start monitoring the video clip status because 127.0.0.1:" + f.engine.port() +
                          " is already used by another instance of megalane_video actor. Please check the handler "
                          "settings.\n"),
              2u);
    // Handlers with the same host and port share one client, hence the single registration below.
    EXPECT_EQ(first->client(), second->client());
    EXPECT_EQ(f.count("FEEDBACK*CLIENT ADD"), 1u);
}

TEST(MegalanePlayer, ConnectionLossEmptiesTheStateAndRegistersAgain) {
    fixture f;
    auto p = f.make();
    auto t = task("take", "clip1");
    f.through(p, t);
    f.engine.datagram(R"(EVENT {onTransitionStarted} SENDER {MEGALANE 1/A} PARAMS {"direction"="A->B"})");
    ASSERT_TRUE(f.pump_until([&] { return f.text(active) == B; }));
    // The restart has to listen on the same port, since the player's settings still point there.
    std::string const port = f.engine.port();
    f.engine.stop();
    ASSERT_TRUE(f.pump_until([&] { return f.status().starts_with("error: Disconnected from Plexo Engine ("); }));
    f.settle();
    EXPECT_EQ(f.doc->at("/scheduler/mega1")->get_attribute("connected"), "");
    EXPECT_EQ(f.text(active), "(missing)");
    // Counts fields rather than testing for the entry, so an emptied channel entry may remain.
    EXPECT_EQ(f.fields(B), 0u);
    EXPECT_EQ(f.fields(A), 0u);
    EXPECT_FALSE(p->client());
    f.engine.start(port);
    ASSERT_TRUE(f.pump_until([&] { return f.status() == "good: Connected to Plexo Engine."; }));
    f.through(p, task("check connection"));
    // The request log goes on over the restart: the second registration.
    EXPECT_EQ(f.count("MEGALANE*ID GET"), 2u);
    EXPECT_TRUE(p->client());
}

TEST(MegalanePlayer, DroppingTheLastHandlerRemovesTheClient) {
    fixture f;
    auto p = f.make();
    f.through(p, task("check connection"));
    auto second = f.make("mega2");
    f.through(second, task("check connection"));
    // Drops the fixture's references to both players; the local pointers p and second are then the
    // last ones.
    f.players.clear();
    p.reset();
    f.settle();
    // The second handler still holds the shared client, so nothing may be removed yet.
    EXPECT_EQ(f.count("FEEDBACK*CLIENT REMOVE"), 0u);
    second.reset();
    ASSERT_TRUE(f.pump_until([&] { return f.count("FEEDBACK*CLIENT REMOVE") == 1; }));
}
