// The survey group of route_stalls_bench: handlers whose work grows with
// the tree that no other group measures. A show's preparation (showprimer),
// an entry made runnable (upgrade), playlist status monitors started on
// 50,000 and 100,000 entries and a MOS one started and stopped
// (healthboard), and the Intelligent Interface
// server (smartport) on a pty: a keyboard READ, a W line and a burst of 64
// in a folder of 10,000 pages.

#include "route_stalls.hpp"

#include "kerrow/testing/pty_pair.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace route_stalls {

namespace {

constexpr int show_elements = 10000;
constexpr int upgrade_children = 10000; // each a small element: 40,000 nodes
constexpr int upgrade_entries = 6;      // one a try
constexpr int ii_pages = 10000;

// The Intelligent Interface line: the handler opens its device, the bench
// is the controller on the far end (made once, kept across restarts).
kerrow::testing::pty_pair& ii_line() {
    static kerrow::testing::pty_pair line(kerrow::testing::pty_pair::in_process);
    return line;
}

std::string survey_handlers() {
    return "<handler type=\"showprimer\" name=\"showprimer\"/><handler type=\"upgrade\" name=\"upgrade\"/>"
           "<handler type=\"healthboard\" name=\"healthboard\"/><handler type=\"null\" name=\"null\"/>"
           "<handler type=\"smartport\" name=\"ii\"><port>" +
           ii_line().device +
           "</port><baudrate>115200</baudrate><base>/data/cg</base><directory>news</directory>"
           "<element_path>/data/cg/news</element_path><templates_lookup><entry>/templates</entry>"
           "</templates_lookup></handler>";
}

std::string playlist(std::string const& name, int items) {
    std::string s = "<entry name=\"" + name + "\"><elements>";
    for (int i = 0; i < items; ++i)
        s += "<element name=\"e" + std::to_string(i) + "\" event_id=\"x\" mos_id=\"m" + std::to_string(i) + "\"/>";
    return s + "</elements></entry>";
}

// A show of 10,000 graphic elements on one template object, each with an
// image; entries of 10,000 children to make runnable; playlists of 50,000
// and 100,000 entries; the pages of the Intelligent Interface folder and
// its template; the logic that runs them.
std::string survey_body() {
    std::string s = "<a k=\"0\">text</a><lib><entry name=\"obj\"><entry name=\"plexo\"><entry name=\"load\">object"
                    "</entry><entry name=\"layer\">FRONT</entry><entry name=\"state\">on</entry><entry "
                    "name=\"front\"><entry name=\"scene\">f1</entry></entry><entry name=\"background_scene\">bg"
                    "</entry></entry><entry name=\"data\"><entry name=\"pic\" type=\"image\"/></entry><entry "
                    "name=\"schema\"><field name=\"pic\" type=\"image\"/></entry></entry></lib>"
                    "<show><entry name=\"primed\"><elements>";
    for (int i = 0; i < show_elements; ++i)
        s += "<element name=\"e" + std::to_string(i) +
             "\" plexo=\"R\"><entry name=\"templates\"><t>/lib/obj</t>"
             "</entry><entry name=\"data\"><entry name=\"pic\">p" +
             std::to_string(i) + ".png</entry></entry></element>";
    s += "</elements></entry></show><upgrades>";
    for (int u = 0; u < upgrade_entries; ++u) {
        s += "<entry name=\"u" + std::to_string(u) + "\">";
        for (int i = 0; i < upgrade_children; ++i)
            s += "<element name=\"c" + std::to_string(i) +
                 "\"><entry name=\"data\"><entry name=\"f\">v</entry>"
                 "</entry></element>";
        s += "</entry>";
    }
    s += "</upgrades><boards>" + playlist("p50k", 50000) + playlist("p100k", 100000) + "</boards>";
    s += "<templates><entry name=\"5\"><entry name=\"layers\"><selector><ref>/leaves/t</ref></selector></entry>"
         "</entry></templates><leaves><entry name=\"t\"><entry name=\"plexo\"/></entry></leaves>"
         "<directory><shows><entry name=\"news.show\">/data/cg/news</entry></shows></directory><data><cg><news>";
    for (int i = 1; i <= ii_pages; ++i)
        s += "<element name=\"" + std::to_string(i) + "\" description=\"page\"><plexo/></element>";
    s += "</news></cg></data><runs>"
         "<entry name=\"prime\"><showprimer name=\"sp\" show=\"/show/primed\"><null name=\"after\"/></showprimer>"
         "</entry><entry name=\"health\"><healthboard name=\"h\"/></entry>";
    for (int u = 0; u < upgrade_entries; ++u)
        s += "<entry name=\"upgrade_" + std::to_string(u) + "\"><upgrade name=\"up\"><make_runnable>/upgrades/u" +
             std::to_string(u) + "</make_runnable></upgrade></entry>";
    return s + "</runs>";
}

// The show of 10,000 elements prepared (its snapshot on the engine thread,
// the collection on the pool, the uses bound), then its child run.
bench_case showprimer_case() {
    return schedule_case("showprimer_show_10k", "survey", [](int) { return std::string("/runs/prime"); });
}

// An entry of 10,000 small elements made runnable: a try each (a fresh
// scheduler when the tries outnumber them).
bench_case upgrade_case() {
    bench_case c = schedule_case("upgrade_make_runnable_10k", "survey",
                                 [](int k) { return "/runs/upgrade_" + std::to_string(k % upgrade_entries); });
    return c;
}

// A status monitor (tov) started on a playlist of `items` entries.
bench_case healthboard_case(int items) {
    std::string const size = std::to_string(items / 1000) + "k";
    return schedule_case("healthboard_tov_start_" + size, "survey", [size](int) {
        return "/runs/health {0} {0} {0} {0} type tov playlist_path /boards/p" + size + " device_name d";
    });
}

// A MOS status monitor on the 100,000 entries: its start (each entry
// reported once, here to missing logic) and, as its own case, its stop.
std::string mos_monitor(bool stop) {
    return std::string("/runs/health {0} {0} {0} {0} type mos playlist_path /boards/p100k actor_type hb ncs_id N "
                       "mos_id M") +
           (stop ? " deactivate yes" : "");
}

// Each try on a monitor of its own: the stop (start) before the measured
// start (stop), unmeasured.
bench_case mos_case(bool stop) {
    bench_case c = named(stop ? "healthboard_mos_stop_100k" : "healthboard_mos_start_100k", "survey");
    c.run = [stop](servers const& s, int) {
        schedule_try(s, mos_monitor(!stop));
        let_settle(s);
        timing const t = schedule_try(s, mos_monitor(stop));
        let_settle(s);
        return t;
    };
    return c;
}

// Writes `bytes` to the line and reads until `replies` answers ("*\r\n")
// came back.
void ii_exchange(std::string const& bytes, int replies) {
    int const fd = ii_line().far_fd();
    if (!write_all(fd, bytes)) throw std::runtime_error("the pty took no line");
    std::string got;
    for (auto const limit = clock_type::now() + seconds(30);;) {
        std::size_t n = 0;
        for (std::size_t at = got.find("*\r\n"); at != std::string::npos; at = got.find("*\r\n", at + 1)) ++n;
        if (static_cast<int>(n) >= replies) return;
        if (clock_type::now() > limit) throw std::runtime_error("the line never answered: " + got.substr(0, 80));
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 100);
        char buffer[4096];
        ssize_t const r = ::read(fd, buffer, sizeof buffer);
        if (r > 0) got.append(buffer, static_cast<std::size_t>(r));
    }
}

