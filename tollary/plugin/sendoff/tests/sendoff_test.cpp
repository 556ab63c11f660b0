// The element dispatch actor in a real engine: items naming "sendoff" with
// their variables, the probe plug-in in the children, the as-run logic and
// the custom and weather logic, and the take-duration settings' migration.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sequencer/feedback.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using schedule::testing::plugin_test_host;
namespace tu = trevo::treeutil;

// Tells whether the work failed.
class failure_probe : public feedback_base {
public:
    // The flag stays set once raised, so run() makes a fresh probe for each call.
    void declare_failure() override { failed = true; }
    bool failed = false;
};

// format "2": older documents lose their /logic/element on start.
char const* const document = R"(<entry format="2"><scheduler>
  <handler type="sendoff" name="sendoff"><ignore_take_duration_on_direct_take>yes</ignore_take_duration_on_direct_take><take_duration_command>out</take_duration_command></handler>
</scheduler>
<logic>
  <entry name="element"><entry name="as_run_log"><varprobe name="asrun" vars="message,as_run_log_type,command"/></entry></entry>
  <entry name="weather"><entry name="run"><entry name="take"><varprobe name="weather" vars="command"/></entry></entry></entry>
  <entry name="go"><sendoff name="s"><varprobe name="child" vars="command,sync_code,element,plexo_layer"/></sendoff></entry>
</logic>
<templates>
  <entry name="custom"><commands>
    <entry name="take"><varprobe name="custom_take" vars="command,running_custom_logic"/><sendoff name="inner"><varprobe name="inner_child" vars="command"/></sendoff></entry>
    <entry name="default"><varprobe name="custom_default" vars="command"/></entry>
  </commands></entry>
  <entry name="read_only"><commands><entry name="read"><varprobe name="custom_read" vars="command,sync_code"/></entry></commands></entry>
  <entry name="neither"><commands><entry name="cue"/></commands></entry>
  <entry name="live"><live_update><url>http://127.0.0.1:1/x</url><action name="take"/></live_update></entry>
</templates>
<show><elements>
  <element name="plain" plexo_layer="5"/>
  <element name="custom"><master_template>/templates/custom</master_template></element>
  <element name="read_only"><master_template>/templates/read_only</master_template></element>
  <element name="neither"><master_template>/templates/neither</master_template></element>
  <element name="weather"><weather/></element>
  <element name="weather_playlist" type="weather_playlist"><master_template>/templates/live</master_template></element>
  <element name="custom_weather"><master_template>/templates/custom</master_template><weather/></element>
</elements></show>
<profiles><entry name="p"><plexo_program>pgm</plexo_program><plexo_preview>pvw</plexo_preview></entry><entry name="bare"/></profiles>
</entry>)";

// Fixture for the tests that share the big document. A new one is built per test, so probe
// attributes, profiles and the log start fresh. A test calls run() and then reads what the
// varprobe entries, the handler's status and the log show.
class sendoff_actor : public testing::Test {
protected:
    // The engine has started before the test body runs, so whatever the start does to the
    // document, such as moving the take-duration settings, has already happened.
    sendoff_actor() : host(document, {"sendoff", "varprobe"}) { host.start(); }

