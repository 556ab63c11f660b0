/*
 * Sends take, cue, update, out and invalidation items to the channel-state handler and compares
 * the published layers, written as text, and the log with what is expected. Each test has its own
 * running host, but the steps inside a test build on one another, because engines remember which
 * channel controls them and what it put there. An item starts one second after it is sent, so a
 * pass() has to come between a command and its checks. The last two tests place the take under a
 * holding item to see when the delayed out arrives.
 */
#include "lanewatch_fixture.hpp"

#include "sequencer/atom_conflict_resolver.hpp"

namespace {

using namespace lanewatch_test;

struct command_runner_test : lanewatch_fixture {};

// The text of a layer that shows /elements/g on one engine. Inside this unnamed namespace the
// constant hides the fixture's function of the same name.
std::string const g1 = "graphic /elements/g [S1]";

// A rejected word leaves the channel out of the published state, so layer() gives "-" and not
// "unknown". The empty word at the end is accepted and has the effect of a take.
TEST_F(command_runner_test, only_exact_command_words_are_commands) {
    for (std::string const word : {"TAKE", "Take", " take", "taken"}) {
        command(word, "/elements/g", "A");
        pass();
        EXPECT_EQ(layer("A", 1), "-") << word;
    }
    EXPECT_FALSE(host.log_contains("Profile"));
    command("", "/elements/g", "A");
    pass();
    EXPECT_EQ(layers("A"), "unknown | " + g1 + " | unknown | unknown");
}

TEST_F(command_runner_test, a_missing_or_unknown_element_is_logged_and_changes_nothing) {
    // Uses send() and not command(), because command() would set the element variable, if only to
    // an empty text.
    send({{"command", "take"}, {"profile", "/profiles/P"}, {"channel", "A"}});
    pass();
    EXPECT_TRUE(host.log_contains("Variable 'element' missing\n"));
    EXPECT_FALSE(host.log_contains("is not active"));
    command("take", "/elements/none", "A");
    pass();
    EXPECT_TRUE(host.log_contains("Cannot find element at path /elements/none\n"));
    EXPECT_EQ(layer("A", 1), "-");
}

TEST_F(command_runner_test, the_invalidation_attribute_must_read_exactly_yes) {
    for (std::string const text : {"Yes", "yes ", "1"}) {
        host.with_document([&](trevo::node root) {
            trevo::treeutil::get_entry(root, "/logic/lw")->set_attribute("invalidate_plexo_layer", text);
        });
        // Cleared in each round so that the check below sees only the lines of this value.
        host.clear_log();
        command("take", "/elements/g", "A");
        pass();
        EXPECT_FALSE(host.log_contains("Missing plexo variable")) << text;
        EXPECT_EQ(layer("A", 1), g1) << text;
    }
    host.with_document([&](trevo::node root) {
        trevo::treeutil::get_entry(root, "/logic/lw")->set_attribute("invalidate_plexo_layer", "yes");
    });
    // Run as a command, this out would empty the middle layer. The item is handled as an
    // invalidation, which ignores the command word and asks for the plexo variable, so the layer
    // keeps g1.
    command("out", "/elements/g", "A");
    pass();
    EXPECT_TRUE(host.log_contains("Missing plexo variable\n"));
    EXPECT_EQ(layer("A", 1), g1);
}

TEST_F(command_runner_test, commands_on_one_channel) {
    // The steps run in order on one host, and each row starts from what the earlier ones left. On
    // channel A, t1 and t2 add up to L1 and L2 in one tl layer, and the out of t1 removes just L1.
    // An update of g while g2 is showing makes the layer unknown, whereas an update of g2 keeps
    // it. On mega even bk, whose template names BACK, lands in the middle layer.
    struct step {
        char const* command;
        char const* element;
        char const* channel;
        char const* expected; // the four layers of the channel afterwards
    } const steps[] = {
        {"take", "/elements/g", "A", "unknown | graphic /elements/g [S1] | unknown | unknown"},
        {"cue", "/elements/g2", "A", "unknown | graphic /elements/g2 [S2] | unknown | unknown"},
        {"update", "/elements/g2", "A", "unknown | graphic /elements/g2 [S2] | unknown | unknown"},
        {"update", "/elements/g", "A", "unknown | unknown | unknown | unknown"},
        {"take", "/elements/bk", "A", "unknown | unknown | graphic /elements/bk [SB] | unknown"},
        {"take", "/elements/g", "A", "unknown | graphic /elements/g [S1] | graphic /elements/bk [SB] | unknown"},
        {"out", "/elements/g", "A", "unknown | empty | graphic /elements/bk [SB] | unknown"},
        {"take", "/elements/t1", "A", "unknown | tl L1=on:/elements/t1 | graphic /elements/bk [SB] | unknown"},
        {"take", "/elements/t2", "A", "unknown | tl L1=on:/elements/t1 L2=on:/elements/t2 | graphic /elements/bk [SB] | unknown"},
        {"out", "/elements/t1", "A", "unknown | tl L2=on:/elements/t2 | graphic /elements/bk [SB] | unknown"},
        {"take", "/elements/cs", "A", "unknown | tl L2=on:/elements/t2 | graphic /elements/cs [] | unknown"},
        // Two members of one channel on two engines: merged into one layer.
        {"take", "/elements/g", "two", "unknown | graphic /elements/g [S1,S1] | unknown | unknown"},
        // Two handler entries naming one engine: one engine layer, the uses merged.
        {"take", "/elements/g", "dup", "unknown | graphic /elements/g [S1,S1] | unknown | unknown"},
        {"take", "/elements/g", "mega", "unknown | graphic /elements/g [S1] | unknown | unknown"},
        {"take", "/elements/bk", "mega", "unknown | graphic /elements/bk [SB] | unknown | unknown"},
        {"take", "/elements/gg", "mega", "unknown | graphic /elements/gg [S1,S2] | unknown | unknown"},
        // An invalid layer leaves out only that member.
        {"take", "/elements/g2", "top", "unknown | graphic /elements/g2 [S2] | unknown | unknown"},
        {"take", "/elements/v", "video", "video /elements/v | unknown | unknown | video /elements/v"},
        {"take", "/elements/grp", "B", "unknown | unknown | unknown | unknown"},
        {"take", "/elements/gb", "B", "unknown | graphic /elements/gb [S1] | graphic /elements/gb [SB] | unknown"},
    };
    for (auto const& s : steps) {
        // Only the channel that was addressed is compared. Other channels may change in the same
        // step, since several of them share the engine at port 6101.
        command(s.command, s.element, s.channel);
        pass();
        EXPECT_EQ(layers(s.channel), s.expected) << s.command << " " << s.element << " on " << s.channel;
    }
    // These lines come from single members or elements that could not be used: the layer name TOP,
    // the group grp, and the video names none and odd. The rows above show that the other members
    // of those channels still got their content.
    EXPECT_TRUE(host.log_contains("Invalid layer name: TOP\n"));
    EXPECT_TRUE(host.log_contains("Unknown type of element at: /elements/grp\n"));
    EXPECT_TRUE(host.log_contains("Video handler does not exists: none\n"));
    EXPECT_TRUE(host.log_contains("Unknown type of handler: 'other_video'\n"));
    EXPECT_TRUE(host.log_contains("Detected mvcp_host video\n"));
    EXPECT_TRUE(host.log_contains("Detected plexo_video video\n"));
    // Several handlers name this address and port, and the resolved endpoint is written as an
    // IPv4-mapped IPv6 address.
    EXPECT_TRUE(host.log_contains("Already resolved '127.0.0.1:6101' to '[::ffff:127.0.0.1]:6101'\n"));
    // Channel dup reaches one engine through two handler names, yet its uses are merged and do not
    // count as a conflict.
    EXPECT_FALSE(host.log_contains("There was some conflict"));
    EXPECT_FALSE(host.log_contains("Two plexo handlers"));
}

TEST_F(command_runner_test, conflicts_make_the_engine_layer_unknown) {
    // A graphic and transition logic of one element on one engine layer.
    command("take", "/elements/mixed", "A");
    pass();
    EXPECT_EQ(layer("A", 1), "unknown");
    EXPECT_TRUE(host.log_contains("There was some conflict in resolving state of 127.0.0.1:6101:MAIN. Maybe channel A "
                                  "contains multiple times the same plexo handler.\n"));
    EXPECT_FALSE(host.log_contains("Two plexo handlers"));
    // The same engine written twice (the texts differ, the endpoint is one).
    host.clear_log();
    command("take", "/elements/tb", "mapped");
    pass();
    EXPECT_EQ(layer("mapped", 1), "unknown");
    EXPECT_TRUE(host.log_contains("Two plexo handlers point to the same address and were used in the same action.\n"));
}

TEST_F(command_runner_test, a_failed_resolution_leaves_out_only_that_engine) {
    ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    // The resolver options above must be set before this take starts the lookup. They limit it to
    // one try of one second, and they stay set for the rest of the process.
    command("take", "/elements/g", "lost");
    pass(4);
    EXPECT_TRUE(host.log_contains("Error while resolving 'no-such-host.invalid:6109': "));
    // One record and not two: with both engines reached the text would end in [S1,S1], as it does
    // for channel two.
    EXPECT_EQ(layer("lost", 1), g1);
}

// Channels A and B both play on r1, so a take on B moves the middle layer of that engine from A to
// B. A is then unknown and not empty, and later commands on B leave it so.
TEST_F(command_runner_test, engine_layers_change_hands_between_channels) {
    command("take", "/elements/g", "A");
    pass();
    command("take", "/elements/g2", "B");
    pass();
    EXPECT_TRUE(host.log_contains("Channel A lost control of engine [::ffff:127.0.0.1]:6101 on layer middle\n"));
    EXPECT_EQ(layer("A", 1), "unknown");
    EXPECT_EQ(layer("B", 1), "graphic /elements/g2 [S2]");
    // Channel B controls it now: an out there empties it, A stays unknown.
    command("out", "/elements/g2", "B");
    pass();
    EXPECT_EQ(layer("B", 1), "empty");
    EXPECT_EQ(layer("A", 1), "unknown");
}

// The take on A leaves L2 on the engine. When B takes t1, that L2 is something B did not put
// there, so B's layer becomes unknown. The last check shows that L1 was still recorded: after B's
// own take of t2, both L1 and L2 are listed.
TEST_F(command_runner_test, a_takeover_with_residual_state_is_unknown) {
    command("take", "/elements/t2", "A");
    pass();
    command("take", "/elements/t1", "B");
    pass();
    EXPECT_TRUE(host.log_contains("Residual state interfering.\n"));
    EXPECT_EQ(layer("B", 1), "unknown");
    // The same on the channel that controls it already is clean enough.
    command("take", "/elements/t2", "B");
    pass();
    EXPECT_EQ(layer("B", 1), "tl L1=on:/elements/t1 L2=on:/elements/t2");
}

// Variables that are not sent count as empty names, hence the two spaces in the log line. The
// empty profile and channel do appear in the published state, with four unknown layers.
TEST_F(command_runner_test, no_channel_and_no_profile_use_empty_names) {
    send({{"command", "take"}, {"element", "/elements/g"}});
    pass();
    EXPECT_TRUE(host.log_contains("Profile  is not active.\n"));
    EXPECT_EQ(layers("", ""), "unknown | unknown | unknown | unknown");
}

// An element without take_duration, such as g, is still there after 20 seconds. The timed element
// has a duration of 10: its take starts at second 1, so it is showing at 5 and has been taken out
// by 12.
TEST_F(command_runner_test, take_durations) {
    command("take", "/elements/g", "A");
    pass(20);
    EXPECT_EQ(layer("A", 1), g1);
    command("take", "/elements/timed", "B");
    pass(5);
    EXPECT_EQ(layer("B", 1), "graphic /elements/timed [S1]");
    pass(7);
    EXPECT_EQ(layer("B", 1), "empty");
}

TEST_F(command_runner_test, a_later_change_leaves_the_take_record) {
    command("take", "/elements/timed", "two");
    // The take starts at second 1 and its out is due at about 11. The take on A goes out at 4,
    // well before that, and the following pass(10) runs beyond it.
    pass(4);
    // The engine layer of r1 changes before the delayed out.
    command("take", "/elements/g2", "A");
    pass(10);
    // r1 (now A's) left the take's record: only r2 was taken out.
    EXPECT_EQ(layer("A", 1), "graphic /elements/g2 [S2]");
    EXPECT_EQ(layer("two", 1), "empty");
    // A new take brings r1 back to channel two, so the layer again holds one record for each
    // engine.
    command("take", "/elements/g", "two");
    pass();
    EXPECT_EQ(layer("two", 1), "graphic /elements/g [S1,S1]");
}

TEST_F(command_runner_test, invalidation) {
    auto invalidate = [&](std::string const& plexo, std::string const& layer_text) {
        send({{"plexo", plexo}, {"plexo_layer", layer_text}}, "/logic/inv");
        pass();
    };
    // Layer names are matched with their case, so "main" is treated as if no layer had been given.
    invalidate("r1", "main");
    EXPECT_TRUE(host.log_contains("Plexo layer is missing\n"));
    invalidate("r9", "MAIN");
    EXPECT_TRUE(host.log_contains("No handler for name 'r9'\n"));
    // Never used: nothing changes.
    invalidate("r1", "FRONT");
    EXPECT_TRUE(host.log_contains("Cleaning states for plexo='r1' plexo_layer='FRONT'\n"));
    command("take", "/elements/g", "A");
    pass();
    // r1same names the same address and port as r1. Invalidation works on the engine and not on
    // the handler name, so channel A loses its content although it was taken through r1.
    invalidate("r1same", "MIDDLE");
    EXPECT_EQ(layer("A", 1), "unknown");
    // Released: the next channel takes it over without a lost-control line.
    host.clear_log();
    command("take", "/elements/g2", "B");
    pass();
    EXPECT_FALSE(host.log_contains("lost control"));
    EXPECT_EQ(layer("B", 1), "graphic /elements/g2 [S2]");
    EXPECT_EQ(layer("A", 1), "unknown");
}

} // namespace

