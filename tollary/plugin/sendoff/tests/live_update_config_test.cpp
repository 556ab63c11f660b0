// The live-update settings: where they are found for an item, and what a
// settings entry reads as, with its defaults and limits.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sendoff/live_update_config.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::live_update {
namespace {

using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;

// The lookup goes from the element's master_template to that entry's live_update, and succeeds
// when the settings have a child named like the item's command. Both action name="take" and entry
// name="continue" count as such a child.
TEST(live_update_node, applies_to_a_command_that_the_entry_names) {
    plugin_test_host host(R"(<entry><templates>
        <entry name="t"><live_update><url>http://h/</url><action name="take"/><entry name="continue"/></live_update></entry>
        <entry name="bare"/>
      </templates>
      <show><entry name="t2"><live_update><url>http://h/</url><action name="take"/></live_update></entry>
        <e name="plain"/>
        <e name="absolute"><master_template>/templates/t</master_template></e>
        <e name="relative"><master_template>t2</master_template></e>
        <e name="nowhere"><master_template>/templates/none</master_template></e>
        <e name="no_settings"><master_template>/templates/bare</master_template></e>
        <e name="empty"><master_template/></e>
      </show></entry>)");
    host.start();
    struct row {
        char const* element;
        char const* command;
        char const* found; // path of the settings, or nullptr
    } const rows[] = {
        {"absolute", "take", "/templates/t/live_update"},
        {"absolute", "continue", "/templates/t/live_update"},
        {"absolute", "out", nullptr},
        {"absolute", "", nullptr},
        // Relative to the element itself.
        {"relative", "take", nullptr},
        {"plain", "take", nullptr},
        {"nowhere", "take", nullptr},
        {"no_settings", "take", nullptr},
        {"empty", "take", nullptr},
    };
    host.with_document([&](trevo::node const& root) {
        for (auto const& r : rows) {
            SCOPED_TRACE(std::string(r.element) + " " + r.command);
            trevo::node const e = tu::get_entry(root, std::string("/show/") + r.element);
            // Each row gets its own item, so a command set for one row cannot reach the next.
            schedule::item const i(host.engine(), e, host.at(0));
            i.set_variable("command", r.command);
            trevo::node const found = get_live_update_node(i, e);
            // A missing node and a null expectation both become the empty string, which keeps
            // std::string from being built from a null pointer.
            EXPECT_EQ(found ? tu::path(found) : std::string(), r.found ? r.found : "");
        }
        // A relative path starts at the element.
        trevo::node const inner = host.insert("/show/relative", R"(<entry name="t2"><live_update><url>x</url><action name="take"/></live_update></entry>)");
        // The same element that found nothing in the table now succeeds, because an entry t2 with
        // settings sits below it.
        trevo::node const e = tu::get_entry(root, "/show/relative");
        schedule::item const i(host.engine(), e, host.at(0));
        i.set_variable("command", "take");
        // Compares the nodes themselves: the inserted entry must be found, not the t2 that is a
        // sibling of the element.
        EXPECT_EQ(get_live_update_node(i, e), tu::get_entry(inner, "live_update"));
        return 0;
    });
    // Failed lookups are ordinary, so they must leave no trace in the log either.
    EXPECT_FALSE(host.log_contains("live_update")) << host.log();
}

// One row of the table below. With error set, the remaining expectations are not looked at, since
// no config exists to compare; the defaults of the other members describe settings without
// actions.
struct settings_case {
    char const* name;
    char const* xml;             // the live_update entry's children
    char const* error = nullptr; // live_update_error text (its start), or nullptr
    char const* take_url = "";
    // Seconds. An action without a timeout reads as 5, while a command without an action reads as
    // 0.
    std::int64_t take_timeout = 0;
    char const* update_url = "";
    std::int64_t update_timeout = 0;
    // Serves two checks: continuous() must be true exactly when this is not 0, and
    // update_interval() must equal it.
    std::int64_t interval_s = 0; // 0: not continuous
    char const* log = nullptr;   // a line expected in the log, or nullptr
};

// Found by googletest through the argument's namespace; a failing case then shows its name instead
// of raw bytes.
void PrintTo(settings_case const& c, std::ostream* out) { *out << c.name; }

class settings : public testing::TestWithParam<settings_case> {};

TEST_P(settings, read_with_their_defaults_and_limits) {
    auto const& c = GetParam();
    // The settings sit at /t/live_update, which is the path the expected log lines quote.
    plugin_test_host host(std::string("<entry><scheduler><log_level>90</log_level></scheduler><t><live_update>") +
                          c.xml + "</live_update></t></entry>");
    host.start();
    // Drops what start-up logged, so the counts at the end cover the reading of the settings
    // alone.
    host.clear_log();
    host.with_document([&](trevo::node const& root) {
        trevo::node const n = tu::get_entry(root, "/t/live_update");
        // An optional lets the constructor run inside the try while the config stays usable after
        // it.
        std::optional<live_update_config> config;
        try {
            config.emplace(n, host.logger());
        } catch (live_update_error const& e) {
            EXPECT_TRUE(c.error) << e.what();
            // Leaves before c.error is turned into a string, which a null pointer would not
            // survive; the expectation above has already failed the test.
            if (!c.error) return 0;
            // The base library's own reason follows the fixed text.
            EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.error).size()), c.error);
            return 0;
        }
        // Reached when the constructor did not throw, so a case that expects an error fails here.
        EXPECT_FALSE(c.error);
        EXPECT_EQ(config->url_for("take").string(), c.take_url);
        EXPECT_EQ(config->timeout_for("take"), c.take_timeout);
        EXPECT_EQ(config->url_for("update").string(), c.update_url);
        EXPECT_EQ(config->timeout_for("update"), c.update_timeout);
        EXPECT_EQ(config->continuous(), c.interval_s != 0);
        EXPECT_EQ(config->update_interval(), kerrow::timedelta::seconds(c.interval_s));
        return 0;
    });
    // A case that names a log line wants it exactly once; the others must produce neither of the
    // two warnings about bad values.
    if (c.log) {
        EXPECT_EQ(host.log_count(c.log), 1u) << host.log();
    } else {
        EXPECT_FALSE(host.log_contains("Unable to parse timeout")) << host.log();
        EXPECT_FALSE(host.log_contains("update interval value")) << host.log();
    }
}