    // Runs one item of /logic/go/s with these variables below a top item
    // that carries a failure probe; whether failure was declared.
    bool run(std::map<std::string, std::string> const& vars) {
        // Shared with the top item, so the flag can still be read after the callback has returned.
        auto probe = std::make_shared<failure_probe>();
        host.with_document([&](trevo::node const& root) {
            // The probe sits one level above the item that runs, so a result of true shows that
            // the failure reached the parent item.
            schedule::item const top(host.engine(), tu::get_entry(root, "/logic/go"), host.at(host.now()));
            top.set_actor_data(probe);
            schedule::item const i(top, tu::get_entry(root, "/logic/go/s"));
            // Variables go on before schedule(), so the actor finds them when it runs.
            for (auto const& [name, value] : vars) i.set_variable(name, value);
            i.schedule();
            // Keeps the top item beyond the callback; the next run() replaces it.
            held = top;
            return 0;
        });
        // The flag means nothing before the engine has had time to run the scheduled item.
        host.run_for(1);
        return probe->failed;
    }
    // The probe adds one {name=value,...} group per run to its seen attribute, so two takes read
    // {command=take}{command=take}, and an empty text means that the probe has not run.
    std::string seen(std::string const& name) { return host.attribute(where(name), "seen"); }
    // Finds a probe by its name alone. The bases are tried in order and the first that has such an
    // entry wins, so a probe added to the document needs a name of its own and its parent listed
    // here. For example, custom_default resolves to
    // /templates/custom/commands/default/custom_default.
    std::string where(std::string const& name) {
        for (char const* base : {"/logic/go/s/", "/logic/element/as_run_log/", "/logic/weather/run/take/",
                                 "/templates/custom/commands/take/", "/templates/custom/commands/take/inner/",
                                 "/templates/custom/commands/default/", "/templates/read_only/commands/read/"})
            if (host.exists(base + name)) return base + name;
        // A path the document does not have, for a name found under none of the bases.
        return "/none";
    }
    std::string status() { return host.attribute("/scheduler/sendoff", "status"); }

    // Declared before held: members are destroyed in reverse order, so the held item is let go
    // while the engine still exists.
    plugin_test_host host;
    schedule::item held;
};

// take("plain") gives command=take and element=/show/elements/plain; tests add further variables
// to the returned map.
std::map<std::string, std::string> take(char const* element) {
    return {{"command", "take"}, {"element", std::string("/show/elements/") + element}};
}

// The baseline for the other tests: this element has no custom, weather or live-update logic, so
// the dispatch falls to the item's own children.
TEST_F(sendoff_actor, an_ordinary_take_runs_the_children_of_the_items_node) {
    EXPECT_FALSE(run(take("plain")));
    // The item sets neither sync_code nor plexo_layer: the first stays empty, and the 5 comes from
    // the element's plexo_layer attribute.
    EXPECT_EQ(seen("child"), "{command=take,sync_code=,element=/show/elements/plain,plexo_layer=5}");
    EXPECT_EQ(status(), "");
    // Without a profile the renderer resolves to the background default.
    EXPECT_TRUE(host.log_contains("<> [(plexo_background_a)] Run (take)  /show/elements/plain.\n")) << host.log();
    // The as-run entry.
    EXPECT_EQ(seen("asrun"), "{message=Running: take on /show/elements/plain,as_run_log_type=element,command=take}");
}

TEST_F(sendoff_actor, clear_read_runs_as_read_with_the_clear_sync_code) {
    // The command is split before the children see it: it becomes read, and clear goes into
    // sync_code.
    EXPECT_FALSE(run({{"command", "clear_read"}, {"element", "/show/elements/plain"}}));
    EXPECT_EQ(seen("child"), "{command=read,sync_code=clear,element=/show/elements/plain,plexo_layer=5}");
    EXPECT_TRUE(host.log_contains("Run (read)")) << host.log();
    // Custom logic is looked up for "read".
    EXPECT_FALSE(run({{"command", "clear_read"}, {"element", "/show/elements/read_only"}}));
    // This template has a read entry but neither clear_read nor default, so the probe would stay
    // silent if the lookup used the command as given.
    EXPECT_EQ(seen("custom_read"), "{command=read,sync_code=clear}");
}

