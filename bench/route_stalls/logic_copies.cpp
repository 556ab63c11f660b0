// The logic group of route_stalls_bench: tree logic whose handlers make
// items or nodes in numbers that grow with the tree. A sentinel made at run
// time over an entry of 100,000 children, a `for` over the same entry's
// `dir`, `copy` of a playlist of 10,000 entries (70,001 nodes) into a
// missing entry and onto an earlier copy, `rundown_boot` over a playlist
// of 10,000 items, and a `markupio` import of 0.7 MB of XML (10,000
// entries). Each try's answer is the work's end as a client sees it (the
// last change read back); the window runs on after it for what is let go
// of in pieces.

#include "route_stalls.hpp"

#include "kerrow/xml/escape.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

constexpr int wide_children = 100000, playlist_entries = 10000, boot_items = 10000, import_entries = 10000;

std::string const last_child = "c" + std::to_string(wide_children - 1);

// What the import reads: about 70 bytes an entry.
std::string import_xml() {
    std::string x = "<list>";
    for (int i = 0; i < import_entries; ++i) {
        std::string const n = std::to_string(i);
        x += "<entry name=\"e" + n + "\"><entry name=\"t\">Title of entry " + n + "</entry><d>n" + n + "</d></entry>";
    }
    return x + "</list>";
}

std::string logic_body() {
    std::string s = "<a k=\"0\">text</a><show><entry name=\"big\">";
    for (int i = 0; i < wide_children; ++i) s += "<entry name=\"c" + std::to_string(i) + "\"/>";
    s += "</entry><entry name=\"pl\">";
    for (int i = 0; i < playlist_entries; ++i) {
        std::string const n = std::to_string(i);
        s += "<element name=\"e" + n + "\"><entry name=\"title\">Title " + n +
             "</entry><entry name=\"duration\">10</entry><entry name=\"note\">n</entry></element>";
    }
    s += "</entry><entry name=\"rb\"><entry name=\"elements\">";
    for (int i = 0; i < boot_items; ++i) s += "<element name=\"e" + std::to_string(i) + "\" item_type=\"graphic\"/>";
    s += "</entry></entry></show><copies/><imports/><marks><entry name=\"for\"/></marks>";
    // The loop's body does nothing; the mark after it runs once every
    // value's item has had its pre phase.
    s += "<runs><entry name=\"loop\"><for var=\"v\"><dir>/show/big</dir><var>v</var></for>"
         "<set pre=\"yes\"><path>/marks/for</path><attribute>done</attribute><value><var>k</var></value></set></entry>"
         "<entry name=\"copy\"><copy><from>/show/pl</from><to>/copies/c<var>k</var></to></copy></entry>"
         "<entry name=\"recopy\"><copy><from>/show/pl</from><to>/copies/same</to></copy></entry>"
         "<entry name=\"boot\"><rundown_boot><playlist>/show/rb</playlist><item_type>item_type</item_type>"
         "<attribute>state</attribute><value>v<var>k</var></value></rundown_boot></entry>"
         "<entry name=\"import\"><markupio><path>/imports/x<var>k</var></path><entry name=\"xml\">" +
         kerrow::xml_escape_text(import_xml()) + "</entry></markupio></entry></runs>";
    return s;
}

