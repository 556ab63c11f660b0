/*
 * Runs unit operations against the scripted server, and the status tables without one. An
 * operation sends a command, and its reply moves the unit's state and calls either the success or
 * the failure function; the fixture records those calls in one list, which tests wait on and then
 * compare. A reply naming UERR leads to a second inquiry, whose data line ends up in the failure
 * text. Further tests cover cancelling, destroyed units, status lines, the cache that passes on
 * changes, and a command refused before sending.
 */
#include <gtest/gtest.h>

#include "connection_support.hpp"
#include "kerrow/testing/unexpected_throws.hpp"
#include "mvcp/logical_unit.hpp"

using namespace tollary::plugin::mvcp;
using tollary::plugin::video::clip_state;
using mvcp_test::connection_fixture;
using mvcp_test::fake_mvcp;

namespace {

// The delays hold replies back long enough for a test to cancel or drop a unit first. SHTL, STEP
// and GOTO answer with UERR in the status, under code 500 or 402, which makes the unit ask UERR U0
// and get "Tape error". The plain 404 to STOP adds nothing to the failure text.
char const* const unit_script = R"({"rules": [
    {"match": "/SEQA PLAY U0", "reply": "200 OK\r\n"},
    {"match": "PAUS U0", "reply": "100 VTR Ready\r\n"},
    {"match": "SET U0 MED vtr.media.clip.loop yes", "reply": "200 OK\r\n"},
    {"match": "STOP U0", "reply": "404 Invalid\r\n"},
    {"match": "SHTL U0 2", "reply": "500 UERR\r\n"},
    {"match": "STEP U0 1", "reply": "500 UERR\r\n"},
    {"match": "GOTO U0 5", "reply": "402 UERR\r\n"},
    {"match": "LOAD U0 A", "reply": "404 Invalid\r\n"},
    {"match": "/SEQA CUE U0.*", "delay": 0.2, "reply": "200 OK\r\n"},
    {"match": "UNLD U0", "delay": 0.2, "reply": "500 Server Error\r\n"},
    {"match": "UERR U0", "reply": "201 OK\r\nTape error\r\n\r\n"},
    {"match": "UERR U1", "reply": "200 OK\r\n"},
    {"match": "UERR U2", "delay": 0.3, "reply": "201 OK\r\nlate\r\n\r\n"}]})";

// The port is known only once the member fake is built, after the base, so the connection is made
// in the constructor body.
struct unit_fixture : connection_fixture {
    fake_mvcp fake{unit_script};
    std::vector<std::string> outcomes;
    unit_fixture() {
        make(fake.port());
        conn->connect();
        greeted();
    }
    // With keep true a unit goes away silently; with false its destruction sends UCLS, which would
    // show up among the fake's lines.
    std::shared_ptr<mvcp_logical_unit> unit(std::string const& name = "U0", bool keep = true) {
        return std::make_shared<mvcp_logical_unit>(conn, name, keep, log.logger);
    }
    success_function ok() {
        return [this] { outcomes.push_back("success"); };
    }
    failure_function bad() {
        return [this](std::string const& text) { outcomes.push_back("failure: " + text); };
    }
    // Waits for at least n callbacks since outcomes was last cleared, so a second operation needs
    // n = 2 unless the list is emptied in between.
    bool outcome(std::size_t n = 1) {
        return until([&] { return outcomes.size() >= n; });
    }
};

} // namespace

// What follows a good reply throws (the step's own work): the operation
// fails as a refused reply fails it, with one line, and the unit serves
// the next operation.
TEST(mvcp_logical_unit, a_success_callback_that_throws_fails_the_operation_and_the_next_is_served) {
    unit_fixture f;
    for (auto const& c : kerrow::testing::unexpected_throws()) {
        SCOPED_TRACE(c.name);
        auto u = f.unit();
        u->set_state(unit_state::loaded);
        f.outcomes.clear();
        // The server accepts play with 200, so the failure can come only from the raise inside the
        // success function. Its text is appended to the usual play message.
        auto play = u->play([&] { c.raise(); }, f.bad());
        ASSERT_TRUE(f.outcome()) << f.log.text();
        EXPECT_EQ(f.outcomes, (std::vector<std::string>{"failure: Unable to play the unit: " + c.text}));
        EXPECT_EQ(u->state(), unit_state::unknown);
        std::string const line = "The success handler of the unit operation 'play' failed: " + c.text + "\n";
        EXPECT_EQ(f.log.count(line), 1u) << f.log.text();
        auto pause = u->pause(f.ok(), f.bad());
        // Entry one is the failed play and entry two the pause, which the server answers with 100,
        // also a good code.
        ASSERT_TRUE(f.outcome(2));
        EXPECT_EQ(f.outcomes.back(), "success");
        EXPECT_EQ(u->state(), unit_state::paused);
    }
}

