// The preview loader in a real engine: which renderer element at or after
// the cursor is read, which cursors are refused, and how the preview
// handler is found. Renderer elements are probes that record the command
// and handler they were read with.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// The tree that every test here starts from. Under `elements`, `plain`, `wrong_case`, `longer` and
// the ref `nowhere` are no renderers, so the first one in document order is `group/outer`, a level
// down; `inner` lies inside that leaf, where the walk never goes. `x` and `y` are renderers
// outside any `elements`, so a read of them would show that a bad cursor got through. Changing the
// order or a category here shifts the expected results below.
constexpr char const* document = R"(<entry format="2"><scheduler><log_level>95</log_level></scheduler>
  <library><varprobe name="gfx" category="quenby" vars="command,plexo_preview"/></library>
  <profiles>
    <studio><handlers><entry name="plexo_preview">preview_engine</entry></handlers></studio>
    <empty_handler><handlers><entry name="plexo_preview"></entry></handlers></empty_handler>
    <bare/>
  </profiles>
  <show>
    <pl>
      <meta/>
      <elements>
        <varprobe name="plain" vars="command"/>
        <varprobe name="wrong_case" category="Quenby" vars="command"/>
        <varprobe name="longer" category="quenbyx" vars="command"/>
        <ref name="nowhere">/library/missing</ref>
        <entry name="group">
          <varprobe name="outer" category="quenby" vars="command,plexo_preview">
            <varprobe name="inner" category="quenby" vars="command"/>
          </varprobe>
        </entry>
        <ref name="to_gfx">/library/gfx</ref>
        <varprobe name="last" category="quenby" vars="command,plexo_preview"/>
      </elements>
    </pl>
    <no_elements><varprobe name="x" category="quenby"/></no_elements>
    <outside><varprobe name="y" category="quenby"/></outside>
  </show>
  <work/></entry>)";

struct preview_loader : ::testing::Test {
    std::optional<plugin_test_host> host;

    // The tests with a table of cases call this again for each case: emplace() replaces the host,
    // so neither probe attributes nor log lines carry over. The log is cleared after the start-up
    // so that the checks see only what the run wrote.
    void SetUp() override {
        host.emplace(document, std::vector<std::string>{"plexo_preview_loader", "varprobe", "ref"});
        host->start();
        host->run_until_idle();
        host->clear_log();
    }
    // Runs one loader element with `cursor` (and the playlist /show/pl
    // unless `playlist` says otherwise) under the item variables given.
    void load(std::string const& cursor, std::vector<std::pair<std::string, std::string>> const& variables,
              std::string const& playlist = "/show/pl") {
        // The `profile` attribute differs on purpose from the item variable of that name: the run
        // only logs the attribute, while the handler lookup goes by the variable.
        trevo::node const element = host->insert(
            "/work", "<plexo_preview_loader playlist=\"" + playlist + "\" cursor=\"" + cursor + "\" profile=\"shown\"/>");
        host->with_document([&](trevo::node) {
            item i(host->engine(), element, host->at(host->now() + 1));
            for (auto const& [name, value] : variables) i.set_variable(name, value);
            i.schedule();
            return 0;
        });
        // Idle means that the read scheduled by the loader has run too, not just the loader, so
        // callers can check the probes straight away.
        EXPECT_TRUE(host->run_until_idle());
    }
    // A probe adds one {name=value,...} group per run, from the variables its `vars` lists. An
    // empty text means it was not read, and an equality check also rules out a second read.
    std::string seen(std::string const& path) { return host->attribute(path, "seen"); }
};

struct search_case {
    char const* cursor;
    char const* found; // the element read; "" for none
    char const* seen;  // what it saw
};

TEST_F(preview_loader, reads_the_first_renderer_at_or_after_the_cursor) {
    std::vector<search_case> const cases = {
        {"/show/pl/elements/last", "/show/pl/elements/last", "{command=read,plexo_preview=preview_engine}"},
        {"/show/pl/elements/plain", "/show/pl/elements/group/outer", "{command=read,plexo_preview=preview_engine}"},
        {"/show/pl/elements/group", "/show/pl/elements/group/outer", "{command=read,plexo_preview=preview_engine}"},
        // The read goes to the ref itself; the ref runs its target.
        {"/show/pl/elements/to_gfx", "/show/pl/elements/to_gfx", ""},
    };
    // With the cursor at `plain` the walk tests the cursor itself first, passes `wrong_case`,
    // `longer` and `nowhere`, enters `group` and stops at `outer`.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.cursor);
        SetUp();
        load(c.cursor, {{"profile", "/profiles/studio"}});
        EXPECT_TRUE(host->log_contains(std::string("Next plexo element found at : ") + c.found + "\n")) << host->log();
        // A ref records nothing itself, so for `to_gfx` only the logged path is checked here.
        if (*c.seen) {
            EXPECT_EQ(seen(c.found), c.seen);
        }
        EXPECT_EQ(host->attribute("/show/pl/elements/plain", "pre"), "");
        EXPECT_EQ(host->attribute("/show/pl/elements/group/outer/inner", "pre"), "");
    }
}