// Asks `get PATH 0` until its XML holds `mark`, a millisecond apart: a
// work done in pieces answers the asks meanwhile, and the wait before the
// next ask counts in its answer (a work done at once holds the first ask
// until it is over); asked more often, the asks' own turns between the
// pieces counted instead.
void poll_for(worker& w, std::string const& path, std::string const& mark, std::string const& what) {
    for (auto const until = clock_type::now() + seconds(120);;) {
        auto const r = w.ask("get " + path + " 0");
        if (r.size() > 2 && r[1] == "ok" && r[2].find(mark) != std::string::npos) return;
        if (r.empty() || clock_type::now() > until) throw std::runtime_error(what + " never ended");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs /runs/NAME with the variable k until `mark` shows at `path`: the
// answer. The window runs on for what is let go of later.
timing logic_try(servers const& s, std::string const& name, int k, std::string const& path, std::string const& mark) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    w.must("schedule /runs/" + name + " {0} {0} {0} {0} k " + std::to_string(k));
    poll_for(w, path, mark, name);
    t.answered = clock_type::now();
    hold_window(t, t.answered);
    return t;
}

std::string sentinel_entry(std::string const& name) {
    return "<handler type=\"sentinel\" name=\"" + name +
           "\" mode=\"disabled\"><path_to_watch>/show/big</path_to_watch><hooks><entry name=\"on_existing_children\">"
           "<set pre=\"yes\"><path>/marks/" +
           name +
           "</path><attribute>last</attribute><value><var>child_name</var></value></set></entry></hooks></handler>";
}

std::vector<bench_case> logic_cases() {
    std::vector<bench_case> cases;
    {
        // A handler entry put in disabled, then enabled: the handler is made
        // then, its hook queued for each of the 100,000 children. Answered
        // once the last child's hook has run.
        bench_case c = named("sentinel_existing_100k", "logic");
        c.run = [](servers const& s, int k) {
            std::string const name = "s" + std::to_string(k);
            {
                worker w(s.control);
                w.must("ensure-path /marks/" + name);
                w.must("insert /scheduler/" + name + " last " + counted(sentinel_entry(name)));
            }
            worker w(s.control);
            timing t;
            t.from = clock_type::now();
            w.must("set attribute /scheduler/" + name + " mode enabled");
            poll_for(w, "/marks/" + name, "last=\"" + last_child + "\"", "the sentinel's hooks");
            t.answered = clock_type::now();
            hold_window(t, t.answered);
            w.must("delete /scheduler/" + name);
            let_settle(s);
            return t;
        };
        cases.push_back(c);
    }
    {
        bench_case c = named("for_dir_100k", "logic");
        c.run = [](servers const& s, int k) {
            timing const t = logic_try(s, "loop", k, "/marks/for", "done=\"" + std::to_string(k) + "\"");
            let_settle(s);
            return t;
        };
        cases.push_back(c);
    }
    {
        // Into a missing entry; each copy deleted after its try.
        bench_case c = named("copy_playlist_10k", "logic");
        c.run = [](servers const& s, int k) {
            std::string const copy = "/copies/c" + std::to_string(k);
            timing const t = logic_try(s, "copy", k, copy + "/e" + std::to_string(playlist_entries - 1), "<element");
            worker(s.control).must("delete " + copy);
            let_settle(s);
            return t;
        };
        cases.push_back(c);
    }
    {
        // Onto the copy of the try before (the warm-up's first): the source
        // marked for each try, so that the new copy shows.
        bench_case c = named("copy_onto_copy_10k", "logic");
        auto const mark_and_copy = [](servers const& s, int k) {
            worker(s.control).must("set attribute /show/pl try " + std::to_string(k));
            timing const t = logic_try(s, "recopy", k, "/copies/same", "try=\"" + std::to_string(k) + "\"");
            let_settle(s);
            return t;
        };
        c.warm_up = [mark_and_copy](servers const& s) { mark_and_copy(s, 100); };
        c.run = mark_and_copy;
        cases.push_back(c);
    }
    {
        bench_case c = named("rundown_boot_10k", "logic");
        c.run = [](servers const& s, int k) {
            timing const t = logic_try(s, "boot", k, "/show/rb/elements/e" + std::to_string(boot_items - 1),
                                       "state=\"v" + std::to_string(k) + "\"");
            let_settle(s);
            return t;
        };
        cases.push_back(c);
    }
    {
        bench_case c = named("markupio_import_10k", "logic");
        c.run = [](servers const& s, int k) {
            std::string const target = "/imports/x" + std::to_string(k);
            timing const t =
                logic_try(s, "import", k, target + "/list/e" + std::to_string(import_entries - 1), "<entry");
            worker(s.control).must("delete " + target);
            let_settle(s);
            return t;
        };
        cases.push_back(c);
    }
    return cases;
}

} // namespace

group logic_group() { return {"logic", logic_body, nullptr, false, false, seconds(180), logic_cases()}; }

} // namespace route_stalls
