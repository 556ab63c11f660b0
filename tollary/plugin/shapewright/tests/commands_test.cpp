// Element commands with the take memory and autocue, and the show and
// custom element logic of a reserved playlist. The logic entries
// /logic/show/init and /logic/element/run hold varprobe elements that show
// the variables their items saw.

#include <gtest/gtest.h>

#include "newsroom_steps.hpp"

namespace tollary::plugin::shapewright::testing {
namespace {

// These paths follow the nesting of the entry names in `logic` below. The fixture blanks the
// probes by the same paths, so renaming an entry means changing the string there as well as here.
std::string const show_probe = "/logic/show/init/probe";
std::string const run_probe = "/logic/element/run/probe";

// The order of each `vars` list is the order of the fields in the expected strings, and `command`
// has to stay first in the run probe because words() cuts it out by position. The second `x`,
// beside NEWS rather than inside it, is there on purpose: "../x" from NEWS would reach it, so a
// test can tell a refused step up from a path that merely doesn't exist.
std::string const logic =
    R"(<logic><entry name="show"><entry name="init">)"
    R"(<varprobe name="probe" vars="show_path,custom_show_path"/></entry></entry>)"
    R"(<entry name="element"><entry name="run">)"
    R"(<varprobe name="probe" vars="command,element,profile,show,plexo_program,plexo_preview"/>)"
    R"(</entry></entry></logic>)"
    R"(<storage><entry name="custom"><entry name="NEWS"><entry name="clock"/><entry name="ticker"/>)"
    R"(<entry name="deep"><entry name="x"/></entry></entry><entry name="x"/></entry></storage>)";

// CG1 with the custom elements below /storage/custom/, playlist 1 loaded
// with story S1; `body` replaces the logic and custom elements.
struct command_host : newsroom_host {
    // Starts as a stand-alone context because the real one exists only after the device is set up.
    // The constructor body then assigns the loaded one, from which tests read `show_element_path`
    // instead of spelling the path out.
    playlist_context_impl playlist_of_1{"1", "CG1", trevo::node()};
    explicit command_host(fields settings = {}, std::string const& body = logic) : newsroom_host(document(body)) {
        settings.insert(settings.begin(), {"custom_base_path", "/storage/custom/"});
        set_up_device(*this, "CG1", settings);
        start_load(*this, "CG1");
        add_story(*this, "CG1", "S1", "0");
        end_load(*this, "CG1");
        playlist_of_1 = playlist("CG1", "1");
        // Whatever earlier tests took: a read forgets it.
        cue({.template_id = "none"});
        // The cue above runs element logic itself and would leave a "read" on the run probe, so
        // the marks are blanked after it and not before. A host whose `body` lacks one of the
        // entries gets an empty node here and skips it.
        host.with_document([](trevo::node const& root) {
            for (char const* p : {"/logic/element/run/probe", "/logic/show/init/probe"})
                if (trevo::node const n = tu::get_entry(root, p))
                    for (char const* a : {"seen", "pre", "run", "pre_at", "run_at", "when"}) n->set_attribute(a, "");
            return 0;
        });
        // Drops what the setup logged, such as the failure of the forgetting cue in a host without
        // logic, so that at(20) can be compared as a whole list. It doesn't touch the probes: what
        // they saw keeps adding up across a clear() inside a test.
        clear();
    }
    void command(std::string const& cmd, event_fields const& e, std::string const& children = "",
                 fields extra = {}) {
        // `callup` travels as `event_name` and becomes the last step of the element path, as in
        // /1/S1/C1, while `id` travels as `event_id`. The fields in `extra` go after these; that
        // is how a plain "command" message gets the word it is to run.
        fields values{{"playlist_id", e.playlist}, {"story_id", e.story}, {"event_id", e.id},
                      {"event_name", e.callup}, {"template_id", e.template_id}};
        values.insert(values.end(), extra.begin(), extra.end());
        send(cmd, "CG1", values, data_items(e.data) + children);
    }
    void cue(event_fields const& e) { command("command_cue", e); }
    void play(event_fields const& e, std::string const& children = "") { command("command_play", e, children); }
    void stop(event_fields const& e) { command("command_stop", e); }
    // The command words the element logic saw, in order.
    std::vector<std::string> words() {
        std::vector<std::string> out;
        // "{command=" is 9 characters long, so the word runs from index 9 to the first comma. In
        // "{command=take,element=..." the comma is at 13, and 13 - 9 = 4 characters give "take".
        // This needs a second variable after `command`; with a single one there would be no comma
        // to stop at.
        for (auto const& s : probe_seen(*this, run_probe, false)) out.push_back(s.substr(9, s.find(',') - 9));
        return out;
    }
};

// -- the take memory ---------------------------------------------------------------------

TEST(take_memory, a_repeated_take_continues_only_a_custom_template_element) {
    {
        // T1 is not the custom template, so the second play of the same ids is a plain take again.
        // The block below sends the same three messages through the custom route, where the second
        // play turns into "continue".
        command_host h;
        event_fields const e{.template_id = "T1"};
        h.cue(e);
        h.play(e);
        h.play(e);
        expect_no_failure(h);
        EXPECT_EQ(h.words(), (std::vector<std::string>{"read", "take", "take"}));
    }
    {
        command_host h(fields{{"custom_template_id", "CUSTOM"}});
        event_fields const e{.template_id = "CUSTOM", .data = {"clock"}};
        h.cue(e);
        h.play(e);
        h.play(e);
        expect_no_failure(h);
        EXPECT_EQ(h.words(), (std::vector<std::string>{"read", "take", "continue"}));
    }
}

TEST(take_memory, a_stop_forgets_and_only_the_last_take_is_remembered) {
    command_host h(fields{{"custom_template_id", "CUSTOM"}});
    event_fields const e1{.id = "E1", .template_id = "CUSTOM", .data = {"clock"}};
    event_fields const e2{.id = "E2", .template_id = "CUSTOM", .data = {"ticker"}};
    h.play(e1);
    // The stop names E2 although E1 is the element in memory. It still empties the memory, which
    // is why the next play of E1 is a "take" and not a "continue".
    h.stop(e2);
    h.play(e1);
    // The take of E2 replaces E1 in memory, so going back to E1 is a fresh "take". With one memory
    // slot per element the last of these three plays would come out as "continue".
    h.play(e2);
    h.play(e1);
    // A "command" message runs its word and leaves the memory alone.
    h.command("command", e1, "", {{"command", "special-word"}});
    h.play(e1);
    expect_no_failure(h);
    EXPECT_EQ(h.words(), (std::vector<std::string>{"take", "out", "take", "take", "take", "special-word", "continue"}));
}

TEST(take_memory, is_one_for_every_device_and_handler) {
    command_host h(fields{{"custom_template_id", "CUSTOM"}});
    // Another device reads: the take of CG1 is forgotten.
    set_up_device(h, "CG2", {{"custom_template_id", "CUSTOM"}, {"custom_base_path", "/storage/custom/"}});
    event_fields const e{.template_id = "CUSTOM", .data = {"clock"}};
    h.play(e);
    // The ids S and E match nothing that was taken, and the message is for another device, yet the
    // read clears the memory. The following play on CG1 is therefore a "take".
    h.send("command_cue", "CG2", {{"playlist_id", "1"}, {"story_id", "S"}, {"event_id", "E"},
                                  {"template_id", "CUSTOM"}},
           data_items({"clock"}));
    h.play(e);
    // And a take of CG2 for the same ids is a repeat for CG1.
    h.send("command_play", "CG2",
           {{"playlist_id", "1"}, {"story_id", "S1"}, {"event_id", "E1"}, {"template_id", "CUSTOM"}},
           data_items({"clock"}));
    h.play(e);
    expect_no_failure(h);
    EXPECT_EQ(h.words(), (std::vector<std::string>{"take", "read", "take", "continue", "continue"}));
}

// -- the three routes ------------------------------------------------------------------------

TEST(element_commands, the_old_structure_runs_the_element_logic_with_the_profile) {
    command_host h;
    h.play({.callup = "C1"});
    expect_no_failure(h);
    std::string const show = h.playlist_of_1.show_element_path;
    // The element path is the show path followed by playlist, story and callup. Nothing was stored
    // at /1/S1/C1, and the take succeeds all the same, because this route hands the path to the
    // logic without looking the element up.
    EXPECT_EQ(probe_seen(h, run_probe), std::vector<std::string>{"{command=take,element=" + show +
                                                                 "/1/S1/C1,profile=/config/profiles/DEFAULT,show=" +
                                                                 show + ",plexo_program=plexo_program,"
                                                                        "plexo_preview=plexo_preview}"});
    // Missing logic.
    command_host bare({}, "");
    // With an empty `body` there is no logic entry to run, and the take fails on that node rather
    // than on the element.
    bare.play({.callup = "C1"});
    EXPECT_EQ(bare.at(20), std::vector<std::string>{"Failed to execute task: 'command_play'. Details: Failed to "
                                                    "execute command: 'take'. Couldn't obtain '/logic/element/run' "
                                                    "node.\n"});
}

TEST(element_commands, the_custom_route_needs_a_name_and_an_existing_element) {
    command_host h(fields{{"custom_template_id", "CUSTOM"}});
    h.cue({.template_id = "CUSTOM", .data = {"clock"}});
    // The custom path is the base path, then NEWS, then the first data item. Unlike the old
    // structure, this route leaves profile, show and both plexo variables empty, so custom logic
    // has the element path alone to work from.
    EXPECT_EQ(probe_seen(h, run_probe), std::vector<std::string>{"{command=read,element=/storage/custom/NEWS/clock,"
                                                                 "profile=,show=,plexo_program=,plexo_preview=}"});
    h.clear();
    h.cue({.template_id = "CUSTOM", .data = {"gone"}});
    h.cue({.template_id = "CUSTOM", .data = {""}});
    // Two cues, one line at 20: an empty name fails the task, while a name that leads to no
    // element is a warning at 95 and the task goes through.
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'command_cue'. Details: Failed to execute "
                                                 "custom element. No element name has been specified in the first "
                                                 "tabfield.\n"});
    EXPECT_TRUE(h.logged(95, "Warning: Failed to execute command on custom element. Element with path: "
                             "/storage/custom/NEWS/gone doesn't exist.\n"));
    // A template id and a custom template id both empty: the custom route.
    command_host e;
    e.cue({.template_id = ""});
    EXPECT_EQ(e.at(20), std::vector<std::string>{"Failed to execute task: 'command_cue'. Details: Failed to execute "
                                                 "custom element. No element name has been specified in the first "
                                                 "tabfield.\n"});
    // The element `clock` exists here, so the lookup passes and the failure is about the run
    // logic.
    command_host bare(fields{{"custom_template_id", "CUSTOM"}}, R"(<storage><entry name="custom"><entry name="NEWS">)"
                                                          R"(<entry name="clock"/></entry></entry></storage>)");
    bare.cue({.template_id = "CUSTOM", .data = {"clock"}});
    EXPECT_EQ(bare.at(20), std::vector<std::string>{"Failed to execute task: 'command_cue'. Details: Failed to run "
                                                    "init logic. Couldn't obtain '/logic/element/run' node.\n"});
}

