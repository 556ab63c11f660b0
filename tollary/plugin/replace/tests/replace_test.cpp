// The replace filter in a running engine: case tables of operands and
// inputs, each flattened through the filter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Compares the text that entries flatten to, in an engine with the replace plug-in, with an
// expected string. A test builds the operands as XML, and flatten() wraps them in an entry,
// inserts it below /show and flattens that entry's children. The cases of one table share an
// engine, but each reads just the entry it inserted, so entries left by earlier cases do not
// count.
struct replace_filter : ::testing::Test {
    plugin_test_host host{"<entry><show/></entry>", {"replace"}};
    void SetUp() override { host.start(); }

    // The text of an entry holding `content`, flattened for an item.
    std::string flatten(std::string const& content) {
        // The wrapping entry makes the text around a replace element part of the result, which the
        // brackets in the last test rely on.
        trevo::node holder = host.insert("/show", "<entry>" + content + "</entry>");
        return host.with_document(
            [&](trevo::node) { return item(host.engine(), holder, host.at(host.now())).flatten_children(); });
    }
};

struct replace_case {
    char const* what;
    std::string operands;
    std::string expected;
};

TEST_F(replace_filter, rewrites_the_last_occurrence_on_every_line) {
    // Line ends belong to the text that is searched and replaced. With "b\n" as search text,
    // "ab\n" gives "a|", "b\n" gives "|", and the final "cb" has no line end to match, so the
    // whole is "a||cb".
    std::vector<replace_case> const cases = {
        {"last keeps the rest of each line; a line without a match is copied",
         "<in>a-b-c\nd-e\nf</in><last>-</last><with>+</with>", "a-b+c\nd+e\nf"},
        {"last replaces only the last occurrence", "<in>abcb</in><last>b</last><with>X</with>", "abcX"},
        {"uptolast drops everything up to the occurrence", "<in>abcb</in><uptolast>b</uptolast><with>X</with>", "X"},
        {"without a search text every line becomes the replacement", "<in>a\nb</in><with>X</with>", "XX"},
        {"an empty last appends after each line end", "<in>a\nb</in><last/><with>X</with>", "a\nXbX"},
        {"uptolast after last keeps the prefix flag",
         "<in>x-y-z</in><last>-</last><uptolast>y</uptolast><with>Y</with>", "x-Y-z"},
        {"a search text longer than the line never matches", "<in>ab\nabcd</in><last>abc</last><with>X</with>",
         "ab\nXd"},
        {"matching is case-sensitive", "<in>a</in><last>A</last><with>X</with>", "a"},
        {"a search text ending in a line end matches only at the end",
         "<in>ab\nb\ncb</in><last>b\n</last><with>|</with>", "a||cb"},
        {"the last of repeated operands wins", "<in>one</in><in>two</in><last>w</last><with>1</with><with>W</with>",
         "tWo"},
        {"text and other elements among the operands are ignored",
         "<in>abc</in>noise<other>b</other><last>b</last><with>B</with>", "aBc"},
        {"without in the result is empty", "<last>a</last><with>b</with>", ""},
        {"an input that flattens to nothing gives nothing", "<in/><with>X</with>", ""},
    };
    for (auto const& c : cases) {
        // Names the case in a failure, since the loop goes on after a mismatch.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(flatten("<replace>" + c.operands + "</replace>"), c.expected);
    }
}

TEST_F(replace_filter, sits_in_the_surrounding_text) {
    EXPECT_EQ(flatten("[<replace><in>1.2.3</in><last>.</last><with>:</with></replace>]"), "[1.2:3]");
}

} // namespace
} // namespace tollary::schedule::testing
