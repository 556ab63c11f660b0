// The actor "gateway" in a whole engine: starting, stopping and feeding
// the gateway from the tree, with the host's test connector recording
// what is dispatched.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "plexogateway/gateway.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

std::string document(std::string const& settings, char const* engine_level = "90") {
    return "<entry><scheduler><log_level>" + std::string(engine_level) +
           "</log_level><handler name=\"gateway\" type=\"gateway\">" + settings +
           "</handler></scheduler><gw><entry name=\"config\"/><entry name=\"system\">"
           "<entry name=\"routing\"><entry name=\"src\" from_actor_type=\"SRC\"><entry name=\"r\" "
           "message_type=\"default\" "
           "to_actor_type=\"DEST\"/><entry name=\"m\" message_type=\"parsed\" to_actor_type=\"DEST\"/></entry></entry>"
           "<entry name=\"connectors\"><entry name=\"test_connector.cgw\"><entry name=\"t\" to_actor_type=\"DEST\"/>"
           "</entry></entry><entry name=\"parsers\"><entry name=\"p\" type=\"mos\" dllname=\"test_parser.par\"/>"
           "</entry></entry></gw><ops/></entry>";
}

char const* const settings = "<config_path>/gw/config</config_path><system_path>/gw/system</system_path>";

struct gateway_plugin : ::testing::Test {
    void SetUp() override { plexogateway::set_module_base(GW_TEST_MODULE_BASE); }
    void TearDown() override {
        host.reset();
        plexogateway::set_module_base({});
    }
    void make(std::string const& handler_settings = settings, char const* engine_level = "90") {
        host = std::make_unique<plugin_test_host>(document(handler_settings, engine_level),
                                                  std::vector<std::string>{"gateway"});
        host->start();
        host->run_until_idle();
        host->clear_log();
    }
    // Runs one element of the handler to its end, then lets the event loop
    // run what it queued.
    void run(std::string const& element_xml) {
        trevo::node element = host->insert("/ops", element_xml);
        host->with_document([&](trevo::node) {
            item i(host->engine(), element, host->at(host->now() + 1));
            i.set_variable("who", "x");
            i.schedule();
        });
        EXPECT_TRUE(host->run_until_idle());
        host->settle();
    }
    std::string status() { return host->attribute("/scheduler/gateway", "status"); }

    std::unique_ptr<plugin_test_host> host;
};

TEST_F(gateway_plugin, start_runs_once_and_stop_releases) {
    make();
    run("<gateway action=\"start\"/>");
    EXPECT_EQ(status(), "running") << host->log();
    EXPECT_EQ(host->log_count("Gateway started."), 1u);
    run("<gateway action=\"start\"/>");
    EXPECT_EQ(host->log_count("Gateway started."), 1u) << host->log();
    EXPECT_EQ(host->log_count("Starting gateway..."), 1u);
    run("<gateway action=\"stop\"/>");
    EXPECT_EQ(status(), "stopped");
    EXPECT_TRUE(host->log_contains("Gateway stopped.\n")) << host->log();
    EXPECT_TRUE(host->log_contains(" -> Unregistered all services.")) << host->log();
    run("<gateway action=\"restart\"/>");
    EXPECT_EQ(status(), "running") << host->log();
    run("<gateway action=\"other\"/>");
    EXPECT_EQ(status(), "running");
}

// The handler's level is in force from the first start (the default
// written before the logger is made), not only from the next one; the
// engine's own level is lower here.
TEST_F(gateway_plugin, the_first_start_runs_at_the_level_of_the_entry) {
    struct level_case {
        char const* name;
        std::string settings;
        char const* level;  // the entry's log_level after the start
        bool detail_logged; // a level-85 line of the gateway
    };
    level_case const cases[] = {
        {"default", settings, "95", true},
        {"set", std::string(settings) + "<log_level>84</log_level>", "84", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.settings, "50");
        run("<gateway action=\"start\"/>");
        ASSERT_EQ(status(), "running") << host->log();
        EXPECT_EQ(host->text("/scheduler/gateway/log_level"), c.level);
        EXPECT_EQ(host->log_contains("Created new connector: 'test_connector.cgw'."), c.detail_logged) << host->log();
        // A line of its own, with its time and level.
        EXPECT_TRUE(host->log_contains("Gateway started.\n")) << host->log();
        EXPECT_FALSE(host->log_contains("Gateway started.\n\n")) << host->log();
        host.reset();
    }
}

TEST_F(gateway_plugin, stop_without_a_gateway_and_dispatch_before_start) {
    make();
    run("<gateway action=\"stop\"/>");
    EXPECT_EQ(status(), "stopped");
    run("<gateway from_actor_type=\"SRC\"><x/></gateway>");
    EXPECT_TRUE(host->std_log().find("Failed to dispatch message in gateway. The plexogateway is not running.") !=
                    std::string::npos ||
                host->log_contains("Failed to dispatch message in gateway. The plexogateway is not running."))
        << host->log() << host->std_log();
    // A dispatch element without children builds nothing.
    host->clear_std_streams();
    host->clear_log();
    run("<gateway from_actor_type=\"SRC\"/>");
    EXPECT_FALSE(host->log_contains("Failed to dispatch"));
}

