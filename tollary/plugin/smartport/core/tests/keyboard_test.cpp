// The keyboard emulator: control pairs, the numeric pad, the page keys,
// UTF-8 names, the directory entry and the "keys" trace; the key command
// map and the elements the keys run.

#include <gtest/gtest.h>

#include "support.hpp"

namespace tollary::plugin::smartport {
namespace {

using testing::ii_host;
namespace tu = trevo::treeutil;

std::string const vars = "command";

// An element that records what it is run with. The order of the names in vars is the order in
// which runs() spells them, so the two must change together.
std::string probe(std::string const& name) {
    return "<varprobe name=\"" + name + "\" vars=\"command,__protocol_transport_label__\"/>";
}

// Two shows; news has elements 12, 17, 5 and one named with a UTF-8 name.
std::string const shows = "<directory><shows><entry name=\"news.show\">/storage/shows/news</entry>"
                          "<entry name=\"empty.show\">/storage/shows/empty</entry></shows></directory>"
                          "<storage><shows><entry name=\"news\">"
                          "<entry name=\"element_path\">/storage/shows/news/elements</entry>"
                          "<entry name=\"elements\">" +
                          probe("12") + probe("17") + probe("5") + probe("caf\xc3\xa9") +
                          "</entry></entry><entry name=\"empty\"/></shows></storage>";

// Every test gets a handler with the same two shows; a derived fixture changes just the settings,
// by passing its own to this constructor.
struct keys_test : ::testing::Test {
    explicit keys_test(std::string const& settings = "<entry name=\"directory\">news</entry>")
        : h(settings, shows) {}

    // The record grows by one group for each run and is empty for an element that never ran, so
    // comparing it whole also checks the order and the number of runs.
    std::string seen(std::string const& name) { return h.host.attribute("/storage/shows/news/elements/" + name, "seen"); }
    // The record of a single run. Several are joined with + in the order they are expected.
    static std::string runs(std::string const& command) {
        return "{command=" + command + ",__protocol_transport_label__=Intelligent Interface}";
    }

