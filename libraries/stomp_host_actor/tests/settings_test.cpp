// The number settings of the STOMP handler: the accepted forms, the wrap of
// a minus sign and the texts that are refused.

#include "stomp_host_actor/settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tollary::plugin::stomp {
namespace {

// An empty optional, written {}, expects refusal and so differs from an accepted 0.
struct port_case {
    std::string text;
    std::optional<std::uint16_t> expected;
};

// A minus wraps modulo 65536: "-65535" gives 65536 - 65535 = 1, while "-65536" is refused because
// its digits alone overflow.
TEST(stomp_host_settings, port_texts) {
    port_case const cases[] = {
        {"8581", 8581},  {"+8581", 8581},  {"0", 0},           {"65535", 65535}, {"-1", 65535},
        {"-65535", 1},   {"-0", 0},        {"008581", 8581},   {"65536", {}},    {"-65536", {}},
        {"", {}},        {"8581 ", {}},    {" 8581", {}},      {"+", {}},        {"-", {}},
        {"+-1", {}},     {"85x1", {}},     {"0x10", {}},       {"8581.0", {}},   {"99999999999999999999", {}},
    };
    // The quotes in the failure message make blanks visible, and EXPECT_EQ lets the remaining rows
    // run after a mismatch.
    for (auto const& c : cases)
        EXPECT_EQ(parse_port_setting(c.text), c.expected) << '"' << c.text << '"';
}

struct queue_case {
    std::string text;
    std::optional<std::uint64_t> expected;
};

// The same rules at 64 bits: the largest value passes, one more is refused with either sign, and a
// trailing newline is not trimmed.
TEST(stomp_host_settings, max_queue_size_texts) {
    queue_case const cases[] = {
        {"64", 64},
        {"+2", 2},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"-1", UINT64_MAX},
        {"-18446744073709551615", 1},
        {"18446744073709551616", {}},
        {"-18446744073709551616", {}},
        {"", {}},
        {"six", {}},
        {"64\n", {}},
        {"1e3", {}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_max_queue_size_setting(c.text), c.expected) << '"' << c.text << '"';
}

} // namespace
} // namespace tollary::plugin::stomp