// In these rows every refusal ends in unknown, while a successful loop leaves cued as it was. The
// shuttle row runs as SHTL U0 2, reply 500 UERR, inquiry UERR U0, reply 201 with "Tape error",
// then one failure text made of the speed and that line.
TEST(mvcp_logical_unit, replies_move_the_state_and_call_one_callback) {
    struct {
        char const* name;
        std::function<operation_handle(mvcp_logical_unit&, success_function, failure_function)> op;
        unit_state before, after;
        char const* outcome;
    } const cases[] = {
        {"play", [](auto& u, auto s, auto f) { return u.play(s, f); }, unit_state::loaded, unit_state::playing,
         "success"},
        {"pause on 100", [](auto& u, auto s, auto f) { return u.pause(s, f); }, unit_state::playing,
         unit_state::paused, "success"},
        {"loop keeps the state", [](auto& u, auto s, auto f) { return u.loop(s, f, true); }, unit_state::cued,
         unit_state::cued, "success"},
        {"stop refused", [](auto& u, auto s, auto f) { return u.stop(s, f); }, unit_state::playing,
         unit_state::unknown, "failure: Unable to stop the unit"},
        {"shuttle with UERR", [](auto& u, auto s, auto f) { return u.shuttle(s, f, "2"); }, unit_state::playing,
         unit_state::unknown, "failure: Unable to shuttle the unit. Speed: 2 UERR: Tape error"},
        {"goto with UERR", [](auto& u, auto s, auto f) { return u.go_to(s, f, "5"); }, unit_state::playing,
         unit_state::unknown, "failure: Unable to goto the unit. Timecode: 5 UERR: Tape error"},
    };
    unit_fixture f;
    for (auto const& c : cases) {
        auto u = f.unit();
        u->set_state(c.before);
        f.outcomes.clear();
        auto handle = c.op(*u, f.ok(), f.bad());
        ASSERT_TRUE(f.outcome()) << c.name;
        // Settling after the first callback leaves time for a repeated one, which the comparison
        // of the whole list would catch.
        f.settle();
        EXPECT_EQ(f.outcomes, (std::vector<std::string>{c.outcome})) << c.name;
        EXPECT_EQ(u->state(), c.after) << c.name;
    }
}

TEST(mvcp_logical_unit, a_uerr_reply_without_a_data_line_ends_with_uerr) {
    unit_fixture f;
    // Replaces the whole rule list while the server runs; STOP U1 has a rule only here.
    f.fake.set_script(R"({"rules": [{"match": "STOP U1", "reply": "500 UERR\r\n"},
                                    {"match": "UERR U1", "reply": "200 OK\r\n"}]})");
    auto u = f.unit("U1");
    auto h = u->stop(f.ok(), f.bad());
    ASSERT_TRUE(f.outcome());
    // The 200 reply to the inquiry carries no data line, so the text stops after the colon and
    // blank.
    EXPECT_EQ(f.outcomes[0], "failure: Unable to stop the unit UERR: ");
    EXPECT_EQ(u->state(), unit_state::unknown);
}

TEST(mvcp_logical_unit, a_cancel_before_the_reply_silences_it) {
    unit_fixture f;
    auto u = f.unit();
    u->set_state(unit_state::loaded);
    // Both replies are held back 0.2 s, so the two cancels below come before them.
    auto cue = u->cue(f.ok(), f.bad(), "", "", "", "");
    auto unload = u->unload(f.ok(), f.bad());
    cue->dispose();
    unload->dispose();
    EXPECT_TRUE(f.log.contains("Canceling logical unit operation 'cue'.\n"));
    for (auto const& m : f.log.target->messages()) {
        if (m.text.rfind("Canceling", 0) == 0) {
            EXPECT_EQ(m.labels, "test.mvcp_logical_unit(U0)");
        }
    }
    // A cancel does not recall the command: both replies still arrive, and each logs this line
    // instead of being acted on. A count of 2 therefore shows that both were handled before the
    // checks that nothing happened.
    ASSERT_TRUE(f.until([&] { return f.log.count("The operation was canceled. Doing nothing.\n") == 2; }));
    f.settle();
    EXPECT_TRUE(f.outcomes.empty());
    EXPECT_EQ(u->state(), unit_state::loaded);
    // The bad reply to the canceled unload was not judged.
    EXPECT_FALSE(f.log.contains("Invalid response from MVCP server"));
    // A bad reply that was judged would have left an error text in this attribute.
    EXPECT_EQ(f.attribute("status"), "");
}

TEST(mvcp_logical_unit, a_cancel_after_the_uerr_inquiry_went_out_does_not_stop_the_failure) {
    unit_fixture f;
    f.fake.set_script(R"({"rules": [{"match": "STEP U2 1", "reply": "500 UERR\r\n"},
                                    {"match": "UERR U2", "delay": 0.3, "reply": "201 OK\r\nlate\r\n\r\n"}]})");
    auto u = f.unit("U2");
    auto h = u->jog(f.ok(), f.bad(), "1");
    // Waiting for the second line puts the cancel between the inquiry and its answer, which the
    // script holds back 0.3 s.
    ASSERT_TRUE(f.until([&] {
        auto const l = f.fake.lines();
        return l.size() == 2 && l[1] == "UERR U2\r\n";
    }));
    h->dispose();
    ASSERT_TRUE(f.outcome());
    EXPECT_EQ(f.outcomes[0], "failure: Unable to jog the unit. Frames: 1 UERR: late");
}

TEST(mvcp_logical_unit, a_gone_unit_reports_nothing) {
    unit_fixture f;
    auto u = f.unit();
    auto h = u->cue(f.ok(), f.bad(), "", "", "", "");
    // Drops the test's reference while the reply is still held back, so the late reply has no unit
    // to report for.
    u.reset();
    ASSERT_TRUE(f.until([&] { return f.fake.lines().size() == 1; }));
    // Seeing the command at the server does not mean that its reply is back, so more time is given
    // before checking that nothing was reported.
    f.settle();
    f.settle();
    EXPECT_TRUE(f.outcomes.empty());
}

TEST(mvcp_logical_unit, load_keeps_the_clip_whatever_the_reply) {
    unit_fixture f;
    auto u = f.unit();
    auto h = u->load(f.ok(), f.bad(), "A", "", false);
    // This holds before any reply: load records the clip name at the call, and the 404 does not
    // clear it.
    EXPECT_EQ(u->current_clip(), "A");
    ASSERT_TRUE(f.outcome());
    EXPECT_EQ(f.outcomes[0], "failure: Unable to load the clip 'A'");
    EXPECT_EQ(u->current_clip(), "A");
    // The third field is the clip. B is not the current one, so its line changes nothing; the same
    // line for A moves the unit from unknown to loaded.
    u->update_from_status({"U0", "x", "B", "DONE", "PLAY"});
    EXPECT_EQ(u->state(), unit_state::unknown);
    u->update_from_status({"U0", "x", "A", "DONE", "PLAY"});
    EXPECT_EQ(u->state(), unit_state::loaded);
}

TEST(mvcp_logical_unit, status_lines_move_the_state) {
    // The phase stands at index 3 and the command at index 4. The two DONE STOP rows differ only
    // in the clip: an empty one gives loaded, "c" leaves the unit playing. A line of four fields
    // or a phase in lower case changes nothing.
    struct {
        std::vector<std::string> fields;
        unit_state from, to;
    } const cases[] = {
        {{"U0", "", "c", "DONE", "CUE"}, unit_state::loaded, unit_state::cued},
        {{"U0", "", "c", "DONE", "CUER"}, unit_state::loaded, unit_state::cuedr},
        {{"U0", "", "c", "RUN", "PLAY"}, unit_state::cued, unit_state::playing},
        {{"U0", "", "c", "RUN", "REC"}, unit_state::cuedr, unit_state::recording},
        {{"U0", "", "c", "DONE", "PAUS"}, unit_state::playing, unit_state::paused},
        {{"U0", "", "c", "DONE", "UNLD"}, unit_state::stopped, unit_state::unloaded},
        {{"U0", "", "", "DONE", "STOP"}, unit_state::playing, unit_state::loaded},
        {{"U0", "", "", "DONE", "REC"}, unit_state::recording, unit_state::loaded},
        {{"U0", "", "c", "DONE", "STOP"}, unit_state::playing, unit_state::playing},
        {{"U0", "", "", "RUN", "LOAD"}, unit_state::playing, unit_state::playing},
        {{"U0", "", "", "DONE"}, unit_state::playing, unit_state::playing},
        {{"U0", "", "", "done", "CUE"}, unit_state::loaded, unit_state::loaded},
    };
    // Status lines are handed straight to the unit, so connect is not called and no server is
    // needed.
    connection_fixture f;
    f.make("5250");
    for (auto const& c : cases) {
        mvcp_logical_unit u(f.conn, "U0", true, f.log.logger);
        u.set_state(c.from);
        u.update_from_status(c.fields);
        EXPECT_EQ(u.state(), c.to) << c.fields.size() << " " << (c.fields.size() > 4 ? c.fields[4] : "");
    }
}

