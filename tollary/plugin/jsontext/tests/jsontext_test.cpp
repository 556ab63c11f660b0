// The jsontext filter: content as one JSON string literal; in a set, a
// large text escaped off the loop from the text of the instant it was read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "sequencer/testing/set_around_a_change.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

struct jsontext_filter : ::testing::Test {
    plugin_test_host host{"<entry><show/></entry>", {"jsontext"}};
    void SetUp() override { host.start(); }

    // The content is set as a text node, so that any byte gets in.
    std::string quote(std::string const& content) {
        trevo::node element = host.insert("/show", "<jsontext/>");
        return host.with_document([&](trevo::node) {
            if (!content.empty())
                element->insert_before(element->get_document()->create_text_node(content), trevo::node::null);
            return item(host.engine(), element->parent(), host.at(host.now())).flatten(element);
        });
    }
};

TEST_F(jsontext_filter, escapes_what_would_end_or_break_the_literal) {
    std::vector<std::pair<std::string, std::string>> const cases = {
        {"", R"("")"},
        {"plain / text", R"("plain / text")"},
        {"tab\there \"quoted\"", R"("tab\there \"quoted\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\f\n\r", R"("\b\f\n\r")"},
        // Other control bytes would make the literal invalid JSON.
        {std::string("a\x01z", 3), R"("a\u0001z")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x1f\x7f", "\"\\u001f\x7f\""},
        // UTF-8 passes; bytes that are not UTF-8 become U+FFFD.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},
        {"a\xff"
         "b",
         "\"a\xef\xbf\xbd"
         "b\""},
        {"\xc3", "\"\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (auto const& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(quote(input), expected);
    }
}

TEST_F(jsontext_filter, quotes_flattened_content_in_place) {
    trevo::node holder = host.insert("/show", R"(<entry>{"title": <jsontext>Say "hi"</jsontext>}</entry>)");
    std::string const text = host.with_document(
        [&](trevo::node) { return item(host.engine(), holder, host.at(host.now())).flatten_children(); });
    EXPECT_EQ(text, R"({"title": "Say \"hi\""})");
}

TEST(jsontext_in_a_set, a_text_escaped_off_the_loop_is_that_of_the_instant_it_was_read) {
    plugin_test_host host{
        R"(<entry><data><entry name="src">say "hi"&#10;&#9;to all</entry></data><runs/><out/></entry>)",
        {"set", "ref", "jsontext"}};
    host.start();
    host.run_until_idle();
    auto const v = set_around_a_change(
        host, "jsontext", "[<jsontext><ref>/data/src</ref></jsontext>]", [](trevo::node const& root) {
            trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(root, "/data/src"), "changed");
        });
    expect_values_of_the_instant_read(v, R"(["say \"hi\"\n\tto all"])", R"(["changed"])");
}

} // namespace
} // namespace tollary::schedule::testing
