// The ticker control base (settings, feedback, state entries), the test
// variant's group list, the factory's choices, the raw-text log form and
// the command ids.

#include "itemdriver/ticker_control.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "itemdriver/ticker_control_factory.hpp"
#include "itemdriver/ticker_control_socket.hpp"
#include "itemdriver/ticker_control_test.hpp"
#include "itemdriver/ticker_service_protocol.hpp"
#include "ticker_fixture.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::testing {
namespace {

using strings = std::vector<std::string>;

// -- the raw-text log form and the ids ------------------------------------------

TEST(ticker_log_form, escapes_each_byte_and_shortens_long_texts) {
    struct row {
        std::string text;
        std::string expected;
    } const rows[] = {
        {"plain words", "\"plain words\""},
        {std::string("\x01\xc8\t", 3), "\"\\x01\\xc8\\t\""},
        {std::string("\0\n\r\"\\\x7f", 6), "\"\\0\\n\\r\\\"\\\\\\x7f\""},
        {std::string(1000, 'a'), "\"" + std::string(1000, 'a') + "\""},
        {std::string(40, 'a') + std::string(921, 'b') + std::string(40, 'c'),
         "\"" + std::string(40, 'a') + "\"...921 bytes...\"" + std::string(40, 'c') + "\""},
    };
    for (row const& r : rows) {
        EXPECT_EQ(quoted_log_form(r.text), r.expected);
        std::ostringstream out;
        write_escaped_text(out, r.text.substr(0, 8));
        EXPECT_EQ("\"" + out.str() + "\"", quoted_log_form(r.text.substr(0, 8)));
    }
}

TEST(ticker_command_ids, run_from_1_to_2147483646_and_then_from_1_again) {
    std::pair<std::int32_t, std::int32_t> const rows[] = {
        {0, 1}, {1, 2}, {2147483645, 2147483646}, {2147483646, 1}, {2147483647, 1}};
    for (auto const& [current, next] : rows) EXPECT_EQ(next_command_id(current), next) << current;
}

// -- the base -----------------------------------------------------------------------

class control_base : public ticker_test {
protected:
    void make(std::weak_ptr<ticker_event_interface> const& r) {
        host->with_document([&](trevo::node const&) {
            control = std::make_shared<ticker_control_test>(host->engine(), settings(), r, logger());
        });
    }
    void feed(strings const& fields) {
        host->with_document([&](trevo::node const&) { control->handle_feedback(fields); });
        host->settle();
    }
    void TearDown() override {
        if (host) host->with_document([&](trevo::node const&) { control.reset(); });
    }
    std::shared_ptr<ticker_control_test> control;
};

struct feedback_case {
    char const* name;
    strings fields;
    strings reaches;    // what the receiver of ticker "crawl" gets
    char const* logged; // a line the logger gets, or nothing
    char const* state;  // /state/feed/DEPRECATED/crawl/state afterwards
};

class feedback : public control_base, public ::testing::WithParamInterface<feedback_case> {};

TEST_P(feedback, is_read_by_its_kind) {
    feedback_case const& c = GetParam();
    begin();
    make(receiver);
    host->clear_log();
    feed(c.fields);
    EXPECT_EQ(receiver->calls, c.reaches);
    if (*c.logged) {
        EXPECT_TRUE(host->log_contains(c.logged)) << host->log();
    } else {
        EXPECT_EQ(host->log().find("ticker_service"), std::string::npos) << host->log();
    }
    EXPECT_EQ(host->text("/state/feed/DEPRECATED/crawl/state"), c.state);
}

INSTANTIATE_TEST_SUITE_P(
    cases, feedback,
    ::testing::Values(
        feedback_case{"run", {"*", "run", "g1", "crawl"}, {"run g1"}, "", ""},
        feedback_case{"run_for_every_ticker", {"*", "run", "g1", ""}, {"run g1"}, "", ""},
        feedback_case{"run_for_another_ticker",
                      {"*", "run", "g1", "a"},
                      {},
                      "Ignoring event 'g1 a ', from ticker: 'a'.\n",
                      ""},
        feedback_case{"ticker_compared_exactly", {"*", "run", "g1", "Crawl"}, {}, "from ticker: 'Crawl'.\n", ""},
        feedback_case{"end_marker", {"7", "group_at_end_marker", "g1", "crawl", "x"}, {"group_at_end_marker g1"}, "", ""},
        feedback_case{"priority_size", {"*", "event", "priority_size", "crawl", "3"}, {"event priority_size 3"},
                      "priority_size 3\n", ""},
        feedback_case{"carousel_empty", {"*", "event", "empty", "crawl"}, {}, "Carousel empty\n", "empty"},
        feedback_case{"carousel_at_end", {"*", "event", "at_end", ""}, {}, "Carousel at end\n", "end"},
        feedback_case{"event_for_another_ticker", {"*", "event", "empty", "b"}, {}, "from ticker: 'b'.\n", ""},
        feedback_case{"other_event", {"*", "event", "paused", "crawl", "1"}, {}, "", ""},
        feedback_case{"ok", {"3", "ok"}, {}, "", ""},
        feedback_case{"error_of_any_ticker",
                      {"3", "error", "no", "such", "group"},
                      {},
                      "Ticker service command failed: no such group \n",
                      ""},
        feedback_case{"protocol", {"*", "protocol", "scrollwire"}, {}, "Protocol negotiation: scrollwire \n", ""},
        feedback_case{"unknown_kind", {"1", "hello", "x", "y"}, {}, "Ticker service feedback unknown:x y \n", ""},
        feedback_case{"unknown_kind_alone", {"1", "hello"}, {}, "Ticker service feedback unknown:\n", ""},
        feedback_case{"run_without_ticker_field",
                      {"*", "run", "g1"},
                      {},
                      "Ticker service feedback too short (3 fields), dropped: \"*\" \"run\" \"g1\"\n",
                      ""},
        feedback_case{"event_without_ticker_field", {"*", "event", "empty"}, {}, "too short (3 fields)", ""},
        feedback_case{"priority_size_without_value",
                      {"*", "event", "priority_size", "crawl"},
                      {},
                      "Ticker service event priority_size without a value, dropped.\n",
                      ""},
        feedback_case{"id_alone", {"5"}, {}, "too short (1 fields), dropped: \"5\"\n", ""},
        feedback_case{"nothing", {}, {}, "too short (0 fields), dropped:\n", ""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(control_base, the_settings_children_are_acquired_with_their_defaults) {
    begin();
    make(receiver);
    EXPECT_EQ(host->xml("/settings/scrolling_ticker"),
              "<scrolling_ticker><ticker>default_ticker</ticker><protocol/><mode/></scrolling_ticker>");
    EXPECT_EQ(control->ticker(), "crawl");
    EXPECT_EQ(control->output_channel(), "DEPRECATED");
    EXPECT_EQ(control->host(), "localhost");
    EXPECT_FALSE(host->log_contains("No ticker name specified"));
}

TEST_F(control_base, a_receiver_gone_before_construction_makes_the_ticker_dead) {
    begin("<ticker>t</ticker><mode>x</mode>");
    std::weak_ptr<ticker_event_interface> gone = std::make_shared<recording_receiver>();
    make(gone);
    EXPECT_EQ(control->ticker(), "DEAD");
    EXPECT_EQ(control->output_channel(), "DEAD");
    EXPECT_EQ(control->mode(), "x");
    host->with_document([&](trevo::node const&) { control->set_ticker_state("end"); });
    EXPECT_EQ(host->text("/state/feed/DEAD/DEAD/state"), "end");
    EXPECT_FALSE(host->log_contains("No ticker name specified"));
    // Hand-overs to a receiver that is gone do nothing.
    feed({"*", "run", "g1", ""});
}

TEST_F(control_base, a_receiver_gone_later_gets_nothing) {
    begin();
    make(receiver);
    host->with_document([&](trevo::node const&) {
        control->handle_feedback({"*", "run", "g1", ""});
        receiver.reset();
    });
    host->settle();
}

TEST_F(control_base, an_empty_ticker_name_or_output_channel_is_logged) {
    begin();
    auto const unnamed = std::make_shared<recording_receiver>("", "");
    make(unnamed);
    EXPECT_TRUE(host->log_contains("No ticker name specified! Make sure context 'ticker' is specified\n"));
    EXPECT_FALSE(host->log_contains("No output channel specified!"));
    control.reset();
    host->clear_log();
    auto const no_channel = std::make_shared<recording_receiver>("crawl", "");
    make(no_channel);
    EXPECT_TRUE(host->log_contains("No output channel specified!\n"));
}

TEST_F(control_base, a_ticker_name_that_names_no_entry_writes_no_state) {
    begin();
    auto const odd = std::make_shared<recording_receiver>("../..", "x");
    make(odd);
    host->with_document([&](trevo::node const&) { control->set_loop_state("yes"); });
    EXPECT_TRUE(host->log_contains("Cannot write the ticker loop entry \"/state/feed/x/../../loop\"\n"));
}

// -- the test variant ---------------------------------------------------------------

std::string group_text(std::string const& name) { return "<?xml?><group name=\"" + name + "\"><element/></group>"; }

TEST_F(control_base, the_test_variant_follows_the_group_order) {
    begin();
    make(receiver);
    host->with_document([&](trevo::node const&) {
        ticker_control_test& t = *control;
        t.AddGroupAfterCurrent(group_text("a"));
        t.AddGroupAfterCurrent(group_text("b"));
        EXPECT_EQ(strings(t.groups().begin(), t.groups().end()), (strings{"b", "a"}));
        t.AddGroupAfterGroup("a", group_text("c"));
        t.AddGroupAfterGroup("x", group_text("d"));
        EXPECT_EQ(strings(t.groups().begin(), t.groups().end()), (strings{"b", "a", "c"}));
        t.AddGroupAfterGroup("b", group_text("a"));
        t.ClearAll();
        EXPECT_EQ(strings(t.groups().begin(), t.groups().end()), (strings{"b", "a", "a", "c"}));
        t.DeleteGroupWhenInactive("a");
        t.DeleteGroupWhenInactive("zz");
        EXPECT_EQ(strings(t.groups().begin(), t.groups().end()), (strings{"b", "a", "c"}));
        t.AddGroupAfterCurrent("<group name=\"unterminated");
        t.AddGroupAfterCurrent("no marker");
        EXPECT_EQ(strings(t.groups().begin(), t.groups().end()), (strings{"", "unterminated", "b", "a", "c"}));
        EXPECT_TRUE(t.is_connected());
        EXPECT_TRUE(t.connect("nowhere", true));
        t.set_loop("yes");
        t.AddGroupToRunOncePriorityQueue(group_text("q"));
        EXPECT_TRUE(t.sent_texts().empty());
    });
    EXPECT_NE(host->std_err().find("Group to follow not found:x\n"), std::string::npos);
    EXPECT_NE(host->std_err().find("Group to delete not found:zz\n"), std::string::npos);
    EXPECT_FALSE(host->exists("/state/feed"));
}

TEST(ticker_jump_element, holds_the_group_text_as_the_verbose_elements_text) {
    for (std::string const text : {"plain", "a < b & \"c\" > 'd'", "<group name=\"g\"><x/></group>", ""}) {
        trevo::scoped_document scope;
        trevo::document_lock const lock(scope.document());
        trevo::node const env = trevo::treeutil::xml_to_element(scope.document(), ticker_jump_element_xml(text));
        ASSERT_TRUE(env) << text;
        EXPECT_EQ(env->name(), "env");
        ASSERT_EQ(env->number_of_children(), 1u) << text;
        trevo::node const verbose(env->first_child());
        EXPECT_EQ(verbose->name(), "verbose");
        EXPECT_EQ(trevo::treeutil::simple_flatten(verbose), text);
        EXPECT_EQ(verbose->first_child() ? verbose->first_child()->type() : trevo::node_types::text_node,
                  trevo::node_types::text_node);
    }
}

TEST_F(control_base, the_test_variants_jump_schedules_the_verbose_element) {
    begin();
    make(receiver);
    host->with_document([&](trevo::node const&) { EXPECT_TRUE(control->Jump("a < b")); });
    host->settle();
    // It ran: this document has no handler for it.
    EXPECT_TRUE(host->log_contains("No actor settings for \"env\" of type \"env\" exists.")) << host->log();
}

// -- the factory --------------------------------------------------------------------

struct factory_case {
    char const* name;
    char const* settings;
    bool test_client;
    char const* port;
    bool waited; // one of the two lines of a waited-for attempt
};

class factory : public ticker_test, public ::testing::WithParamInterface<factory_case> {};

TEST_P(factory, chooses_the_client_and_how_it_connects) {
    factory_case const& c = GetParam();
    begin(c.settings);
    std::shared_ptr<ticker_service_api> client;
    host->with_document([&](trevo::node const&) {
        // Port 1 refuses: every attempt fails at once.
        client = make_ticker_control(host->engine(), settings(), receiver, "127.0.0.1", logger());
    });
    ASSERT_TRUE(client);
    auto const* socket = dynamic_cast<ticker_control_socket const*>(client.get());
    EXPECT_EQ(socket == nullptr, c.test_client);
    if (socket) {
        EXPECT_EQ(socket->port(), c.port);
    }
    EXPECT_EQ(host->log_count("Can't connect to ticker service\n"), c.waited ? 1u : 0u);
    EXPECT_FALSE(host->log_contains("Connected to ticker service using socket."));
    if (c.test_client) {
        EXPECT_TRUE(client->is_connected());
    }
    host->with_document([&](trevo::node const&) {
        client->close();
        client.reset();
    });
    EXPECT_TRUE(host->exists("/settings/scrolling_ticker/protocol"));
}

INSTANTIATE_TEST_SUITE_P(
    cases, factory,
    ::testing::Values(factory_case{"no_protocol", "<port>1</port>", false, "1", false},
                      factory_case{"socket", "<port>1</port><protocol>socket</protocol>", false, "1", false},
                      factory_case{"no_port", "<protocol>socket</protocol>", false, "6301", false},
                      factory_case{"empty_port", "<port/><protocol>socket</protocol>", false, "", false},
                      factory_case{"test", "<protocol>test</protocol>", true, "", false},
                      factory_case{"empty_protocol", "<port>1</port><protocol/>", false, "1", true},
                      factory_case{"other_case", "<port>1</port><protocol>Socket</protocol>", false, "1", true},
                      factory_case{"blank_around", "<port>1</port><protocol> socket</protocol>", false, "1", true}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ticker_test, the_second_construction_from_the_same_settings_waits_for_its_connection) {
    fake_scrollwire fake;
    begin("<port>" + fake.port() + "</port>");
    std::shared_ptr<ticker_service_api> first, second;
    host->with_document([&](trevo::node const&) {
        first = make_ticker_control(host->engine(), settings(), receiver, "127.0.0.1", logger());
    });
    EXPECT_EQ(host->text("/settings/scrolling_ticker/protocol"), "");
    EXPECT_FALSE(host->log_contains("ticker service using socket"));
    host->with_document([&](trevo::node const&) {
        second = make_ticker_control(host->engine(), settings(), receiver, "127.0.0.1", logger());
        // Known when the factory returns: the attempt was waited for.
        EXPECT_TRUE(second->is_connected());
    });
    EXPECT_TRUE(host->log_contains("Connected to ticker service using socket.\n"));
    EXPECT_FALSE(host->log_contains("Can't connect"));
    ASSERT_TRUE(until([&] { return fake.count("open") == 2 && fake.lines().size() == 2; }));
    EXPECT_EQ(fake.lines(), (strings{"* protocol scrollwire\r\n", "* protocol scrollwire\r\n"}));
    host->with_document([&](trevo::node const&) {
        first->close();
        second->close();
        first.reset();
        second.reset();
    });
}

// A listener whose backlog is full completes no handshake: the engine
// thread waits two seconds, not the system's connect time-out (minutes).
TEST_F(ticker_test, a_host_that_does_not_answer_holds_the_engine_at_most_the_bound) {
    int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::vector<int> fillers;
    for (int k = 0; k < 3; ++k) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    begin("<port>" + std::to_string(ntohs(a.sin_port)) + "</port><protocol/>");
    auto const before = std::chrono::steady_clock::now();
    std::shared_ptr<ticker_service_api> client;
    host->with_document([&](trevo::node const&) {
        client = make_ticker_control(host->engine(), settings(), receiver, "127.0.0.1", logger());
    });
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
    EXPECT_TRUE(host->log_contains("Can't connect to ticker service\n"));
    EXPECT_EQ(host->attribute("/settings/scrolling_ticker", "status"),
              "error: Connection to ticker service failed:error: Connection timed out");
    host->with_document([&](trevo::node const&) {
        EXPECT_FALSE(client->is_connected());
        client->close();
        client.reset();
    });
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

} // namespace
} // namespace tollary::plugin::testing
