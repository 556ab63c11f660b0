#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tollary::schedule::testing {

// Sets the local time zone while it lives and puts the old one back.
class scoped_time_zone {
public:
    explicit scoped_time_zone(char const* tz) {
        if (char const* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~scoped_time_zone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    scoped_time_zone(scoped_time_zone const&) = delete;
    scoped_time_zone& operator=(scoped_time_zone const&) = delete;

private:
    std::optional<std::string> old_;
};

} // namespace tollary::schedule::testing
