// The swapeach filter in a real engine: elements built in the tree, then
// flattened for an item; in a set, a long input swapped off the loop from
// the operands of the instant they were read, and its errors failing the
// set as they do in one piece.

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "sequencer/testing/set_around_a_change.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

// The filtered element's children in document order: (tag, text), where
// the tag "text" is a bare text node and "find_newline" a `find` holding a
// `newline` element.
using part = std::pair<std::string, std::string>;

// Each test gets its own host, whose tree has nothing but the empty /show entry to build in.
class swapeach : public ::testing::Test {
protected:
    swapeach() : host("<entry><show/></entry>", {"swapeach"}) { host.start(); }

    // Builds the element below /show and flattens it for an item there.
    std::string flatten(std::vector<part> const& parts) {
        // The element is built with tree calls, flattened through an item context on /show, and
        // left there. A second call in the same test adds another element beside the first and
        // flattens only the new one.
        return host.with_document([&](trevo::node root) {
            trevo::document doc = root->get_document();
            trevo::node show = trevo::treeutil::get_entry(root, "show");
            trevo::node e = doc->create_element("swapeach");
            show->insert_before(e, trevo::node::null);
            for (auto const& [tag, text] : parts) {
                // Bare text goes directly below the filtered element, where the filter passes over
                // it because it reads element children only.
                if (tag == "text") {
                    e->insert_before(doc->create_text_node(text), trevo::node::null);
                    continue;
                }
                // The tag find_newline stands for a find element with a newline child; the text
                // given with it is not used. For other tags an empty text leaves the element
                // without children.
                trevo::node c = doc->create_element(tag == "find_newline" ? "find" : tag);
                if (tag == "find_newline")
                    c->insert_before(doc->create_element("newline"), trevo::node::null);
                else if (!text.empty())
                    c->insert_before(doc->create_text_node(text), trevo::node::null);
                e->insert_before(c, trevo::node::null);
            }
            item context = host.engine().create_context(show);
            return context.flatten(e);
        });
    }

    plugin_test_host host;
};

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct replace_case {
    char const* name;
    std::vector<part> parts;
    char const* expected;
};

// Adds the parameter to the plain fixture, which stays usable for the tests without parameters.
class replacements : public swapeach, public ::testing::WithParamInterface<replace_case> {};

TEST_P(replacements, give_the_expected_text) { EXPECT_EQ(flatten(GetParam().parts), GetParam().expected); }

