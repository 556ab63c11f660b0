// The video handler in a real engine: the channel its items get from the
// context, the element and the profile; the as-run line; what a missing profile or logic leaves; take
// counts on the playlist entry.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cuecard/command_receiver.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

// The playout and as-run logic are probes recording the variables they see.
std::string video_document(bool with_run_logic = true) {
    // Without the playout logic the fragment is empty, so nothing exists at /logic/video/run while
    // the as-run logic under /logic/element stays. A test can then tell whether that line depends
    // on the playout logic.
    std::string const run_logic =
        with_run_logic ? R"(<entry name="video"><entry name="run"><varprobe name="play" vars="channel,command,passes,element"/></entry></entry>)"
                       : "";
    // The profile `full` maps program to clip_a and preview to clip_b. The profile `bare` has no
    // video entries, so a run with it shows the handler's default channel names.
    return std::string(R"(<entry format="2"><scheduler><log_level>95</log_level></scheduler><logic>)") + run_logic +
           R"(<entry name="element"><entry name="as_run_log"><varprobe name="line" vars="message,as_run_log_type"/></entry></entry>
              </logic>
              <profiles>
                <full><program><video>clip_a</video></program><preview><video>clip_b</video></preview></full>
                <bare/>
              </profiles>
              <show><playlist><elements/></playlist></show></entry>)";
}

// Each test starts with a running engine that has the playout logic. `last` is declared after
// `host`, so it is destroyed first, while the engine still exists.
struct video_handler : ::testing::Test {
    std::optional<plugin_test_host> host;
    item last;

    void SetUp() override { start(true); }
    // Replaces the engine, and with it the document, the log and all that the probes recorded. A
    // test with several runs calls this between them, so that each count and log check covers one
    // run.
    void start(bool with_run_logic) {
        host.reset();
        host.emplace(video_document(with_run_logic), std::vector<std::string>{"video", "varprobe"});
        host->start();
        host->run_until_idle();
    }

    // Runs one video element (`attributes` on it) with the item variables
    // given; the item stays in `last`.
    void run(std::string const& attributes, std::vector<std::pair<std::string, std::string>> const& variables,
             bool attach_receiver = false) {
        // The fixed name gives the element the path /show/playlist/elements/clip, which the
        // expectations spell out. `attributes` is pasted in as raw XML text, so values need their
        // own quotes.
        trevo::node const element =
            host->insert("/show/playlist/elements", "<video handler=\"video\" name=\"clip\" " + attributes + "/>");
        // Attaching the receiver, building the item and scheduling it all happen inside the one
        // callback. The engine is run to idle only after the callback has returned.
        host->with_document([&](trevo::node root) {
            if (attach_receiver) cuecard::attach_command_receiver(trevo::treeutil::get_entry(root, "/show/playlist"), element);
            // The item is due one second ahead of the host's clock. Its variables are set before
            // schedule(), so they are in place when the handler runs.
            last = item(host->engine(), element, host->at(host->now() + 1));
            for (auto const& [name, value] : variables) last.set_variable(name, value);
            last.schedule();
            return 0;
        });
        EXPECT_TRUE(host->run_until_idle());
    }
    // Reads from the item kept in `last`, so it shows what the handler left there after the run,
    // not what the probe saw during it.
    std::string variable(std::string const& name) {
        return host->with_document([&](trevo::node) { return last.variable(name); });
    }
    // What a probe saw is one string, "{name=value,...}", in the order of its `vars` attribute; a
    // variable without a value shows as "name=".
    std::string seen(std::string const& probe) { return host->attribute(probe, "seen"); }
};

// One row holds the element's attributes and the item's variables as input, then the channel and
// command expected after the run. `name` only labels a failure.
struct channel_case {
    char const* name;
    char const* attributes;
    std::vector<std::pair<std::string, std::string>> variables;
    char const* channel;
    char const* command;
};

