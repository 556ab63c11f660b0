// The element plug-in in a whole engine: the take through
// /logic/element/run, the wait for references, create-and-load.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Runs the element plug-in in a whole engine, with a varprobe in place of the real logic at
// /logic/element/run that records the variables it sees. Elements are placed in the init logic, so
// they are handled soon after the start, and the tests move the clock and compare the probe's
// record or the log. Covered are the variables of a take, the wait for references with both its
// outcomes, and the scratch copy of create,load. The logic element is left open here, for the
// documents built from this text to close.
std::string const run_logic = R"(<logic><entry name="element"><entry name="run">
      <varprobe name="p" vars="element,directory,command,title,scene,plexo_program,show,profile,x"/>
    </entry></entry>)";

// Puts init inside the logic opened by run_logic and closes it, adds rest after it and settings
// inside the scheduler entry. The high log level makes the TASK lines visible that the tests look
// for.
std::string doc(std::string const& init, std::string const& rest = "", std::string const& settings = "") {
    return "<entry format=\"2\"><scheduler><log_level>100</log_level>" + settings + "</scheduler>" + run_logic +
           "<entry name=\"init\">" + init + "</entry></logic>" + rest + "</entry>";
}

// One element, the extra scheduler settings it runs with, and the full variable list the probe
// must record.
struct take_case {
    char const* name;
    char const* element;
    char const* settings;
    char const* seen;
};

class element_take : public ::testing::TestWithParam<take_case> {};

// Checks that the logic ran once and saw exactly the expected variables; a variable that was not
// set shows up with nothing after its equals sign.
TEST_P(element_take, runs_the_element_logic_with_the_context) {
    plugin_test_host host(doc(GetParam().element, "", GetParam().settings), {"element", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.attribute("/logic/element/run/p", "pre"), "1") << host.log();
    EXPECT_EQ(host.attribute("/logic/element/run/p", "seen"), GetParam().seen);
    // Nothing below the element waits for content, so the take comes in a
    // task without a wait.
    EXPECT_TRUE(host.log_contains("TASK delayed take\n"));
    EXPECT_FALSE(host.log_contains("Delaying element"));
}

// In the first case command="cue" and scene="s" are ignored, so the probe sees command=take and no
// scene, while title is copied. In the second the attributes element and directory lose to the
// paths set before them. In the third profile brings plexo_program with it. In the last the
// settings add title to the ignored names, so only x gets through.
INSTANTIATE_TEST_SUITE_P(
    cases, element_take,
    ::testing::Values(
        take_case{"attributes", R"(<element name="el" title="T" scene="s" command="cue"/>)", "",
                  "{element=/logic/init/el,directory=/logic/init,command=take,title=T,scene=,plexo_program=,show=,"
                  "profile=,x=}"},
        take_case{"set_variables_stay", R"(<element name="el" element="mine" directory="d"/>)", "",
                  "{element=/logic/init/el,directory=/logic/init,command=take,title=,scene=,plexo_program=,show=,"
                  "profile=,x=}"},
        take_case{"profile_gives_program", R"(<element name="el" profile="studio"/>)", "",
                  "{element=/logic/init/el,directory=/logic/init,command=take,title=,scene=,"
                  "plexo_program=plexo_program,show=,profile=studio,x=}"},
        take_case{"ignored_by_settings", R"(<element name="el" title="T" x="1"/>)",
                  R"(<handler name="element" type="element"><ignored_attributes_as_context><title/>
                     </ignored_attributes_as_context></handler>)",
                  "{element=/logic/init/el,directory=/logic/init,command=take,title=,scene=,plexo_program=,show=,"
                  "profile=,x=1}"}),
    [](auto const& info) { return std::string(info.param.name); });

// The document has no scheduler entry at all: the handler's constructor creates the two children,
// so they can be seen and extended in the settings.
TEST(element_plugin, the_handler_entry_lists_the_default_ignored_attributes) {
    plugin_test_host host("<entry/>", {"element"});
    host.start();
    EXPECT_TRUE(host.exists("/scheduler/element/ignored_attributes_as_context/command"));
    EXPECT_TRUE(host.exists("/scheduler/element/ignored_attributes_as_context/scene"));
    EXPECT_EQ(host.attribute("/scheduler/element", "status"), "good");
}

