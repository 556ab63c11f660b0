// The weather client in a real engine against the scripted service
// tests/peers/weather_service.py on 127.0.0.1: commands and their wire
// form, connection attempts and their failures, and the answers the
// service gives by setting the element's `status` in the tree (done here
// by the test, as the service would). Answers are read back through the
// response logic (`set`, `var`, `log`).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kerrow/testing/json_text.hpp"
#include "local_servers.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

// The scripted service: its port and what it reported.
class weather_service {
public:
    // Blocks until the service has printed its first line and takes the number after the first
    // blank as the port. When the constructor returns, the port can go into a document.
    explicit weather_service(std::vector<std::string> options = {}) : process_(argv(options), true) {
        std::string const line = process_.read_line();
        port_ = std::stoi(line.substr(line.find(' ') + 1));
    }
    int port() const { return port_; }
    // Takes in what the service printed so far.
    void drain() {
        // Takes lines only as long as some are ready, so it does not wait for the service and can
        // be called from a polled condition.
        std::string line;
        while (process_.try_read_line(line)) {
            if (line == "CONNECTED") ++connected_;
            if (line == "CLOSED") ++closed_;
            // The prefix, with its blank and opening quote, is 9 characters long, so decoding
            // starts at the first character of the JSON text.
            if (line.rfind("COMMAND \"", 0) == 0) commands_.push_back(kerrow::testing::json_text(line, 9));
            if (line.rfind("BAD", 0) == 0) bad_.push_back(line);
        }
    }
    // Like the other accessors it drains first, so a condition that calls it repeatedly sees
    // progress. The reference is to the growing list itself, not to a snapshot.
    std::vector<std::string> const& commands() {
        drain();
        return commands_;
    }
    int connected() {
        drain();
        return connected_;
    }
    int closed() {
        drain();
        return closed_;
    }
    std::vector<std::string> const& bad() {
        drain();
        return bad_;
    }

private:
    static std::vector<std::string> argv(std::vector<std::string> const& options) {
        std::vector<std::string> a{"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/weather_service.py"};
        a.insert(a.end(), options.begin(), options.end());
        return a;
    }
    test_support::child_process process_;
    int port_ = 0;
    std::vector<std::string> commands_, bad_;
    int connected_ = 0, closed_ = 0;
};

// The response logic files each answer under /results/ by the command's `key`, an attribute that
// reaches it as a variable. The log line stands after the `set` steps, so tests wait for that line
// before they read the results.
std::string weather_document(std::string const& port) {
    return R"(<entry>
    <scheduler><log_level>95</log_level>
      <handler type="weather" name="weather"><port>)" +
           port + R"(</port></handler>
    </scheduler>
    <show/>
    <results/>
    <logic><entry name="answered">
      <set><path>/results/<var>key</var>/result</path><value><var>weather_result</var></value></set>
      <set><path>/results/<var>key</var>/message</path><value><var>weather_message</var></value></set>
      <set><path>/results/<var>key</var>/a</path><value><var>a</var></value></set>
      <set><path>/results/<var>key</var>/b</path><value><var>b</var></value></set>
      <log>answer <var>key</var>=<var>weather_result</var></log>
    </entry></logic>
  </entry>)";
}

// Drives the handler from the engine side and plays the service's part in the tree through
// set_status(). No engine runs until a test calls start(), because the port must be known first.
struct weather_client : ::testing::Test {
    std::optional<plugin_test_host> host;

    void start(std::string const& port) {
        host.emplace(weather_document(port), std::vector<std::string>{"weather", "set", "var", "log"});
        host->start();
        host->run_until_idle();
        // Clearing the log leaves out the lines from starting up, so the counts in the tests cover
        // the commands alone.
        host->clear_log();
    }
    // Schedules a command element 1 s ahead, with item variables; returns its path.
    std::string command(std::string const& key, std::string const& content = {}, std::string const& attributes = {},
                        std::vector<std::pair<std::string, std::string>> const& variables = {}) {
        // `key` serves as name and as key, so "c1" becomes /show/c1 with its results under
        // /results/c1. The logic path is relative to the element: from /show/c1 two steps up lead
        // to the root, and from there to logic/answered.
        trevo::node element =
            host->insert("/show", R"(<weather name=")" + key + R"(" key=")" + key +
                                      R"(" response_logic="../../logic/answered" )" + attributes + ">" + content +
                                      "</weather>");
        return host->with_document([&](trevo::node) {
            item i(host->engine(), element, host->at(host->now() + 1));
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            i.schedule();
            return trevo::treeutil::path(element);
        });
    }
    // The service's answer, as it would set it.
    void set_status(std::string const& path, std::string const& value) {
        host->with_document(
            [&](trevo::node root) { trevo::treeutil::get_entry(root, path)->set_attribute("status", value); });
    }
    // Running to idle takes the engine past the item's start time. The reply from the network
    // comes later and outside the engine, hence the second, bounded wait for the condition.
    bool wait(std::function<bool()> const& done) {
        EXPECT_TRUE(host->run_until_idle());
        return host->settle_until(done, 6000);
    }
    // The "=" closes the key, so that "c1" does not match the answer to "c10".
    bool answered(std::string const& key) { return host->log_contains("answer " + key + "="); }
    std::string result(std::string const& key, std::string const& name) {
        return host->text("/results/" + key + "/" + name);
    }
    std::string status_child() { return host->text("/scheduler/weather/status"); }
};

