// Environment resolution and group expansion over a small profile tree.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "element_library/environment_group.hpp"
#include "sequencer/deprecation_manager.hpp"
#include "test_support.hpp"

namespace tollary::plugin {
namespace {

using testing::test_document;
using schedule::item;

// The tests lean on small differences in this tree. In profile p, PGM and news are groups, but
// PVW, the preview name, has no group of its own. Only news has a partner with the suffix
// _preview. Member m2 of PGM and the member of silent name no plexo, and empty has no members. The
// clips entry sits among the handlers with another type. Of the two aliases, one leads to plexo_2
// and the other to an entry that does not exist. Profile q has no execution_groups at all.
char const* const tree = R"(<entry>
  <scheduler><entry name="plexo_1" type="plexo"/><entry name="plexo_2" type="plexo"/><entry name="clips" type="video"/></scheduler>
  <profiles><entry name="p">
    <entry name="program"><entry name="plexo">PGM</entry></entry>
    <entry name="preview"><entry name="plexo">PVW</entry></entry>
    <entry name="handlers"><entry name="alias">plexo_2</entry><entry name="ghost_alias">nowhere</entry></entry>
    <entry name="execution_groups">
      <entry name="PGM"><entry name="m1"><entry name="plexo">plexo_1</entry><entry name="layer">1</entry></entry><entry name="m2"><entry name="layer">2</entry></entry><entry name="m3"><entry name="plexo">plexo_2</entry><entry name="layer">3</entry></entry></entry>
      <entry name="news"><entry name="m"><entry name="plexo">plexo_1</entry></entry></entry>
      <entry name="news_preview"><entry name="m"><entry name="plexo">plexo_2</entry></entry></entry>
      <entry name="empty"/>
      <entry name="silent"><entry name="m"><entry name="layer">4</entry></entry></entry>
    </entry>
  </entry>
  <entry name="q"><entry name="program"><entry name="plexo">silent</entry></entry><entry name="preview"><entry name="plexo"></entry></entry></entry>
  </profiles>
  <element name="el" channel="news"/>
  <ref name="to_el">/el</ref>
  <element name="bare"/>
</entry>)";

// Keeps id and text of each report in order of arrival, so tests can compare either the ids alone
// or both.
struct recording_deprecations : schedule::deprecation_manager {
    void report(std::string const& feature, std::string const& text) override { reports.emplace_back(feature, text); }
    std::vector<std::pair<std::string, std::string>> reports;
};

class environment_test : public ::testing::Test {
protected:
    // The item stands on /el unless told otherwise. That element carries channel "news", but the
    // resolution tests expect it to count only when the channel variable is set: without it the
    // outcome is PGM, the program group of the profile.
    item make(std::vector<std::pair<char const*, char const*>> const& variables, char const* element = "/el") {
        item i(kerrow::weak_task_serializer(), d.at(element));
        for (auto const& [name, value] : variables) i.set_variable(name, value);
        return i;
    }
    // Only the ids, in report order, for tests that do not care about the wording.
    std::vector<std::string> features() const {
        std::vector<std::string> out;
        for (auto const& r : deprecations->reports) out.push_back(r.first);
        return out;
    }