TEST_F(gateway_plugin, empty_paths_refuse_the_start) {
    make("");
    run("<gateway action=\"start\"/>");
    EXPECT_EQ(status(),
              "error: Gateway failed to start. The config_path and the system_path must be set in the handler "
              "settings.");
}

TEST_F(gateway_plugin, a_failed_initialisation_keeps_the_object_until_stop) {
    make("<config_path>/gw/missing</config_path><system_path>/gw/system</system_path>");
    run("<gateway action=\"start\"/>");
    EXPECT_EQ(status(),
              "error: Failed to start gateway. The PlexoGateway failed during initialization. Check the log file: "
              "'plexogateway.log' for more information");
    run("<gateway action=\"start\"/>");
    EXPECT_EQ(host->log_count("Starting gateway..."), 1u);
    run("<gateway action=\"restart\"/>");
    EXPECT_EQ(host->log_count("Starting gateway..."), 2u);
}

// The engine's end (a stop signal) may come after an item's post phase
// handed the gateway work to the event loop and before the loop ran it:
// the loop never runs it then. Destroying the engine stops the gateway
// all the same, before the document goes, whatever waits on the loop.
TEST_F(gateway_plugin, destroying_the_engine_stops_the_gateway_whatever_waits_on_the_loop) {
    struct pending_case {
        char const* name;
        bool started; // the gateway's start ran on the loop before
        char const* element;
        std::size_t made; // gateways made in all
    };
    pending_case const cases[] = {
        {"nothing", true, nullptr, 1},
        {"a dispatch", true, "<gateway from_actor_type=\"SRC\"><a/></gateway>", 1},
        {"a start", false, "<gateway action=\"start\"/>", 1},
        {"a restart", true, "<gateway action=\"restart\"/>", 2},
        {"a stop", true, "<gateway action=\"stop\"/>", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        if (c.started) run("<gateway action=\"start\"/>");
        ASSERT_EQ(host->log_count("Gateway started."), c.started ? 1u : 0u) << host->log();
        // The item's phases as the engine runs them, but not the loop.
        if (c.element) {
            trevo::node element = host->insert("/ops", c.element);
            host->with_document([&](trevo::node) {
                item i(host->engine(), element, host->at(host->now()));
                actor a = host->engine().find_actor("gateway", "gateway");
                ASSERT_FALSE(a.is_null());
                a.impl().pre(i);
                a.impl().post(i);
            });
        }
        sequencer engine = host->engine();
        engine.destroy();
        // Every gateway made is gone, its connections and threads with it.
        EXPECT_EQ(host->log_count("Gateway stopped.\n"), c.made) << host->log();
        EXPECT_EQ(host->log_count(" -> Unregistered all services."), c.started ? 1u : 0u) << host->log();
        host.reset();
    }
}

struct dispatch_case {
    char const* name;
    char const* element;
    std::string logged;
};

class gateway_dispatch : public gateway_plugin, public ::testing::WithParamInterface<dispatch_case> {};

TEST_P(gateway_dispatch, builds_the_message) {
    make();
    run("<gateway action=\"start\"/>");
    host->clear_log();
    run(GetParam().element);
    EXPECT_TRUE(host->log_contains(GetParam().logged)) << host->log();
}

INSTANTIATE_TEST_SUITE_P(
    cases, gateway_dispatch,
    ::testing::Values(
        dispatch_case{"plain", "<gateway from_actor_type=\"SRC\" message_type=\"mt\"><a b=\"1\">t</a></gateway>",
                      "test_connector: DEST <- SRC default [<a b=\"1\">t</a>\n]"},
        dispatch_case{"logged", "<gateway from_actor_type=\"SRC\" message_type=\"mt\"><a/></gateway>",
                      "Dispatching message: {id='0', from_actor_type='SRC', message_type='mt', message_context='', "
                      "msg='<a/>\\n'}"},
        // The message on one line, whatever its text holds.
        dispatch_case{"logged_escaped",
                      "<gateway from_actor_type=\"SRC\" message_type=\"m&#10;t\"><a><b/></a></gateway>",
                      "message_type='m\\nt', message_context='', msg='<a>\\n  <b/>\\n</a>\\n'}"},
        dispatch_case{"mos_child_picks_the_mos_parser", "<gateway from_actor_type=\"SRC\"><mos>m</mos></gateway>",
                      "test_connector: DEST <- SRC parsed [<mos>m</mos>\n]"},
        dispatch_case{"var_alone", "<gateway from_actor_type=\"SRC\" flatten_vars=\"yes\"><var>who</var></gateway>",
                      "test_connector: DEST <- SRC default [x]"},
        dispatch_case{"vars_inside_go_to_the_end",
                      "<gateway from_actor_type=\"SRC\" flatten_vars=\"yes\"><a><var>who</var><b/></a></gateway>",
                      "test_connector: DEST <- SRC default [<a><b/>x</a>\n]"},
        dispatch_case{"vars_kept_without_flatten", "<gateway from_actor_type=\"SRC\"><a><var>who</var></a></gateway>",
                      "test_connector: DEST <- SRC default [<a>\n  <var>who</var>\n</a>\n]"},
        dispatch_case{"null_terminate", "<gateway from_actor_type=\"SRC\" null_terminate=\"yes\"><a/></gateway>",
                      std::string("test_connector: DEST <- SRC default [<a/>\n") + '\0' + "]"}),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace tollary::schedule::testing
