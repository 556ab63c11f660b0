// The plug-in plans group of route_stalls_bench: handlers whose plan or
// walk grows with their children, run through the control port: a
// `relative` of 10,000 timed children executed, a carousel paused and
// continued with a back step over 10,000 closed windows, itemdrivers on an
// endless (time-align) iterator whose 10,000 children all refuse or refuse
// to the last one, and an itemdriver stopped with "continue" after its
// playing element was deleted, 10,000 refused ones after it; and the
// channel deal over 10,000 items with control clients that take events.

#include "route_stalls.hpp"

#include <string>

namespace route_stalls {

namespace {

constexpr int plan_children = 10000;
constexpr int closed_children = 10000;
constexpr int refused_children = 10000;
constexpr int playlist_items = 10000;

// A window that is never open today (1 January, midnight to one).
std::string const closed_window = "begin=\"0 0 0 1 1 *\" end=\"0 0 1 1 1 *\"";

// One itemdriver handler entry each: an itemdriver's state is its entry's.
std::string itemdriver_handler(std::string const& name, std::string const& resume) {
    return "<handler type=\"itemdriver\" name=\"" + name + "\"><player><schedule/></player><use_child_if>"
           "<has_attribute><name>on</name></has_attribute></use_child_if>" +
           (resume.empty() ? "" : "<resume_behavior>" + resume + "</resume_behavior>") + "</handler>";
}

std::string plugin_plans_handlers() {
    return "<handler type=\"relative\" name=\"relative\"/><handler type=\"carousel\" name=\"carousel\"/>"
           "<handler type=\"timealign\" name=\"timealign\"/><handler type=\"sequence\" name=\"sequence\"/>"
           "<handler type=\"null\" name=\"null\"/><handler type=\"set\" name=\"set\"/>"
           "<handler type=\"lanepicker\" name=\"lanepicker\"/>" +
           itemdriver_handler("id_refused", "") + itemdriver_handler("id_round", "") +
           itemdriver_handler("id_continue", "continue");
}

// A `set` of /out/NAME to VALUE, with `attributes`.
std::string out_set(std::string const& name, std::string const& value, std::string const& attributes = "") {
    return "<set " + attributes + "><path>/out/" + name + "</path><value>" + value + "</value></set>";
}

// An itemdriver of handler `instance` over `top` (its element text), and
// its stop and start.
std::string itemdriver_runs(std::string const& instance, std::string const& top) {
    return "<entry name=\"" + instance + "\"><itemdriver instance=\"" + instance + "\" name=\"rot\">" + top +
           "</itemdriver></entry><entry name=\"" + instance + "_go\"><itemdriver instance=\"" + instance +
           "\" name=\"cmd\"><stop/><start/></itemdriver></entry><entry name=\"" + instance +
           "_stop\"><itemdriver instance=\"" + instance + "\" name=\"cmd\"><stop/></itemdriver></entry>";
}

std::string refused(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<null name=\"c" + std::to_string(i) + "\"/>";
    return s;
}

std::string plugin_plans_body() {
    // The relative's children an hour and more ahead (a fresh scheduler
    // each try: none of them runs).
    std::string s = "<a k=\"0\">text</a><out><round/><continue/></out><runs><entry name=\"relative\"><relative name=\"r\">";
    for (int i = 0; i < plan_children; ++i)
        s += "<null name=\"c" + std::to_string(i) + "\" timecode=\"01:" + std::to_string(10 + i / 1000 % 50) + ":" +
             std::to_string(10 + i / 10 % 50) + "." + std::to_string(i % 10) + "\"/>";
    // The carousel: a rerun child that plays an hour, then 10,000 closed
    // ones; continued, it steps back to the rerun child past them all.
    s += "</relative></entry><entry name=\"carousel\"><carousel name=\"c\" exposure=\"carousel\">"
         "<null name=\"r\" backstep=\"rerun\" exposure=\"carousel\" duration=\"01:00:00:00\"/>";
    for (int i = 0; i < closed_children; ++i)
        s += "<null name=\"c" + std::to_string(i) + "\" exposure=\"carousel\" duration=\"01:00:00:00\" " +
             closed_window + "/>";
    s += "</carousel></entry>";
    // The endless iterators: all refused, and refused to the last, which
    // plays an hour.
    s += itemdriver_runs("id_refused", "<timealign name=\"top\" on=\"1\">" + refused(refused_children) + "</timealign>");
    s += itemdriver_runs("id_round", "<timealign name=\"top\" on=\"1\">" + refused(refused_children) +
                                         out_set("round", "played", "name=\"taken\" on=\"1\" duration=\"01:00:00:00\"") +
                                         "</timealign>");
    // The continue: the playing element (put first for each try), the
    // refused ones, and the one the continue comes to.
    s += itemdriver_runs("id_continue", "<sequence name=\"top\" on=\"1\">" + refused(refused_children) +
                                            out_set("continue", "taken", "name=\"taken\" on=\"1\" duration=\"01:00:00:00\"") +
                                            "</sequence>");
    // The deal: two profiles of two channels each, taking turns, so that
    // every item changes at each try.
    for (char const* p : {"ab", "cd"})
        s += std::string("<entry name=\"deal_") + p + "\"><lanepicker playlist=\"/show/pl\" profile=\"/profiles/" + p +
             "\" channel_type=\"channel\" channel_attribute=\"channel\"/></entry>";
    s += "</runs><profiles>";
    for (std::string const p : {"ab", "cd"})
        s += "<entry name=\"" + p + "\"><execution_groups><entry name=\"" + p.substr(0, 1) +
             "\" allocate=\"true\"/><entry name=\"" + p.substr(1) + "\" allocate=\"true\"/></execution_groups></entry>";
    s += "</profiles><show><entry name=\"pl\"><elements>";
    for (int i = 0; i < playlist_items; ++i) s += "<element name=\"e" + std::to_string(i) + "\" channel=\"A\"/>";
    return s + "</elements></entry></show>";
}

std::string const continue_top = "/runs/id_continue/rot/top";

// Until /out/NAME holds `text` (an out_set ran); throws `what` else.
void until_out(worker& w, std::string const& name, std::string const& text, char const* what) {
    poll_until(
        w, "get /out/" + name,
        [&](std::vector<std::string> const& r) { return r.size() > 1 && r[1].find(">" + text + "<") != std::string::npos; },
        what);
}

// The relative executed: its 10,000 children planned.
bench_case relative_case() {
    bench_case c = schedule_case("relative_plan_10k", "plugin_plans", [](int) { return std::string("/runs/relative"); });
    c.fresh_scheduler = true;
    return c;
}

// The carousel (playing its rerun child since the warm-up) paused, then
// continued (measured) with the item's `resume` "backstep".
bench_case carousel_case() {
    bench_case c = named("carousel_backstep_closed_10k", "plugin_plans");
    c.warm_up = [](servers const& s) {
        schedule_try(s, "/runs/carousel {0} {0} {0} {0} resume backstep");
        let_settle(s);
    };
    c.run = [](servers const& s, int) {
        worker w(s.control);
        w.must("set attribute /runs/carousel/c exposure none");
        let_settle(s);
        timing t = command_try(s, "set attribute /runs/carousel/c exposure carousel", "/runs/carousel/c");
        hold_window(t, t.from);
        let_settle(s);
        return t;
    };
    return c;
}

// The endless itemdriver whose children all refuse, stopped and started:
// two rounds of 10,000, then it watches the iterator.
bench_case endless_refused_case() {
    bench_case c = schedule_case("itemdriver_endless_refused_10k", "plugin_plans",
                                 [](int) { return std::string("/runs/id_refused_go"); });
    c.warm_up = [](servers const& s) {
        schedule_try(s, "/runs/id_refused");
        let_settle(s);
    };
    return c;
}

// The endless itemdriver, stopped and started: one round of 10,000 refused
// to its last child, answered when that child's `set` is read.
bench_case endless_round_case() {
    bench_case c = named("itemdriver_endless_round_10k", "plugin_plans");
    c.warm_up = [](servers const& s) {
        schedule_try(s, "/runs/id_round");
        let_settle(s);
    };
    c.run = [](servers const& s, int) {
        worker w(s.control);
        w.must("set text /out/round waiting");
        let_settle(s);
        timing t;
        t.from = clock_type::now();
        w.must("schedule /runs/id_round_go {0} {0} {0} {0}");
        until_out(w, "round", "played", "the itemdriver never played its last child");
        t.answered = clock_type::now();
        hold_window(t, t.answered);
        let_settle(s);
        return t;
    };
    return c;
}

// The continue: unmeasured, an element put first, and the itemdriver
// stopped, set to it and started (it plays, an hour), then that element
// deleted; measured, the stop with "continue", whose walk passes the
// 10,000 refused ones.
bench_case continue_case() {
    bench_case c = named("itemdriver_continue_deleted_10k", "plugin_plans");
    c.warm_up = [](servers const& s) {
        schedule_try(s, "/runs/id_continue");
        let_settle(s);
    };
    c.run = [](servers const& s, int k) {
        worker w(s.control);
        std::string const name = "p" + std::to_string(k);
        w.must("set text /out/continue waiting");
        w.must("insert " + continue_top + "/" + name + " first " +
               counted(out_set("continue", name, "name=\"" + name + "\" on=\"1\" duration=\"01:00:00:00\"")));
        w.must("insert /runs/go_" + name + " last " +
               counted("<entry name=\"go_" + name + "\"><itemdriver instance=\"id_continue\" name=\"cmd\"><stop/>"
                       "<set_as_next>" + name + "</set_as_next><start/></itemdriver></entry>"));
        w.must("schedule /runs/go_" + name + " {0} {0} {0} {0}");
        until_out(w, "continue", name, "the itemdriver never played the element put first");
        w.must("delete " + continue_top + "/" + name);
        let_settle(s);
        timing const t = schedule_try(s, "/runs/id_continue_stop");
        let_settle(s);
        return t;
    };
    return c;
}

// The deal afresh (the profiles take turns) with `listeners` control
// clients taking the tree's events: each item's change is an event to
// each of them.
bench_case deal_case(int listeners) {
    bench_case c = schedule_case("lanepicker_deal_10k_" + std::to_string(listeners) + "_listeners", "plugin_plans",
                                 [](int k) { return std::string(k % 2 ? "/runs/deal_ab" : "/runs/deal_cd"); });
    c.listeners = listeners;
    return c;
}

} // namespace

group plugin_plans_group() {
    return {"plugin_plans",
            plugin_plans_body,
            plugin_plans_handlers,
            false,
            false,
            seconds(120),
            // The relative last: its plans wait (an hour) in the scheduler it leaves.
            {floor_case("plugin_plans_floor_500ms", "plugin_plans", release_tail), carousel_case(),
             endless_refused_case(), endless_round_case(), continue_case(), deal_case(0), deal_case(1), deal_case(8),
             relative_case()}};
}

} // namespace route_stalls
