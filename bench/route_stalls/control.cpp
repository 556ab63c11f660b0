// The control group of route_stalls_bench: large control-port commands,
// with clients listening for their events or without.

#include "route_stalls.hpp"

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
// get.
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
    return s + children("wide50k", 50000) + children("wide100k", 100000);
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
    int const fd = connect_to(s.control);
    if (fd < 0) throw std::runtime_error("cannot connect");
    line_reader in(fd);
    if (!send_all(fd, "1 protocol twiglet noevents\r\n") || in.reply("1").empty()) {
        ::close(fd);
        throw std::runtime_error("twiglet refused");
    }
    timing t;
    t.from = clock_type::now();
    bool const sent = send_all(fd, "2 get " + node + " " + std::to_string(count) + "\r\n");
    auto const reply = sent ? in.reply("2") : std::vector<std::string>{};
    t.answered = t.settled = clock_type::now();
    ::close(fd);
    if (reply.empty()) t.dropped = true;
    else if (reply.size() < 2 || reply[1] != "ok")
        throw std::runtime_error("get " + node + " answered " + (reply.size() > 1 ? reply[1] : ""));
    return t;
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
            std::string xml = "<entry>";
            for (int i = 0; i < 10000; ++i)
                xml += "<set><path>/out2/v" + std::to_string(i) + "</path><value>" + mark + "</value></set>";
            xml += "</entry>";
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
    return cases;
}

} // namespace

group control_group() { return {"control", control_body, nullptr, false, false, seconds(180), control_cases()}; }

} // namespace route_stalls
