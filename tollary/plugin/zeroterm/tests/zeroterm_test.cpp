// The zeroterm filter: backslash escapes decoded while text is flattened.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

struct zeroterm_filter : ::testing::Test {
    plugin_test_host host{"<entry><show/></entry>", {"zeroterm"}};
    void SetUp() override { host.start(); }

    // The content is set as a text node, so that any byte gets in.
    std::string decode(std::string const& content) {
        trevo::node element = host.insert("/show", "<zeroterm/>");
        return host.with_document([&](trevo::node) {
            if (!content.empty())
                element->insert_before(element->get_document()->create_text_node(content), trevo::node::null);
            return item(host.engine(), element->parent(), host.at(host.now())).flatten(element);
        });
    }
};

struct escape_case {
    std::string input;
    std::string expected;
    std::string error; // what goes to standard error
};

TEST_F(zeroterm_filter, decodes_the_escapes_of_quoted_strings) {
    std::vector<escape_case> const cases = {
        {"plain text", "plain text", ""},
        {"", "", ""},
        {R"(say \"hi\")", "say \"hi\"", ""},
        {R"(a\\n)", "a\\n", ""},
        {R"(1\n2\r3)", "1\n2\r3", ""},
        {R"(\x41)", "A", ""},
        {R"(\x4a\x4A!)", "JJ!", ""},
        {R"(\x00)", std::string(1, '\0'), ""},
        {R"(\xff)", "\xff", ""},
        {R"(a\tb)", "ab", "Illegal escape code in string: t\n"},
        {R"(\0\101)", "01", "Illegal escape code in string: 0\nIllegal escape code in string: 1\n"},
        // Cut short by the end of the text: nothing is read past it.
        {"end\\", "end", ""},
        {R"(\x4)", "", ""},
        {R"(\x)", "", ""},
        // Two bytes that do not begin with a hexadecimal digit give nothing.
        {R"(\xg1z)", "z", ""},
        {R"(\x4gz)", "\x04z", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        host.clear_std_streams();
        EXPECT_EQ(decode(c.input), c.expected);
        EXPECT_EQ(host.std_err(), c.error);
    }
}

} // namespace
} // namespace tollary::schedule::testing
