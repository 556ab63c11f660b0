// The control group of route_stalls_bench: large control-port commands,
// with clients listening for their events or without.

#include "route_stalls.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace route_stalls {

namespace {

// -- control cases ---------------------------------------------------------------------

// The document of the control group: elements of 1,000,000 and 100,000
// children to copy, the same below /m1 to move to /m2 and back, an element
// for 8 MB of text, an entry of 10,000 `set` items and the 10,000 entries
// they set, entries of 50,000 and 100,000 children for twiglet's counted
// get, and two elements for the long texts of Pennork's get.
std::string control_body() {
    std::string s = "<a k=\"0\">text</a><box/><t>x</t>";
    s += children("src1m", 1000000) + children("src100k", 100000);
    s += "<m1>" + children("mv1m", 1000000) + children("mv100k", 100000) + "</m1><m2/>";
    s += "<runs><entry name=\"many\">";
    for (int i = 0; i < 10000; ++i)
        s += "<set name=\"s" + std::to_string(i) + "\"><path>/out/v" + std::to_string(i) +
             "</path><value><var>round</var></value></set>";
    s += "</entry></runs><out>";
    for (int i = 0; i < 10000; ++i) s += "<entry name=\"v" + std::to_string(i) + "\"/>";
    s += "</out><out2>";
    for (int i = 0; i < 10000; ++i) s += "<entry name=\"v" + std::to_string(i) + "\"/>";
    s += "</out2>";
    s += "<get_escaped/><get_plain/>";
    return s + children("wide50k", 50000) + children("wide100k", 100000);
}


// `piece` over and over, to at least `size` bytes.
std::string repeated(std::string const& piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size());
    while (out.size() < size) out += piece;
    return out;
}

bench_case copy_case(std::string name, std::string source) {
    bench_case c = named(std::move(name), "control", 8);
    c.run = [source](servers const& s, int k) {
        std::string const dest = "/box/c" + std::to_string(k);
        timing const t = command_try(s, "copy " + source + " " + dest + " last", dest);
        worker(s.control).must("delete " + dest);
        let_settle(s);
        return t;
    };
    return c;
}

bench_case move_case(std::string name, std::string element) {
    bench_case c = named(std::move(name), "control", 8);
    c.run = [element](servers const& s, int k) {
        // Back and forth: /m1 to /m2 on even tries, back on odd ones.
        std::string const from = (k % 2 ? "/m2/" : "/m1/") + element, to = (k % 2 ? "/m1/" : "/m2/") + element;
        return command_try(s, "move " + from + " " + to + " last", from);
    };
    return c;
}

// A twiglet client's `get NODE COUNT` on a connection of its own.
timing get_count_try(servers const& s, std::string const& node, int count) {
    return twiglet_try(s, "get " + node + " " + std::to_string(count));
}

// An entry of 10,000 `set`s of `mark` on /out2's entries.
std::string sets_xml(std::string const& mark) {
    std::string xml = "<entry>";
    for (int i = 0; i < 10000; ++i)
        xml += "<set><path>/out2/v" + std::to_string(i) + "</path><value>" + mark + "</value></set>";
    return xml + "</entry>";
}

// Where the element of 1,000,000 children the moves take back and forth
// is now: "/m1" or "/m2".
std::string mv1m_parent(worker& w) {
    auto const r = w.ask("get /m1/mv1m 0");
    return r.size() > 1 && r[1] == "ok" ? "/m1" : "/m2";
}