    test_document d{tree};
    std::shared_ptr<recording_deprecations> deprecations = std::make_shared<recording_deprecations>();
};

// Without a profile the defaults come from the document's state entries, or from a and b when
// there are none. The variable plexo follows the program renderer.
TEST_F(environment_test, no_profile_takes_the_background_renderers) {
    item const i = make({});
    resolve_execution_environment(deprecations, i);
    EXPECT_EQ(i.variable("channel"), "");
    EXPECT_EQ(i.variable("plexo"), "plexo_background_a");
    EXPECT_EQ(i.variable("plexo_program"), "plexo_background_a");
    EXPECT_EQ(i.variable("plexo_preview"), "plexo_background_b");
    EXPECT_TRUE(deprecations->reports.empty());

    // The state entries name the renderers; an empty one gives the bare prefix.
    test_document state("<entry><state><entry name='program'>b</entry><entry name='preview'/></state><element name='e'/></entry>");
    item const j(kerrow::weak_task_serializer(), state.at("/e"));
    // A variable that already has a value must survive the defaults. Without this line the empty
    // preview entry would give the bare prefix, as the item k shows below.
    j.set_variable("plexo_preview", "kept");
    // A null deprecation manager is accepted here, in a resolution that has nothing to report.
    resolve_execution_environment(nullptr, j);
    EXPECT_EQ(j.variable("plexo"), "plexo_background_b");
    EXPECT_EQ(j.variable("plexo_program"), "plexo_background_b");
    EXPECT_EQ(j.variable("plexo_preview"), "kept");
    test_document blank("<entry><state><entry name='preview'/></state><element name='e'/></entry>");
    item const k(kerrow::weak_task_serializer(), blank.at("/e"));
    resolve_execution_environment(nullptr, k);
    EXPECT_EQ(k.variable("plexo_preview"), "plexo_background_");
}

// (variables, expected channel, expected plexo, reported features)
struct resolve_case {
    char const* name;
    std::vector<std::pair<char const*, char const*>> variables;
    char const* channel;
    char const* plexo;
    // The order counts, since the whole list is compared. An empty list means that no report may
    // be made.
    std::vector<std::string> features;
};

// Joins the fixture with the parameter, so each case gets a fresh document and an empty list of
// reports.
class resolve_cases : public environment_test, public ::testing::WithParamInterface<resolve_case> {};

TEST_P(resolve_cases, settle_channel_and_plexo) {
    auto const& c = GetParam();
    item const i = make(c.variables);
    // The item is const, yet the resolution writes its outcome into the item's variables, which
    // are then read back from the same object.
    resolve_execution_environment(deprecations, i);
    EXPECT_EQ(i.variable("channel"), c.channel);
    EXPECT_EQ(i.variable("plexo"), c.plexo);
    EXPECT_EQ(features(), c.features);
}

// At most one of channel and plexo is set in the end. When both are given the channel wins, except
// for the command read, where plexo wins. A handler reached through an alias keeps the alias as
// its name: "alias" stays "alias" and does not become plexo_2. The clips entry exists but is no
// plexo, so it is reported like a missing one. For a read, "news" turns into "news_preview"
// because that group exists. PGM has no such partner, so plexo_preview decides, and when that is
// unset too both variables end up empty.
INSTANTIATE_TEST_SUITE_P(
    cases, resolve_cases,
    ::testing::Values(
        resolve_case{"both_channel_wins", {{"profile", "/profiles/p"}, {"channel", "news"}, {"plexo", "plexo_1"}},
                     "news", "", {"both_channel_and_plexo"}},
        resolve_case{"both_read_plexo_wins",
                     {{"profile", "/profiles/p"}, {"channel", "news"}, {"plexo", "plexo_1"}, {"command", "read"}},
                     "", "plexo_1", {"both_channel_and_plexo"}},
        resolve_case{"plexo_alias_names_a_group", {{"profile", "/profiles/p"}, {"plexo", "plexo_program"}},
                     "PGM", "", {"plexo_set_for_element_run"}},
        resolve_case{"plexo_through_handler_table", {{"profile", "/profiles/p"}, {"plexo", "alias"}}, "", "alias", {}},
        resolve_case{"plexo_handler_missing", {{"profile", "/profiles/p"}, {"plexo", "ghost_alias"}}, "",
                     "ghost_alias", {"plexo_handler_does_not_exist"}},
        resolve_case{"plexo_not_a_renderer", {{"profile", "/profiles/p"}, {"plexo", "clips"}}, "", "clips",
                     {"plexo_handler_does_not_exist"}},
        resolve_case{"channel_group", {{"profile", "/profiles/p"}, {"channel", "news"}}, "news", "", {}},
        resolve_case{"no_channel_takes_program_group", {{"profile", "/profiles/p"}}, "PGM", "", {}},
        resolve_case{"legacy_program_channel", {{"profile", "/profiles/p"}, {"programchannel", "news"}}, "news", "",
                     {}},
        resolve_case{"channel_naming_a_handler", {{"profile", "/profiles/p"}, {"channel", "plexo_1"}}, "", "plexo_1",
                     {"plexo_handler_from_channel"}},
        resolve_case{"unknown_channel_kept_as_requested", {{"profile", "/profiles/p"}, {"channel", "sports"}},
                     "sports", "", {}},
        resolve_case{"preview_uses_the_preview_group",
                     {{"profile", "/profiles/p"}, {"channel", "news"}, {"command", "read"}}, "news_preview", "", {}},
        resolve_case{"preview_without_the_group_takes_plexo_preview",
                     {{"profile", "/profiles/p"}, {"channel", "PGM"}, {"command", "read"}, {"plexo_preview", "news"}},
                     "news", "", {}},
        resolve_case{"preview_alias_of_the_profile",
                     {{"profile", "/profiles/p"}, {"channel", "PGM"}, {"command", "read"}}, "", "", {}}),
    [](auto const& info) { return info.param.name; });

// The resolution under its channel-handler name, step by step: the
// profile (1), both set (2), preview (3), a renderer asked for (4), the
// channel chosen (5), what is set (6) and the defaults without a profile
// (7), with every report's id and text.
struct step_case {
    char const* name;
    std::vector<std::pair<char const*, char const*>> variables;
    char const* channel;
    char const* plexo;
    // Unlike the cases above, these hold the text as well as the id, so a changed wording fails
    // the test.
    std::vector<std::pair<std::string, std::string>> reports;
    char const* plexo_program = nullptr; // null: not checked
    char const* plexo_preview = nullptr;
};

class prepare_steps : public environment_test, public ::testing::WithParamInterface<step_case> {};

// Runs through prepare_channel_variables where the cases above use resolve_execution_environment.
// The inputs the two tables share must end with the same channel and plexo.
TEST_P(prepare_steps, settle_the_item_variables) {
    auto const& c = GetParam();
    item const i = make(c.variables);
    prepare_channel_variables(deprecations, i);
    EXPECT_EQ(i.variable("channel"), c.channel);
    EXPECT_EQ(i.variable("plexo"), c.plexo);
    EXPECT_EQ(deprecations->reports, c.reports);
    // The test is for a null pointer, not for empty text: a case giving "" does demand an empty
    // variable, as the one with a profile path that leads nowhere does.
    if (c.plexo_program) {
        EXPECT_EQ(i.variable("plexo_program"), c.plexo_program);
    }
    if (c.plexo_preview) {
        EXPECT_EQ(i.variable("plexo_preview"), c.plexo_preview);
    }
}

std::pair<std::string, std::string> const both_report{
    "both_channel_and_plexo", "It is not supported to set channel and plexo engine in the same time"};
std::pair<std::string, std::string> const plexo_channel_report{
    "plexo_set_for_element_run",
    "Setting variable \"plexo\" to a channel is deprecated. Use variable \"channel\" instead."};
// The line break at the end is part of the text and is compared too.
std::pair<std::string, std::string> missing_report(std::string const& name) {
    return {"plexo_handler_does_not_exist", "Plexo handler '" + name + "' does not exist.\n"};
}
// The text is compared in full, character by character, with the requested name in quotes inside
// it.
std::pair<std::string, std::string> from_channel_report(std::string const& name) {
    return {"plexo_handler_from_channel", "Expected a channel, got '" + name +
                                              "' whichdoes not appear to be defined as a channel. Mixingchannels and "
                                              "plexo handlers is deprecated."};
}

// Having no profile and naming one that does not exist are different. Both give plexo the
// background renderer a, but only the first also fills plexo_program and plexo_preview. Among the
// variables that can supply a channel, plexo_program comes before programchannel: with news in the
// first and PGM in the second, news is taken. In the last case plexo_1 arrives by way of
// plexo_program and is reported as a renderer used for a channel, while plexo_preview still gets
// its default.
INSTANTIATE_TEST_SUITE_P(
    steps, prepare_steps,
    ::testing::Values(
        step_case{"s1_s7_no_profile", {}, "", "plexo_background_a", {}, "plexo_background_a", "plexo_background_b"},
        step_case{"s1_profile_naming_nothing", {{"profile", "/profiles/none"}}, "", "plexo_background_a", {}, "", ""},
        step_case{"s2_both_set", {{"profile", "/profiles/p"}, {"channel", "news"}, {"plexo", "plexo_1"}}, "news", "",
                  {both_report}},
        step_case{"s3_s4_preview_with_both_takes_the_renderer",
                  {{"profile", "/profiles/p"}, {"channel", "news"}, {"plexo", "plexo_1"}, {"command", "read"}}, "",
                  "plexo_1", {both_report}},
        step_case{"s4_alias_naming_a_group", {{"profile", "/profiles/p"}, {"plexo", "plexo_program"}}, "PGM", "",
                  {plexo_channel_report}},
        step_case{"s4_renderer_through_the_handler_table", {{"profile", "/profiles/p"}, {"plexo", "alias"}}, "",
                  "alias", {}},
        step_case{"s4_renderer_missing", {{"profile", "/profiles/p"}, {"plexo", "ghost_alias"}}, "", "ghost_alias",
                  {missing_report("ghost_alias")}},
        step_case{"s5_first_of_the_program_variables",
                  {{"profile", "/profiles/p"}, {"plexo_program", "news"}, {"programchannel", "PGM"}}, "news", "", {}},
        step_case{"s5_legacy_default_channel", {{"profile", "/profiles/p"}, {"legacy_default_channel", "news"}},
                  "news", "", {}},
        step_case{"s5_empty_with_a_profile_takes_its_program", {{"profile", "/profiles/p"}}, "PGM", "", {}},
        step_case{"s5_a_renderer_named_as_channel", {{"profile", "/profiles/p"}, {"channel", "plexo_1"}}, "",
                  "plexo_1", {from_channel_report("plexo_1")}},
        step_case{"s5_unknown_channel_as_first_chosen", {{"profile", "/profiles/p"}, {"channel", "sports"}}, "sports",
                  "", {}},
        step_case{"s5_preview_group", {{"profile", "/profiles/p"}, {"channel", "news"}, {"command", "read"}},
                  "news_preview", "", {}},
        step_case{"s6_s7_renderer_without_a_profile", {{"plexo_program", "plexo_1"}}, "", "plexo_1",
                  {from_channel_report("plexo_1")}, "plexo_1", "plexo_background_b"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(environment_test, members_with_and_without_the_required_variable) {
    // The item itself has a plexo value, which lets the test tell what a member sets on its own
    // from what it inherits.
    item const i = make({{"profile", "/profiles/p"}, {"plexo", "inherited"}});
    auto const with = get_environment_group_variables(i, "PGM", "plexo");
    // Three members, two runs: m2 sets no plexo itself and is left out, although it could inherit
    // one from the item. The second run is therefore m3, with layer 3.
    ASSERT_EQ(with.size(), 2u);
    EXPECT_EQ(with[0].variable("plexo"), "plexo_1");
    EXPECT_EQ(with[0].variable("layer"), "1");
    EXPECT_EQ(with[1].variable("layer"), "3");
    // Each run is a child of the given item, which is how variables the member does not set are
    // still found.
    EXPECT_EQ(with[0].parent(), i);

    // An empty name for the required variable keeps all the members. m2 is now the second run, and
    // its plexo comes from the parent item.
    auto const all = get_environment_group_variables(i, "PGM", "");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].variable("plexo"), "inherited");

    // When a variable is required, a group with no fitting member gives no runs at all. The item
    // itself is not used in its place.
    EXPECT_TRUE(get_environment_group_variables(i, "empty", "plexo").empty());
    EXPECT_TRUE(get_environment_group_variables(i, "silent", "plexo").empty());
}

// A group that exists but has no members is treated like one that is not defined. With no variable
// required, the caller gets the item itself as the only run, so its children still run once.
TEST_F(environment_test, an_undefined_group_runs_the_item_itself_and_says_so) {
    testing::memory_logger log;
    item const i = make({{"profile", "/profiles/p"}});
    auto const runs = get_environment_group_variables(i, "empty", "", log.logger);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], i);
    EXPECT_NE(log.text().find("Environment group used is empty.\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Environment group empty not defined for profile /profiles/p.\n"
                              "Will run children without modifications to environment.\n"),
              std::string::npos)
        << log.text();

