/*
 * Draws a hundred ids from create_unique_id, checks the shape of each one and counts them in a set
 * to expose repeats.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kerrow/core/unique_id.hpp"

namespace {

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, RFC 4122 variant.
bool is_v4_uuid_text(std::string const& id) {
    // Tested first, so that the fixed indexes 14 and 19 used below are in range.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
        char const c = id[i];
        if (dash != (c == '-')) return false;
        if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the
    // variant bits 10 leave only 8, 9, a or b.
    return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(unique_id, is_a_version_4_uuid_text_and_differs_every_call) {
    std::set<std::string> seen;
    for (int n = 0; n < 100; ++n) {
        std::string id = kerrow::create_unique_id();
        EXPECT_TRUE(is_v4_uuid_text(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace
