// The clockgap filter: the gap between two times of day and what it makes
// of malformed times.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kerrow/testing/time_zone.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Each test gets a fresh host whose document holds an empty `show` under the root. The helper
// below puts the filter element there and takes it out again, so several calls in one test do not
// see each other's elements.
struct clockgap_filter : ::testing::Test {
    plugin_test_host host{"<entry><show/></entry>", {"clockgap"}};
    void SetUp() override { host.start(); }

    // The filter made from the children's XML, flattened; the standard
    // error text in `errors`.
    std::string gap(std::string const& children, std::string* errors = nullptr) {
        // Cleared before each call, so `errors` holds just what this call wrote; missing_children
        // compares the whole text after two calls in a row.
        host.clear_std_streams();
        trevo::node element = host.insert("/show", "<clockgap>" + children + "</clockgap>");
        std::string text = host.with_document([&](trevo::node) {
            item i(host.engine(), element->parent(), host.at(host.now()));
            std::string t = i.flatten(element);
            // The element goes only after its text has been taken, since flatten still needs it in
            // place.
            element->parent()->remove_child(element);
            return t;
        });
        if (errors) *errors = host.std_err();
        return text;
    }
    static std::string times(std::string const& a, std::string const& b) {
        return "<first>" + a + "</first><second>" + b + "</second>";
    }
};

TEST_F(clockgap_filter, gaps_in_utc) {
    kerrow::testing::scoped_time_zone zone("UTC");
    struct gap_case {
        std::string first, second, expected, error;
    };
    // The gap is absolute and does not wrap at midnight: 23:00:00 is 82800 s and 01:00:00 is 3600
    // s, so the answer is 79200, not 7200. Length is what decides between an answer and an error:
    // texts of 7, 9 or 0 characters are refused, while eight characters pass whatever they are.
    // Letters in place of digits count as 0 ("aa:bb:cc" to 00:01:00 is 60), the separators are not
    // checked, and 25:00:00 comes out equal to 01:00:00.
    std::vector<gap_case> const cases = {
        {"10:00:00", "10:01:30", "90", ""},
        {"10:01:30", "10:00:00", "90", ""},
        {"23:00:00", "01:00:00", "79200", ""},
        {"12:00:00", "12:00:00", "0", ""},
        {"aa:bb:cc", "00:01:00", "60", ""},
        {"10x00y00", "10:00:05", "5", ""},
        {"25:00:00", "01:00:00", "0", ""},
        {"1:00:00", "01:00:00", "", "clockgap: wrong time format\n"},
        {"01:00:00", "01:00:000", "", "clockgap: wrong time format\n"},
        {"", "01:00:00", "", "clockgap: wrong time format\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second);
        std::string errors;
        EXPECT_EQ(gap(times(c.first, c.second), &errors), c.expected);
        EXPECT_EQ(errors, c.error);
    }
}

TEST_F(clockgap_filter, missing_children) {
    std::string errors;
    EXPECT_EQ(gap("<first>10:00:00</first>", &errors), "");
    EXPECT_EQ(errors, "clockgap: missing time parameter\n");
    EXPECT_EQ(gap("", &errors), "");
    EXPECT_EQ(errors, "clockgap: missing time parameter\n"); // once, for the first
}

TEST_F(clockgap_filter, local_zones) {
    struct zone_case {
        std::string zone, first, second, expected;
    };
    // In Oslo, an hour ahead of UTC, 00:30 is 1800 s before the epoch and 01:30 is 1800 s after
    // it, so the gap of 3600 spans a negative and a positive time.
    std::vector<zone_case> const cases = {
        // 1 January: no daylight saving in either zone.
        {"Europe/Oslo", "10:00:00", "10:01:30", "90"},
        {"Asia/Kolkata", "23:00:00", "01:00:00", "79200"},
        // Before 1970-01-01 00:00 UTC in a zone ahead of UTC: still a gap.
        {"Europe/Oslo", "00:30:00", "01:30:00", "3600"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.zone + " " + c.first);
        // Set anew for each case and before the filter runs; it lasts to the end of this pass.
        kerrow::testing::scoped_time_zone zone(c.zone);
        EXPECT_EQ(gap(times(c.first, c.second)), c.expected);
    }
}

TEST_F(clockgap_filter, any_eight_bytes) {
    kerrow::testing::scoped_time_zone zone("UTC");
    // Arbitrary bytes set as text nodes.
    for (int b = 1; b < 256; ++b) {
        trevo::node element = host.insert("/show", "<clockgap><first/><second>00:00:00</second></clockgap>");
        std::string const result = host.with_document([&](trevo::node) {
            trevo::node first = element->child("first");
            // Put in as a node and not as XML, because bytes such as "<" or a lone 0x80 could not
            // stand in the parsed text. Eight of them make the length the filter accepts, so the
            // digits are really read.
            first->insert_before(element->get_document()->create_text_node(std::string(8, static_cast<char>(b))),
                                 trevo::node::null);
            item i(host.engine(), element->parent(), host.at(host.now()));
            return i.flatten(element);
        });
        // Rules out a minus sign or stray bytes in the answer; an empty answer passes too.
        for (char c : result) EXPECT_TRUE(c >= '0' && c <= '9') << b;
    }
}

} // namespace
} // namespace tollary::schedule::testing