// The rows of twiglet's commands and Pennork's replace.
void add_twiglet_cases(std::vector<bench_case>& cases) {
    {
        // Each try puts a copy of the 1,000,000 children in /box first,
        // unmeasured, and replaces it by an element of one child.
        bench_case c = named("replace_1m_by_small", "control");
        c.run = [](servers const& s, int k) {
            std::string const path = "/box/r" + std::to_string(k);
            worker w(s.control);
            w.must("copy /src1m " + path + " last");
            let_settle(s);
            timing t;
            t.from = clock_type::now();
            w.must("replace " + path + " " + counted("<small name=\"r" + std::to_string(k) + "\"><i>v</i></small>"));
            t.answered = clock_type::now();
            hold_window(t, t.answered);
            w.must("delete " + path);
            let_settle(s);
            return t;
        };
        cases.push_back(c);
    }
    // `list_refed all` on a connection holding a reference to each of the
    // siblings its `get` described.
    for (auto const& [name, count] : {std::pair{"twiglet_list_refed_20k", 20000}, std::pair{"twiglet_list_refed_50k", 50000}}) {
        bench_case c = named(name, "control");
        c.run = [count = count](servers const& s, int) {
            twiglet_session session(s.control);
            session.must("get /wide50k/n0 " + std::to_string(count));
            return twiglet_try(s, "list_refed all", &session);
        };
        cases.push_back(c);
    }
    {
        // The element of 1,000,000 children, wherever Pennork's moves left
        // it, to the other of /m1 and /m2.
        bench_case c = named("twiglet_move_1m", "control");
        c.run = [](servers const& s, int) {
            worker w(s.control);
            std::string const from = mv1m_parent(w), to = from == "/m1" ? "/m2" : "/m1";
            return twiglet_try(s, "move " + from + "/mv1m " + to + " after #");
        };
        cases.push_back(c);
    }
    {
        // 10,000 `set`s of a mark of the try's own: answered when the run
        // has ended (its last change made).
        bench_case c = named("twiglet_runxml_10k", "control");
        c.run = [](servers const& s, int k) {
            return twiglet_try(s, "runxml " + counted(sets_xml("t" + std::to_string(k))));
        };
        cases.push_back(c);
    }
    {
        // The entry of 10,000 `set` items scheduled: answered at once; the
        // window lasts until its last change can be read.
        bench_case c = named("twiglet_schedule_10k", "control");
        c.run = [](servers const& s, int k) {
            std::string const round = "tw" + std::to_string(k);
            twiglet_session session(s.control);
            worker w(s.control);
            timing t;
            t.from = clock_type::now();
            session.must("schedule /runs/many # round " + round);
            t.answered = clock_type::now();
            poll_until(
                w, "get /out/v9999",
                [&](std::vector<std::string> const& r) {
                    return r.size() > 1 && r[1].find(">" + round + "<") != std::string::npos;
                },
                "the run never ended");
            t.settled = clock_type::now();
            return t;
        };
        cases.push_back(c);
    }
    // The text of an element flattened: of 100,000 children as they stand,
    // and of an entry of 10,000 `set`s in a context (an environment given).
    for (auto const& [name, command] :
         {std::pair<char const*, char const*>{"twiglet_flatten_100k", "flatten /src100k #"},
          {"twiglet_flatten_context_10k", "flatten /runs/many /box"}}) {
        bench_case c = named(name, "control");
        c.run = [command = std::string(command)](servers const& s, int) { return twiglet_try(s, command); };
        cases.push_back(c);
    }
    {
        // `deactivate` of the entry of 10,000 `set`s (nothing of it running):
        // answered at once, the work a task after it; the window 0.5 s.
        bench_case c = named("twiglet_deactivate_10k", "control");
        c.run = [](servers const& s, int) {
            timing t = twiglet_try(s, "deactivate /runs/many");
            hold_window(t, t.from);
            return t;
        };
        cases.push_back(c);
    }
    {
        // The last reference to a detached copy of the 100,000 children let
        // go of: the copy made and taken out of the tree first, unmeasured;
        // the window runs on after the answer (whatever lets the copy go later).
        bench_case c = named("twiglet_unref_detached_100k", "control");
        c.run = [](servers const& s, int k) {
            std::string const path = "/box/u" + std::to_string(k);
            worker(s.control).must("copy /src100k " + path + " last");
            let_settle(s);
            twiglet_session session(s.control);
            auto const r = session.ask("newref path " + path);
            if (r.size() < 4 || r[1] != "ok") throw std::runtime_error("twiglet gave no reference to " + path);
            std::string const ref = r[3];
            session.must("move # /box remove " + ref);
            let_settle(s);
            timing t = twiglet_try(s, "unref " + ref + " 1", &session);
            hold_window(t, t.answered);
            return t;
        };
        cases.push_back(c);
    }
    {
        // A connection that holds references to 100,000 siblings goes:
        // answered when a control round trip sent after it has come back;
        // the window runs on while the references are let go of.
        bench_case c = named("twiglet_close_100k_refs", "control");
        c.run = [](servers const& s, int) {
            twiglet_session session(s.control);
            session.must("get /wide100k/n0 100000");
            worker w(s.control);
            timing t;
            t.from = clock_type::now();
            session.end();
            w.must("get /a 0");
            t.answered = clock_type::now();
            hold_window(t, t.from);
            return t;
        };
        cases.push_back(c);
    }
}