TEST_F(sendoff_actor, element_from_element_path_and_the_element_errors) {
    // The element variable is left unset here, yet the probe sees it filled from element_path.
    EXPECT_FALSE(run({{"command", "take"}, {"element_path", "/show/elements/plain"}}));
    EXPECT_EQ(seen("child"), "{command=take,sync_code=,element=/show/elements/plain,plexo_layer=5}");

    // One message serves two checks: the status holds it behind "Error: ", the log behind "<> "
    // and with one more newline. The out row fails because the document's weather logic has a take
    // entry but no out.
    struct row {
        std::map<std::string, std::string> vars;
        char const* message;
    } const rows[] = {
        {{{"command", "take"}},
         "Can't prepare element because no element was specified.\n  The handler requires the context variable "
         "\"element\".\n"},
        {{{"command", "take"}, {"element", "/show/elements/gone"}},
         "Tried to prepare non-existing element.\n  Element context variable: /show/elements/gone\n"},
        {{{"command", "take"}, {"element", "/show/elements/plain"}, {"plexo", "plexo_background_none"}},
         "Command 'take' skipped because no plexo or channel was configured.\n"},
        {{{"command", "out"}, {"element", "/show/elements/weather"}},
         "Command (out) logic at /logic/weather/run/out not found\n"},
        {{{"command", "take"}, {"element", "/show/elements/plain"}, {"profile", "/profiles/none"}},
         "invalid profile - profile not found: /profiles/none\n"},
    };
    // The rows share one engine, so the log is cleared and the probe's text noted before each run.
    // A failed dispatch must then show its message once, no Run line and an unchanged probe.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.message);
        host.clear_log();
        std::string const before = seen("child");
        EXPECT_TRUE(run(r.vars));
        EXPECT_EQ(status(), std::string("Error: ") + r.message);
        EXPECT_EQ(host.log_count(std::string("<> ") + r.message + "\n"), 1u) << host.log();
        EXPECT_EQ(seen("child"), before);
        EXPECT_FALSE(host.log_contains("Run (")) << host.log();
    }
    // The text before " - " names the entry below /error, and the rest becomes its description
    // without the closing newline.
    EXPECT_EQ(host.text("/error/invalid profile/description"), "profile not found: /profiles/none");
    // Every pre starts with an empty status.
    EXPECT_FALSE(run(take("plain")));
    // The last row above left its error in the status, so a good run has to wipe it.
    EXPECT_EQ(status(), "");
}

TEST_F(sendoff_actor, the_layer_of_the_item_wins_over_the_elements) {
    auto vars = take("plain");
    // The element carries 5, so a 9 in the probe can come from the item alone.
    vars["plexo_layer"] = "9";
    EXPECT_FALSE(run(vars));
    EXPECT_EQ(seen("child"), "{command=take,sync_code=,element=/show/elements/plain,plexo_layer=9}");
}

TEST_F(sendoff_actor, no_as_run_entry_without_a_command_or_the_logic) {
    // Without a command the item still runs its children, as the probe's pre count shows, but no
    // as-run entry is written.
    EXPECT_FALSE(run({{"element", "/show/elements/plain"}}));
    EXPECT_EQ(seen("asrun"), "");
    EXPECT_EQ(host.attribute("/logic/go/s/child", "pre"), "1");
    host.with_document([&](trevo::node const& root) {
        // Removed after the start, so the next take meets a document without the as-run logic; it
        // must neither fail nor put the entry back.
        tu::get_entry(root, "/logic/element")->remove_child(tu::get_entry(root, "/logic/element/as_run_log"));
        return 0;
    });
    EXPECT_FALSE(run(take("plain")));
    EXPECT_EQ(host.attribute("/logic/go/s/child", "pre"), "2");
    EXPECT_FALSE(host.exists("/logic/element/as_run_log"));
}

