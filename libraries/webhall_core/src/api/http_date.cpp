#include "api/http_date.hpp"

#include <cstdio>

namespace tollary::plugin::webhall::api {

std::string_view http_date(std::time_t t, char (&buffer)[30]) {
    static char const* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    int const n = std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return {buffer, n > 0 ? static_cast<std::size_t>(n) : 0};
}

char const* http_date_now() {
    thread_local std::time_t shown = -1;
    thread_local char text[30];
    std::time_t const now = std::time(nullptr);
    if (now != shown) {
        http_date(now, text);
        shown = now;
    }
    return text;
}

} // namespace tollary::plugin::webhall::api