// Unreadable values are not treated alike. A timeout of "5s" is logged and becomes 5, and an
// action URL with a bad port falls back to the default URL, but an interval of "soon" makes the
// constructor throw. An interval of 0.5 is raised to 2 with a warning, while 2 itself passes
// silently. The names become part of the test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, settings,
    testing::Values(
        settings_case{"no_url", "<action name='take'/>", "No update service url specified."},
        settings_case{"bad_port", "<url>http://h:99999/x</url>",
                      "Invalid update service url. Reason: Invalid port number from http://h:99999/x."},
        settings_case{"default_only", "<url>http://h:81/u</url>", nullptr, "", 0, "", 0, 0, nullptr},
        settings_case{"action_defaults", "<url>http://h:81/u</url><action name='take'/>", nullptr, "http://h:81/u",
                      5, "", 0, 0, nullptr},
        settings_case{"own_url_and_timeout",
                      "<url>http://h/u</url><action name='take'><url>http://t:8/take</url><timeout>0</timeout></action>"
                      "<action name='update'><url>http://t:9/up</url><timeout>12</timeout></action>",
                      nullptr, "http://t:8/take", 0, "http://t:9/up", 12, 0, nullptr},
        settings_case{"unparsable_action_url",
                      "<url>http://h/u</url><action name='take'><url>http://t:x/take</url></action>", nullptr,
                      "http://h/u", 5, "", 0, 0, nullptr},
        settings_case{"timeout_not_a_number",
                      "<url>http://h/u</url><action name='take'><timeout>5s</timeout></action>", nullptr,
                      "http://h/u", 5, "", 0, 0,
                      "Unable to parse timeout for /t/live_update/take defaulting to 5.\n"},
        settings_case{"timeout_too_big",
                      "<url>http://h/u</url><action name='take'><timeout>99999999999</timeout></action>", nullptr,
                      "http://h/u", 5, "", 0, 0, "Unable to parse timeout for /t/live_update/take defaulting to 5.\n"},
        settings_case{"timeout_signed", "<url>http://h/u</url><action name='take'><timeout>+7</timeout></action>",
                      nullptr, "http://h/u", 7, "", 0, 0, nullptr},
        // The tree names a second entry "take" "take#2": the first one serves.
        settings_case{"second_action_of_a_name",
                      "<url>http://h/u</url><action name='take'><url>http://a/1</url><timeout>1</timeout></action>"
                      "<action name='take'><url>http://b/2</url><timeout>2</timeout></action>",
                      nullptr, "http://a/1", 1, "", 0, 0, nullptr},
        settings_case{"continuous",
                      "<url>http://h/u</url><action name='take'><update_interval>10</update_interval></action>",
                      nullptr, "http://h/u", 5, "", 0, 10, nullptr},
        settings_case{"continuous_at_the_minimum",
                      "<url>http://h/u</url><action name='take'><update_interval>2</update_interval></action>",
                      nullptr, "http://h/u", 5, "", 0, 2, nullptr},
        settings_case{"continuous_too_fast",
                      "<url>http://h/u</url><action name='take'><update_interval>0.5</update_interval></action>",
                      nullptr, "http://h/u", 5, "", 0, 2,
                      "The update interval value is too low. Use the minimum value (2 seconds) instead.\n"},
        settings_case{"continuous_unreadable",
                      "<url>http://h/u</url><action name='take'><update_interval>soon</update_interval></action>",
                      "Invalid update interval of the update service. Reason: "}),
    [](auto const& info) { return std::string(info.param.name); });

// The settings have a default URL but no action. The default is not handed out for "update" by
// itself; it has to be set for that command.
TEST(live_update_config, set_url_replaces_a_commands_url) {
    plugin_test_host host("<entry><t><live_update><url>http://h/u</url></live_update></t></entry>");
    host.start();
    host.with_document([&](trevo::node const& root) {
        live_update_config config(tu::get_entry(root, "/t/live_update"), host.logger());
        EXPECT_TRUE(config.url_for("update").empty());
        config.set_url("update", config.default_url());
        EXPECT_EQ(config.url_for("update").string(), "http://h/u");
        // Setting a URL does not bring the 5 seconds of a declared action with it: the timeout
        // stays 0.
        EXPECT_EQ(config.timeout_for("update"), 0);
        return 0;
    });
}

} // namespace
} // namespace tollary::plugin::live_update
