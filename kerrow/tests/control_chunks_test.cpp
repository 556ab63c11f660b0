#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kerrow/protocols/control_chunks.hpp"

using kerrow::plexocmd::split_control_command_into_chunks;

namespace {

// The pieces back out of the chunk texts, checking their form on the way.
std::string join_pieces(std::string const& prefix, std::string const& id, std::vector<std::string> const& texts) {
    std::string value;
    std::string const count = std::to_string(texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) {
        std::string const head = prefix + "CHUNK " + id + " " + std::to_string(k + 1) + "/" + count + " ";
        EXPECT_EQ(texts[k].compare(0, head.size(), head), 0) << texts[k].substr(0, 80);
        value += texts[k].substr(head.size());
    }
    return value;
}

TEST(control_chunks, pieces_join_back_to_the_value_and_never_exceed_the_limit) {
    struct chunk_case {
        std::string value;
        std::size_t max;
        std::size_t chunks;
    };
    std::string const euro = "\xe2\x82\xac";
    chunk_case const cases[] = {
        {std::string(64513, 'x'), 64512, 2},
        {std::string(64512, 'x'), 64512, 1},
        {std::string(3 * 64512, 'y'), 64512, 3},
        {"", 64512, 1},
        {" a b ", 4, 2}, // blanks at the ends of pieces stay
        {"ab" + euro + "cd", 4, 3}, // the euro sign is never cut: "ab", euro "c", "d"
        {std::string("\x80\x80\x80\x80\x80\x80", 6), 4, 2}, // stray continuation bytes are cut anyway
    };
    for (auto const& c : cases) {
        std::vector<std::string> out;
        split_control_command_into_chunks("P*in SET ", "id1", c.value, out, c.max);
        ASSERT_EQ(out.size(), c.chunks) << c.value.size();
        EXPECT_EQ(join_pieces("P*in SET ", "id1", out), c.value);
    }
    std::vector<std::string> out;
    split_control_command_into_chunks("P ", "i", "ab" + euro + "cd", out, 4);
    EXPECT_EQ(out, (std::vector<std::string>{"P CHUNK i 1/3 ab", "P CHUNK i 2/3 " + euro + "c", "P CHUNK i 3/3 d"}));
}

TEST(control_chunks, output_is_appended) {
    std::vector<std::string> out{"before"};
    split_control_command_into_chunks("P ", "i", "abcdef", out, 0); // a limit below 4 counts as 4
    EXPECT_EQ(out, (std::vector<std::string>{"before", "P CHUNK i 1/2 abcd", "P CHUNK i 2/2 ef"}));
}

} // namespace
