/*
 * Checks the base64 functions from three sides: known pairs must match in both directions,
 * malformed text must be refused by the validator and by both decoding overloads, and
 * pseudo-random bytes must survive encoding followed by decoding. The string and stream overloads
 * are held to the same rules, so a change to one has to keep the other in step.
 */
#include "kerrow/core/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

struct b64_case {
    std::string bytes;
    std::string text;
};

TEST(base64, encodes_and_decodes_the_rfc_4648_vectors) {
    // The last pair needs an explicit length because a plain literal would end at its NUL. Its
    // bytes 00 FF FE split into the six-bit values 0, 15, 63, 62, giving "AP/+" and so covering
    // both non-alphanumeric symbols.
    for (auto const& c : {b64_case{"", ""}, b64_case{"f", "Zg=="}, b64_case{"fo", "Zm8="}, b64_case{"foo", "Zm9v"},
                          b64_case{"foob", "Zm9vYg=="}, b64_case{"fooba", "Zm9vYmE="},
                          b64_case{"foobar", "Zm9vYmFy"}, b64_case{std::string("\0\xFF\xFE", 3), "AP/+"}}) {
        EXPECT_EQ(kerrow::b64encode(c.bytes), c.text);
        EXPECT_TRUE(kerrow::b64validate(c.text)) << c.text;
        EXPECT_EQ(kerrow::b64decode(c.text), c.bytes) << c.text;
    }
}

TEST(base64, blanks_and_line_breaks_are_ignored) {
    EXPECT_TRUE(kerrow::b64validate(" Zm9v\r\nYmFy\n"));
    EXPECT_EQ(kerrow::b64decode("Zm9v\nYg==\n"), "foob");
    std::ostringstream out;
    std::string text = "Zm9v YmE=";
    kerrow::b64decode(text.data(), text.size(), out);
    EXPECT_EQ(out.str(), "fooba");
}

TEST(base64, rejects_what_is_not_base64) {
    for (char const* text : {"Zm9", "Zg", "Zg=", "Z===", "====", "Zg==Zg==", "Zm9v=", "Zg=a", "Zm9v!", "Zm-v", "Zm_v",
                             "Zm9vYg==x"}) {
        EXPECT_FALSE(kerrow::b64validate(text)) << text;
        EXPECT_THROW(kerrow::b64decode(text), kerrow::b64_error) << text;
        std::ostringstream out;
        std::string_view t(text);
        EXPECT_THROW(kerrow::b64decode(t.data(), t.size(), out), kerrow::b64_error) << text;
        // Several inputs start with a valid group, such as "Zm9v!", so a decoder that wrote group
        // by group before finding the error would fail here.
        EXPECT_EQ(out.str(), "") << "nothing is written for " << text;
    }
}

TEST(base64, random_bytes_round_trip) {
    // A fixed seed makes a failure repeatable; sizes 0 to 299 cover each remainder modulo 3, hence
    // each padding length.
    std::mt19937 rng(7);
    for (std::size_t size = 0; size < 300; ++size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        std::string text = kerrow::b64encode(bytes);
        ASSERT_EQ(text.size() % 4, 0u);
        ASSERT_EQ(kerrow::b64decode(text), bytes);
    }
}

} // namespace
