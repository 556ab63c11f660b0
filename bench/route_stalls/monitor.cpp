// The playlist monitor group of route_stalls_bench: a playlist of 10,000
// elements activated and deactivated, changes to it while active, and a
// cue card's look back over the earlier entries (cuecard_path); a playlist
// of 10,000 references to one element that is modified; and the
// commandsheet group: the control list of an active playlist of 10,000
// graphic elements.

#include "route_stalls.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

constexpr int monitored_elements = 10000;

// What activates and deactivates /show/pl.
// The monitor's activation and deactivation of /show/pl, after `more`.
std::string monitor_runs(std::string const& more = "") {
    return "<runs>" + more +
           "<entry name=\"on\"><rundown_observer name=\"on\"><action>activate"
           "</action><playlist>/show/pl</playlist><profile>/profiles/p1</profile></rundown_observer></entry>"
           "<entry name=\"off\"><rundown_observer name=\"off\"><action>deactivate</action><playlist>/show/pl"
           "</playlist></rundown_observer></entry></runs>";
}

// The monitor of the playlist of references (/show/refs, made by its case)
// and the announcement of its element's modification.
std::string const element_modified_runs =
    "<entry name=\"on_refs\"><rundown_observer name=\"on_refs\"><action>activate</action><playlist>"
    "/show/refs</playlist><profile>/profiles/p1</profile></rundown_observer></entry>"
    "<entry name=\"clip_modified\"><itemalert action=\"modified\">/library/clip</itemalert></entry>";

std::string monitor_body() {
    std::string s = "<a k=\"0\">text</a><profiles><entry name=\"p1\"/></profiles><show><entry name=\"pl\">"
                    "<entry name=\"elements\">";
    for (int i = 0; i < monitored_elements; ++i) s += "<element name=\"e" + std::to_string(i) + "\"/>";
    // What an entry's cue card flattens: its own path, and the nearest
    // earlier entry made from a template that none is made from.
    s += "</entry></entry><aside/></show><cp><entry name=\"plain\"><cuecard_path/></entry>"
         "<entry name=\"none\"><cuecard_path previous_sibling_with_template_id=\"none\"/></entry></cp>";
    return s + "<library><element name=\"clip\"/></library>" + monitor_runs(element_modified_runs);
}

