// The Date field's text: IMF-fixdate, and the current second's for now.

#include "api/http_date.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using tollary::plugin::webhall::api::http_date;
using tollary::plugin::webhall::api::http_date_now;

TEST(http_date, moments_in_the_fixed_form) {
    struct {
        std::time_t t;
        char const* text;
    } const cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"}, // the standard's own example
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
    };
    for (auto const& c : cases) {
        char buffer[30];
        EXPECT_EQ(http_date(c.t, buffer), c.text) << c.t;
    }
}

TEST(http_date, now_is_the_current_second) {
    std::time_t const before = std::time(nullptr);
    std::string const now(http_date_now());
    std::time_t const after = std::time(nullptr);
    char a[30], b[30];
    EXPECT_TRUE(now == http_date(before, a) || now == http_date(after, b)) << now;
    EXPECT_EQ(now.size(), 29u);
}

} // namespace