    // Without a profile the same split holds: one run with the unchanged item when nothing is
    // required, and none when plexo is.
    testing::memory_logger none;
    EXPECT_EQ(get_environment_group_variables(make({}), "PGM", "", none.logger).size(), 1u);
    EXPECT_NE(none.text().find("Profile required. Will run children"), std::string::npos) << none.text();
    EXPECT_TRUE(get_environment_group_variables(make({}), "PGM", "plexo", none.logger).empty());

    // A fresh logger for each call keeps a message of an earlier call from satisfying the search.
    testing::memory_logger nameless;
    get_environment_group_variables(i, "", "plexo", nameless.logger);
    EXPECT_NE(nameless.text().find("No environment group specified. "), std::string::npos);
    // A missing group is named in the log all the same.
    testing::memory_logger missing;
    get_environment_group_variables(i, "nothing", "plexo", missing.logger);
    EXPECT_NE(missing.text().find("Environment group used is nothing.\n"), std::string::npos);
}

// A group name can come from newsroom data: it names one group, never a path into the profile.
TEST_F(environment_test, a_group_name_is_one_entry_never_a_path) {
    item const i = make({{"profile", "/profiles/p"}});
    trevo::node const profile = d.at("/profiles/p");
    // Looked up as paths, several of these would arrive somewhere: "PGM/m1" at a member, "./PGM"
    // at the group itself and "../handlers" at the handler table. They must all count as unknown
    // groups, so the item runs unchanged.
    for (char const* name : {"..", "../handlers", "PGM/m1", "/profiles/p/execution_groups/PGM", "./PGM"}) {
        EXPECT_FALSE(has_environment_group(profile, name)) << name;
        auto const runs = get_environment_group_variables(i, name, "");
        ASSERT_EQ(runs.size(), 1u) << name;
        EXPECT_EQ(runs[0], i) << name;
    }
    // The plain name of the same group is still found, which shows that the refusals above come
    // from the form of the name.
    EXPECT_TRUE(has_environment_group(profile, "PGM"));
}

