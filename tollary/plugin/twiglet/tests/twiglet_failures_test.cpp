// Commands whose handler, filter or environment throws what the door does
// not expect (std::invalid_argument, std::logic_error, an int, as well as
// the runtime errors it knows): each answers "<id> error <text>", at once
// or in pieces, and the connection's later commands, read in the same
// write, answer after it in their order, also behind a command at work in
// pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerrow/protocols/message.hpp"
#include "sequencer/filter.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "twiglet/command_pieces.hpp"
#include "twiglet_fixture.hpp"

namespace twiglet_testing {
namespace {

namespace trevo = tollary::trevo;
using tollary::plugin::parlex::command_pieces;

// What a failure of each kind throws, and the text its answer carries.
struct failure_kind {
    char const* name;
    char const* text;
};
std::vector<failure_kind> const kinds{
    {"invalid_argument", "an invalid argument"},
    {"logic_error", "a logic error"},
    {"int", "unknown error"},
    {"runtime_error", "a runtime error"},
};

[[noreturn]] void throw_kind(std::string const& kind) {
    if (kind == "invalid_argument") throw std::invalid_argument("an invalid argument");
    if (kind == "logic_error") throw std::logic_error("a logic error");
    if (kind == "runtime_error") throw std::runtime_error("a runtime error");
    throw 7;
}

// The filter `throwing`: its flatten throws what its element's `throws`
// names.
class throwing_filter : public tollary::schedule::filter_impl {
public:
    throwing_filter(tollary::schedule::sequencer const&, trevo::node const&) {}
    std::string flatten(tollary::schedule::item i) override { throw_kind(i.element()->get_attribute("throws")); }
};

tollary::plugin::plugin_definition const& throwing_plugin() {
    static tollary::plugin::plugin_definition const definition =
        tollary::plugin::plugin_definition()
            .filter("throwing", tollary::plugin::make_filter_handler<throwing_filter>("throwing_filter"))
            .handler("throwing", "throwing");
    return definition;
}

// /t: for every kind K an element that throws it (/t/K), an entry holding
// one between texts (/t/e_K), an entry of 40 children whose 30th throws it
// (/t/many_K), an environment whose variable does (/t/envbad_K); a plain
// text, an entry to run (/t/job), one of 40 children (/t/many) and a sound
// environment (/t/env).
std::string failing_show() {
    std::string t = "<t name=\"t\"><entry name=\"plain\">x</entry><entry name=\"job\"/><env name=\"env\" v=\"1\"/>";
    t += "<entry name=\"many\">";
    for (int i = 0; i < 40; ++i) t += "<entry/>";
    t += "</entry>";
    for (auto const& k : kinds) {
        std::string const thrower = std::string("<throwing throws=\"") + k.name + "\"/>";
        t += std::string("<throwing name=\"") + k.name + "\" throws=\"" + k.name + "\"/>";
        t += std::string("<entry name=\"e_") + k.name + "\">a" + thrower + "b</entry>";
        t += std::string("<entry name=\"many_") + k.name + "\">";
        for (int i = 0; i < 40; ++i) t += i == 30 ? thrower : "t" + std::to_string(i);
        t += "</entry>";
        t += std::string("<env name=\"envbad_") + k.name + "\"><def var=\"v\">" + thrower + "</def></env>";
    }
    return t + "</t>";
}

// Lines in one write, so that the server reads them all in one go.
std::string one_write(std::vector<fields_t> const& lines) {
    std::string bytes;
    for (auto const& fields : lines) {
        kerrow::message m(fields.at(0));
        for (std::size_t i = 1; i < fields.size(); ++i) m(fields[i]);
        bytes += m.text() + "\r\n";
    }
    return bytes;
}

// The replies among `messages` (events left out), in their order.
std::vector<fields_t> replies(std::vector<fields_t> const& messages) {
    std::vector<fields_t> out;
    for (auto const& m : messages)
        if (!m.empty() && m[0] != "*") out.push_back(m);
    return out;
}

class twiglet_failures_test : public twiglet_fixture {
protected:
    void start_failing() { start(failing_show(), {"twiglet", "var"}, {&throwing_plugin()}); }
};

// The failing commands of kind `k`, in the short form of `schedule` or in
// the feedback form (feedback entries below /t).
std::vector<fields_t> failing_commands(failure_kind const& k, bool feedback) {
    std::string const name = k.name;
    if (feedback)
        return {{"schedule", "/t/job", "/t", "fb_" + name, "50", "/t/envbad_" + name},
                {"schedule", "/t/many", "/t", "fbmany_" + name, "50", "/t/envbad_" + name}};
    return {{"flatten", "/t/" + name, "/t/env"},       {"flatten", "/t/e_" + name, "/t/env"},
            {"flatten", "/t/plain", "/t/envbad_" + name}, {"flatten", "/t/many_" + name, "/t/env"},
            {"schedule", "/t/job", "/t/envbad_" + name},  {"schedule", "/t/many", "/t/envbad_" + name}};
}

// Each failing command, at once and (a command that has many children)
// in pieces, answers its one error form; the command read with it in the
// same write answers after it. A schedule with feedback that cannot start
// leaves its entry failed.
TEST_F(twiglet_failures_test, a_command_that_throws_answers_its_error_and_the_next_command_goes_on) {
    for (bool const in_pieces : {false, true}) {
        start_failing();
        std::optional<small_pieces> sizes;
        if (in_pieces) sizes.emplace();
        for (bool const feedback : {false, true}) {
            auto& c = connect(feedback ? fields_t{"schedule_feedback"} : fields_t{"twiglet"});
            for (auto const& k : kinds) {
                for (auto const& command : failing_commands(k, feedback)) {
                    std::string what = std::string(in_pieces ? "in pieces: " : "at once: ") + k.name + ":";
                    for (auto const& f : command) what += " " + f;
                    SCOPED_TRACE(what);
                    fields_t first{"1"};
                    first.insert(first.end(), command.begin(), command.end());
                    ASSERT_TRUE(c.raw().send(one_write({first, {"2", "get", "/t", "0"}})));
                    auto const next = c.wait_reply("2");
                    EXPECT_EQ(next.reply, (fields_t{"2", "ok"}));
                    EXPECT_EQ(replies(next.events), (std::vector<fields_t>{{"1", "error", k.text}}));
                    if (feedback) {
                        EXPECT_EQ(host->attribute("/t/" + command[3] + "/state", "status"), "failure");
                    }
                }
            }
        }
        EXPECT_FALSE(host->log_contains("message handling failed")) << host->log();
    }
}

// A failing command waits behind a command at work in pieces (a flatten of
// many children), with a command after it: once the work is over, the
// failure answers its error and the command after it answers, both
// before a command the client sends later.
TEST_F(twiglet_failures_test, a_failure_behind_work_in_pieces_answers_in_its_turn) {
    start_failing();
    small_pieces const sizes;
    auto& c = connect();
    for (auto const& k : kinds) {
        for (auto const& command : failing_commands(k, false)) {
            std::string what = k.name;
            for (auto const& f : command) what += " " + f;
            SCOPED_TRACE(what);
            fields_t failing{"2"};
            failing.insert(failing.end(), command.begin(), command.end());
            ASSERT_TRUE(c.raw().send(one_write({{"1", "flatten", "/t/many", "/t/env"}, failing, {"3", "get", "/t", "0"}})));
            EXPECT_EQ(c.wait_reply("1").reply, (fields_t{"1", "ok", "flatten", ""}));
            auto const later = c.ask({"4", "get", "/t", "0"});
            EXPECT_EQ(later.reply, (fields_t{"4", "ok"}));
            EXPECT_EQ(replies(later.events), (std::vector<fields_t>{{"2", "error", k.text}, {"3", "ok"}}));
        }
    }
}

// A long runxml is parsed on the pool; a failure there (the tests' hook
// throws) answers the command's error, and the next command goes on.
TEST_F(twiglet_failures_test, a_runxml_whose_parse_fails_off_the_loop_answers_its_error) {
    start_failing();
    struct restore {
        ~restore() { command_pieces = {}; }
    } const after;
    command_pieces.xml_parse_at_once = 16;
    auto& c = connect();
    std::string const xml = "<entry>" + std::string(64, ' ') + "</entry>";
    for (auto const& k : kinds) {
        SCOPED_TRACE(k.name);
        command_pieces.xml_parsed = [kind = std::string(k.name)] { throw_kind(kind); };
        ASSERT_TRUE(c.raw().send(one_write({{"1", "runxml", xml}, {"2", "get", "/t", "0"}})));
        auto const next = c.wait_reply("2");
        EXPECT_EQ(next.reply, (fields_t{"2", "ok"}));
        EXPECT_EQ(replies(next.events), (std::vector<fields_t>{{"1", "error", k.text}}));
    }
    command_pieces.xml_parsed = {};
    EXPECT_EQ(c.ask({"3", "runxml", xml}).reply, (fields_t{"3", "ok"}));
}

// A `newref xml` read behind a command at work in pieces answers in its
// turn, after that command, and "$_" changes in its turn: a command read
// before it names the node of the newref before it.
TEST_F(twiglet_failures_test, a_newref_xml_behind_work_in_pieces_answers_and_names_its_node_in_its_turn) {
    start_failing();
    small_pieces const sizes;
    auto& c = connect();
    EXPECT_EQ(c.ask({"0", "newref", "element", "before"}).reply.at(1), "ok");
    ASSERT_TRUE(c.raw().send(one_write({{"1", "flatten", "/t/many", "/t/env"},
                                        {"2", "getxml", "$_"},
                                        {"3", "newref", "xml", "<after/>"},
                                        {"4", "getxml", "$_"}})));
    auto const last = c.wait_reply("4");
    std::vector<std::string> order;
    std::vector<std::string> xml;
    for (auto const& m : last.events) {
        if (m.at(0) != "*")
            order.push_back(m.at(0) + " " + m.at(1));
        else if (m.at(1) == "xml")
            xml.push_back(m.at(3));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1 ok", "2 ok", "3 ok"}));
    ASSERT_EQ(xml.size(), 2u);
    EXPECT_EQ(xml[0].substr(0, 7), "<before");
    EXPECT_EQ(xml[1].substr(0, 6), "<after");
}

} // namespace
} // namespace twiglet_testing
