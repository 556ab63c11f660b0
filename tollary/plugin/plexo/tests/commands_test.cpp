// Commands, their lists, the Latin-1 wrapper and the quoting of answers in
// the response log line.

#include <gtest/gtest.h>

#include "kerrow/log/quote_for_log.hpp"
#include "plexo/commands.hpp"
#include "plexo/directives.hpp"

using namespace tollary::plugin;

// Only the ends are trimmed: the two blanks inside "A  B" stay, and a text made of nothing but
// strippable characters becomes empty. add_directive drops whatever trims to nothing, so this
// table also settles which texts become commands at all.
TEST(plexo_commands, trimming_table) {
    struct trim_case {
        std::string text, trimmed;
    };
    trim_case const cases[] = {
        {" MAIN VERSION\n", "MAIN VERSION"},
        {" \t\r\n", ""},
        {"", ""},
        {"A  B", "A  B"},
        {"\vX\v", "\vX\v"}, // only blanks, tabs and line ends go
    };
    for (auto const& c : cases)
        EXPECT_EQ(trim_command(c.text), c.trimmed) << c.text;
}

TEST(plexo_commands, add_directive_skips_empty_texts_and_keeps_the_handler) {
    plexo_directives d;
    std::string seen;
    // Trims to nothing, so no command is added; the size check below would count two otherwise.
    add_directive(d, " \n\t");
    add_directive(d, " MAIN VERSION\n", [&](std::string const& a) { seen = a; });
    // Scene creation goes to its own list, trimmed in the same way. No handler is given, so the
    // stored one must test false.
    add_scene_creation(d, "SCENE NEW SCENE*a ");
    ASSERT_EQ(d.commands.size(), 1u);
    EXPECT_EQ(d.commands[0]->text(), "MAIN VERSION");
    d.commands[0]->handler()("OK");
    EXPECT_EQ(seen, "OK");
    ASSERT_EQ(d.scene_creation_commands.size(), 1u);
    EXPECT_EQ(d.scene_creation_commands[0]->text(), "SCENE NEW SCENE*a");
    EXPECT_FALSE(d.scene_creation_commands[0]->handler());
    // append_command is the raw way in: it keeps the outer blanks that add_directive would strip.
    command_list raw;
    append_command(raw, "  kept  ", {});
    EXPECT_EQ(raw[0]->text(), "  kept  ");
}

// The first argument is the target and stays out of text(). The clone must still be a
// presets_command, because a plain command could not carry that target along.
TEST(plexo_commands, presets_text_is_the_value_and_clones_are_independent) {
    presets_command const p("SCENE*s*FUNCTION*Presets", "data", {});
    EXPECT_EQ(p.text(), "data");
    auto const clone = p.clone();
    EXPECT_EQ(clone->text(), "data");
    EXPECT_FALSE(clone->handler());
    EXPECT_NE(std::dynamic_pointer_cast<presets_command>(clone), nullptr);
}

