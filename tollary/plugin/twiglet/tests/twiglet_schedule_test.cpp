// The twiglet commands that hand work to the engine, spoken by a real
// client: both forms of `schedule` and `runxml`, answered when its logic
// has finished.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "twiglet_fixture.hpp"

namespace twiglet_testing {
namespace {

// /show/tp counts its runs; /logic/runxml_commands/stored answers a value.
constexpr char const* schedule_show =
    "<show name=\"show\"><testplug name=\"tp\"/><entry name=\"two\"><testplug name=\"x\"/><testplug name=\"y\"/>"
    "</entry><env name=\"env\" v=\"1\"/></show><feedback name=\"fb\"><old/></feedback>"
    "<logic><entry name=\"init\"/><entry name=\"runxml_commands\"><return name=\"stored\">kept</return></entry>"
    "</logic>";

class twiglet_schedule_test : public twiglet_fixture {
protected:
    void SetUp() override { start(schedule_show, {"twiglet", "testplug", "return", "ref", "var"}); }
    std::string runs(std::string const& path) { return host->attribute(path, "run"); }
};

constexpr char const* short_usage = "usage: schedule <id/path> <env-id/path> [ <k1> <v1> ... ]";
constexpr char const* feedback_usage =
    "usage: schedule <id/path> <feedback-basepath> <description> <loglevel> <env-id/path> [ <k1> <v1> ... ]";

TEST_F(twiglet_schedule_test, the_short_form_schedules_a_node_or_an_entrys_children) {
    auto& c = connect();
    EXPECT_EQ(c.ask({"1", "schedule", "/show/tp", "#"}).reply, (fields_t{"1", "ok"}));
    EXPECT_EQ(c.ask({"2", "schedule", "/show/two", "/show/env", "k", "v"}).reply, (fields_t{"2", "ok"}));
    host->run_for(10);
    EXPECT_EQ(runs("/show/tp"), "1");
    EXPECT_EQ(runs("/show/two/x"), "1");
    EXPECT_EQ(runs("/show/two/y"), "1");
}

TEST_F(twiglet_schedule_test, the_protocol_command_chooses_the_form_of_schedule) {
    auto& c = connect();
    // Short form: four fields are enough; seven are a key without value.
    EXPECT_EQ(c.ask({"1", "schedule", "/show/tp", "#", "k", "v", "x"}).reply,
              (fields_t{"1", "error", "incomplete key-value pair"}));
    c.ask({"p", "protocol", "twiglet", "schedule_feedback"});
    EXPECT_EQ(c.ask({"2", "schedule", "/show/tp", "#"}).reply, (fields_t{"2", "error", feedback_usage}));
    EXPECT_EQ(c.ask({"3", "schedule", "/show/tp", "#", "#", "#", "#"}).reply, (fields_t{"3", "ok"}));
    c.ask({"p", "protocol"});
    EXPECT_EQ(c.ask({"4", "schedule", "/show/tp", "#"}).reply, (fields_t{"4", "ok"}));
    host->run_for(10);
    EXPECT_EQ(runs("/show/tp"), "2");
}

TEST_F(twiglet_schedule_test, every_schedule_error_is_answered_in_its_words) {
    struct case_t {
        bool feedback_form;
        fields_t command; // after the id
        fields_t reply;   // after the id
    };
    std::string const level_error = "<loglevel> must be a valid unsigned integer in the range [0-100]";
    std::vector<case_t> const cases{
        {false, {"schedule", "/show/tp"}, {"error", short_usage}},
        {false, {"schedule", "/show/tp", "#", "k"}, {"error", "incomplete key-value pair"}},
        {false, {"schedule", "/show/none", "#"}, {"ok", "inexistant"}},
        {false, {"schedule", "#99", "#"}, {"error", "bad ref #99"}},
        {true, {"schedule", "/show/tp", "/fb", "d", "50"}, {"error", feedback_usage}},
        {true, {"schedule", "/show/tp", "/fb", "d", "50", "#", "k"}, {"error", "incomplete key-value pair"}},
        {true, {"schedule", "/show/none", "/fb", "d", "50", "#"}, {"ok", "inexistant"}},
        {true, {"schedule", "/show/tp", "/nofb", "d", "50", "#"}, {"error", "<feedback-basepath> must exist"}},
        {true, {"schedule", "/show/tp", "/fb", "", "50", "#"}, {"error", "<description> can not be empty"}},
        {true, {"schedule", "/show/tp", "/fb", "d", "101", "#"}, {"error", level_error}},
        {true, {"schedule", "/show/tp", "/fb", "d", "-1", "#"}, {"error", level_error}},
        {true, {"schedule", "/show/tp", "/fb", "d", "high", "#"}, {"error", level_error}},
        // The node, the environment, then the feedback base: the first bad one is named.
        {true, {"schedule", "#1", "#2", "d", "50", "#3"}, {"error", "bad ref #1"}},
        {true, {"schedule", "/show/tp", "#2", "d", "50", "#3"}, {"error", "bad ref #3"}},
        {false, {"runxml"}, {"error", "usage: runxml <xml>"}},
    };
    auto& c = connect();
    int n = 0;
    for (auto const& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.command));
        c.ask({"p", "protocol", k.feedback_form ? "schedule_feedback" : "twiglet"});
        std::string const id = "e" + std::to_string(++n);
        fields_t command{id};
        command.insert(command.end(), k.command.begin(), k.command.end());
        fields_t expected{id};
        expected.insert(expected.end(), k.reply.begin(), k.reply.end());
        EXPECT_EQ(c.ask(command).reply, expected);
    }
    EXPECT_EQ(children("/fb"), "old");
    host->run_for(10);
    EXPECT_EQ(runs("/show/tp"), "");
}