TEST_F(preview_loader, a_ref_is_read_through_to_its_target) {
    load("/show/pl/elements/to_gfx", {{"profile", "/profiles/studio"}});
    EXPECT_EQ(seen("/library/gfx"), "{command=read,plexo_preview=preview_engine}") << host->log();
    // `last` is a renderer after the ref, but a run schedules one element and ends.
    EXPECT_EQ(host->attribute("/show/pl/elements/last", "pre"), "");
}

// The category is compared whole and case-sensitively, so neither "Quenby" nor "quenbyx" matches.
// `nowhere` has no target, which makes it an ordinary node to walk past.
TEST_F(preview_loader, other_categories_and_dangling_refs_are_passed_over) {
    load("/show/pl/elements/wrong_case", {{"profile", "/profiles/studio"}});
    EXPECT_EQ(host->attribute("/show/pl/elements/wrong_case", "pre"), "");
    EXPECT_EQ(host->attribute("/show/pl/elements/longer", "pre"), "");
    EXPECT_TRUE(host->log_contains("Next plexo element found at : /show/pl/elements/group/outer\n"));
}

TEST_F(preview_loader, refuses_cursors_outside_the_playlist_elements) {
    struct refusal {
        char const* playlist;
        char const* cursor;
        char const* message;
    };
    // `meta` is in the playlist but not in `elements`, and `no_elements` has no such child at all.
    // The playlist is looked up before the cursor, so /show/missing is reported although its
    // cursor exists. The last case is accepted as a place, but the walk starts on its own root and
    // ends there without going down.
    std::vector<refusal> const cases = {
        {"/show/pl", "/show/pl", "Cursor is not pointing to valid entry in playlist\n"},
        {"/show/pl", "/show/outside/y", "Cursor is not pointing to valid entry in playlist\n"},
        {"/show/pl", "/show/pl/meta", "Cursor is not pointing to valid entry in playlist\n"},
        {"/show/pl", "/show/pl/elements/gone", "Cursor is not pointing to valid entry in playlist\n"},
        {"/show/no_elements", "/show/no_elements/x", "Cursor is not pointing to valid entry in playlist\n"},
        {"/show/missing", "/show/pl/elements/last", "Invalid playlist path given : /show/missing\n"},
        {"/show/pl", "/show/pl/elements", "End of playlist reached. No plexo elements found\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.cursor);
        SetUp();
        load(c.cursor, {{"profile", "/profiles/studio"}}, c.playlist);
        EXPECT_TRUE(host->log_contains(c.message)) << host->log();
        EXPECT_FALSE(host->log_contains("Next plexo element found")) << host->log();
        EXPECT_EQ(host->attribute("/show/no_elements/x", "pre"), "");
        EXPECT_EQ(host->attribute("/show/outside/y", "pre"), "");
    }
}

TEST_F(preview_loader, the_end_of_the_playlist_reads_nothing) {
    // `tail` comes after `last`, and the walk never turns back: from `tail` it reaches `elements`,
    // its end, without meeting a renderer.
    host->insert("/show/pl/elements", R"(<varprobe name="tail"/>)");
    load("/show/pl/elements/tail", {{"profile", "/profiles/studio"}});
    EXPECT_TRUE(host->log_contains("End of playlist reached. No plexo elements found\n")) << host->log();
    EXPECT_EQ(host->attribute("/show/pl/elements/last", "pre"), "");
}

TEST_F(preview_loader, the_preview_handler_comes_from_the_item_or_the_profile) {
    struct handler_case {
        std::vector<std::pair<std::string, std::string>> variables;
        char const* seen;    // of the last element; "" when not read
        char const* message; // logged
    };
    // A non-empty `plexo_preview` on the item wins without a lookup. Otherwise the text of
    // handlers/plexo_preview below the profile is used; `bare` lacks that entry and
    // `empty_handler` has no text in it, so both fall back to the bare name, which counts as no
    // handler. An empty profile ends the run before either is looked at.
    std::vector<handler_case> const cases = {
        {{{"profile", "/profiles/studio"}}, "{command=read,plexo_preview=preview_engine}", "plexo_preview: preview_engine\n"},
        {{{"profile", "/profiles/bare"}, {"plexo_preview", "given"}}, "{command=read,plexo_preview=given}",
         "plexo_preview: given\n"},
        {{{"profile", "/profiles/bare"}}, "", "No preview channel found - read not sent\n"},
        {{{"profile", "/profiles/empty_handler"}}, "", "No preview channel found - read not sent\n"},
        // The element's attribute `profile` is only shown, never used.
        {{}, "", "Cannot find preview channel when not running under a valid profile\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        SetUp();
        load("/show/pl/elements/last", c.variables);
        EXPECT_TRUE(host->log_contains(c.message)) << host->log();
        EXPECT_EQ(seen("/show/pl/elements/last"), c.seen);
    }
    // The host is still the one of the last case, which set no `profile` variable, so the value
    // logged can only be the attribute's.
    EXPECT_TRUE(host->log_contains("\tprofile  : shown\n"));
}

} // namespace
} // namespace tollary::schedule::testing