TEST(plexo_commands, latin1_wrapper_converts_each_time_and_answers_reach_the_wrapped_handler) {
    std::string seen;
    // The literals are split because a hex escape takes in every hex digit that follows: "\x9fe"
    // and "\xac5" would each be read as one oversized escape.
    auto const inner = std::make_shared<standard_command>("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac" "5",
                                                          [&](std::string const& a) { seen = a; });
    plexocmd::utf8_to_latin1_command_wrapper const w(inner);
    // Two-byte characters shrink to one, c3 bc to fc and c3 9f to df. The three-byte e2 82 ac has
    // no place in Latin-1 and becomes a single 3f, a question mark.
    EXPECT_EQ(w.text(), "\x47\x72\xfc\xdf\x65\x20\x3f\x35");
    EXPECT_EQ(inner->text(), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac" "5"); // the wrapped text stays
    w.handler()("OK");
    EXPECT_EQ(seen, "OK");
    auto const clone = w.clone();
    EXPECT_EQ(clone->text(), w.text());
    EXPECT_EQ(plexocmd::utf8_to_latin1(""), "");
    plexocmd::utf8_to_latin1_command_wrapper const empty(std::make_shared<standard_command>("", answer_handler()));
    EXPECT_EQ(empty.text(), "");
}

TEST(plexo_commands, scene_prefix_and_state_path) {
    EXPECT_EQ(scene_prefix(""), "RENDERER");
    // The slash becomes a blank, so the scene name stays one level of the path: "a/b" must not
    // open a level "b" below "SCENE*a".
    EXPECT_EQ(scene_prefix("news"), "SCENE*news");
    EXPECT_EQ(scene_state_path(tollary::trevo::node(), "a/b"), "state/scenes/SCENE*a b");
}

TEST(plexo_commands, quote_for_log_table) {
    struct quote_case {
        std::string text, quoted;
    };
    // 40 + 921 + 40 bytes make 1001, one more than the 1000 that the table still expects in full.
    // The shortened form keeps 40 bytes at either end and names the 921 left out.
    std::string const head(40, 'a'), tail(40, 'z');
    std::string const long_text = head + std::string(921, 'm') + tail;
    // The 40 bytes of the head are counted before escaping: \x01 takes four characters in the log
    // but counts as one byte here.
    std::string const hex_head = std::string("\x01") + std::string(39, 'a');
    std::string const long_hex = hex_head + std::string(921, 'm') + tail;
    quote_case const cases[] = {
        {"", "\"\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"\t\n\r\"\\", "\"\\t\\n\\r\\\"\\\\\""},
        {"\xe9~", "\"\\xe9~\""},
        {std::string(1000, 'x'), "\"" + std::string(1000, 'x') + "\""},
        {long_text, "\"" + head + "\"...921 bytes...\"" + tail + "\""},
        {long_hex, "\"\\x01" + std::string(39, 'a') + "\"...921 bytes...\"" + tail + "\""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(kerrow::quote_for_log(c.text), c.quoted); // answers in the response log line
}

TEST(plexo_commands, long_control_values_go_in_chunks_with_the_handler_on_the_last) {
    int calls = 0;
    answer_handler const counted = [&](std::string const&) { ++calls; };
    plexo_directives d;
    add_control_value("P SET ", std::string(64511, 'x') + " ", d, counted); // 64512 bytes: one command, trimmed
    ASSERT_EQ(d.commands.size(), 1u);
    EXPECT_EQ(d.commands[0]->text(), "P SET " + std::string(64511, 'x'));
    plexo_directives chunked;
    // The leading blank makes the value 64513 bytes, one over what went out whole above, so it is
    // split in two.
    add_control_object_command("SCENE*s", "obj", " " + std::string(64512, 'y'), chunked, counted);
    ASSERT_EQ(chunked.commands.size(), 2u);
    std::string const prefix = "SCENE*s*TREE*obj*FUNCTION*ControlObject*in SET CHUNK ";
    for (auto const& c : chunked.commands)
        EXPECT_EQ(c->text().compare(0, prefix.size(), prefix), 0);
    EXPECT_FALSE(chunked.commands[0]->handler());
    // One blank ends the counter, the second is the value's own first byte. Trimming a chunk would
    // change the value the engine puts together.
    EXPECT_NE(chunked.commands[0]->text().find("1/2  y"), std::string::npos); // not trimmed
    chunked.commands[1]->handler()("OK");
    EXPECT_EQ(calls, 1);
    // A second split in the process carries the same chunk id.
    plexo_directives again;
    add_control_value("Q ", std::string(70000, 'z'), again, {});
    // Takes the text between "CHUNK " (six characters) and the next blank, which is the id.
    auto const id_of = [](std::string const& text) {
        auto const at = text.find("CHUNK ") + 6;
        return text.substr(at, text.find(' ', at) - at);
    };
    EXPECT_EQ(id_of(again.commands[0]->text()), id_of(chunked.commands[0]->text()));
    EXPECT_EQ(id_of(again.commands[0]->text()).size(), 36u);
}

TEST(plexo_commands, a_wrapped_presets_command_is_still_a_presets_command) {
    std::string seen;
    auto const p = std::make_shared<presets_command>("SCENE*\xc3\xa9*FUNCTION*Presets", "v\xc3\xa9",
                                                     [&](std::string const& a) { seen = a; });
    // An unwrapped presets command comes back as the same object, not as a copy.
    EXPECT_EQ(as_presets(p), p);
    // Behind the wrapper both target and value arrive converted, c3 a9 becoming e9, and the
    // handler still leads to the original one. Anything that is not a presets command gives null,
    // wrapped or not.
    auto const converted = as_presets(std::make_shared<plexocmd::utf8_to_latin1_command_wrapper>(p));
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->target, "SCENE*\xe9*FUNCTION*Presets");
    EXPECT_EQ(converted->value, "v\xe9");
    converted->handler()("R");
    EXPECT_EQ(seen, "R");
    EXPECT_FALSE(as_presets(std::make_shared<standard_command>("x", answer_handler())));
    EXPECT_FALSE(as_presets(std::make_shared<plexocmd::utf8_to_latin1_command_wrapper>(
        std::make_shared<standard_command>("x", answer_handler()))));
}
