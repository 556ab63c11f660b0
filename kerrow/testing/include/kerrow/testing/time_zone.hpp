#pragma once

// Sets the process's time zone (TZ) for the life of the object and puts
// the old one back, so tests of local-time output do not depend on the
// machine's zone. Not for tests that run threads reading the zone.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kerrow::testing {

class scoped_time_zone {
public:
    explicit scoped_time_zone(std::string const& zone) {
        if (char const* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone.c_str(), 1);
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

} // namespace kerrow::testing