TEST_F(sendoff_actor, the_profile_is_upgraded_once_and_records_the_last_taken_element) {
    auto vars = take("plain");
    vars["profile"] = "/profiles/p";
    EXPECT_FALSE(run(vars));
    // The upgrade copies both settings below handlers; the next check shows that the original
    // plexo_program stays where it was.
    EXPECT_EQ(host.xml("/profiles/p/handlers"),
              "<entry name=\"handlers\"><plexo_program>pgm</plexo_program><plexo_preview>pvw</plexo_preview></entry>");
    EXPECT_EQ(host.text("/profiles/p/plexo_program"), "pgm");
    // The take is recorded twice: in the profile's own cursors, and below /state with the
    // profile's path beside it.
    EXPECT_EQ(host.text("/profiles/p/cursors/element/last_taken_in_profile"), "/show/elements/plain");
    EXPECT_EQ(host.text("/state/last_taken_element/path"), "/show/elements/plain");
    EXPECT_EQ(host.text("/state/last_taken_element/profile"), "/profiles/p");
    EXPECT_TRUE(host.log_contains("<> [p("));
    EXPECT_FALSE(run(vars));
    // The log has not been cleared in between, so a count of 1 after two runs means that the
    // second take did not upgrade the profile again.
    EXPECT_EQ(host.log_count("Upgrading profile format of /profiles/p\n"), 1u) << host.log();

    vars["profile"] = "/profiles/bare";
    EXPECT_FALSE(run(vars));
    // A profile with nothing to copy still gets its handlers entry, an empty one.
    EXPECT_EQ(host.xml("/profiles/bare/handlers"), "<entry name=\"handlers\"/>");
}

TEST_F(sendoff_actor, recording_the_last_taken_element) {
    // Of the values tried, just the exact text "no" turns recording off: "No", "false" and an
    // empty text still record. An empty profile leaves no record either, even with the variable
    // unset.
    struct row {
        char const* record; // record_last_taken_element, nullptr: unset
        char const* profile;
        bool recorded;
    } const rows[] = {
        {"no", "/profiles/p", false},
        {"No", "/profiles/p", true},
        {"false", "/profiles/p", true},
        {"", "/profiles/p", true},
        {nullptr, "/profiles/p", true},
        {nullptr, "", false},
        // Found from the item's node, not from the root: no record, no error.
        {nullptr, "../../../profiles/p", false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.record ? r.record : "unset") + " " + r.profile);
        // Wipes both records of the row before; otherwise a row that expects none would find the
        // old path.
        host.with_document([&](trevo::node const& root) {
            if (trevo::node const state = tu::get_entry(root, "/state")) root->remove_child(state);
            if (trevo::node const cursors = tu::get_entry(root, "/profiles/p/cursors"))
                tu::get_entry(root, "/profiles/p")->remove_child(cursors);
            return 0;
        });
        auto vars = take("plain");
        vars["profile"] = r.profile;
        // nullptr leaves the variable out, which is a different case from setting it to an empty
        // text.
        if (r.record) vars["record_last_taken_element"] = r.record;
        EXPECT_FALSE(run(vars));
        // An entry that does not exist reads as empty text, so one check covers both outcomes.
        EXPECT_EQ(host.text("/state/last_taken_element/path"), r.recorded ? "/show/elements/plain" : "");
        EXPECT_EQ(host.text("/profiles/p/cursors/element/last_taken_in_profile"),
                  r.recorded ? "/show/elements/plain" : "");
    }
}

TEST_F(sendoff_actor, custom_logic_runs_once_and_never_again_below_itself) {
    // The sendoff item inside the custom logic works on the same element, so without a stop it
    // would start that logic again and again. The single "Running custom logic" line checked below
    // shows that it does not.
    EXPECT_FALSE(run(take("custom")));
    EXPECT_EQ(seen("custom_take"), "{command=take,running_custom_logic=yes}");
    // The sendoff item inside the custom logic dispatches the ordinary way.
    EXPECT_EQ(seen("inner_child"), "{command=take}");
    // Custom logic takes the place of the outer item's own children.
    EXPECT_EQ(seen("child"), "");
    EXPECT_TRUE(host.log_contains("<> Running custom logic: '/templates/custom/commands/take'.\n")) << host.log();
    EXPECT_TRUE(host.log_contains("/show/elements/custom from custom logic.\n")) << host.log();
    EXPECT_EQ(host.log_count("Running custom logic"), 1u);

    // Another command: the default child.
    EXPECT_FALSE(run({{"command", "out"}, {"element", "/show/elements/custom"}}));
    // The template's commands have no out entry, so default runs; the command variable still says
    // out.
    EXPECT_EQ(seen("custom_default"), "{command=out}");
    // Neither the command nor default: the ordinary way.
    EXPECT_FALSE(run(take("neither")));
    // This template offers cue alone. The layer is empty because neither the item nor the element
    // sets one.
    EXPECT_EQ(seen("child"), "{command=take,sync_code=,element=/show/elements/neither,plexo_layer=}");
}