// Here the channel attribute of the element does matter. It selects the group, the members of the
// group name the handlers, and the result is the scheduler entries of those handlers.
TEST_F(environment_test, renderer_handler_entries_of_the_element_channel) {
    trevo::node const profile = d.at("/profiles/p");
    auto names = [](std::vector<trevo::node> const& nodes) {
        std::vector<std::string> out;
        for (auto const& n : nodes) out.push_back(n->get_entry_name());
        return out;
    };
    EXPECT_EQ(names(get_renderer_handler_nodes(make({}), profile, d.at("/el"))), std::vector<std::string>{"plexo_1"});
    // The channel of the element a reference names.
    EXPECT_EQ(names(get_renderer_handler_nodes(make({}, "/to_el"), profile, d.at("/to_el"))),
              std::vector<std::string>{"plexo_1"});
    // No channel: the profile's program group.
    EXPECT_EQ(names(get_renderer_handler_nodes(make({}, "/bare"), profile, d.at("/bare"))),
              (std::vector<std::string>{"plexo_1", "plexo_2"}));
    // A renderer handler instead of a channel: no group, nothing.
    EXPECT_TRUE(get_renderer_handler_nodes(make({{"plexo", "plexo_1"}}, "/bare"), profile, d.at("/bare")).empty());
    // This variant gives names where the one above gives nodes. The order is that of the members,
    // and m2 is skipped because it names no handler.
    EXPECT_EQ(get_group_renderer_handlers(profile, "PGM"), (std::vector<std::string>{"plexo_1", "plexo_2"}));
    EXPECT_TRUE(get_group_renderer_handlers(profile, "nothing").empty());
}

