// The endings group of route_stalls_bench: the end of large logic. A `for`
// over the `dir` of an entry of 10,000 or 100,000 children, each value a
// `relative` with a child waiting an hour (20,002 or 200,002 items), ended
// by the deletion of its entry or by a `deactivate` item; a running
// `clockfire` and a running `relative` with 10,000 planned children
// deleted (their plans withdrawn); a sentinel with 100,000 waiting hooks
// (each a `relative` with a waiting child) disabled, and Pennork
// `reinitialize` while they wait; a `deactivate` naming an entry of
// 100,000 entries with nothing running below it; the floor beside none and
// beside 100,000 waiting items. The logic of each try is inserted afresh
// (its own entry or handler) and set going before the try; the try's
// window is the end and what it leaves to pieces (`release_tail`).

#include "route_stalls.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

constexpr int small_dir = 10000, large_dir = 100000, planned = 10000;

// An entry of N child entries c0, c1, ...
std::string entries(std::string const& name, int n) {
    std::string s = "<entry name=\"" + name + "\">";
    for (int i = 0; i < n; ++i) s += "<entry name=\"c" + std::to_string(i) + "\"/>";
    return s + "</entry>";
}

// A child that waits an hour after its relative's moment.
std::string const waiting_relative = "<relative><null name=\"w\" timecode=\"3600\"/></relative>";

std::string endings_handlers() {
    return "<handler type=\"clockfire\" name=\"clockfire\"/><handler type=\"null\" name=\"null\"/>";
}

std::string endings_body() {
    return "<a k=\"0\">text</a><show>" + entries("d10k", small_dir) + entries("d100k", large_dir) +
           "</show><marks/><runs><entry name=\"stop_dir\"><deactivate>/show/d100k</deactivate></entry></runs>";
}

// Waits until /marks/NAME has the attribute `what` with `value`.
void wait_for_mark(worker& w, std::string const& name, std::string const& what, std::string const& value) {
    poll_until(
        w, "get /marks/" + name + " 0",
        [&](std::vector<std::string> const& r) {
            return r.size() > 1 && r[0] == "ok" && r.back().find(what + "=\"" + value + "\"") != std::string::npos;
        },
        "/marks/" + name + " " + what, seconds(150));
}

// /runs/NAME inserted: `logic`, then a `set` in its pre that marks
// /marks/NAME done (every item before it has had its pre), scheduled now
// and waited for.
void start_logic(servers const& s, std::string const& name, std::string const& logic) {
    worker w(s.control);
    w.must("ensure-path /marks/" + name);
    std::string const entry = "<entry name=\"" + name + "\">" + logic + "<set pre=\"yes\"><path>/marks/" + name +
                              "</path><attribute>done</attribute><value>yes</value></set></entry>";
    w.must("insert /runs/" + name + " last " + counted(entry));
    w.must("schedule /runs/" + name + " {0} {0} {0} {0}");
    wait_for_mark(w, name, "done", "yes");
}

std::string for_over(int n) {
    return "<for var=\"v\"><dir>/show/" + std::string(n == large_dir ? "d100k" : "d10k") + "</dir>" +
           waiting_relative + "</for>";
}

// The `for` over N ended by its entry's deletion or by a `deactivate` item.
bench_case for_case(int n, bool deleted) {
    std::string const size = n == large_dir ? "100k" : "10k";
    bench_case c = named(std::string(deleted ? "for_relative_deleted_" : "for_relative_deactivated_") + size, "endings");
    c.run = [n, deleted](servers const& s, int k) {
        std::string const name = "loop_" + std::to_string(n) + "_" + std::to_string(k) + (deleted ? "d" : "x");
        start_logic(s, name, for_over(n));
        if (!deleted)
            worker(s.control)
                .must("insert /runs/stop_" + name + " last " +
                      counted("<entry name=\"stop_" + name + "\"><deactivate>/runs/" + name + "</deactivate></entry>"));
        timing const t =
            command_with_tail(s, deleted ? "delete /runs/" + name : "schedule /runs/stop_" + name + " {0} {0} {0} {0}");
        if (!deleted) {
            worker(s.control).must("delete /runs/" + name);
            worker(s.control).must("delete /runs/stop_" + name);
        }
        let_settle(s);
        return t;
    };
    return c;
}

