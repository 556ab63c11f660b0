#pragma once

// What the time-align tests share: the zone their patterns are read in and
// a look at the engine's pre queue.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {

// Time patterns are local times: the tests run in UTC.
class utc_zone {
public:
    utc_zone() {
        if (char const* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    ~utc_zone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    utc_zone(utc_zone const&) = delete;
    utc_zone& operator=(utc_zone const&) = delete;

private:
    std::optional<std::string> old_;
};

// The queued items, in queue order, put back afterwards.
inline std::vector<item> pre_queue_of(plugin_test_host& host) {
    std::vector<item> items;
    item_queue& q = host.engine().impl().pre_queue();
    while (!q.empty()) {
        items.push_back(q.front());
        items.back().remove_from_container();
    }
    for (item const& i : items) i.move_to_pre_queue();
    return items;
}

} // namespace tollary::schedule::testing