// For a read, the variable receives the first handler found, and there is a fallback for each way
// of finding none.
TEST_F(environment_test, read_sets_the_preview_handler) {
    item const with_profile = make({{"profile", "/profiles/p"}, {"command", "read"}});
    set_preview_handler_for_read(with_profile);
    EXPECT_EQ(with_profile.variable("is_preview_for_handler"), "plexo_1");

    // A value that is already set is left alone.
    item const given = make({{"profile", "/profiles/p"}, {"command", "read"}, {"is_preview_for_handler", "x"}});
    set_preview_handler_for_read(given);
    EXPECT_EQ(given.variable("is_preview_for_handler"), "x");

    // Profile q calls its program "silent" but defines no groups, so there is no handler to find.
    // The variable then gets the fixed text "plexo_program".
    item const no_member = make({{"profile", "/profiles/q"}, {"command", "read"}});
    set_preview_handler_for_read(no_member);
    EXPECT_EQ(no_member.variable("is_preview_for_handler"), "plexo_program");

    // Without a profile the value of the item's plexo_program variable is used.
    item const no_profile = make({{"command", "read"}, {"plexo_program", "pp"}});
    set_preview_handler_for_read(no_profile);
    EXPECT_EQ(no_profile.variable("is_preview_for_handler"), "pp");

    // Any handler could be found here, as p is the same profile as in the first case, but the
    // command is not read and the variable stays unset.
    item const take = make({{"profile", "/profiles/p"}, {"command", "take"}});
    set_preview_handler_for_read(take);
    EXPECT_EQ(take.variable("is_preview_for_handler"), "");
}