namespace {

using namespace lanewatch_test;

// Covers the out that follows a timed take when the take item is a child of another item. The
// holder is a member so that a test can deactivate it while the clock is stopped between two
// passes.
struct delayed_out_test : lanewatch_fixture {
    // A take of a timed element under an item that holds an atom.
    schedule::item holder;
    // The atom of the holder is prepared before the take is scheduled beneath it, so the element
    // is already held when the take runs. Nothing is visible until the caller runs the clock.
    void take_under_holder() {
        host.with_document([&](trevo::node root) {
            holder = schedule::item(host.engine(), trevo::treeutil::get_entry(root, "/elements"),
                                    host.at(host.now() + 1));
            host.engine().get_atom_conflict_resolver()->prepare_atom(holder);
            schedule::item i(holder, trevo::treeutil::get_entry(root, "/logic/lw"));
            i.set_variable("command", "take");
            i.set_variable("element", "/elements/timed");
            i.set_variable("profile", "/profiles/P");
            i.set_variable("channel", "A");
            i.schedule();
        });
    }
};

// The take starts at second 1 with a duration of 10, so the layer is filled at 4 and empty at 12,
// just as for a take without a holder.
TEST_F(delayed_out_test, the_out_waits_for_the_duration_while_the_holder_keeps_the_element) {
    take_under_holder();
    pass(4);
    EXPECT_EQ(layer("A", 1), "graphic /elements/timed [S1]");
    pass(8);
    EXPECT_EQ(layer("A", 1), "empty");
}

// The holder is deactivated at second 3 and the layer is empty at 4, long before the duration
// would have ended at 11.
TEST_F(delayed_out_test, the_out_comes_at_once_when_the_holder_lets_go) {
    take_under_holder();
    pass(3);
    EXPECT_EQ(layer("A", 1), "graphic /elements/timed [S1]");
    host.with_document([&](trevo::node) { holder.deactivate(); });
    holder = schedule::item();
    pass(1);
    EXPECT_EQ(layer("A", 1), "empty");
}

} // namespace
