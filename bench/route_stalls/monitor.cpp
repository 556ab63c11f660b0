// The playlist monitor group of route_stalls_bench: a playlist of 10,000
// elements activated and deactivated.

#include "route_stalls.hpp"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

constexpr int monitored_elements = 10000;

std::string monitor_body() {
    std::string s = "<a k=\"0\">text</a><profiles><entry name=\"p1\"/></profiles><show><entry name=\"pl\">"
                    "<entry name=\"elements\">";
    for (int i = 0; i < monitored_elements; ++i) s += "<element name=\"e" + std::to_string(i) + "\"/>";
    return s + "</entry></entry></show><runs><entry name=\"on\"><rundown_observer name=\"on\"><action>activate"
               "</action><playlist>/show/pl</playlist><profile>/profiles/p1</profile></rundown_observer></entry>"
               "<entry name=\"off\"><rundown_observer name=\"off\"><action>deactivate</action><playlist>/show/pl"
               "</playlist></rundown_observer></entry></runs>";
}

// The activation (`on`) or the deactivation: answered when the playlist's
// active profile says so; the window runs on a moment after (what the
// monitor does once it has set it).
timing monitor_try(servers const& s, bool on) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    w.must(std::string("schedule /runs/") + (on ? "on" : "off") + " {0} {0} {0} {0}");
    poll_until(
        w, "get /show/pl/active_profile",
        [on](std::vector<std::string> const& r) {
            bool const active = r.size() > 1 && r[0] == "ok" && r[1].find("/profiles/p1") != std::string::npos;
            return active == on;
        },
        on ? "the playlist never became active" : "the playlist stayed active");
    t.answered = clock_type::now();
    hold_window(t, t.answered);
    return t;
}

// Each try starts from the other state, reached unmeasured.
bench_case monitor_case(std::string name, bool on) {
    bench_case c = named(std::move(name), "monitor");
    c.run = [on](servers const& s, int) {
        monitor_try(s, !on);
        let_settle(s);
        return monitor_try(s, on);
    };
    return c;
}

} // namespace

group monitor_group() {
    return {"monitor", monitor_body, nullptr, false, false, seconds(120),
            {monitor_case("monitor_activate_10k", true), monitor_case("monitor_deactivate_10k", false)}};
}

} // namespace route_stalls