// The document has an init entry but no /logic/element. The transport label reaches the log prefix
// as an ordinary attribute copied to the item's variables.
TEST(element_take, without_run_logic_the_command_is_aborted) {
    plugin_test_host host(R"(<entry format="2"><logic><entry name="init">
        <element name="el" __protocol_transport_label__="http"/></entry></logic></entry>)",
                          {"element"});
    host.start();
    host.run_until(3);
    EXPECT_TRUE(host.log_contains("<http> Logic path not found '/logic/element/run'. Command aborted\n"))
        << host.log();
}

// Three kinds of reference: r1 has no target, r2 has none either but is marked to be left out of
// the list, and r3 points at an entry that exists.
std::string const waiting_element = R"(<element name="el"><ref name="r1">/data/never</ref>
      <ref name="r2" ignore_missing="yes">/data/ignored</ref><ref name="r3">/logic/element</ref></element>)";

// The wait begins shortly after the start and lasts five seconds: nothing is canceled at 4.5 s,
// and the cancellation is in the log by 6 s.
TEST(element_delay, missing_references_are_waited_for_then_listed_when_given_up) {
    plugin_test_host host(doc(waiting_element), {"element", "varprobe"});
    host.start();
    host.run_until(2);
    EXPECT_TRUE(host.log_contains("Delaying element '/logic/init/el' until complete.\n")) << host.log();
    host.run_until(4.5);
    EXPECT_FALSE(host.log_contains("canceled"));
    host.run_until(6);
    EXPECT_TRUE(host.log_contains("Delayed element '/logic/init/el' canceled after failing to complete graph.\n"))
        << host.log();
    // The line ends right after r1, which shows that neither the marked r2 nor the resolved r3 is
    // listed.
    EXPECT_TRUE(host.log_contains("The following references are still not retrieved: /logic/init/el/r1\n"))
        << host.log();

    // A completion after that takes nothing.
    host.insert("/data", R"(<entry name="never"/>)");
    host.insert("/data", R"(<entry name="ignored"/>)");
    host.run_until(10);
    // The timeout has emptied the shared function, so the targets arriving now find nothing left
    // to call.
    EXPECT_FALSE(host.log_contains("TASK delayed take\n"));
    EXPECT_EQ(host.attribute("/logic/element/run/p", "pre"), "");
}

// Both targets arrive at 2 s, inside the five seconds, and the take has run by 3 s.
TEST(element_delay, the_take_follows_when_the_references_arrive) {
    plugin_test_host host(doc(waiting_element), {"element", "varprobe"});
    host.start();
    host.run_until(2);
    host.insert("/data", R"(<entry name="never"/>)");
    host.insert("/data", R"(<entry name="ignored"/>)");
    host.run_until(3);
    EXPECT_TRUE(host.log_contains("TASK delayed take\n"));
    EXPECT_EQ(host.attribute("/logic/element/run/p", "pre"), "1");
    // Well past the timeout, which must find the function already taken and stay silent.
    host.run_until(10);
    EXPECT_FALSE(host.log_contains("canceled"));
}

// The old child of the scratch entry must be gone and the copies of a and b be there in their
// order. The probe sees the scratch path and command=cue, with show and profile read from the
// document; x and directory stay unset, because this way does not go through take().
TEST(element_create_load, copies_the_children_to_the_scratch_entry_and_cues) {
    plugin_test_host host("<entry format=\"2\">" + run_logic + R"(<entry name="runxml_commands">
          <entry name="use_profile">prof</entry></entry>
        <entry name="init"><element name="el" command="create,load" x="1"><a>1</a><b/></element></entry></logic>
        <state><entry name="use_show">showA</entry></state>
        <temp><entry name="xmlprotocolelement"><old/></entry></temp></entry>)",
                          {"element", "varprobe"});
    host.start();
    host.run_until(3);
    EXPECT_EQ(host.xml("/temp/xmlprotocolelement"), R"(<entry name="xmlprotocolelement"><a>1</a><b/></entry>)");
    EXPECT_EQ(host.attribute("/logic/element/run/p", "seen"),
              "{element=/temp/xmlprotocolelement,directory=,command=cue,title=,scene=,plexo_program=,show=showA,"
              "profile=prof,x=}");
}

} // namespace
} // namespace tollary::schedule::testing
