#pragma once

// A whole engine with the clockfire and test plug-ins; the clockfire
// elements live below /show, resume commands below /commands. The clock
// starts at 2024-01-01T00:00:00Z, so "00:01:00Z" is 60 s after the start.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {

// "2024-01-01T00:MM:SS[.fff]Z" for a number of seconds after the start.
inline std::string at_utc(double seconds, bool millis = false) {
    int const whole = static_cast<int>(seconds);
    char text[64];
    if (millis)
        std::snprintf(text, sizeof text, "2024-01-01T%02d:%02d:%02d.%03dZ", whole / 3600, whole / 60 % 60, whole % 60,
                      static_cast<int>((seconds - whole) * 1000 + 0.5));
    else
        std::snprintf(text, sizeof text, "2024-01-01T%02d:%02d:%02dZ", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

// A timed child: the test actor with its begin time and extra attributes.
inline std::string child(std::string const& name, double seconds, std::string const& extra = "") {
    return R"(<testplug name=")" + name + R"(" begin_at=")" + at_utc(seconds) + "\" " + extra + "/>";
}

struct clockfire_test : ::testing::Test {
    std::unique_ptr<plugin_test_host> host;

    // `children` of /show/cf; `handler` goes into the clockfire handler entry.
    void start(std::string const& children, std::string const& handler = "", std::string const& more_show = "") {
        host = std::make_unique<plugin_test_host>(
            R"(<entry><scheduler><log_level>95</log_level><handler name="clockfire" type="clockfire">)" + handler +
                R"(</handler></scheduler><show><clockfire name="cf">)" + children + "</clockfire>" + more_show +
                R"(</show><commands><clockfire name="resume"><resume>/show/cf</resume></clockfire>)"
                R"(<clockfire name="resume_missing"><resume>/show/none</resume></clockfire></commands></entry>)",
            std::vector<std::string>{"clockfire", "testplug"});
        host->start();
    }

    // Executes the element now, as a top-level item, and runs its pre.
    void execute(std::string const& path) {
        host->with_document([&](trevo::node root) {
            item(host->engine(), trevo::treeutil::get_entry(root, path), host->at(host->now())).schedule();
        });
        host->settle();
    }
    void resume() { execute("/commands/resume"); }

    std::string attr(std::string const& child_name, std::string const& name) {
        return host->attribute("/show/cf/" + child_name, name);
    }
    std::string runs(std::string const& child_name) { return attr(child_name, "run"); }
    // When the child ran, in seconds after the start, as the test actor
    // stamps it ("" when it did not run).
    std::string ran_at(std::string const& child_name) {
        std::string const stamp = attr(child_name, "last_run");
        if (stamp.empty()) return "";
        double const epoch = static_cast<double>(host->origin().count()) / 1e9;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", std::stod(stamp) - epoch);
        return text;
    }
    std::string status() { return host->attribute("/scheduler/clockfire", "status"); }
    bool logged(std::string const& text) { return host->log_contains(text); }
};

} // namespace tollary::schedule::testing