TEST_F(weather_client, without_a_listener_each_command_fails_and_the_next_tries_again) {
    // Nothing listens on this port, so the attempt is expected to be refused and the command
    // answered with the reason.
    int const port = kerrow::testing::free_port();
    start(std::to_string(port));
    command("c1");
    ASSERT_TRUE(wait([&] { return answered("c1"); })) << host->log();
    EXPECT_EQ(host->log_count("connecting to weather: 127.0.0.1:" + std::to_string(port) + "\n"), 1u) << host->log();
    EXPECT_EQ(status_child(), "disconnected");
    EXPECT_EQ(result("c1", "result"), "error");
    std::string const message = result("c1", "message");
    EXPECT_EQ(message.rfind("failed connecting to weather: ", 0), 0u) << message;
    // The reason after the prefix comes from the connection attempt, so the test asks only that
    // there is one and does not fix its wording.
    EXPECT_GT(message.size(), std::string("failed connecting to weather: ").size());
    EXPECT_EQ(host->log_count(message + "\n"), 1u) << host->log();

    // The kept connector makes the next attempt.
    command("c2");
    // The second attempt fails for the same reason and gives the same message. c1 is not answered
    // again, because the first failure emptied the pending list.
    ASSERT_TRUE(wait([&] { return answered("c2"); })) << host->log();
    EXPECT_EQ(result("c2", "message"), message);
    EXPECT_EQ(host->log_count("answer c1="), 1u);
}

TEST_F(weather_client, commands_queued_while_connecting_are_sent_in_order_once) {
    weather_service service;
    start(std::to_string(service.port()));
    // Both commands are scheduled before the engine runs, so both are queued before the connection
    // is up.
    command("first");
    command("second");
    ASSERT_TRUE(wait([&] { return service.commands().size() == 2; }));
    EXPECT_NE(service.commands()[0].find(R"(name="first")"), std::string::npos) << service.commands()[0];
    EXPECT_NE(service.commands()[1].find(R"(name="second")"), std::string::npos) << service.commands()[1];
    EXPECT_TRUE(host->settle_until([&] { return status_child() == "connected"; }));
    // The line is logged once for each pending command, not once for the connection, hence 2. The
    // "sending command" line belongs to commands queued while connected, so it must be missing
    // here.
    EXPECT_EQ(host->log_count("connected to weather\n"), 2u) << host->log();
    EXPECT_FALSE(host->log_contains("sending command to weather.\n"));

    // Once connected, a command goes out at once.
    command("third");
    ASSERT_TRUE(wait([&] { return service.commands().size() == 3; }));
    EXPECT_TRUE(host->settle_until([&] { return host->log_contains("sending command to weather.\n"); }));
    // Waits until the number stops changing, so that a repeated command would have time to arrive
    // and spoil the count of 3.
    host->settle_until_quiet([&] { return service.commands().size(); });
    EXPECT_EQ(service.commands().size(), 3u);
    EXPECT_EQ(service.connected(), 1);
}

TEST_F(weather_client, a_hundred_commands_queued_while_connecting_go_out_once_each_in_order) {
    weather_service service;
    start(std::to_string(service.port()));
    for (int n = 0; n < 100; ++n) command("c" + std::to_string(n));
    // The wait accepts more than 100, so that a surplus ends it at once and is then reported by
    // the exact check below.
    ASSERT_TRUE(wait([&] { return service.commands().size() >= 100; })) << service.commands().size();
    host->settle_until_quiet([&] { return service.commands().size(); });
    ASSERT_EQ(service.commands().size(), 100u);
    // The closing quote in the pattern keeps c1 from matching c10, so each position is checked for
    // its own command.
    for (int n = 0; n < 100; ++n)
        EXPECT_NE(service.commands()[n].find("name=\"c" + std::to_string(n) + "\""), std::string::npos) << n;
    EXPECT_TRUE(service.bad().empty());
}