TEST(element_commands, the_new_structure_runs_the_element_itself_with_the_profile) {
    command_host h(fields{{"use_old_show_structure", "false"}});
    // Gives the playlist the drive STUDIO, which the expected profile path ends in. Without such a
    // message the old structure test above sees DEFAULT.
    h.send("msg_device_config_add", "CG1", {{"playlist_id", "1"}, {"drive", "STUDIO"}, {"directory", "NEWS"}});
    // On this route the stored element is run directly and /logic/element/run is not involved, so
    // the probe has to be the element itself, named like the callup. An absent one, as C9 below,
    // fails the task at 20 instead of warning like a custom element.
    h.host.insert("/storage/playlists/1/elements/S1", R"(<varprobe name="C1" event_id="E1" vars="command,profile"/>)");
    h.play({.callup = "C1"});
    expect_no_failure(h);
    EXPECT_EQ(probe_seen(h, "/storage/playlists/1/elements/S1/C1"),
              std::vector<std::string>{"{command=take,profile=/config/profiles/STUDIO}"});
    h.play({.callup = "C9"});
    EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'command_play'. Details: Failed to execute "
                                                 "command: 'take'. Couldn't obtain element: "
                                                 "'/storage/playlists/1/elements/S1/C9'.\n"});
}

TEST(element_commands, ids_that_step_out_of_the_playlist_run_nothing) {
    // Old structure: the element is not looked up, so an id is one entry
    // name or refused.
    {
        command_host h;
        std::string const show = h.playlist_of_1.show_element_path;
        // Slashes in an id are replaced by _SLASH_, which turns "../../.." into one
        // harmless-looking entry name, and the logic runs with it. The bare ".." on the next line
        // has no slash to replace and is refused, so the two plays give one probe record and one
        // failure.
        h.play({.story = "../../..", .callup = "storage"});
        h.play({.story = "..", .callup = "storage"});
        EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'command_play'. Details: Failed to "
                                                     "execute command: 'take'. Couldn't obtain element: '" +
                                                     show + "/1/../storage'.\n"});
        EXPECT_EQ(probe_seen(h, run_probe),
                  std::vector<std::string>{"{command=take,element=" + show +
                                           "/1/.._SLASH_.._SLASH_../storage,profile=/config/profiles/DEFAULT,show=" +
                                           show + ",plexo_program=plexo_program,plexo_preview=plexo_preview}"});
    }
    // New structure: "../../.." would name /storage itself.
    {
        command_host h(fields{{"use_old_show_structure", "false"}});
        // Counting up from /storage/playlists/1/elements, three steps lead to /storage, so this
        // probe sits exactly where story "../../.." with callup "target" would land. Its empty
        // record below shows that nothing ran, which the log lines alone would not prove.
        h.host.insert("/storage", R"(<varprobe name="target" vars="command"/>)");
        h.host.insert("/storage/playlists/1/elements/S1", R"(<varprobe name="C1" event_id="E1" vars="command"/>)");
        h.play({.story = "../../..", .callup = "target"});
        h.play({.story = "S1", .callup = ".."});
        EXPECT_EQ(h.at(20), (std::vector<std::string>{
                                "Failed to execute task: 'command_play'. Details: Failed to execute command: 'take'. "
                                "Couldn't obtain element: '/storage/playlists/1/elements/.._SLASH_.._SLASH_../"
                                "target'.\n",
                                "Failed to execute task: 'command_play'. Details: Failed to execute command: 'take'. "
                                "Couldn't obtain element: '/storage/playlists/1/elements/S1/..'.\n"}));
        EXPECT_TRUE(probe_seen(h, "/storage/target").empty());
        EXPECT_TRUE(probe_seen(h, "/storage/playlists/1/elements/S1/C1").empty());
    }
    // A custom element name may step down, never up.
    {
        command_host h(fields{{"custom_template_id", "CUSTOM"}});
        h.cue({.template_id = "CUSTOM", .data = {"deep/x"}});
        h.cue({.template_id = "CUSTOM", .data = {"../x"}});
        // An empty step between two slashes is not skipped over: although deep/x exists, this name
        // runs nothing. The single probe record belongs to the first cue, and neither of the other
        // two names counts as a failure.
        h.cue({.template_id = "CUSTOM", .data = {"deep//x"}});
        expect_no_failure(h);
        EXPECT_EQ(probe_seen(h, run_probe), std::vector<std::string>{"{command=read,element=/storage/custom/NEWS/"
                                                                     "deep/x,profile=,show=,plexo_program=,"
                                                                     "plexo_preview=}"});
        EXPECT_TRUE(h.logged(95, "Warning: Failed to execute command on custom element. Element with path: "
                                 "/storage/custom/NEWS/../x doesn't exist.\n"));
    }
}

