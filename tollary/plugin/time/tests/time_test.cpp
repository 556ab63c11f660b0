// The time filter: patterns, the fraction and zone placeholders, the
// check of conversion letters, and local time in zones with daylight
// saving and half-hour offsets.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kerrow/testing/time_zone.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// 2026-12-20 06:54:28.25 UTC and 2026-07-01 12:00:00.123456789 UTC.
kerrow::time const winter = kerrow::time::from_nanoseconds(1797749668250000000LL);
// The fraction has nine different digits and the date falls in daylight saving time for Oslo, so
// the same zone gives another offset than in winter.
kerrow::time const summer = kerrow::time::from_nanoseconds(1782907200123456789LL);

// What python3's time.strftime gives for the pattern at the whole second
// in the zone (the reference for the letters strftime expands).
std::string python_strftime(std::string const& zone, std::string const& pattern, kerrow::time t, bool utc) {
    // Zone and pattern are pasted between single quotes for the shell, so neither may contain one.
    // LC_ALL=C keeps day and month names in English, and python gets the whole second only.
    std::string const command = "TZ='" + zone + "' LC_ALL=C /usr/bin/python3 -c 'import sys,time; sys.stdout.write(time.strftime(sys.argv[1], time." +
                                (utc ? std::string("gmtime") : std::string("localtime")) + "(int(sys.argv[2]))))' '" +
                                pattern + "' " + std::to_string(kerrow::as_xtime(t).seconds);
    std::string out;
    // If the command cannot be started the result stays empty, which cannot equal the bracketed
    // texts it is compared with.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Loads var beside time because the last test builds part of its pattern from a variable.
struct time_filter : ::testing::Test {
    plugin_test_host host{"<entry><show/></entry>", {"time", "var"}};
    void SetUp() override { host.start(); }

    // Puts a time element into the document, flattens it for an item at the given moment and takes
    // it out again, so repeated calls do not pile up elements. The pattern goes in as a text node,
    // not as markup, and needs no escaping; an empty one leaves the element without children.
    std::string format(std::string const& pattern, kerrow::time t, bool utc) {
        trevo::node element = host.insert("/show", utc ? R"(<time utc="yes"/>)" : "<time/>");
        return host.with_document([&](trevo::node) {
            if (!pattern.empty())
                element->insert_before(element->get_document()->create_text_node(pattern), trevo::node::null);
            // The item stands on the parent, while the time element is what gets flattened.
            item i(host.engine(), element->parent(), moment(t));
            std::string text = i.flatten(element);
            element->parent()->remove_child(element);
            return text;
        });
    }
};

TEST_F(time_filter, patterns_in_utc) {
    kerrow::testing::scoped_time_zone zone("Europe/Oslo"); // utc="yes" must not see it
    struct pattern_case {
        std::string pattern;
        std::string expected;
    };
    // Winter's fraction is .25, so one f gives 2, two give 25, and a tenth digit, beyond the
    // nanoseconds, is 0. The letter check looks at every percent sign by itself, including the
    // second of a pair: %%Y passes because Y is accepted and comes out as %Y, while %%q and a lone
    // %% are refused.
    std::vector<pattern_case> const cases = {
        {"%Y-%m-%d %H:%M:%S", "2026-12-20 06:54:28"},
        {"%H:%M:%S.%fff", "06:54:28.250"},
        {"%f|%ff|%fffffffff|%ffffffffff", "2|25|250000000|2500000000"},
        {"%z", "+00:00"},
        {"%%f %%z %%Y", "%f %z %Y"},
        {"%Q", "[error: invalid specifier used for time filter]"},
        {"50%", "[error: invalid specifier used for time filter]"},
        {"%%", "[error: invalid specifier used for time filter]"},
        {"%%q", "[error: invalid specifier used for time filter]"},
        {"%", "[error: invalid specifier used for time filter]"},
        {"", "Sun Dec 20 06:54:28 2026"},
        {"%p %a %b", "AM Sun Dec"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(format(c.pattern, winter, true), c.expected);
    }
}

TEST_F(time_filter, local_time_and_offsets) {
    struct zone_case {
        std::string zone;
        kerrow::time when;
        std::string expected; // of "%Y-%m-%d %H:%M:%S.%fff %z"
        std::string ctime;    // of the empty pattern
    };
    // The offset belongs to the item's instant, hence +01:00 and +02:00 for Oslo. Kolkata's 19800
    // seconds give 19800 / 3600 = 5 hours and 330 % 60 = 30 minutes; New York's -18000 is split by
    // magnitude, with the sign written separately.
    std::vector<zone_case> const cases = {
        {"UTC", winter, "2026-12-20 06:54:28.250 +00:00", "Sun Dec 20 06:54:28 2026"},
        {"Europe/Oslo", winter, "2026-12-20 07:54:28.250 +01:00", "Sun Dec 20 07:54:28 2026"},
        {"Europe/Oslo", summer, "2026-07-01 14:00:00.123 +02:00", "Wed Jul  1 14:00:00 2026"},
        {"Asia/Kolkata", winter, "2026-12-20 12:24:28.250 +05:30", "Sun Dec 20 12:24:28 2026"},
        {"America/New_York", winter, "2026-12-20 01:54:28.250 -05:00", "Sun Dec 20 01:54:28 2026"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.zone);
        kerrow::testing::scoped_time_zone zone(c.zone);
        EXPECT_EQ(format("%Y-%m-%d %H:%M:%S.%fff %z", c.when, false), c.expected);
        EXPECT_EQ(format("", c.when, false), c.ctime);
    }
}

TEST_F(time_filter, letters_agree_with_python) {
    // The accepted letters without f, z and the percent sign, since the filter expands f and z
    // itself before strftime sees the pattern.
    std::string const letters = "aAbBcdHIjmMpSUwWxXyYZ";
    for (std::string const zone : {"UTC", "Europe/Oslo", "Asia/Kolkata"}) {
        // The filter reads the zone of this process and python the TZ in its command, so both must
        // be given the same name.
        kerrow::testing::scoped_time_zone scope(zone);
        for (kerrow::time t : {winter, summer}) {
            for (char letter : letters) {
                std::string const pattern = std::string("[%") + letter + "]";
                SCOPED_TRACE(zone + " " + pattern);
                EXPECT_EQ(format(pattern, t, false), python_strftime(zone, pattern, t, false));
                // The zone name is compared for local time only; the other 20 letters are compared
                // in UTC as well.
                if (letter != 'Z') {
                    EXPECT_EQ(format(pattern, t, true), python_strftime(zone, pattern, t, true));
                }
            }
        }
    }
}

TEST_F(time_filter, long_and_odd_patterns) {
    std::string many;
    // Each run of f ends at the next percent sign, so the 300 runs expand separately to nine
    // digits each, 2700 characters in all.
    for (int n = 0; n < 300; ++n) many += "%fffffffff";
    std::string expected;
    for (int n = 0; n < 300; ++n) expected += "250000000";
    EXPECT_EQ(format(many, winter, true), expected);
    // Bigger than the buffer starts with.
    std::string const wide(5000, 'w');
    // A w without a percent sign before it is plain text, so all 5000 have to come through ahead
    // of the year.
    EXPECT_EQ(format(wide + "%Y", winter, true), wide + "2026");
}

// The children are flattened before the pattern is checked and formatted: var yields %M, the whole
// becomes %H:%M, and the winter instant gives 06:54.
TEST_F(time_filter, pattern_is_flattened_for_the_item) {
    trevo::node element = host.insert("/show", R"(<time utc="yes">%H:<var>rest</var></time>)");
    std::string const text = host.with_document([&](trevo::node) {
        item i(host.engine(), element->parent(), moment(winter));
        i.set_variable("rest", "%M");
        return i.flatten(element);
    });
    EXPECT_EQ(text, "06:54");
}

} // namespace
} // namespace tollary::schedule::testing