TEST_F(weather_client, the_command_is_the_element_flattened_with_its_path_last) {
    weather_service service;
    start(std::to_string(service.port()));
    // Covers a variable to be replaced, a letter outside ASCII that must pass unchanged as its
    // UTF-8 bytes, and an attribute that must stay on the command.
    std::string const path =
        command("msg", "<title>Hello <var>who</var></title><city>\xc3\x85lesund</city>", R"(layer="2")",
                {{"who", "World"}});
    ASSERT_TRUE(wait([&] { return service.commands().size() == 1; }));
    std::string const sent = service.commands()[0];
    EXPECT_EQ(sent.rfind("<weather", 0), 0u) << sent;
    EXPECT_NE(sent.find(R"(layer="2")"), std::string::npos) << sent;
    std::size_t const title = sent.find("<title>Hello World</title>");
    std::size_t const city = sent.find("<city>\xc3\x85lesund</city>");
    std::size_t const status = sent.find("<status_path>" + path + "</status_path>");
    ASSERT_NE(title, std::string::npos) << sent;
    ASSERT_NE(city, std::string::npos) << sent;
    ASSERT_NE(status, std::string::npos) << sent;
    EXPECT_LT(title, city);
    EXPECT_LT(city, status);
    // Nothing but the end tag after the path.
    std::string const tail = sent.substr(status + path.size() + std::string("<status_path></status_path>").size());
    // Both searches must give the same position: the first character that is not white space is
    // the one that opens the end tag.
    EXPECT_EQ(tail.find_first_not_of(" \t\r\n"), tail.find("</weather>")) << sent;
    // The tree keeps the element as it was.
    std::string const kept = host->xml(path);
    // Flattening worked on a copy, so the variable is still in the element and can give another
    // text the next time it runs.
    EXPECT_NE(kept.find("<var>who</var>"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("status_path"), std::string::npos) << kept;
}

// The last status in a row is the one that ends the command; those before it must leave it
// unanswered.
struct answer_case {
    std::vector<std::string> statuses; // set one after another
    std::string result;
    std::string message;
};

TEST_F(weather_client, the_service_answers_through_the_elements_status) {
    weather_service service;
    start(std::to_string(service.port()));
    // The match is exact, so "Done." with a capital is an error. An empty status is an error too,
    // and its message ends in a blank.
    std::vector<answer_case> const cases = {
        {{"processing", "done."}, "ok", "weather: command finished successfuly"},
        {{"failed"}, "error", "weather: error failed"},
        {{"processing", ""}, "error", "weather: error "},
        {{"Done."}, "error", "weather: error Done."},
    };
    int n = 0;
    for (auto const& c : cases) {
        std::string const key = "k" + std::to_string(n++);
        SCOPED_TRACE(key);
        std::string const path = command(key);
        // n was raised when the key was made, so it is the number of commands sent so far: the
        // first row waits for 1, the last for 4. The status is set only after the command has
        // arrived, as a real service would do it.
        ASSERT_TRUE(wait([&] { return service.commands().size() == std::size_t(n); }));
        for (std::size_t s = 0; s < c.statuses.size(); ++s) {
            set_status(path, c.statuses[s]);
            host->settle();
            // "processing" answers nothing.
            if (s + 1 < c.statuses.size()) {
                EXPECT_FALSE(answered(key));
            }
        }
        ASSERT_TRUE(wait([&] { return answered(key); }));
        EXPECT_EQ(result(key, "result"), c.result);
        EXPECT_EQ(result(key, "message"), c.message);
        // Exactly one answer for the whole row, whether it set one status or two.
        EXPECT_EQ(host->log_count("answer " + key + "="), 1u) << host->log();
    }
    // The answer's attributes reach the response logic as variables.
    std::string const path = command("ab", "", R"(a="1" b="2")");
    // Adds one to the number of rows, because the same service has already received a command for
    // each of them.
    ASSERT_TRUE(wait([&] { return service.commands().size() == cases.size() + 1; }));
    set_status(path, "done.");
    ASSERT_TRUE(wait([&] { return answered("ab"); }));
    EXPECT_EQ(result("ab", "a"), "1");
    EXPECT_EQ(result("ab", "b"), "2");
    EXPECT_EQ(result("ab", "result"), "ok");
}

TEST_F(weather_client, a_silent_service_leaves_the_command_pending) {
    weather_service service;
    start(std::to_string(service.port()));
    command("quiet");
    ASSERT_TRUE(wait([&] { return service.commands().size() == 1; }));
    // The sum changes when either an answer or a command comes in, so quiet here means that
    // neither is still on its way.
    host->settle_until_quiet([&] { return host->log_count("answer ") + service.commands().size(); });
    EXPECT_FALSE(answered("quiet"));
    // The entry is made by the response logic, so its absence shows that the logic has not run.
    EXPECT_FALSE(host->exists("/results/quiet"));
    EXPECT_EQ(status_child(), "connected");
}

TEST_F(weather_client, a_service_that_closes_answers_each_pending_command_once) {
    // Both commands reach the service and are still unanswered when it ends the connection, so the
    // loss has to answer them.
    weather_service service({"--close-after", "2"});
    start(std::to_string(service.port()));
    command("x1");
    command("x2");
    ASSERT_TRUE(wait([&] { return answered("x1") && answered("x2"); })) << host->log();
    host->settle_until_quiet([&] { return host->log_count("answer ") + service.commands().size(); });
    for (std::string key : {"x1", "x2"}) {
        // The line break is part of the pattern, so the result must be exactly "error".
        EXPECT_EQ(host->log_count("answer " + key + "=error\n"), 1u) << host->log();
        // A lost connection carries the same prefix as a failed attempt; only the reason tells
        // them apart.
        EXPECT_EQ(result(key, "message"), "failed connecting to weather: Connection closed by the peer");
    }
    EXPECT_EQ(status_child(), "disconnected");
    EXPECT_EQ(service.commands().size(), 2u);
    // The next command connects again.
    command("x3");
    // Three commands in total means that x1 and x2 were not sent again on the second connection.
    ASSERT_TRUE(wait([&] { return service.commands().size() == 3; }));
    EXPECT_EQ(service.connected(), 2);
}

TEST_F(weather_client, a_port_change_moves_the_connection) {
    weather_service one, two;
    start(std::to_string(one.port()));
    command("to_one");
    ASSERT_TRUE(wait([&] { return one.commands().size() == 1; }));
    // Changing the port alone moves nothing. The handler reads host and port on each run, so the
    // move comes with the next command.
    host->with_document([&](trevo::node root) {
        trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/scheduler/weather/port"),
                                         std::to_string(two.port()));
    });
    command("to_two");
    ASSERT_TRUE(wait([&] { return two.commands().size() == 1; })) << host->log();
    // The first thing the new service receives is to_two. The command to_one is still pending, but
    // it is marked as sent and so is not repeated there.
    EXPECT_NE(two.commands()[0].find(R"(name="to_two")"), std::string::npos);
    // The old service must see its connection close, which shows that the handler dropped it and
    // did not just open a second one.
    EXPECT_TRUE(host->settle_until([&] { return one.closed() == 1; }));
    EXPECT_EQ(one.commands().size(), 1u);
    EXPECT_EQ(host->log_count("connecting to weather: 127.0.0.1:" + std::to_string(two.port()) + "\n"), 1u);
    // The move first posts "disconnected" and then, once the new connection is up, "connected", so
    // the final state has to be waited for.
    EXPECT_TRUE(host->settle_until([&] { return status_child() == "connected"; }));
}

