// The control server in a real engine: its port setting, binding failures,
// protocol selection by the first line, bad input, and the life of its
// connections across reinitialisation and the end of the server.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/testing/free_port.hpp"
#include "raw_client.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace twiglet_testing {
namespace {

using tollary::schedule::testing::plugin_test_host;

// The document of a host whose twiglet entry logs at level 80 and holds
// `settings` (its port setting, for one).
std::string document(std::string const& settings, std::string const& entry_attributes = "") {
    return "<entry><scheduler><handler name=\"twiglet\" type=\"twiglet\" " + entry_attributes +
           "><log_level>80</log_level>" + settings +
           "</handler></scheduler><show name=\"show\"><item name=\"a\" x=\"1\">text</item></show></entry>";
}

class server_test : public ::testing::Test {
protected:
    void start(std::string const& xml) {
        host = std::make_unique<plugin_test_host>(xml, std::vector<std::string>{"twiglet"});
        host->start();
    }
    // Started with an ephemeral port, which the entry shows.
    void start_listening(std::string const& entry_attributes = "") {
        start(document("<port>0</port>", entry_attributes));
        port = std::stoi(host->text("/scheduler/twiglet/opened_port"));
        ASSERT_GT(port, 0);
    }
    raw_client& connect() {
        clients.push_back(std::make_unique<raw_client>(port, [this] { host->settle(); }));
        EXPECT_TRUE(clients.back()->connected());
        return *clients.back();
    }
    // Sends one line and waits for one more line of answer; returns it.
    std::string ask(raw_client& c, std::string const& line) {
        std::size_t const before = c.lines().size();
        EXPECT_TRUE(c.send(line));
        EXPECT_TRUE(c.wait_for_lines(before + 1)) << line;
        auto const lines = c.lines();
        return lines.size() > before ? lines[before] : std::string();
    }
    std::string show() { return host->xml("/show"); }

