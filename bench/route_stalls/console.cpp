// The console group of route_stalls_bench: the operator console's lines,
// written to the scheduler's standard input, on an element of 100,000
// children.

#include "route_stalls.hpp"

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

std::string console_body() {
    return "<a k=\"0\">text</a><cbox/>" + children("lsbig", 100000) + children("src100k", 100000);
}

std::string console_handlers() { return "<handler type=\"console\" name=\"console\"/>"; }

void console_line(servers const& s, std::string const& line) {
    if (!write_all(s.console, line + "\n")) throw std::runtime_error("the console took no line");
}

std::vector<bench_case> console_cases() {
    std::vector<bench_case> cases;
    // A listing of the 100,000 children (its output is not read): recursive,
    // the children alone, with their attributes; then an assignment of the
    // try's own: the console's lines are carried out in order, so the
    // listing is done once `get` finds what the assignment made.
    for (auto const& [name, line] : {std::pair<char const*, char const*>{"console_ls_r_100k", "ls -r /lsbig"},
                                     {"console_ls_100k", "ls /lsbig"},
                                     {"console_ls_l_100k", "ls -l /lsbig"}}) {
        bench_case c = named(name, "console");
        c.run = [line = std::string(line), mark_base = "/cbox/" + std::string(name) + "_"](servers const& s, int k) {
            std::string const mark = mark_base + std::to_string(k);
            worker w(s.control);
            timing t;
            t.from = clock_type::now();
            console_line(s, line);
            console_line(s, mark + " = done");
            poll_until(
                w, "get " + mark + " 0", [](std::vector<std::string> const& r) { return !r.empty() && r[0] == "ok"; },
                "the console never carried out the line after the listing");
            t.answered = t.settled = clock_type::now();
            return t;
        };
        cases.push_back(c);
    }
    {
        // `rm -r` of a copy of the 100,000 children (made first, unmeasured):
        // answered when `get` no longer finds it; the window runs on while
        // it is let go of.
        bench_case c = named("console_rm_r_100k", "console");
        c.run = [](servers const& s, int k) {
            std::string const path = "/cbox/r" + std::to_string(k);
            worker w(s.control);
            w.must("copy /src100k " + path + " last");
            let_settle(s);
            timing t;
            t.from = clock_type::now();
            console_line(s, "rm -r " + path);
            poll_until(
                w, "get " + path + " 0", [](std::vector<std::string> const& r) { return r.empty() || r[0] != "ok"; },
                "the console never removed " + path);
            t.answered = clock_type::now();
            hold_window(t, t.answered);
            return t;
        };
        cases.push_back(c);
    }
    return cases;
}

} // namespace

group console_group() {
    group g{"console", console_body, console_handlers, false, false, seconds(120), console_cases()};
    g.with_console = true;
    return g;
}

} // namespace route_stalls