// A running clockfire or relative of 10,000 children planned from two
// hours on, deleted.
bench_case plan_deleted_case(bool clockfire) {
    bench_case c = named(clockfire ? "clockfire_deleted_10k" : "relative_deleted_10k", "endings");
    c.run = [clockfire](servers const& s, int k) {
        std::string const name = std::string(clockfire ? "clockfire_" : "relative_") + std::to_string(k);
        std::string plan = clockfire ? "<clockfire name=\"day\">" : "<relative name=\"day\">";
        for (int i = 0; i < planned; ++i)
            plan += "<null name=\"c" + std::to_string(i) + "\" " +
                    (clockfire ? "begin_at=\"" + utc_in(7200 + 8.64 * i) : "timecode=\"" + std::to_string(7200 + i)) +
                    "\"/>";
        plan += clockfire ? "</clockfire>" : "</relative>";
        start_logic(s, name, plan);
        let_settle(s);
        timing const t = command_with_tail(s, "delete /runs/" + name);
        let_settle(s);
        return t;
    };
    return c;
}

// A sentinel over /show/d100k whose hook for each child marks it and
// leaves a child waiting an hour.
std::string waiting_sentinel(std::string const& name) {
    return "<handler type=\"sentinel\" name=\"" + name +
           "\" mode=\"disabled\"><path_to_watch>/show/d100k</path_to_watch><hooks><entry name=\"on_existing_children\">"
           "<set pre=\"yes\"><path>/marks/" +
           name + "</path><attribute>last</attribute><value><var>child_name</var></value></set>" + waiting_relative +
           "</entry></hooks></handler>";
}

// The sentinel made (put in disabled, then enabled: the handler is made
// then) and its 100,000 hooks waiting.
void start_sentinel(servers const& s, std::string const& name) {
    worker w(s.control);
    w.must("ensure-path /marks/" + name);
    w.must("insert /scheduler/" + name + " last " + counted(waiting_sentinel(name)));
    w.must("set attribute /scheduler/" + name + " mode enabled");
    wait_for_mark(w, name, "last", "c" + std::to_string(large_dir - 1));
}

// Its 100,000 hooks waiting, the sentinel disabled; or Pennork
// `reinitialize` then (the sentinel made again, its hooks queued again in
// pieces, the items of the first let go of).
bench_case sentinel_case(bool reinitialize) {
    bench_case c = named(reinitialize ? "pennork_reinitialize_100k_hooks" : "sentinel_disabled_100k_hooks", "endings");
    c.run = [reinitialize](servers const& s, int k) {
        std::string const name = std::string(reinitialize ? "reinit_" : "disabled_") + std::to_string(k);
        start_sentinel(s, name);
        let_settle(s);
        timing const t = command_with_tail(s, reinitialize ? "reinitialize" : "set attribute /scheduler/" + name + " mode disabled");
        if (reinitialize) {
            worker w(s.control);
            wait_for_mark(w, name, "last", "c" + std::to_string(large_dir - 1));
        }
        worker(s.control).must("delete /scheduler/" + name);
        let_settle(s);
        return t;
    };
    return c;
}

// The floor with the `for` over 100,000 waiting (200,002 items).
bench_case waiting_floor_case() {
    bench_case c = named("endings_floor_200k_waiting", "endings");
    c.run = [](servers const& s, int k) {
        std::string const name = "floor_" + std::to_string(k);
        start_logic(s, name, for_over(large_dir));
        let_settle(s);
        timing t;
        t.from = t.answered = clock_type::now();
        t.settled = t.from + release_tail;
        std::this_thread::sleep_until(t.settled);
        worker(s.control).must("delete /runs/" + name);
        let_settle(s);
        return t;
    };
    return c;
}

} // namespace

group endings_group() {
    return {"endings",
            endings_body,
            endings_handlers,
            false,
            false,
            seconds(240),
            {floor_case("endings_floor_500ms", "endings", release_tail), waiting_floor_case(),
             for_case(small_dir, true), for_case(small_dir, false), for_case(large_dir, true),
             for_case(large_dir, false), plan_deleted_case(true), plan_deleted_case(false), sentinel_case(false),
             sentinel_case(true), schedule_case("deactivate_dir_entry_100k", "endings",
                                                [](int) { return std::string("/runs/stop_dir"); })}};
}

} // namespace route_stalls