    std::unique_ptr<plugin_test_host> host;
    int port = 0;
    std::vector<std::unique_ptr<raw_client>> clients;
};

// ---------------------------------------------------------------- settings

TEST_F(server_test, an_entry_without_port_gains_8594) {
    start("<entry><show/></entry>");
    EXPECT_EQ(host->attribute("/scheduler/twiglet", "implicit"), "yes");
    EXPECT_EQ(host->text("/scheduler/twiglet/port"), "8594");
    // Listening there, or refused because something else holds it.
    bool const listening = host->text("/scheduler/twiglet/opened_port") == "8594";
    bool const refused = host->log_contains("cannot bind TCP port 8594");
    EXPECT_TRUE(listening || refused) << host->log();
}

TEST_F(server_test, a_port_that_does_not_read_as_a_whole_number_means_8594) {
    for (std::string const text : {"", " 8600", "8600abc", "0x2198", "86 00", "++1", "99999999999"}) {
        SCOPED_TRACE(text);
        start(document("<port>" + text + "</port>"));
        bool const listening = host->text("/scheduler/twiglet/opened_port") == "8594";
        bool const refused = host->log_contains("cannot bind TCP port 8594");
        EXPECT_TRUE(listening || refused) << host->log();
        // The setting keeps what it said; an empty one gets the default.
        EXPECT_EQ(host->text("/scheduler/twiglet/port"), text.empty() ? std::string("8594") : text);
        host.reset();
    }
}

TEST_F(server_test, a_port_number_is_the_port_listened_on) {
    int const wanted = kerrow::testing::free_port();
    for (std::string const& text : {std::to_string(wanted), "+" + std::to_string(wanted)}) {
        SCOPED_TRACE(text);
        start(document("<port>" + text + "</port>"));
        EXPECT_EQ(host->text("/scheduler/twiglet/opened_port"), std::to_string(wanted)) << host->log();
        EXPECT_EQ(host->attribute("/scheduler/twiglet/opened_port", "backing"), "transient");
        port = wanted;
        auto& c = connect();
        EXPECT_EQ(ask(c, "1 nosuch\r\n"), "1 error {15}not implemented nosuch");
        clients.clear();
        host.reset();
    }
}

TEST_F(server_test, a_port_in_use_leaves_an_error_status_and_the_engine_running) {
    port_holder taken;
    start(document("<port>" + std::to_string(taken.port()) + "</port>"));
    EXPECT_EQ(host->attribute("/scheduler/twiglet", "status"), "error: Unable to start twiglet server");
    EXPECT_TRUE(host->log_contains("Unable to start up server - socket bind failed!\n"
                                   "\tCheck for multiple instances of the QOR\n"
                                   "\tcannot bind TCP port " +
                                   std::to_string(taken.port())))
        << host->log();
    EXPECT_FALSE(host->exists("/scheduler/twiglet/opened_port"));
    EXPECT_TRUE(host->run_until_idle());
    host->run_for(5);
    EXPECT_EQ(host->attribute("/scheduler/twiglet", "status"), "error: Unable to start twiglet server");
}

TEST_F(server_test, a_second_server_on_the_same_port_fails_and_the_first_serves_on) {
    start_listening();
    host->insert("/scheduler", "<handler name=\"second\" type=\"twiglet\"><port>" + std::to_string(port) +
                                   "</port></handler>");
    host->with_document([&](tollary::trevo::node) { (void)host->engine().find_actor("twiglet", "second"); });
    EXPECT_EQ(host->attribute("/scheduler/second", "status"), "error: Unable to start twiglet server");
    auto& c = connect();
    EXPECT_EQ(ask(c, "1 nosuch\r\n"), "1 error {15}not implemented nosuch");
}

// ---------------------------------------------------------------- selection

TEST_F(server_test, the_first_line_chooses_the_protocol) {
    struct case_t {
        std::string first_line;
        bool pennork;
    };
    std::vector<case_t> const cases{
        {"1 protocol pennork", true},
        {"1 protocol twiglet", false},
        {"1 protocol pennork twiglet", false},
        {"1 protocol twiglet pennork", false},
        {"1 protocol noevents pennork", true},
        {"1 protocol", false},
        {"1 protocol neither", false},
        {"1 protocol PENNORK", false},
        {"1 get /show", false},
        {"1 pennork protocol", false},
    };
    start_listening();
    for (auto const& k : cases) {
        SCOPED_TRACE(k.first_line);
        host->clear_log();
        auto& c = connect();
        ask(c, k.first_line + "\r\n");
        // The protocols answer a command they do not know each in their words.
        EXPECT_EQ(ask(c, "2 nosuch\r\n"), k.pennork ? "2 error not_implemented nosuch"
                                                     : "2 error {15}not implemented nosuch");
        EXPECT_TRUE(host->log_contains(k.pennork ? "Promoting connection to Pennork.\n"
                                                 : "Promoting connection to Twiglet.\n"))
            << host->log();
        clients.clear();
    }
}

TEST_F(server_test, the_chosen_protocol_answers_the_first_line_and_what_follows_in_order) {
    start_listening();
    auto& c = connect();
    // Two lines in one read, the second of them cut in two.
    // Without events, so that only the answers come back.
    ASSERT_TRUE(c.send("7 protocol pennork noevents\r\n8 {2}no{2}ab"));
    ASSERT_TRUE(c.wait_for_lines(1));
    ASSERT_TRUE(c.send("{1}c such\r\n9\r\n"));
    ASSERT_TRUE(c.wait_for_lines(3));
    auto const lines = c.lines();
    EXPECT_EQ(lines[0].substr(0, 2), "7 ");
    EXPECT_EQ(lines[1], "8 error not_implemented noabc");  // the field's chunks joined
    EXPECT_EQ(lines[2], "9 error syntax {18}incomplete command");
}

TEST_F(server_test, a_promoted_connection_logs_under_its_protocols_name) {
    start_listening();
    auto labelled = std::make_shared<kerrow::memory_log_target>();
    auto both = std::make_shared<kerrow::multi_log_target>();
    both->add(host->logger()->shared_log_target());
    both->add(labelled);
    host->logger()->set_log_target(both);
    for (std::string const name : {"pennork", "twiglet"}) {
        auto& c = connect();
        ask(c, "1 protocol " + name + "\r\n");
        // Bad framing is logged on the connection's logger.
        ASSERT_TRUE(c.send("2 {x}\r\n"));
        ASSERT_TRUE(c.wait_for_eof());
        bool found = false;
        for (auto const& m : labelled->messages())
            if (m.text.find("bad framing") != std::string::npos && m.labels.ends_with("twiglet." + name)) found = true;
        EXPECT_TRUE(found) << name;
    }
}

TEST_F(server_test, a_promoted_connection_marks_the_entry_good) {
    start_listening();
    host->with_document([&](tollary::trevo::node root) {
        tollary::trevo::treeutil::get_entry(root, "/scheduler/twiglet")->set_attribute("status", "error: an old one");
    });
    auto& c = connect();
    ask(c, "1 protocol twiglet\r\n");
    host->settle();
    EXPECT_EQ(host->attribute("/scheduler/twiglet", "status"), "good");
}

// ---------------------------------------------------------------- bad input

TEST_F(server_test, bad_input_gets_an_answer_or_a_closed_connection_and_touches_nothing_else) {
    struct case_t {
        char const* what;
        std::string bytes;
        bool closes;
    };
    std::vector<case_t> const cases{
        {"garbage", std::string("\x01\xff\xfe\x7f x\x00y\r\n", 10), false},
        {"a bad count", "1 {abc}\r\n", true},
        {"a count too large", "1 {99999999999}\r\n", true},
        {"a chunk not followed by a blank", "1 {1}ab\r\n", true},
        {"a line too long", "1 " + std::string(2 * 1024 * 1024, 'w') + "\r\n", true},
    };
    start_listening();
    std::string const before = show();
    auto& bystander = connect();
    ask(bystander, "1 protocol pennork\r\n");
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        for (bool promoted : {false, true}) {
            auto& c = connect();
            if (promoted) ask(c, "0 protocol twiglet\r\n");
            c.clear();
            c.send(k.bytes);
            if (k.closes) {
                EXPECT_TRUE(c.wait_for_eof());
            } else {
                EXPECT_TRUE(c.wait_for_lines(1));
                EXPECT_NE(c.received().find("error"), std::string::npos) << c.received();
            }
            EXPECT_EQ(ask(bystander, "5 nosuch\r\n"), "5 error not_implemented nosuch");
        }
    }
    EXPECT_EQ(show(), before);
}