TEST(mvcp_logical_unit, ucls_is_sent_unless_the_unit_is_kept) {
    unit_fixture f;
    // Each reset destroys its unit at once, so both would have sent UCLS by now if the keep flag
    // had no effect.
    f.unit("U1", false).reset();
    f.unit("U2", true).reset();
    ASSERT_TRUE(f.until([&] { return !f.fake.lines().empty(); }));
    // The first line alone would not rule out a later one for U2, hence the extra wait.
    f.settle();
    EXPECT_EQ(f.fake.lines(), (std::vector<std::string>{"UCLS U1\r\n"}));
    EXPECT_TRUE(f.log.contains("Requesting UCLS on unit 'U1'.\n"));
}

TEST(mvcp_logical_unit, clip_status_from_unit_status_table) {
    // ERR wins over the command, even an empty one. DONE means ended after PLAY or REC but stopped
    // after STOP or UNLD. LOAD with RUN, a command in lower case and an empty pair give unknown.
    struct { char const* command; char const* phase; clip_state state; } const cases[] = {
        {"LOAD", "DONE", clip_state::cueing}, {"CUE", "DONE", clip_state::cued},   {"CUER", "DONE", clip_state::cuedr},
        {"PLAY", "RUN", clip_state::playing}, {"REC", "RUN", clip_state::recording}, {"PAUS", "DONE", clip_state::paused},
        {"STOP", "DONE", clip_state::stopped}, {"UNLD", "DONE", clip_state::stopped}, {"PLAY", "DONE", clip_state::ended},
        {"REC", "DONE", clip_state::ended},   {"CUE", "ERR", clip_state::error},    {"", "ERR", clip_state::error},
        {"LOAD", "RUN", clip_state::unknown}, {"play", "RUN", clip_state::unknown}, {"", "", clip_state::unknown},
    };
    for (auto const& c : cases)
        EXPECT_EQ(clip_status_from_unit_status(c.command, c.phase), c.state) << c.command << "_" << c.phase;
}

namespace {

// Turns each call into text, so that order and values can be compared in one list. A status is
// written as its enum number and a frame rate through framerate_text, so 25.00 reads as 25.
struct recording_observer : tollary::plugin::video::clip_status_observer {
    std::vector<std::string> calls;
    void set_description(std::string const& t) override { calls.push_back("description " + t); }
    void set_element_path(std::string const& t) override { calls.push_back("element_path " + t); }
    void set_clipname(std::string const& t) override { calls.push_back("clipname " + t); }
    void set_status(clip_state const& s) override { calls.push_back("status " + std::to_string(int(s))); }
    void set_framerate(float r) override { calls.push_back("framerate " + tollary::plugin::video::framerate_text(r)); }
    void set_end(std::string const& t) override { calls.push_back("end " + t); }
    void set_fallback_end(std::string const& t) override { calls.push_back("fallback_end " + t); }
    void set_location(std::string const& t) override { calls.push_back("location " + t); }
    void set_active_clip_channel(std::uint32_t c) override { calls.push_back("active " + std::to_string(c)); }
};

} // namespace

TEST(clip_status_cache, passes_on_changed_values_only) {
    auto observer = std::make_shared<recording_observer>();
    clip_status_cache cache(observer);
    // Makes no call, as the cache starts out at unknown; the empty clip name below is likewise no
    // change.
    cache.set_status(clip_state::unknown);
    // Maps to playing, which has number 3 in the enum; the repeat is not passed on.
    cache.set_status("PLAY", "RUN");
    cache.set_status("PLAY", "RUN");
    cache.set_clipname("");
    cache.set_clipname("A");
    cache.set_clipname("A");
    cache.set_framerate("25.00");
    cache.set_framerate("25.00");
    // Text that is not a number makes no call.
    cache.set_framerate("fast");
    cache.set_framerate("29.97");
    cache.set_description("d");
    cache.set_end("10");
    cache.set_location("3");
    cache.set_location("3");
    EXPECT_EQ(observer->calls, (std::vector<std::string>{"status 3", "clipname A", "framerate 25", "framerate 29.97",
                                                         "description d", "end 10", "location 3"}));
}

// Sent as it stands, this name would split one load into two commands, the second a UNLD. The
// refusal reaches the caller through the usual failure function, with the name unchanged in the
// text.
TEST(mvcp_logical_unit, a_clip_with_a_line_break_never_reaches_the_server) {
    unit_fixture f;
    auto u = f.unit();
    auto h = u->load(f.ok(), f.bad(), "news\r\nUNLD U0", "", false);
    ASSERT_TRUE(f.outcome());
    EXPECT_EQ(f.outcomes[0], "failure: Unable to load the clip 'news\r\nUNLD U0'");
    EXPECT_EQ(u->state(), unit_state::unknown);
    // Play serves as a marker: once its outcome is in, a load line sent earlier would stand before
    // it in the fake's log.
    auto p = u->play(f.ok(), f.bad());
    ASSERT_TRUE(f.outcome(2));
    EXPECT_EQ(f.fake.lines(), (std::vector<std::string>{"/SEQA PLAY U0\r\n"}));
}
