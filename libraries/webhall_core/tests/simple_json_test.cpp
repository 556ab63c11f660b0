// The compact JSON writer: object scopes, the hooks' points and escaping.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "webhall_core/simple_json.hpp"

namespace {

using namespace tollary::simple_json;

// Marks where each hook is called.
struct marking_writer : compact_writer {
    using compact_writer::compact_writer;
    // Each hook writes one character that the members' names and values lack, so the expected text
    // shows which hook ran and where.
    void line_break() override { raw("|"); }
    void indent() override { raw(">"); }
    void dedent() override { raw("<"); }
    // One underscore per blank asked for: the single "_" after each colon also shows that the
    // count was 1.
    void pad(unsigned count) override { raw(std::string(count, '_')); }
};

TEST(simple_json, compact_objects_and_strings) {
    std::ostringstream out;
    compact_writer w(out);
    {
        object_scope o(w);
        o.string_member("a", "x");
        o.key("b");
        {
            object_scope inner(w);
            // The hex escape has to stand last, since \x takes in whatever hex digits follow it.
            inner.string_member("c", "say \"hi\"\\\t\n\x01");
        }
        o.string_member("e", "");
    }
    EXPECT_EQ(out.str(), R"({"a":"x","b":{"c":"say \"hi\"\\\t\n\u0001"},"e":""})");

    std::ostringstream empty;
    compact_writer e(empty);
    { object_scope o(e); }
    EXPECT_EQ(empty.str(), "{}");
}

TEST(simple_json, hooks_are_called_at_their_points) {
    std::ostringstream out;
    marking_writer w(out);
    {
        object_scope o(w);
        o.string_member("a", "1");
        o.string_member("b\"", "2"); // keys are written as given
        o.close();
        // The scope's end would write the brace too, so three closings leave just one "<|}" in the
        // text.
        o.close(); // once only
    }
    EXPECT_EQ(out.str(), "{>|\"a\":_\"1\",|\"b\"\":_\"2\"<|}");
}

} // namespace