TEST_F(twiglet_schedule_test, the_feedback_form_answers_the_entry_it_writes_into) {
    auto& c = connect({"schedule_feedback"});
    for (std::string const level : {"0", "100"}) {
        auto const a = c.ask({"1", "schedule", "/show/tp", "/fb", "news/late", level, "#"});
        ASSERT_EQ(a.reply.size(), 4u);
        EXPECT_EQ(fields_t(a.reply.begin(), a.reply.begin() + 3), (fields_t{"1", "ok", "feedback"}));
        EXPECT_EQ(a.reply[3].rfind("/fb/news_late", 0), 0u) << a.reply[3];
        EXPECT_EQ(host->attribute(a.reply[3], "description"), "news/late");
        EXPECT_EQ(host->attribute(a.reply[3], "backing"), "transient");
    }
    host->run_for(10);
    EXPECT_EQ(runs("/show/tp"), "2");
    EXPECT_EQ(host->attribute("/fb/news_late/state", "status"), "success");
}

TEST_F(twiglet_schedule_test, runxml_is_answered_when_its_logic_has_finished) {
    auto& c = connect();
    ASSERT_TRUE(c.send({"1", "runxml", "<return>42</return>"}));
    auto const returned = c.wait_reply("1");
    EXPECT_EQ(returned.reply, (fields_t{"1", "42"}));
    EXPECT_EQ(c.ask({"2", "runxml", "<testplug name=\"run\"/>"}).reply, (fields_t{"2", "ok"}));
    // A ref to a bare name runs the stored command of that name.
    EXPECT_EQ(c.ask({"3", "runxml", "<ref>stored</ref>"}).reply, (fields_t{"3", "kept"}));
    EXPECT_EQ(c.ask({"4", "runxml", "<ref>/logic/runxml_commands/stored</ref>"}).reply, (fields_t{"4", "kept"}));
    auto const bad = c.ask({"5", "runxml", "<return>"});
    ASSERT_EQ(bad.reply.size(), 3u);
    EXPECT_EQ(bad.reply[1], "error");
}

TEST_F(twiglet_schedule_test, a_runxml_answer_waits_for_the_run_and_a_gone_client_gets_none) {
    auto& c = connect();
    // Logic that runs twice, five seconds apart, is answered after its
    // second run only.
    ASSERT_TRUE(c.send({"1", "runxml", "<testplug name=\"twice\" every=\"5\" times=\"2\"/>"}));
    host->settle();
    host->run_for(2);
    for (auto const& m : c.pending()) EXPECT_NE(m.at(0), "1") << testing::PrintToString(m);
    EXPECT_EQ(c.wait_reply("1").reply, (fields_t{"1", "ok"}));
    // A client that leaves before its run has ended is not answered; the
    // run ends on its own, and its answer finds no connection.
    ASSERT_TRUE(c.send({"2", "runxml", "<return>nobody</return>"}));
    host->settle();
    c.close();
    EXPECT_TRUE(host->run_until_idle());
}

} // namespace
} // namespace twiglet_testing