    ii_host h;
};

// The digit keys build the number in decimal: 0*10+1 is 1, then 1*10+2 is 12. READ turns it into
// the element's path, runs the element and sets the numpad back to 0.
TEST_F(keys_test, digits_then_read_reads_the_page_of_the_directory) {
    h.keys("\xc1\xc2\xf8");
    EXPECT_EQ(h.keyboard().read_element(), "/storage/shows/news/elements/12");
    EXPECT_EQ(h.keyboard().numpad(), 0);
    EXPECT_EQ(seen("12"), runs("read"));
    EXPECT_EQ(h.status(), "good");
    // XFER takes what was read to air; ESC takes it out.
    h.keys("\xf9");
    // XFER makes the read element the current one as well, and "take" goes to that element.
    EXPECT_EQ(h.keyboard().current_element(), "/storage/shows/news/elements/12");
    EXPECT_EQ(seen("12"), runs("read") + runs("take"));
    // ESC sends "out" to the current element and also forgets the read element.
    h.keys("\xfe");
    EXPECT_EQ(seen("12"), runs("read") + runs("take") + runs("out"));
    EXPECT_TRUE(h.keyboard().has_no_read_element());
    // Reading "out_last_read" made it.
    EXPECT_EQ(h.setting("out_last_read"), "no");
}

// \xd5 means nothing without the byte after it, so at the end of the input it is kept and put
// before the next keys.
TEST_F(keys_test, a_split_control_pair_waits_for_its_code) {
    h.keys("\xd5");
    EXPECT_EQ(h.keyboard().held_input(), "\xd5");
    EXPECT_TRUE(h.host.log_contains("[CNTL]"));
    EXPECT_TRUE(h.host.log_contains("(Incomplete)"));
    // Completes the held pair to \xd5 D, which opens directory entry. Had the first byte been
    // lost, D would be plain typing.
    h.keys("D");
    EXPECT_EQ(h.keyboard().mode(), keyboard_emulator_base::directory_entry);
    EXPECT_EQ(h.keyboard().held_input(), "");
    // The directory typed, then NEWLINE.
    h.keys("empty\xce");
    EXPECT_EQ(h.keyboard().directory(), "empty");
    EXPECT_EQ(h.keyboard().mode(), keyboard_emulator_base::normal);
    EXPECT_EQ(h.host.text("/state/directory"), "empty");
    // M does not change the register, nor /state/directory.
    h.line("M\\news\\\\");
    EXPECT_EQ(h.keyboard().directory(), "empty");
    EXPECT_EQ(h.host.text("/state/directory"), "empty");
}

TEST_F(keys_test, a_utf8_name_replaces_the_numpad_until_a_callup) {
    // The length is given because the text holds a NUL, and the literal is split because "\x00caf"
    // would be read as one hex escape. The 7 typed first is gone once the name entry starts.
    h.keys(std::string("\xc7\xd5\x00" "caf\xc3\xa9", 8));
    EXPECT_EQ(h.keyboard().mode(), keyboard_emulator_base::utf8_entry);
    EXPECT_EQ(h.keyboard().numpad(), 0);
    EXPECT_EQ(h.keyboard().line(), "caf\xc3\xa9");
    // The NUL ends the name and \xf8 reads it. Without the explicit length this string would be
    // empty.
    h.keys(std::string("\x00\xf8", 2));
    EXPECT_EQ(h.keyboard().name(), "caf\xc3\xa9");
    EXPECT_EQ(h.keyboard().read_element(), "/storage/shows/news/elements/caf\xc3\xa9");
    EXPECT_EQ(seen("caf\xc3\xa9"), runs("read"));
    // READ keeps using the name; Y clears it.
    h.keys("\xc5\xf8");
    EXPECT_EQ(seen("caf\xc3\xa9"), runs("read") + runs("read"));
    EXPECT_EQ(seen("5"), "");
    // The keys inside a Y line are the same two as before; with the name cleared first, they now
    // read element 5.
    h.line("Y\\\xc5\xf8\\\\");
    EXPECT_EQ(seen("5"), runs("read"));
}

// With no read element XFER goes the other way, from current to read, and runs no command. With
// neither set it leaves both alone.
TEST_F(keys_test, xfer_without_a_read_element_only_copies_the_element_on_air) {
    h.keys("\xf9");
    EXPECT_TRUE(h.keyboard().has_no_read_element());
    h.keyboard().set_current_element("/storage/shows/news/elements/17");
    h.keys("\xf9");
    EXPECT_EQ(h.keyboard().read_element(), "/storage/shows/news/elements/17");
    EXPECT_EQ(seen("17"), "");
    // CHNG swaps the two and takes; ERASE runs nothing by default.
    h.keys("\xc1\xc2\xf8\xf7\xcd");
    EXPECT_EQ(h.keyboard().current_element(), "/storage/shows/news/elements/12");
    EXPECT_EQ(h.keyboard().read_element(), "/storage/shows/news/elements/17");
    EXPECT_EQ(seen("12"), runs("read") + runs("take"));
    EXPECT_EQ(seen("17"), "");
}

// ESC as a typed byte (\x1b) leaves the line "ab" as it was, and neither it nor the keys after it
// add to that line.
TEST_F(keys_test, registers_typing_and_the_numpad_limit) {
    h.keys("ab\x1b\xca\xe9");
    EXPECT_EQ(h.keyboard().line(), "ab");
    // Twelve nines: nine of them give 999999999, and a tenth would pass the int limit, so the
    // value stops at 2147483647 and stays there instead of wrapping.
    h.keys("\xc9\xc9\xc9\xc9\xc9\xc9\xc9\xc9\xc9\xc9\xc9\xc9");
    EXPECT_EQ(h.keyboard().numpad(), 2147483647);
    // \xca sets the numpad to 0 first; without it the digits would meet a number already at its
    // limit.
    h.keys("\xca\xc4\xc2");
    EXPECT_EQ(h.keyboard().numpad(), 42);
    // With no name entered, the page name is the numpad as text.
    EXPECT_EQ(h.keyboard().page_name(), "42");
    // Control codes that change nothing.
    h.keys("\xd5Q\xd5R\xd5\xf7\xd5\x05");
    EXPECT_EQ(h.keyboard().numpad(), 42);
    EXPECT_EQ(h.keyboard().mode(), keyboard_emulator_base::normal);
}

TEST_F(keys_test, the_keys_trace) {
    h.keys("\xc1\xc2\xf8");
    h.keys("a\x1b\xd5Q\xd5\x05\xd5\xf7\xe9\xca");
    std::string const log = h.host.log();
    // The cast gives access to labels(), and the check after it stops the test before a null
    // pointer is used.
    auto const trace = std::dynamic_pointer_cast<kerrow::line_logger>(h.keyboard().trace_logger());
    ASSERT_TRUE(trace);
    // The last seven characters are the length of "ii.keys"; what comes before them is left open.
    EXPECT_EQ(trace->labels().substr(trace->labels().size() - 7), "ii.keys");
    EXPECT_NE(log.find("> \\xc1\\xc2\\xf8\n"), std::string::npos) << log;
    // The profile note at level 30 ends the line of the keys before it.
    EXPECT_NE(log.find("[1][2]No profile defined."), std::string::npos) << log;
    EXPECT_NE(log.find("[END]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("a(ESC:keyboard reset)\n"), std::string::npos) << log;
    // Each key of a pair is traced even if it has no effect: a known one as ignored, one with no
    // meaning as unknown.
    EXPECT_NE(log.find("[CNTL]Q(ignored)[CNTL]\\x05(unknown)[CNTL][CHNG](ignored)[MIX](ignored)"
                       "Resetting keyboard emulator numpad to 0\n"),
              std::string::npos)
        << log;
}

// With the setting on, ESC acts on the element read last (5) and not on the one on air (17), and
// the read element is forgotten as in the default case.
TEST_F(keys_test, esc_out_of_the_last_read_element) {
    // Added after the handler was built, and still in force when ESC is pressed.
    h.host.insert("/scheduler/ii", "<entry name=\"out_last_read\">yes</entry>");
    h.keyboard().set_current_element("/storage/shows/news/elements/17");
    h.keys("\xc5\xf8\xfe");
    EXPECT_EQ(seen("5"), runs("read") + runs("out"));
    EXPECT_EQ(seen("17"), "");
    EXPECT_TRUE(h.keyboard().has_no_read_element());
}

// The failing key itself is used up, so it does not fail again on the next feed, while the keys
// behind it are kept unprocessed.
TEST_F(keys_test, a_key_on_no_element_stops_the_walk) {
    // ESC out with nothing on air: the element path has no "/".
    h.keys("\xfe\xc1\xc2");
    EXPECT_EQ(h.status(), "error: error parsing keycodes: Tried to execute invalid element: ");
    EXPECT_EQ(h.keyboard().held_input(), "\xc1\xc2");
    EXPECT_EQ(h.keyboard().numpad(), 0);
    // The held keys come before the next ones.
    h.keys("\xf8");
    EXPECT_EQ(seen("12"), runs("read"));
}

// Each round begins with an ESC that fails because nothing is on air, which leaves typed bytes
// behind it to be held. The excess is dropped with a log line rather than kept without limit.
TEST_F(keys_test, held_input_is_bounded) {
    for (int i = 0; i < 3; ++i) h.keys("\xfe" + std::string(3000, 'x'));
    EXPECT_LE(h.keyboard().held_input().size(), keyboard_emulator_base::max_held_input);
    EXPECT_TRUE(h.host.log_contains("Keyboard input full, dropped "));
}

// Page 9 is in no entry of the show. The error is not sticky: the next keys that work replace it.
TEST_F(keys_test, a_missing_element_is_reported_and_the_next_dispatch_is_good_again) {
    h.keys("\xc9\xf8");
    EXPECT_EQ(h.status(), "error: Could not find generic element for: 9");
    h.keys("\xc1\xc2\xf8");
    EXPECT_EQ(h.status(), "good");
}

// A page name is the controller's text: a line end, an ESC or a byte that
// is no UTF-8 in it is shown escaped, in the log and in the status.
TEST_F(keys_test, a_page_name_never_forges_a_log_line) {
    // 18 counts both NULs and the final \xf8: 2 bytes to open the name, 14 of text, 1 to close it
    // and 1 to read.
    std::string const keys("\xd5\x00" "a\nforged\x1b[31m\xf4\x00\xf8", 18);
    h.keys(keys);
    // The ESC byte does not enter the name, whereas the line end and \xf4 do so unchanged.
    // Escaping happens when the name is reported, not when it is stored.
    EXPECT_EQ(h.keyboard().name(), "a\nforged[31m\xf4");
    std::string const shown = "Could not find generic element for: a\\nforged[31m\\xf4";
    EXPECT_EQ(h.status(), "error: " + shown);
    EXPECT_TRUE(h.host.log_contains(shown + "\n")) << h.host.log();
    EXPECT_FALSE(h.host.log_contains("\nforged")) << h.host.log();
    EXPECT_FALSE(h.host.log_contains("\xf4")) << h.host.log();
}

// Keys that fail again and again: the status shows each, the log one a
// second, and the next line counts those held back.
TEST_F(keys_test, failing_keys_give_a_line_a_second) {
    std::string const line = "Could not find generic element for: 9";
    // All 30 failures are fed with the clock standing still, so they fall into the same second: 1
    // is logged and 29 are counted.
    h.host.with_document([&](trevo::node const&) {
        for (int i = 0; i < 30; ++i) h.keyboard().feed("\xc9\xf8");
    });
    EXPECT_EQ(h.host.log_count(line + "\n"), 1u) << h.host.log();
    EXPECT_EQ(h.status(), "error: " + line);
    // The next failure is then due for a line again and carries the count of 29.
    h.host.clock()->advance(kerrow::timedelta::seconds(1));
    h.keys("\xc9\xf8");
    EXPECT_TRUE(h.host.log_contains(line + " (29 more errors since the last report)\n")) << h.host.log();
}

// The directory names no show, so pages have to come from element_collection.
struct keys_without_show : keys_test {
    keys_without_show()
        : keys_test("<entry name=\"directory\">nowhere</entry>"
                    "<entry name=\"element_collection\">/storage/shows/news/elements</entry>") {}
};

// The read element's path is then just "/17", without the collection in front, yet the element
// that runs is 17 of that collection.
TEST_F(keys_without_show, the_collection_of_the_settings_serves) {
    h.keys("\xc1\xc7\xf8");
    EXPECT_EQ(h.keyboard().read_element(), "/17");
    EXPECT_EQ(seen("17"), runs("read"));
}

// Each key gets a command other than its default, so a default that slipped through would show in
// the record.
struct configured_keys : keys_test {
    configured_keys()
        : keys_test("<entry name=\"directory\">news</entry><entry name=\"command\">"
                    "<entry name=\"erase\">out</entry><entry name=\"read\">read_and_cue</entry>"
                    "<entry name=\"xfer\">noop</entry><entry name=\"esc\">erase</entry></entry>") {}
};

// READ runs two commands in order. XFER as "noop" runs none but still makes 12 the current
// element, which ERASE and ESC then act on.
TEST_F(configured_keys, the_command_settings_replace_the_defaults) {
    h.keys("\xc1\xc2\xf8\xf9");
    EXPECT_EQ(seen("12"), runs("read") + runs("cue"));
    EXPECT_EQ(h.keyboard().current_element(), "/storage/shows/news/elements/12");
    h.keys("\xcd");
    EXPECT_EQ(seen("12"), runs("read") + runs("cue") + runs("out"));
    // ESC is set to "erase" and sends exactly that; the value is not looked up again, or it would
    // become "out".
    h.keys("\xfe");
    EXPECT_EQ(seen("12"), runs("read") + runs("cue") + runs("out") + runs("erase"));
}

// A configured value is resolved once: "mix" gives "xfer" and not the "take" that "xfer" itself
// stands for. A name with no entry and no default stands for itself.
TEST(smartport_command_map, defaults_configured_entries_and_names_of_their_own) {
    ii_host h("<entry name=\"command\"><entry name=\"chng\">read_and_cue</entry>"
              "<entry name=\"mix\">xfer</entry><entry name=\"wipe\">erase</entry></entry>");
    h.host.with_document([&](trevo::node const&) {
        smartport_command_map const map(h.handler_item());
        using list = std::vector<std::string>;
        EXPECT_EQ(map.get_commands("read"), list{"read"});
        EXPECT_EQ(map.get_commands("xfer"), list{"take"});
        // The outer parentheses keep the comma in the list from splitting the macro's arguments.
        EXPECT_EQ(map.get_commands("chng"), (list{"read", "cue"}));
        EXPECT_EQ(map.get_commands("esc"), list{"out"});
        EXPECT_EQ(map.get_commands("preread_framebuffer"), list{"take"});
        EXPECT_EQ(map.get_commands("prebuild_framebuffer"), list{"take"});
        EXPECT_EQ(map.get_commands("trigger"), list{"continue"});
        EXPECT_EQ(map.get_commands("erase"), list{});
        EXPECT_EQ(map.get_commands("other"), list{"other"});
        EXPECT_EQ(map.get_commands("mix"), list{"xfer"});
        EXPECT_EQ(map.get_commands("wipe"), list{"erase"});
    });
}

} // namespace
} // namespace tollary::plugin::smartport