// The rows fix an order of precedence. A `channel` variable beats the attribute (deck1 over
// deck7), and the attribute beats the profile (deck7 over clip_a). The name video_program, given
// or defaulted, is replaced by the profile's entry, or by a variable called video_program (deck9).
// The command `read` ignores the given channel and takes the preview entry.
TEST_F(video_handler, the_channel_comes_from_context_element_and_profile) {
    std::vector<channel_case> const cases = {
        {"default program channel through the profile", "", {{"profile", "/profiles/full"}}, "clip_a", "take"},
        {"default without profile entry", "", {{"profile", "/profiles/bare"}}, "video_program", "take"},
        {"read overrides any channel", "", {{"profile", "/profiles/full"}, {"command", "read"}, {"channel", "other"}},
         "clip_b", "read"},
        {"read without preview entry", "", {{"profile", "/profiles/bare"}, {"command", "read"}, {"channel", "x"}},
         "video_preview", "read"},
        {"video_program given is mapped", "", {{"profile", "/profiles/full"}, {"channel", "video_program"}}, "clip_a",
         "take"},
        {"another channel stays", "", {{"profile", "/profiles/full"}, {"channel", "deck3"}}, "deck3", "take"},
        {"element attribute", R"(channel="deck7")", {{"profile", "/profiles/full"}}, "deck7", "take"},
        {"variable before attribute", R"(channel="deck7")", {{"profile", "/profiles/full"}, {"channel", "deck1"}},
         "deck1", "take"},
        {"video_program variable unmapped", "", {{"profile", "/profiles/full"}, {"video_program", "deck9"}}, "deck9",
         "take"},
        {"continue keeps its command", "", {{"profile", "/profiles/full"}, {"command", "continue"}}, "clip_a",
         "continue"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each row keeps the log check honest: a channel such as clip_a is
        // expected by several rows, and an old line would satisfy a later one.
        start(true);
        run(c.attributes, c.variables);
        EXPECT_EQ(variable("channel"), c.channel);
        EXPECT_EQ(variable("command"), c.command);
        // For the first row this gives
        // "{channel=clip_a,command=take,passes=,element=/show/playlist/elements/clip}". `passes`
        // is empty because no row sets it. Comparing with the probe shows that the values were
        // settled before the logic ran, not just afterwards.
        std::string const expected = std::string("{channel=") + c.channel + ",command=" + c.command +
                                     ",passes=,element=/show/playlist/elements/clip}";
        EXPECT_EQ(seen("/logic/video/run/play"), expected) << host->log();
        EXPECT_TRUE(host->log_contains(std::string("Video context after set_video_instance: ") + c.channel + ".\n"));
    }
}

TEST_F(video_handler, passes_come_from_the_context_before_the_element) {
    run(R"(passes="3")", {{"profile", "/profiles/full"}});
    EXPECT_EQ(variable("passes"), "3");
    // The second run keeps the attribute at 3 and adds a variable of 5, so the changed result can
    // come only from the variable.
    start(true);
    run(R"(passes="3")", {{"profile", "/profiles/full"}, {"passes", "5"}});
    EXPECT_EQ(variable("passes"), "5");
}

TEST_F(video_handler, the_as_run_line_names_command_and_element) {
    run("", {{"profile", "/profiles/full"}, {"command", "out"}});
    EXPECT_EQ(seen("/logic/element/as_run_log/line"),
              "{message=Running: out on /show/playlist/elements/clip,as_run_log_type=video}");
    // A probe's `pre` reads "1" after one run and is empty when the probe was not reached, so this
    // shows that the as-run line comes in addition to the playout logic.
    EXPECT_EQ(host->attribute("/logic/video/run/play", "pre"), "1");
}

// The comparison is exact: "Yes" with a capital and "yes " with a trailing blank still write the
// line. The playout logic runs for all four values.
TEST_F(video_handler, only_silent_yes_suppresses_the_as_run_line) {
    for (std::string const value : {"yes", "Yes", "yes ", "no"}) {
        SCOPED_TRACE(value);
        start(true);
        run("", {{"profile", "/profiles/full"}, {"silent_video_element", value}});
        EXPECT_EQ(host->attribute("/logic/video/run/play", "pre"), "1");
        EXPECT_EQ(host->attribute("/logic/element/as_run_log/line", "pre"), value == "yes" ? "" : "1");
    }
}

TEST_F(video_handler, a_missing_profile_leaves_the_item_alone) {
    // A channel is given, yet it does not make up for the missing profile: the command stays unset
    // and no logic runs. The receiver is attached so that the count below reads "0", which means
    // not counted, where no receiver would leave it empty.
    run("", {{"channel", "deck1"}}, true);
    EXPECT_TRUE(host->log_contains("Profile missing in context.\n"));
    EXPECT_EQ(variable("command"), "");
    EXPECT_EQ(host->attribute("/logic/video/run/play", "pre"), "");
    EXPECT_EQ(host->attribute("/show/playlist/elements/clip", "take_count"), "0");
}

// Channel and command are worked out before the logic is looked up, so both variables remain on
// the item. The as-run line and the take count depend on the logic being found.
TEST_F(video_handler, missing_run_logic_keeps_the_channel_but_runs_nothing) {
    start(false);
    run("", {{"profile", "/profiles/full"}}, true);
    EXPECT_TRUE(host->log_contains("Command (take) logic at /logic/video/run not found\n")) << host->log();
    EXPECT_EQ(variable("channel"), "clip_a");
    EXPECT_EQ(variable("command"), "take");
    EXPECT_EQ(host->attribute("/logic/element/as_run_log/line", "pre"), "");
    EXPECT_EQ(host->attribute("/show/playlist/elements/clip", "take_count"), "0");
}

TEST_F(video_handler, runs_count_takes_and_continues_on_the_entry) {
    // A run without a command counts as a take, because `take` is the default command. Each
    // command moves its own counter and leaves the other at "0".
    run("", {{"profile", "/profiles/full"}}, true);
    EXPECT_EQ(host->attribute("/show/playlist/elements/clip", "take_count"), "1");
    EXPECT_EQ(host->attribute("/show/playlist/elements/clip", "continue_count"), "0");
    // A second element of the same name is the same entry path; count on a
    // fresh one instead.
    start(true);
    run("", {{"profile", "/profiles/full"}, {"command", "continue"}}, true);
    EXPECT_EQ(host->attribute("/show/playlist/elements/clip", "continue_count"), "1");
    EXPECT_EQ(host->attribute("/show/playlist/elements/clip", "take_count"), "0");
    // Without a receiver nothing is counted and nothing fails.
    start(true);
    run("", {{"profile", "/profiles/full"}});
    // An empty string here means that the attribute was not set at all, unlike the "0" that an
    // attached receiver gives.
    EXPECT_EQ(host->attribute("/show/playlist/elements/clip", "take_count"), "");
}

} // namespace
} // namespace tollary::schedule::testing