// The handler's status as `get` shows it.
std::string ii_status(worker& w) {
    auto const r = w.ask("get /scheduler/ii 0");
    std::string all;
    for (auto const& f : r) all += f + " ";
    auto const at = all.find("status=\"");
    return at == std::string::npos ? all : all.substr(at + 8, all.find('"', at + 8) - at - 8);
}

// A keyboard READ of page 12 in the folder of 10,000 (a keyboard block:
// the digits, READ, which has no answer of its own): until the handler's
// status says how it went.
bench_case ii_read_case() {
    bench_case c = named("smartport_keyboard_read_10k", "survey");
    c.run = [](servers const& s, int) {
        worker w(s.control);
        // A W line first: its status is "good: element ...", the READ's
        // "good".
        ii_exchange("W\\12\\5\\page\\\\\r\n", 1);
        timing t;
        t.from = clock_type::now();
        if (!write_all(ii_line().far_fd(), std::string("\x01\xc1\xc2\xf8\x02", 5)))
            throw std::runtime_error("the pty took no keys");
        for (auto const limit = clock_type::now() + seconds(30); ii_status(w).rfind("good: element", 0) == 0;) {
            if (clock_type::now() > limit) throw std::runtime_error("the READ never ended");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        t.answered = t.settled = clock_type::now();
        if (std::string const st = ii_status(w); st != "good") throw std::runtime_error("the READ: " + st);
        return t;
    };
    return c;
}

// A W line: page 5000 of the folder written from template 5.
bench_case ii_write_case() {
    bench_case c = named("smartport_write_page_10k", "survey");
    c.run = [](servers const& s, int k) {
        timing t;
        t.from = clock_type::now();
        ii_exchange("W\\5000\\5\\text " + std::to_string(k) + "\\\\\r\n", 1);
        t.answered = t.settled = clock_type::now();
        worker w(s.control);
        if (std::string const st = ii_status(w); st.rfind("good: element", 0) != 0)
            throw std::runtime_error("the W line: " + st);
        return t;
    };
    return c;
}

// A burst of 64 W lines in one write (a controller sending a page
// sequence), until every answer came back.
bench_case ii_burst_case() {
    bench_case c = named("smartport_write_burst_64_10k", "survey");
    c.run = [](servers const&, int k) {
        std::string lines;
        for (int p = 0; p < 64; ++p)
            lines += "W\\" + std::to_string(6000 + p) + "\\5\\burst " + std::to_string(k) + "\\\\\r\n";
        timing t;
        t.from = clock_type::now();
        ii_exchange(lines, 64);
        t.answered = t.settled = clock_type::now();
        return t;
    };
    return c;
}

} // namespace

group survey_group() {
    return {"survey",
            survey_body,
            survey_handlers,
            false,
            false,
            seconds(120),
            {floor_case("survey_floor_500ms", "survey", release_tail), showprimer_case(), upgrade_case(), healthboard_case(50000), healthboard_case(100000),
             mos_case(false), mos_case(true), ii_read_case(), ii_write_case(), ii_burst_case()}};
}

} // namespace route_stalls