// In "x\n\r\ny" the first match is "\n\r" and the "\n" left over is a second one, hence two bars.
// A second in overwrites the first, so only "second" is searched. Without a with the replacement
// stays empty and matches are deleted. Without an in the input is empty, and "^" still matches it
// once, which gives "start".
INSTANTIATE_TEST_SUITE_P(
    swapeach, replacements,
    ::testing::Values(
        replace_case{"every_line_break_once", {{"in", "a\r\nb\nc\rd"}, {"find_newline", ""}, {"with", " "}},
                     "a b c d"},
        replace_case{"lf_cr_is_one_break", {{"in", "x\n\r\ny"}, {"find_newline", ""}, {"with", "|"}}, "x||y"},
        replace_case{"whole_match_in_brackets", {{"in", "one two!"}, {"find", "[a-z]+"}, {"with", "[$&]"}},
                     "[one] [two]!"},
        replace_case{"groups", {{"in", "2024-01-31"}, {"find", "(\\d+)-(\\d+)-(\\d+)"}, {"with", "$3.$2.$1"}},
                     "31.01.2024"},
        replace_case{"no_with_deletes", {{"in", "a1b22c"}, {"find", "[0-9]"}}, "abc"},
        replace_case{"last_in_wins", {{"in", "first"}, {"in", "second"}, {"find", "o"}, {"with", "0"}}, "sec0nd"},
        replace_case{"bare_text_is_ignored",
                     {{"text", "ignored"}, {"in", "keep"}, {"text", "also"}, {"find", "e"}, {"with", "E"}}, "kEEp"},
        replace_case{"no_match_keeps_the_input", {{"in", "plain"}, {"find", "z+"}, {"with", "-"}}, "plain"},
        replace_case{"no_in_is_the_empty_text", {{"find", "^"}, {"with", "start"}}, "start"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(swapeach, a_bad_or_missing_expression_reaches_the_caller) {
    // The error comes from compiling the expression; Boost's regex_error derives from
    // std::runtime_error.
    EXPECT_THROW(flatten({{"in", "x"}, {"find", "(unclosed"}}), std::runtime_error);
    // With no find the filter throws std::invalid_argument, which is not a runtime_error, so the
    // wider type is expected here.
    EXPECT_THROW(flatten({{"in", "x"}, {"with", "y"}}), std::exception);
}

// The fixture's tree has no scheduler entry, so the attributes read here were put there after the
// host was given the plugin.
TEST_F(swapeach, declares_its_handler_entry) {
    EXPECT_EQ(host.attribute("/scheduler/swapeach", "type"), "swapeach");
    EXPECT_EQ(host.attribute("/scheduler/swapeach", "implicit"), "yes");
    EXPECT_EQ(host.std_err(), "");
}

struct swapeach_in_a_set : ::testing::Test {
    // The set and ref plugins are loaded too: set asks for the value, and ref makes the filter's
    // input depend on an entry that can change.
    plugin_test_host host{R"(<entry><data><entry name="src">one two one</entry></data><runs/><out/></entry>)",
                          {"set", "ref", "swapeach"}};
    void SetUp() override {
        host.start();
        host.run_until_idle();
    }
};

// From "one two one" the expression takes "on" twice, and the o of "two" has no n after it, giving
// "[n]e two [n]e". From the changed text "none" it would give "n[n]e". The two values differ, so
// it can be told which text was read.
TEST_F(swapeach_in_a_set, a_text_swapped_off_the_loop_is_that_of_the_operands_of_the_instant_they_were_read) {
    auto const v =
        set_around_a_change(host, "swapeach",
                            "<swapeach><in><ref>/data/src</ref></in><find>o(n)</find><with>[$1]</with>"
                            "</swapeach>",
                            [](trevo::node const& root) {
                                trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/data/src"), "none");
                            });
    expect_values_of_the_instant_read(v, "[n]e two [n]e", "n[n]e");
}

TEST_F(swapeach_in_a_set, a_bad_expression_fails_the_set_off_the_loop_as_in_one_piece) {
    // The failure of a set of the value in one piece and off the loop.
    auto const failure = [&](std::size_t at_least, std::string const& name) {
        off_loop_sizes& sizes = off_loop_sizes_of("swapeach");
        off_loop_sizes const saved = sizes;
        sizes.at_least = at_least;
        trevo::node const entry = host.insert(
            "/runs", "<entry><set name=\"" + name + "\"><path>/out/" + name +
                         "</path><value><swapeach><in><ref>/data/src</ref></in><find>(o</find></swapeach></value>"
                         "</set><set><path>/out/" +
                         name + "_behind</path><value>went on</value></set></entry>");
        host.with_document([&](trevo::node const&) {
            host.engine().schedule_children(entry, host.at(host.now() + 1));
            return 0;
        });
        host.run_until_idle();
        sizes = saved;
        // The failed set must leave no text at its target, while the set behind it still runs.
        EXPECT_FALSE(host.exists("/out/" + name + "/#text")) << name;
        EXPECT_EQ(host.text("/out/" + name + "_behind"), "went on") << name;
        // The handler failure's record: "run of ITEM failed: TEXT".
        std::string const what = host.text("/error/Handler failure: set/description");
        // The part before " failed: " names the item, which differs between the runs, so only the
        // rest can be compared. A record without that marker gives an empty string.
        std::size_t const at = what.find(" failed: ");
        return at == std::string::npos ? std::string() : what.substr(at);
    };
    std::string const one_piece = failure(std::numeric_limits<std::size_t>::max(), "one_piece");
    // Without this check two runs that recorded no failure would compare as equal and pass.
    EXPECT_NE(one_piece, "");
    // With a threshold of 0 the swap is done off the loop, and its error must read the same as the
    // one from the run in one piece.
    EXPECT_EQ(failure(0, "off_loop"), one_piece);
}

} // namespace
} // namespace tollary::schedule::testing
