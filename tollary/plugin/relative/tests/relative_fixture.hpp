#pragma once

// Helpers of the relative and composite tests: run stamps, items made by
// the test, and a look at the engine's queues.

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "timecode/location.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {

// /logic/init runs one second after the start.
constexpr double init_at = 1.0;

// The `last_run` text of a run `seconds` after the host's start.
inline std::string stamp(plugin_test_host const& host, double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(host.origin().count()) / 1e9 + seconds);
    return text;
}

// A top-level item for the element at `path`, `seconds` after the start,
// with the readings of the engine's timecode clocks, in the pre queue.
inline item start(plugin_test_host& host, std::string const& path, double seconds,
                  std::vector<std::pair<std::string, std::string>> const& variables = {}) {
    return host.with_document([&](trevo::node root) {
        moment when = host.engine().get_timer()->now();
        when += host.at(seconds).system() - when.system();
        item i(host.engine(), trevo::treeutil::get_entry(root, path), when);
        for (auto const& [name, value] : variables) i.set_variable(name, value);
        i.schedule();
        return i;
    });
}

// The post queue: how many items, and the first one's element and moment.
struct post_queue_view {
    std::size_t size = 0;
    std::string first_element;
    double first_at = -1;
};

inline post_queue_view post_queue(plugin_test_host& host) {
    return host.with_document([&](trevo::node) {
        post_queue_view v;
        auto const& q = host.engine().core()->post_queue;
        v.size = q.size();
        if (!q.empty()) {
            item first = q.front();
            v.first_element = first.element()->name();
            v.first_at = kerrow::as_seconds(first.when().system() - host.origin());
        }
        return v;
    });
}

} // namespace tollary::schedule::testing