// -- autocue -------------------------------------------------------------------------------------

std::string next_element(std::string const& device_attribute, fields const& values) {
    // `device_attribute` is pasted in as it is, so it needs its own leading space; an empty string
    // leaves the attribute out altogether. The values are not escaped either and must be free of
    // markup characters.
    std::string xml = "<entry cmd=\"autocue_next_element\"" + device_attribute + ">";
    for (auto const& [k, v] : values) xml += "<entry name=\"" + k + "\">" + v + "</entry>";
    return xml + "</entry>";
}

TEST(autocue, a_play_cues_the_next_element_when_the_device_asks_for_it) {
    command_host h(fields{{"autocue_next_on_play", "true"}});
    std::string const show = h.playlist_of_1.show_element_path;
    h.play({.callup = "C1"},
           next_element(" device_name=\"CG1\"", {{"playlist_id", "1"}, {"story_id", "S1"}, {"event_id", "E2"},
                                                 {"event_name", "C2"}, {"template_id", "T1"}}));
    expect_no_failure(h);
    // The play's own take comes first, then the element from the child message as a "read". The
    // order matters to the take memory as well, since a read clears it.
    EXPECT_EQ(probe_seen(h, run_probe, false),
              (std::vector<std::string>{
                  "{command=take,element=" + show + "/1/S1/C1,profile=/config/profiles/DEFAULT,show=" + show +
                      ",plexo_program=plexo_program,plexo_preview=plexo_preview}",
                  "{command=read,element=" + show + "/1/S1/C2,profile=/config/profiles/DEFAULT,show=" + show +
                      ",plexo_program=plexo_program,plexo_preview=plexo_preview}"}));
    // Without the event id: the line at 20 after the take.
    h.clear();
    h.play({.callup = "C1"}, next_element(" device_name=\"CG1\"", {{"playlist_id", "1"}, {"story_id", "S1"}}));
    EXPECT_EQ(h.at(20), std::vector<std::string>{
                            "Couldn't autocue element: {playlist_id: '1', story_id: 'S1', event_id: ''}.\n"});
    // Two records from the first play and one from this take: the take ran, and only the cue after
    // it was given up.
    EXPECT_EQ(probe_seen(h, run_probe).size(), 3u);
    // No child at all.
    h.clear();
    // The autocue follows the word "take" and not the message name, as a plain "command" message
    // carrying that word sets it off too. With no child to read from, the three ids in the line
    // are empty.
    h.command("command", {.callup = "C1"}, "", {{"command", "take"}});
    EXPECT_EQ(h.at(20), std::vector<std::string>{
                            "Couldn't autocue element: {playlist_id: '', story_id: '', event_id: ''}.\n"});
    // A failed command cues nothing.
    h.clear();
    // The story ".." makes the take fail although the child has the ids a cue needs. The one line
    // at 20 is that failure, and the probe count stays at 4, the three from before plus the take
    // sent as a plain "command".
    h.play({.story = "..", .callup = "C1"},
           next_element(" device_name=\"CG1\"", {{"playlist_id", "1"}, {"story_id", "S1"}, {"event_id", "E2"}}));
    EXPECT_EQ(h.at(20).size(), 1u);
    EXPECT_EQ(probe_seen(h, run_probe).size(), 4u);
}