TEST_F(server_test, a_client_gone_inside_a_chunk_leaves_the_others_alone) {
    start_listening();
    auto& bystander = connect();
    ask(bystander, "1 protocol twiglet\r\n");
    for (bool promoted : {false, true}) {
        auto& c = connect();
        if (promoted) ask(c, "1 protocol pennork\r\n");
        ASSERT_TRUE(c.send("2 set {1000}<half"));
        host->settle();
        c.close();
        EXPECT_EQ(ask(bystander, "3 nosuch\r\n"), "3 error {15}not implemented nosuch");
    }
}

// ---------------------------------------------------------------- lifetime

TEST_F(server_test, reinitialising_the_engine_keeps_the_server_and_its_connections) {
    start_listening();
    auto& c = connect();
    ask(c, "1 protocol pennork\r\n");
    host->with_document([&](tollary::trevo::node) {
        host->engine().reset();
        host->engine().impl().ensure_initialized();
    });
    EXPECT_EQ(host->text("/scheduler/twiglet/opened_port"), std::to_string(port));
    EXPECT_EQ(ask(c, "2 nosuch\r\n"), "2 error not_implemented nosuch");
    auto& later = connect();
    EXPECT_EQ(ask(later, "3 nosuch\r\n"), "3 error {15}not implemented nosuch");
}

TEST_F(server_test, disabling_the_handler_closes_the_listener_and_every_connection) {
    start_listening();
    auto& promoted = connect();
    ask(promoted, "1 protocol pennork\r\n");
    auto& waiting = connect();
    host->settle();
    host->with_document([&](tollary::trevo::node root) {
        tollary::trevo::treeutil::get_entry(root, "/scheduler/twiglet")->set_attribute("mode", "disabled");
    });
    host->settle();
    EXPECT_TRUE(promoted.wait_for_eof());
    EXPECT_TRUE(waiting.wait_for_eof());
    raw_client refused(port, [this] { host->settle(); });
    EXPECT_FALSE(refused.connected());
}

TEST_F(server_test, the_engine_may_end_while_clients_are_connected) {
    start_listening();
    auto& c = connect();
    ask(c, "1 protocol twiglet\r\n");
    ASSERT_TRUE(c.send("2 half {100}abc"));
    host->settle();
    auto& d = connect();
    host->settle();
    host.reset();
    c.read_available();
    d.read_available();
    EXPECT_TRUE(c.eof());
    EXPECT_TRUE(d.eof());
}

TEST_F(server_test, destroy_with_a_null_context_does_nothing) {
    plugin_test_host h("<entry/>", {"twiglet"});
    void* module = dlopen(h.plugin_file("twiglet").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto destroy = reinterpret_cast<void (*)(void*)>(dlsym(module, "destroy_plugin"));
    ASSERT_NE(destroy, nullptr);
    destroy(nullptr);
    dlclose(module);
}

} // namespace
} // namespace twiglet_testing