// The activation (`on`) or the deactivation of /show/pl for /profiles/p1.
timing monitor_try(servers const& s, bool on) {
    return activation_try(s, on ? "/runs/on" : "/runs/off", "/show/pl", "/profiles/p1", on);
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

// -- changes to the active playlist ------------------------------------------------

// A group of `monitored_elements` elements named `name`, as a counted XML field.
std::string monitored_group(std::string const& name) {
    std::string g = "<group name=\"" + name + "\">";
    for (int i = 0; i < monitored_elements; ++i) g += "<element name=\"" + name + "e" + std::to_string(i) + "\"/>";
    return counted(g + "</group>");
}

// A command on the active playlist: measured until its answer, the window
// running on a moment after (the monitor's tasks it queued).
timing active_playlist_try(servers const& s, std::string const& command) { return command_with_tail(s, command); }

// A case on the playlist made active first (unmeasured), `prepare` before
// each try.
bench_case active_case(std::string name, std::function<void(servers const&, int)> prepare,
                       std::function<std::string(int)> command) {
    bench_case c = named(std::move(name), "monitor");
    c.warm_up = [](servers const& s) {
        monitor_try(s, true);
        let_settle(s);
    };
    c.run = [prepare, command](servers const& s, int k) {
        if (prepare) {
            prepare(s, k);
            let_settle(s);
        }
        return active_playlist_try(s, command(k));
    };
    return c;
}

std::vector<bench_case> active_playlist_cases() {
    std::vector<bench_case> cases;
    // A group of 10,000 elements inserted into the active playlist, and one
    // removed from it.
    cases.push_back(active_case("monitor_insert_group_10k", nullptr, [](int k) {
        std::string const name = "g" + std::to_string(k);
        return "insert /show/pl/elements/" + name + " last " + monitored_group(name);
    }));
    // The same insertion beside the playlist, where no monitor looks: the
    // insertion's own share of the one above.
    cases.push_back(active_case("insert_group_10k_unmonitored", nullptr, [](int k) {
        std::string const name = "u" + std::to_string(k);
        return "insert /show/aside/" + name + " last " + monitored_group(name);
    }));
    cases.push_back(active_case(
        "monitor_remove_group_10k",
        [](servers const& s, int k) {
            std::string const name = "r" + std::to_string(k);
            worker(s.control).must("insert /show/pl/elements/" + name + " last " + monitored_group(name));
        },
        [](int k) { return "delete /show/pl/elements/r" + std::to_string(k); }));
    // Such a group moved to the top of the active playlist.
    cases.push_back(active_case(
        "monitor_move_group_10k",
        [](servers const& s, int k) {
            std::string const name = "m" + std::to_string(k);
            worker(s.control).must("insert /show/pl/elements/" + name + " last " + monitored_group(name));
        },
        [](int k) {
            std::string const path = "/show/pl/elements/m" + std::to_string(k);
            return "move " + path + " " + path + " first";
        }));
    // The playlist's alternative concept changed: every entry's resources
    // worked out again.
    cases.push_back(active_case(
        "monitor_alternative_concept_10k",
        [](servers const& s, int k) {
            if (k == 0) worker(s.control).must("ensure-path /show/pl/environment/alternative_concept");
        },
        [](int k) { return "set text /show/pl/environment/alternative_concept concept" + std::to_string(k); }));
    // The library element that every entry of an active playlist of 10,000
    // refers to announced modified (as an edit through the element library
    // announces it): each entry's resources worked out again.
    bench_case modified = named("monitor_element_modified_10k", "monitor");
    modified.warm_up = [](servers const& s) {
        // Made here, so that the other cases' document stays as it was.
        std::string refs = "<entry name=\"refs\"><entry name=\"elements\">";
        for (int i = 0; i < monitored_elements; ++i)
            refs += "<ref name=\"r" + std::to_string(i) + "\">/library/clip</ref>";
        worker w(s.control);
        w.must("insert /show/refs last " + counted(refs + "</entry></entry>"));
        let_settle(s);
        w.must("schedule /runs/on_refs {0} {0} {0} {0}");
        poll_until(
            w, "get /show/refs/active_profile",
            [](std::vector<std::string> const& r) {
                return r.size() > 1 && r[0] == "ok" && r[1].find("/profiles/p1") != std::string::npos;
            },
            "the playlist of references never became active");
        let_settle(s);
    };
    modified.run = [](servers const& s, int) {
        let_settle(s);
        return active_playlist_try(s, "schedule /runs/clip_modified {0} {0} {0} {0}");
    };
    cases.push_back(std::move(modified));
    return cases;
}

// -- a cue card's look back ---------------------------------------------------------

// `flatten` of the look in the context of the active playlist's last
// entry (its cue card made by the activation): the look walks the 9,999
// entries before it. The text flattened, checked.
timing cuecard_path_try(servers const& s, std::string const& look, std::string const& expect) {
    twiglet_session session(s.control);
    std::string const last = "/show/pl/elements/e" + std::to_string(monitored_elements - 1);
    timing t;
    t.from = clock_type::now();
    auto const reply = session.ask("flatten /cp/" + look + " " + last);
    t.answered = t.settled = clock_type::now();
    std::string const text = reply.size() > 3 ? reply[3] : std::string();
    if (reply.size() < 3 || reply[1] != "ok" || reply[2] != "flatten" || text != expect)
        throw std::runtime_error("flatten /cp/" + look + " gave " + (reply.size() > 1 ? reply[1] : "nothing") + " '" +
                                 text + "'");
    return t;
}

bench_case cuecard_path_case() {
    bench_case c = named("cuecard_path_look_back_10k", "monitor");
    c.warm_up = [](servers const& s) {
        monitor_try(s, true);
        let_settle(s);
        // The entry has its cue card; the first look gives each earlier
        // entry its identity (unmeasured).
        cuecard_path_try(s, "plain", "/show/pl/elements/e" + std::to_string(monitored_elements - 1));
        cuecard_path_try(s, "none", "");
        let_settle(s);
    };
    c.run = [](servers const& s, int) { return cuecard_path_try(s, "none", ""); };
    return c;
}

// -- the control list ---------------------------------------------------------------

// A playlist of 10,000 graphic elements, every other one made from the
// template the control list takes (`lower`), each with two fields; the
// list's definition, and the environment naming the playlist's last entry.
std::string commandsheet_body() {
    std::string s =
        "<a k=\"0\">text</a><profiles><entry name=\"p1\"/></profiles><show><playlist name=\"pl\"><elements>";
    for (int i = 0; i < monitored_elements; ++i) {
        std::string const n = std::to_string(i);
        s += "<element name=\"e" + n + "\"><entry name=\"master_template\">/t/" + (i % 2 ? "full" : "lower") +
             "</entry><entry name=\"data\"><entry name=\"title\">title " + n + "</entry><entry name=\"sub\">sub " + n +
             "</entry></entry></element>";
    }
    s += "</elements></playlist></show><cs><entry name=\"sheet\"><commandsheet><source_elements><with_template_id>"
         "lower</with_template_id></source_elements><extract_fields><field><source>title</source><target>Title"
         "</target></field><field><source>sub</source><target>Line</target></field></extract_fields></commandsheet>"
         "</entry><env name=\"env\" cuecard_path=\"/show/pl/elements/e" +
         std::to_string(monitored_elements - 1) + "\"/></cs>";
    return s + monitor_runs();
}

// `flatten` of the list in the environment: the flatten walks the 10,000
// entries and takes the fields of the 5,000 made from `lower`. Checked by
// the count of listed elements and, when given, a text the list holds.
timing commandsheet_try(servers const& s, std::string const& holds = "") {
    twiglet_session session(s.control);
    timing t;
    t.from = clock_type::now();
    auto const reply = session.ask("flatten /cs/sheet /cs/env");
    t.answered = t.settled = clock_type::now();
    std::string const text = reply.size() > 3 ? reply[3] : std::string();
    std::size_t listed = 0;
    for (auto at = text.find("<element>"); at != std::string::npos; at = text.find("<element>", at + 1)) ++listed;
    if (reply.size() < 3 || reply[1] != "ok" || reply[2] != "flatten" || listed != monitored_elements / 2 ||
        (!holds.empty() && text.find(holds) == std::string::npos))
        throw std::runtime_error("flatten /cs/sheet gave " + (reply.size() > 1 ? reply[1] : "nothing") + " with " +
                                 std::to_string(listed) + " elements: '" + text.substr(0, 200) + "'");
    return t;
}

void commandsheet_warm_up(servers const& s) {
    monitor_try(s, true);
    let_settle(s);
    // The first flatten gives each entry its identity (unmeasured).
    commandsheet_try(s);
    let_settle(s);
}

// A child added to the playlist's node, above its entries: it forgets
// what was kept of every entry, worked out again in pieces on the loop.
void commandsheet_forget_all(servers const& s, int k) {
    std::string const name = "m" + std::to_string(k);
    worker(s.control).must("insert /show/pl/" + name + " last " + counted("<mark name=\"" + name + "\"/>"));
}

// commandsheet_10k: each try after one listed entry's title was set anew
// (unmeasured), so that the list shows it (what was kept of that entry
// forgotten). commandsheet_all_forgotten_10k: each try a second after a
// change that forgets every entry (unmeasured; its readying in pieces
// done). commandsheet_readying_10k: that change and its readying, the
// window 0.5 s past the change's reply. commandsheet_first_10k: the first
// flatten of a scheduler's playlist, nothing kept, its entries without an
// identity yet.
std::vector<bench_case> commandsheet_cases() {
    bench_case one = named("commandsheet_10k", "commandsheet");
    one.warm_up = commandsheet_warm_up;
    one.run = [](servers const& s, int k) {
        std::string const title = "changed" + std::to_string(k);
        worker(s.control).must("set text /show/pl/elements/e" + std::to_string(2 * (k % (monitored_elements / 2))) +
                               "/data/title " + title);
        let_settle(s);
        return commandsheet_try(s, ">" + title + "<");
    };
    bench_case all = named("commandsheet_all_forgotten_10k", "commandsheet");
    all.warm_up = commandsheet_warm_up;
    all.run = [](servers const& s, int k) {
        commandsheet_forget_all(s, k);
        let_settle(s);
        return commandsheet_try(s);
    };
    bench_case readying = named("commandsheet_readying_10k", "commandsheet");
    readying.warm_up = commandsheet_warm_up;
    readying.run = [](servers const& s, int k) {
        timing t;
        t.from = clock_type::now();
        commandsheet_forget_all(s, 1000 + k);
        t.answered = clock_type::now();
        hold_window(t, t.answered);
        return t;
    };
    bench_case first = named("commandsheet_first_10k", "commandsheet");
    first.fresh_scheduler = true;
    first.warm_up = [](servers const& s) {
        monitor_try(s, true);
        let_settle(s);
    };
    first.run = [](servers const& s, int) { return commandsheet_try(s); };
    return {std::move(one), std::move(all), std::move(readying), std::move(first)};
}

} // namespace

group commandsheet_group() {
    return {"commandsheet", commandsheet_body, nullptr, false, false, seconds(120), commandsheet_cases()};
}

group monitor_group() {
    std::vector<bench_case> cases{monitor_case("monitor_activate_10k", true),
                                  monitor_case("monitor_deactivate_10k", false)};
    for (auto& c : active_playlist_cases()) cases.push_back(std::move(c));
    cases.push_back(cuecard_path_case());
    // The element modifications come from itemalert items.
    auto handlers = [] { return std::string("<handler type=\"itemalert\" name=\"itemalert\"/>"); };
    return {"monitor", monitor_body, handlers, false, false, seconds(120), std::move(cases)};
}

} // namespace route_stalls