std::vector<bench_case> control_cases() {
    std::vector<bench_case> cases;
    cases.push_back(copy_case("copy_1m_8_listeners", "/src1m"));
    cases.push_back(copy_case("copy_100k_8_listeners", "/src100k"));
    cases.push_back(move_case("move_1m_8_listeners", "mv1m"));
    cases.push_back(move_case("move_100k_8_listeners", "mv100k"));
    {
        bench_case c = named("set_text_8mb_8_listeners", "control", 8);
        c.run = [](servers const& s, int k) {
            std::string text(8u << 20, 'x');
            text[0] = static_cast<char>('a' + k % 26);
            return command_try(s, "set text /t " + counted(text), "/t");
        };
        cases.push_back(c);
    }
    {
        bench_case c = named("scheduled_sets_10k_8_listeners", "control", 8);
        // The answer is the run's end: the last item's change reaching
        // every listener.
        c.run = [](servers const& s, int k) {
            timing t = command_try(s, "schedule /runs/many {0} {0} {0} {0} round r" + std::to_string(k), "/out/v9999");
            t.answered = t.settled;
            return t;
        };
        cases.push_back(c);
    }
    {
        bench_case c = named("schedule_xml_10k", "control");
        // Answered when the command is; the window lasts until the run's
        // last change can be read.
        c.run = [](servers const& s, int k) {
            std::string const mark = "x" + std::to_string(k);
            std::string const xml = sets_xml(mark);
            worker w(s.control);
            timing t;
            t.from = clock_type::now();
            w.must("schedule-xml " + counted(xml));
            t.answered = clock_type::now();
            for (auto const limit = t.answered + seconds(60);;) {
                auto const r = w.ask("get /out2/v9999");
                if (r.size() > 2 && r[2].find(">" + mark + "<") != std::string::npos) break;
                if (r.empty() || clock_type::now() > limit) throw std::runtime_error("the run never ended");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            t.settled = clock_type::now();
            return t;
        };
        cases.push_back(c);
    }
    for (auto const& [name, node, count] : {std::tuple{"get_count_50k", "/wide50k/n0", 50000},
                                            std::tuple{"get_count_100k", "/wide100k/n0", 100000}}) {
        bench_case c = named(name, "control");
        c.run = [node = std::string(node), count = count](servers const& s, int) {
            return get_count_try(s, node, count);
        };
        cases.push_back(c);
    }
    // Pennork's `get` of one element holding a long text, set before the
    // tries: answered once the client has read the whole reply.
    for (auto const& [name, element, text] :
         {std::tuple{"get_text_3_5mb_escaped", "/get_escaped", repeated("a<b>&c\"d' ", 3500 * 1024)},
          std::tuple{"get_text_8mb", "/get_plain", std::string(8u << 20, 'p')}}) {
        bench_case c = named(name, "control");
        c.warm_up = [element = std::string(element), text = text](servers const& s) {
            worker(s.control).must("set text " + element + " " + counted(text));
        };
        c.run = [element = std::string(element)](servers const& s, int) {
            worker w(s.control);
            timing t;
            t.from = clock_type::now();
            w.reply_bytes("get " + element);
            t.answered = t.settled = clock_type::now();
            return t;
        };
        cases.push_back(c);
    }
    add_twiglet_cases(cases);
    return cases;
}

} // namespace

group control_group() { return {"control", control_body, nullptr, false, false, seconds(180), control_cases()}; }

} // namespace route_stalls