TEST_F(weather_client, a_port_that_is_no_number_makes_no_connection_until_it_is_mended) {
    weather_service service;
    // One value for each way to be refused: no digits, below and above the range 1 to 65535, a
    // minus sign, and digits followed by something else.
    for (std::string bad : {"abc", "0", "65536", "-1", "80x"}) {
        SCOPED_TRACE(bad);
        // Each value gets a new engine, so the count of 1 below holds per value. Only the last
        // one, started with "80x", lives on into the second half.
        start(bad);
        command("waiting");
        EXPECT_TRUE(host->run_until_idle());
        EXPECT_EQ(host->log_count("failed connecting to weather: 127.0.0.1:" + bad + ": invalid port '" + bad +
                                  "'\n"),
                  1u)
            << host->log();
        // An invalid port gives no answer, unlike a refused connection: the command stays pending
        // for the next attempt.
        EXPECT_FALSE(answered("waiting"));
    }
    // Mended, the next run connects and the waiting command goes out too.
    host->with_document([&](trevo::node root) {
        trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/scheduler/weather/port"),
                                         std::to_string(service.port()));
    });
    command("next");
    // Two commands arrive, not six, because the earlier engines took their waiting commands with
    // them. The older one comes first, since pending commands go out in the order they were
    // queued.
    ASSERT_TRUE(wait([&] { return service.commands().size() == 2; })) << host->log();
    EXPECT_NE(service.commands()[0].find(R"(name="waiting")"), std::string::npos);
    EXPECT_NE(service.commands()[1].find(R"(name="next")"), std::string::npos);
}

} // namespace
} // namespace tollary::schedule::testing
