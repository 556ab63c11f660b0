// The plans group of route_stalls_bench: tree logic whose handler's work
// grows with a playlist or a plan, run through the control port's
// `schedule` (its answer is at once; the window of the stall is the work
// after it), and the Pennork `reinitialize` whose `/logic/init` runs a
// small clock plan (the init item comes a second after the command).

#include "route_stalls.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace route_stalls {

namespace {

constexpr int plan_children = 10000;
constexpr int playlist_items = 10000;

std::string plans_handlers() {
    return "<handler type=\"clockfire\" name=\"clockfire\"/><handler type=\"lanepicker\" name=\"lanepicker\"/>"
           "<handler type=\"lanewarmup\" name=\"lanewarmup\"/><handler type=\"healthboard\" name=\"healthboard\"/>"
           "<handler type=\"null\" name=\"null\"/>";
}

// A day's plan of 10,000 children from two hours on, a playlist of 10,000
// items, two profiles of two channels each, the logic that runs them and a
// small plan and a `set` for /logic/init.
std::string plans_body() {
    std::string s = "<a k=\"0\">text</a><plans><entry name=\"day_run\"><clockfire name=\"day\">";
    for (int i = 0; i < plan_children; ++i)
        s += "<null name=\"c" + std::to_string(i) + "\" begin_at=\"" + utc_in(7200 + 8.64 * i) + "\"/>";
    s += "</clockfire></entry></plans><init_plan><clockfire name=\"small\">";
    for (int i = 0; i < 3; ++i)
        s += "<null name=\"s" + std::to_string(i) + "\" begin_at=\"" + utc_in(86400 + 60 * i) + "\"/>";
    s += "</clockfire><set name=\"mark\"><path>/a</path><value>1</value></set></init_plan><profiles>"
         "<entry name=\"ab\"><execution_groups><entry name=\"A\" allocate=\"true\"/><entry name=\"B\" "
         "allocate=\"true\"/></execution_groups></entry>"
         "<entry name=\"cd\"><execution_groups><entry name=\"C\" allocate=\"true\"/><entry name=\"D\" "
         "allocate=\"true\"/></execution_groups></entry></profiles><show><entry name=\"pl\"><elements>";
    for (int i = 0; i < playlist_items; ++i) s += "<element name=\"e" + std::to_string(i) + "\" channel=\"A\"/>";
    s += "</elements></entry></show><runs>";
    for (char const* p : {"ab", "cd"})
        s += std::string("<entry name=\"deal_") + p +
             "\"><lanepicker playlist=\"/show/pl\" profile=\"/profiles/" + p +
             "\" channel_type=\"channel\" channel_attribute=\"channel\"/></entry>";
    s += "<entry name=\"warm\"><lanewarmup name=\"w\"><null name=\"after\"/></lanewarmup></entry>"
         "<entry name=\"health\"><healthboard name=\"h\"/></entry>";
    return s + "</runs>";
}

// The day's plan executed: its 10,000 children read and planned (a fresh
// scheduler for each try: a start, not a restart).
bench_case plan_case() {
    bench_case c = named("clockfire_plan_10k", "plans");
    c.fresh_scheduler = true;
    c.run = [](servers const& s, int) {
        worker w(s.control);
        timing t;
        t.from = clock_type::now();
        w.must("schedule /plans/day_run {0} {0} {0} {0}");
        t.answered = clock_type::now();
        hold_window(t, t.from);
        return t;
    };
    return c;
}

// Two channels dealt over 10,000 items afresh (the profiles take turns,
// so every item changes), and the same deal again (nothing changes).
bench_case deal_case(bool again) {
    bench_case c = schedule_case(again ? "lanepicker_deal_again_10k" : "lanepicker_deal_10k", "plans", [again](int k) {
        return std::string(again || k % 2 ? "/runs/deal_ab" : "/runs/deal_cd");
    });
    if (again)
        c.warm_up = [](servers const& s) {
            schedule_try(s, "/runs/deal_ab");
            let_settle(s);
        };
    return c;
}

// lanewarmup over the 10,000 items: each resolved on a scratch item in
// its pre, the channels then handed to its child.
bench_case warmup_case() {
    return schedule_case("lanewarmup_playlist_10k", "plans",
                         [](int) { return std::string("/runs/warm {0} {0} {0} {0} playlist /show/pl"); });
}

// A playlist status monitor (healthboard, tov) started on the 10,000
// items: each entry heard once, by a task of its own.
bench_case healthboard_case() {
    return schedule_case("healthboard_tov_start_10k", "plans", [](int) {
        return std::string("/runs/health {0} {0} {0} {0} type tov playlist_path /show/pl device_name d");
    });
}

// Pennork `reinitialize` with a small clock plan and a `set` (an item with
// a run phase) in /logic/init: the
// window lasts until after the init item's run, a second later.
bench_case reinitialize_case() {
    bench_case c = named("pennork_reinitialize_init_plan", "plans");
    c.warm_up = [](servers const& s) {
        worker w(s.control);
        auto const there = w.ask("get /logic/init/small 0");
        if (there.size() < 2 || there[1] != "ok") {
            w.must("copy /init_plan/small /logic/init last");
            w.must("copy /init_plan/mark /logic/init last");
        }
    };
    c.run = [](servers const& s, int) {
        worker w(s.control);
        timing t;
        t.from = clock_type::now();
        w.must("reinitialize");
        t.answered = clock_type::now();
        t.settled = t.from + std::chrono::milliseconds(1800);
        std::this_thread::sleep_until(t.settled);
        return t;
    };
    return c;
}

} // namespace

group plans_group() {
    return {"plans",
            plans_body,
            plans_handlers,
            false,
            false,
            seconds(120),
            {floor_case("plans_floor_500ms", "plans", release_tail), plan_case(), deal_case(false), deal_case(true), warmup_case(), healthboard_case(),
             floor_case("plans_floor_1800ms", "plans", std::chrono::milliseconds(1800)), reinitialize_case()}};
}

} // namespace route_stalls