TEST_F(sendoff_actor, custom_logic_before_weather_before_live_update) {
    // With both kinds of logic present, the custom one is taken first. The sendoff item inside it
    // then passes over the custom logic and goes on to the weather logic, which replaces that
    // item's own children, so inner_child stays empty.
    EXPECT_FALSE(run(take("custom_weather")));
    EXPECT_EQ(seen("custom_take"), "{command=take,running_custom_logic=yes}");
    // Only the sendoff item inside the custom logic reaches the weather
    // logic, once.
    EXPECT_EQ(seen("weather"), "{command=take}");
    EXPECT_EQ(seen("inner_child"), "");
    EXPECT_FALSE(run(take("weather")));
    // The first group is left from the run before; this direct take adds the second.
    EXPECT_EQ(seen("weather"), "{command=take}{command=take}");
    EXPECT_EQ(seen("child"), "");
    // A weather playlist entry with live-update settings goes to the
    // weather logic; no request is sent.
    EXPECT_FALSE(run(take("weather_playlist")));
    EXPECT_EQ(seen("weather"), "{command=take}{command=take}{command=take}");
    // The template's live_update lists the take action, so the absent log line shows that the
    // weather choice comes first.
    EXPECT_FALSE(host.log_contains("Sent data processing request")) << host.log();
}

TEST_F(sendoff_actor, the_take_duration_settings_move_once) {
    // The handler's settings arrive under new names: ignore_take_duration_on_direct_take as
    // ignore_on_direct_take, and take_duration_command as scene_based_out_command.
    EXPECT_EQ(host.text("/config/take_duration/ignore_on_direct_take"), "yes");
    EXPECT_EQ(host.text("/config/take_duration/scene_based_out_command"), "out");
}

TEST(sendoff_migration, an_existing_take_duration_entry_stays_as_it_is) {
    // Needs a document of its own, because the shared one has no config entry before the start.
    plugin_test_host host(R"(<entry><scheduler>
        <handler type="sendoff" name="sendoff"><ignore_take_duration_on_direct_take>yes</ignore_take_duration_on_direct_take><take_duration_command>out</take_duration_command></handler>
      </scheduler><config><take_duration><scene_based_out_command>cut</scene_based_out_command></take_duration></config></entry>)",
                          {"sendoff"});
    host.start();
    // The presence of the entry decides, not its contents: cut is not overwritten with out, and
    // the absent ignore_on_direct_take is not filled in.
    EXPECT_EQ(host.xml("/config/take_duration"),
              "<take_duration><scene_based_out_command>cut</scene_based_out_command></take_duration>");
}

TEST(sendoff_migration, empty_settings_copy_nothing) {
    plugin_test_host host("<entry/>", {"sendoff"});
    host.start();
    // The entry is made even when the handler has no settings to hand over.
    EXPECT_EQ(host.xml("/config/take_duration"), "<entry name=\"take_duration\"/>");
    // The document started empty, so the handler entry was also made during the start.
    EXPECT_EQ(host.attribute("/scheduler/sendoff", "type"), "sendoff");
}

} // namespace
} // namespace tollary::plugin