TEST_F(environment_test, reload_scene_sets_the_preview_channel) {
    // The channel "news" gets the suffix and becomes "news_preview", a group that p defines.
    item const channel = make({{"profile", "/profiles/p"}, {"command", "reload-scene"}, {"channel", "news"}});
    set_preview_channel_for_reload(channel);
    EXPECT_EQ(channel.variable("preview_channel"), "news_preview");

    // Without a channel variable the preview entry of the profile is used as it stands. That PVW
    // has no group in p does not matter here.
    item const from_profile = make({{"profile", "/profiles/p"}, {"command", "reload-scene"}});
    set_preview_channel_for_reload(from_profile);
    EXPECT_EQ(from_profile.variable("preview_channel"), "PVW");

    // The preview entry of q is empty and no channel is given, so there is nothing to put into the
    // variable and it remains empty.
    item const nothing = make({{"profile", "/profiles/q"}, {"command", "reload-scene"}});
    nothing.set_variable("preview_channel", "");
    set_preview_channel_for_reload(nothing);
    EXPECT_EQ(nothing.variable("preview_channel"), "");

    // Another command leaves the variable alone, even with a profile that could supply a preview
    // name.
    item const read = make({{"profile", "/profiles/p"}, {"command", "read"}});
    set_preview_channel_for_reload(read);
    EXPECT_EQ(read.variable("preview_channel"), "");
}

// The check finds the same problems as the resolution, but reports them to a callback and leaves
// the item as it was.
TEST_F(environment_test, check_reports_without_changing_variables) {
    std::vector<std::string> codes;
    auto const record = [&codes](std::string const& code, std::string const& text) {
        codes.push_back(code);
        // Each report must also bring a text. Its wording is not compared here.
        EXPECT_FALSE(text.empty());
    };
    // One item can earn two reports: channel and plexo are both set, and the plexo value is the
    // name of a group. The check goes on after the first finding.
    item const i = make({{"profile", "/profiles/p"}, {"channel", "news"}, {"plexo", "PGM"}});
    check_channel_variables(record, i);
    EXPECT_EQ(codes, (std::vector<std::string>{"both_channel_and_plexo", "plexo_set_for_element_run"}));
    EXPECT_EQ(i.variable("plexo"), "PGM");
    // The callback only appends, so the list is emptied before each new check. Otherwise older
    // codes would show up in the comparison.
    codes.clear();
    check_channel_variables(record, make({{"profile", "/profiles/p"}, {"plexo", "nowhere"}}));
    EXPECT_EQ(codes, std::vector<std::string>{"plexo_handler_does_not_exist"});
    codes.clear();
    // An alias that leads to an existing handler is in order and gives no report.
    check_channel_variables(record, make({{"profile", "/profiles/p"}, {"plexo", "alias"}}));
    EXPECT_TRUE(codes.empty());
    check_channel_variables(nullptr, i); // a null reporter drops the reports
}

TEST_F(environment_test, report_texts) {
    item const i = make({{"profile", "/profiles/p"}, {"plexo", "nowhere"}});
    resolve_execution_environment(deprecations, i);
    item const j = make({{"profile", "/profiles/p"}, {"channel", "plexo_2"}});
    resolve_execution_environment(deprecations, j);
    // Both items report to the same manager, so the texts below are in the order of the two calls.
    // The size is asserted first because the entries are then read by index.
    ASSERT_EQ(deprecations->reports.size(), 2u);
    EXPECT_EQ(deprecations->reports[0].second, "Plexo handler 'nowhere' does not exist.\n");
    EXPECT_EQ(deprecations->reports[1].second,
              "Expected a channel, got 'plexo_2' whichdoes not appear to be defined as a channel. Mixingchannels and "
              "plexo handlers is deprecated.");
}

// The word has to match the front of the channel name. "plexo_program" with "plexo" is looked up
// in the profile and gives PGM, but with "video" it is no alias and comes back unchanged.
// "video_program" does match "video", yet the program of p has no video entry, so the result is
// empty.
TEST_F(environment_test, program_and_preview_channel_names_map_to_the_profile_entries) {
    trevo::node const p = d.at("/profiles/p");
    struct row {
        char const* channel;
        char const* word;
        char const* expected;
    };
    for (row const& r : {row{"plexo_program", "plexo", "PGM"}, row{"plexo_preview", "plexo", "PVW"},
                         row{"video_program", "video", ""}, row{"news", "plexo", "news"},
                         row{"plexo_program", "video", "plexo_program"}, row{"", "plexo", ""}})
        EXPECT_EQ(program_preview_channel_path(p, r.channel, r.word), r.expected) << r.channel << " " << r.word;
    // With a null profile an alias has nowhere to be looked up, and the result is empty.
    EXPECT_EQ(program_preview_channel_path(trevo::node(), "plexo_program", "plexo"), "");
}

} // namespace
} // namespace tollary::plugin