TEST(autocue, a_child_without_a_device_uses_the_device_of_the_empty_name) {
    command_host h(fields{{"autocue_next_on_play", "true"}});
    h.play({.callup = "C1"}, next_element("", {{"playlist_id", "1"}, {"story_id", "S1"}, {"event_id", "E2"},
                                               {"event_name", "C2"}, {"template_id", "T1"}}));
    expect_no_failure(h);
    // The empty device's defaults: the old structure, and a playlist
    // context that knows no show.
    auto const seen = probe_seen(h, run_probe, false);
    // An ASSERT and not an EXPECT, because `seen[1]` below would read past the end if the cue had
    // not run.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "{command=read,element=/1/S1/C2,profile=,show=,plexo_program=plexo_program,"
                       "plexo_preview=plexo_preview}");
}

// -- show and custom element logic ----------------------------------------------------------------

std::string custom_list(std::vector<std::string> const& names, std::string const& cmd = "custom_elements") {
    // The names go in as data items, the same form in which a command carries its element name. A
    // reserve initialises the elements in list order.
    return "<entry cmd=\"" + cmd + "\" device_name=\"CG1\">" + data_items(names) + "</entry>";
}

TEST(show_logic, a_reserve_runs_the_show_init_and_the_custom_elements) {
    {
        command_host h;
        h.send("reserve_accept", "CG1", {{"playlist_id", "1"}}, custom_list({"clock"}));
        expect_no_failure(h);
        // No custom template: no custom elements.
        EXPECT_EQ(probe_seen(h, show_probe), std::vector<std::string>{"{show_path=" +
                                                                      h.playlist_of_1.show_element_path +
                                                                      ",custom_show_path=}"});
        EXPECT_TRUE(probe_seen(h, run_probe).empty());
        EXPECT_EQ(h.text("/scheduler/shapewright/playlist_contexts/CG1_1/reserved"), "true");
    }
    {
        command_host h(fields{{"custom_template_id", "CUSTOM"}});
        // The names without an element stand between and after good ones on purpose: `ticker`
        // still gets its init after `gone` has warned, so one bad name doesn't end the list.
        h.send("reserve_accept", "CG1", {{"playlist_id", "1"}}, custom_list({"clock", "gone", "ticker", "../x"}));
        expect_no_failure(h);
        EXPECT_EQ(probe_seen(h, show_probe), std::vector<std::string>{"{show_path=" +
                                                                      h.playlist_of_1.show_element_path +
                                                                      ",custom_show_path=/storage/custom/NEWS}"});
        EXPECT_EQ(probe_seen(h, run_probe),
                  (std::vector<std::string>{
                      "{command=init,element=/storage/custom/NEWS/clock,profile=,show=,plexo_program=,"
                      "plexo_preview=}",
                      "{command=init,element=/storage/custom/NEWS/ticker,profile=,show=,plexo_program=,"
                      "plexo_preview=}"}));
        EXPECT_TRUE(h.logged(95, "Warning: Failed to initialize element. Element with path: "
                                 "/storage/custom/NEWS/gone doesn't exist.\n"));
        // "../x" only warns: /storage/custom/x is never initialised.
        EXPECT_TRUE(h.logged(95, "Warning: Failed to initialize element. Element with path: "
                                 "/storage/custom/NEWS/../x doesn't exist.\n"));
        // Both items are due now.
        EXPECT_EQ(h.attribute(show_probe, "when"), h.attribute(run_probe, "when").substr(0, 15));
    }
}

TEST(show_logic, missing_logic_fails_the_reserve_and_the_new_structure_only_cues) {
    {
        command_host h(fields{{"custom_template_id", "CUSTOM"}}, R"(<storage><entry name="custom"><entry name="NEWS">)"
                                                           R"(<entry name="clock"/></entry></entry></storage>)");
        h.send("reserve_accept", "CG1", {{"playlist_id", "1"}}, custom_list({"clock"}));
        EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'reserve_accept'. Details: Failed to "
                                                     "run init logic. Couldn't obtain '/logic/show/init' node.\n"});
        // Reserved in memory, not stored.
        EXPECT_TRUE(h.playlist("CG1", "1").reserved);
        // The flag in memory is set before the logic runs and the stored one is written after it,
        // so a failure in between leaves the two different.
        EXPECT_EQ(h.text("/scheduler/shapewright/playlist_contexts/CG1_1/reserved"), "false");
    }
    {
        command_host h(fields{{"custom_template_id", "CUSTOM"}},
                       R"(<logic><entry name="show"><entry name="init"><varprobe name="probe" vars="show_path"/>)"
                       R"(</entry></entry></logic><storage><entry name="custom"><entry name="NEWS">)"
                       R"(<entry name="clock"/></entry></entry></storage>)");
        h.send("reserve_accept", "CG1", {{"playlist_id", "1"}}, custom_list({"gone", "clock"}));
        EXPECT_EQ(h.at(20), std::vector<std::string>{"Failed to execute task: 'reserve_accept'. Details: Failed to "
                                                     "run init logic. Couldn't obtain '/logic/element/run' node.\n"});
        // The show init has already run when the absent element logic fails the reserve, and it is
        // not undone.
        EXPECT_EQ(probe_seen(h, show_probe).size(), 1u);
    }
    {
        // The default `logic` is loaded here, so the empty show probe means that the new structure
        // passes the show init over, not that there was nothing to run. The first element is still
        // cued, as a "read" on the element itself.
        command_host h(fields{{"use_old_show_structure", "false"}, {"autocue_on_reserve_playlist", "true"}});
        h.host.insert("/storage/playlists/1/elements/S1", R"(<varprobe name="C1" event_id="E1" vars="command"/>)");
        h.send("reserve_accept", "CG1", {{"playlist_id", "1"}},
               custom_list({"clock"}) + "<entry cmd=\"first_element\" device_name=\"CG1\"><entry name=\"playlist_id\">"
                                        "1</entry><entry name=\"story_id\">S1</entry><entry name=\"event_id\">E1"
                                        "</entry><entry name=\"event_name\">C1</entry><entry name=\"template_id\">"
                                        "T1</entry></entry>");
        expect_no_failure(h);
        EXPECT_TRUE(probe_seen(h, show_probe).empty());
        EXPECT_EQ(probe_seen(h, "/storage/playlists/1/elements/S1/C1"), std::vector<std::string>{"{command=read}"});
    }
}

TEST(show_logic, a_reserve_without_a_first_element_logs_the_autocue_line) {
    command_host h(fields{{"autocue_on_reserve_playlist", "true"}, {"build_playlist", "false"}});
    h.send("reserve_accept", "CG1", {{"playlist_id", "1"}});
    EXPECT_EQ(h.at(20), std::vector<std::string>{
                            "Couldn't autocue element: {playlist_id: '', story_id: '', event_id: ''}.\n"});
    // Building off: reserved and its logic run all the same.
    EXPECT_EQ(probe_seen(h, show_probe).size(), 1u);
    EXPECT_EQ(h.text("/scheduler/shapewright/playlist_contexts/CG1_1/reserved"), "true");
    // Unreserving writes the stored flag back to "false" and runs no show init: the probe count
    // stays at the 1 left by the reserve.
    h.send("playlist_unreserve", "CG1", {{"playlist_id", "1"}});
    EXPECT_EQ(h.text("/scheduler/shapewright/playlist_contexts/CG1_1/reserved"), "false");
    EXPECT_EQ(probe_seen(h, show_probe).size(), 1u);
}

} // namespace
} // namespace tollary::plugin::shapewright::testing
