// The survey group of route_stalls_bench: handlers whose work grows with
// the tree that no other group measures. A show's preparation (showprimer),
// an entry made runnable (upgrade), playlist status monitors started on
// 50,000 and 100,000 entries and a MOS one started and stopped
// (healthboard), and the Intelligent Interface
// server (smartport) on a pty: a keyboard READ, a W line and a burst of 64
// in a folder of 10,000 pages. Then handlers that walk a playlist or a
// carousel, or take a large text or answer: a carousel and a time-align
// element of 10,000 children none of which is inside its window (the
// last one is), the preview loader's look for the next renderer element
// past 10,000 others, a `log` item of a 3.5 MB text to the log and to a
// file, and a webcall answered with 4 MiB. Last, handlers that pass over
// a playlist's entries or answer for its images: a selfcue channel turning
// active 10,000 entries before its next video, an itemdriver's start past
// 10,000 elements its filter refuses, and the deactivation of a playlist
// of 10,000 polled images (assetpoll).

#include "route_stalls.hpp"

#include "http_stand_in.hpp"
#include "kerrow/testing/pty_pair.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

constexpr int show_elements = 10000;
constexpr int upgrade_children = 10000; // each a small element: 40,000 nodes
constexpr int upgrade_entries = 6;      // one a try
constexpr int ii_pages = 10000;
constexpr int walked_children = 10000; // carousel, time-align, preview playlist
constexpr int walk_copies = 3;         // an element of its own each try
constexpr std::size_t webcall_answer_bytes = 4 << 20;
constexpr int passed_entries = 10000; // selfcue, itemdriver, assetpoll

// The Intelligent Interface line: the handler opens its device, the bench
// is the controller on the far end (made once, kept across restarts).
kerrow::testing::pty_pair& ii_line() {
    static kerrow::testing::pty_pair line(kerrow::testing::pty_pair::in_process);
    return line;
}

// The server the webcall asks: every answer 4 MiB of text (made once).
bench_support::http_stand_in& webcall_server() {
    static std::string const body(webcall_answer_bytes, 'w');
    static bench_support::http_stand_in server(
        2, [](bench_support::http_stand_in::request const&, bench_support::http_stand_in::response& out) {
            out.set(boost::beast::http::field::content_type, "text/plain");
            out.body() = body;
        });
    return server;
}

// The images assetpoll polls: every HEAD answered, counted (made once).
std::atomic<long> image_polls{0};
bench_support::http_stand_in& image_server() {
    static bench_support::http_stand_in server(
        2, [](bench_support::http_stand_in::request const&, bench_support::http_stand_in::response& out) {
            ++image_polls;
            out.set(boost::beast::http::field::content_type, "image/png");
        });
    return server;
}

// Where the log item's file goes (removed after its case).
fs::path log_file() { return fs::temp_directory_path() / ("route_stalls_log_" + std::to_string(::getpid()) + ".txt"); }

std::string survey_handlers() {
    return "<handler type=\"showprimer\" name=\"showprimer\"/><handler type=\"upgrade\" name=\"upgrade\"/>"
           "<handler type=\"healthboard\" name=\"healthboard\"/><handler type=\"null\" name=\"null\"/>"
           "<handler type=\"smartport\" name=\"ii\"><port>" +
           ii_line().device +
           "</port><baudrate>115200</baudrate><base>/data/cg</base><directory>news</directory>"
           "<element_path>/data/cg/news</element_path><templates_lookup><entry>/templates</entry>"
           "</templates_lookup></handler><handler type=\"carousel\" name=\"carousel\"/>"
           "<handler type=\"timealign\" name=\"timealign\"/><handler type=\"plexo_preview_loader\" "
           "name=\"plexo_preview_loader\"/><handler type=\"log\" name=\"log\"/><handler type=\"webcall\" "
           "name=\"webcall\"/><handler type=\"set\" name=\"set\"/>"
           // A cue at once; the video channel's handler is only its status.
           "<handler type=\"selfcue\" name=\"selfcue\"><timeout>0</timeout></handler><entry name=\"player_v\" "
           "type=\"video\" mode=\"disabled\"><status><active>false</active></status></entry>"
           "<handler type=\"itemdriver\" name=\"itemdriver\"><player><schedule/></player><use_child_if>"
           "<has_attribute><name>on</name></has_attribute></use_child_if></handler><handler type=\"sequence\" "
           "name=\"sequence\"/>"
           // The images' renderer stays off; each image is polled once.
           "<handler type=\"plexo\" name=\"plexo_a\" mode=\"disabled\"/><handler type=\"assetpoll\" "
           "name=\"assetpoll\"><unknown_state_interval>3600</unknown_state_interval><available_state_interval>"
           "3600</available_state_interval></handler>";
}

// A window that is closed (the first hour of the year) and one that is
// always open (no window).
std::string const closed_window = "begin=\"0 0 0 1 1 *\" end=\"0 0 1 1 1 *\"";

// A set of the try's mark into /out/NAME, as a child of a walked element.
std::string mark_set(std::string const& name, std::string const& attributes = "") {
    return "<set " + attributes + "><path>/out/" + name + "</path><value><var>round</var></value></set>";
}

// Copies of an element `tag` of 10,000 children outside their window and
// last a mark set inside (with `attributes` each).
std::string walked(std::string const& tag, std::string const& attributes) {
    std::string s;
    for (int k = 0; k < walk_copies; ++k) {
        std::string const name = tag + std::to_string(k);
        s += "<entry name=\"" + name + "\"><" + tag + " name=\"w\">";
        for (int i = 0; i < walked_children; ++i)
            s += "<null name=\"c" + std::to_string(i) + "\" " + attributes + " " + closed_window + "/>";
        s += mark_set(name, attributes) + "</" + tag + "></entry>";
    }
    return s;
}

// A playlist of 10,000 graphic elements and, last, a renderer element.
std::string preview_playlist() {
    std::string s = "<entry name=\"preview\"><elements>";
    for (int i = 0; i < walked_children; ++i)
        s += "<element name=\"e" + std::to_string(i) +
             "\" plexo=\"R\"><entry name=\"templates\"><t>/lib/obj</t></entry><entry name=\"data\">"
             "<entry name=\"pic\">p.png</entry></entry></element>";
    return s + "<element name=\"last\" category=\"quenby\"/></elements></entry>";
}

// A selfcue playlist (enabled) of 10,000 entries of another channel, then
// a video of channel V, the profile's cursor on the first.
std::string cued_playlist() {
    std::string s = "<entry name=\"cued\"><attributes><selfcue_enabled>yes</selfcue_enabled></attributes><elements>";
    for (int i = 0; i < passed_entries; ++i) s += "<null name=\"e" + std::to_string(i) + "\" channel=\"O\"/>";
    return s + "<null name=\"last\" channel=\"V\"/></elements></entry>";
}

// A playlist of 10,000 graphic elements, each with an image of its own on
// the image server.
std::string polled_playlist() {
    std::string s = "<entry name=\"polled\"><elements>";
    std::string const base = "http://127.0.0.1:" + std::to_string(image_server().port()) + "/i";
    for (int i = 0; i < passed_entries; ++i)
        s += "<element name=\"e" + std::to_string(i) +
             "\" plexo=\"plexo_a\"><entry name=\"templates\"><t>/lib/img</t></entry><entry name=\"data\">"
             "<entry name=\"img\">" +
             base + std::to_string(i) + ".png</entry></entry></element>";
    return s + "</elements></entry>";
}

// An itemdriver over 10,000 elements its filter refuses and, last, one it
// takes (the sequence itself passes it); its stop and start; the activation and deactivation of the
// polled playlist.
std::string passing_runs() {
    std::string s = "<entry name=\"selfcue\"><selfcue name=\"sc\" playlist=\"/show/cued\" profile=\"/profiles/sc\" "
                    "debug_mode=\"yes\"/></entry><entry name=\"itemdriver\"><itemdriver name=\"rot\"><sequence "
                    "name=\"top\" on=\"1\">";
    for (int i = 0; i < passed_entries; ++i) s += "<null name=\"c" + std::to_string(i) + "\"/>";
    return s + "<set name=\"taken\" on=\"1\"><path>/out/itemdriver</path><value>played</value></set></sequence>"
               "</itemdriver></entry><entry name=\"itemdriver_go\"><itemdriver name=\"cmd\"><stop/><start/>"
               "</itemdriver></entry><entry name=\"polled_on\"><rundown_observer name=\"on\"><action>activate"
               "</action><playlist>/show/polled</playlist><profile>/profiles/ap</profile><send_add_during_init>yes"
               "</send_add_during_init></rundown_observer></entry><entry name=\"polled_off\"><rundown_observer "
               "name=\"off\"><action>deactivate</action><playlist>/show/polled</playlist></rundown_observer></entry>";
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
    std::string s =
        "<a k=\"0\">text</a><profiles><entry name=\"sc\"><handlers><entry name=\"V\" want=\"yes\">"
        "player_v</entry></handlers><cursorstate>/show/cued/elements/e0</cursorstate></entry><entry "
        "name=\"ap\"><program><entry name=\"plexo\">plexo_a</entry></program></entry></profiles>"
        "<lib><entry name=\"img\"><entry name=\"plexo\"><entry name=\"front\"><entry name=\"scene\">"
        "scenes/one</entry></entry><entry name=\"location\">obj1</entry></entry><entry name=\"data\">"
        "<entry name=\"img\" type=\"image\"/></entry><entry name=\"schema\"><field name=\"img\" "
        "type=\"image\"/></entry></entry><entry name=\"obj\"><entry name=\"plexo\"><entry name=\"load\">object"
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
    s += "</elements></entry>" + preview_playlist() + cued_playlist() + polled_playlist() + "</show><upgrades>";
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
    s += "</news></cg></data><texts><entry name=\"big\">" + large_text() +
         "</entry></texts><out><itemdriver/></out><runs>" + passing_runs() +
         walked("carousel", "exposure=\"carousel\" duration=\"01:00:00:00\"") + walked("timealign", "") +
         "<entry name=\"preview\"><plexo_preview_loader name=\"pv\" playlist=\"/show/preview\" "
         "cursor=\"/show/preview/elements/e0\" profile=\"shown\"/>" +
         mark_set("preview") + "</entry><entry name=\"log_line\"><log name=\"l\"><ref>/texts/big</ref></log>" +
         mark_set("log_line") + "</entry><entry name=\"log_file\"><log name=\"l\" filename=\"" + log_file().string() +
         "\"><ref>/texts/big</ref></log>" + mark_set("log_file") +
         "</entry><entry name=\"webcall\"><webcall name=\"wc\"><method>GET</method><uri>http://127.0.0.1:" +
         std::to_string(webcall_server().port()) + "/big</uri><on_response>" + mark_set("webcall") +
         "</on_response></webcall></entry>"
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

// A case whose try is marked_try of /runs/ENTRY, ENTRY `entry(k)`, the
// mark written to /out/MARKED, MARKED `marked(k)` (else ENTRY); the
// window 0.5 s past the answer.
bench_case marked_case(std::string name, std::function<std::string(int)> entry,
                       std::function<std::string(int)> marked = nullptr) {
    bench_case c = named(std::move(name), "survey");
    c.run = [entry, marked](servers const& s, int k) {
        std::string const e = entry(k);
        timing t = marked_try(s, "/runs/" + e, e + "_r" + std::to_string(k), "/out/" + (marked ? marked(k) : e));
        hold_window(t, t.answered);
        let_settle(s);
        return t;
    };
    return c;
}

// A walk over an element of 10,000 children that are all outside their
// window until the last: an element of its own each try.
bench_case walk_case(std::string name, std::string const& tag) {
    return marked_case(std::move(name), [tag](int k) { return tag + std::to_string(k % walk_copies); });
}

bench_case fixed_case(std::string name, std::string entry) {
    return marked_case(std::move(name), [entry](int) { return entry; });
}

// The log item's file of 3.5 MB, removed after the tries.
bench_case log_file_case() {
    bench_case c = fixed_case("log_file_3_5mb", "log_file");
    c.finish = [] {
        std::error_code ec;
        fs::remove(log_file(), ec);
    };
    return c;
}

// The selfcue instance (started by the warm-up) watches channel V, whose
// flag turns active: the walk from the cursor passes 10,000 entries of
// another channel to the video, cued at once (debug mode: a `set` of its
// item_status), answered when it reads "cued". Before each try the flag
// is turned off and the status reset, unmeasured.
bench_case selfcue_case() {
    bench_case c = named("selfcue_flag_walk_10k", "survey");
    c.warm_up = [](servers const& s) {
        schedule_try(s, "/runs/selfcue");
        let_settle(s);
    };
    c.run = [](servers const& s, int) {
        std::string const video = "/show/cued/elements/last";
        worker w(s.control);
        w.must("set text /scheduler/player_v/status/active false");
        w.must("set attribute " + video + " item_status waiting");
        let_settle(s);
        timing t;
        t.from = clock_type::now();
        w.must("set text /scheduler/player_v/status/active true");
        poll_until(
            w, "get " + video + " 0",
            [](std::vector<std::string> const& r) {
                std::string all;
                for (auto const& f : r) all += " " + f;
                return all.find(" item_status=\"cued\"") != std::string::npos;
            },
            "the video was never cued");
        t.answered = clock_type::now();
        hold_window(t, t.answered);
        let_settle(s);
        return t;
    };
    return c;
}

// The itemdriver (its state made by the warm-up) stopped and started: its
// sequence passes 10,000 elements the filter refuses to the one it takes,
// a `set` of /out/itemdriver, answered when that reads "played" (reset
// before each try, unmeasured).
bench_case itemdriver_case() {
    bench_case c = named("itemdriver_start_refused_10k", "survey");
    c.warm_up = [](servers const& s) {
        schedule_try(s, "/runs/itemdriver");
        let_settle(s);
    };
    c.run = [](servers const& s, int) {
        worker w(s.control);
        w.must("set text /out/itemdriver waiting");
        let_settle(s);
        timing t;
        t.from = clock_type::now();
        w.must("schedule /runs/itemdriver_go {0} {0} {0} {0}");
        poll_until(
            w, "get /out/itemdriver",
            [](std::vector<std::string> const& r) {
                return r.size() > 1 && r[1].find(">played<") != std::string::npos;
            },
            "the itemdriver never played its element");
        t.answered = clock_type::now();
        hold_window(t, t.answered);
        let_settle(s);
        return t;
    };
    return c;
}

// The polled playlist activated (unmeasured) until the image server has
// had every image's poll, then deactivated: every entry's tracker ends.
// Answered when the playlist's active profile is gone, the window 0.5 s
// past it.
bench_case assetpoll_case() {
    bench_case c = named("assetpoll_deactivate_10k", "survey");
    c.run = [](servers const& s, int) {
        long const before = image_polls;
        activation_try(s, "/runs/polled_on", "/show/polled", "/profiles/ap", true);
        for (auto const limit = clock_type::now() + seconds(60); image_polls < before + passed_entries;) {
            if (clock_type::now() > limit)
                throw std::runtime_error("the images were not all polled: " + std::to_string(image_polls - before));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        let_settle(s);
        timing const t = activation_try(s, "/runs/polled_off", "/show/polled", "/profiles/ap", false);
        let_settle(s);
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
            {floor_case("survey_floor_500ms", "survey", release_tail), showprimer_case(), upgrade_case(),
             healthboard_case(50000), healthboard_case(100000), mos_case(false), mos_case(true), ii_read_case(),
             ii_write_case(), ii_burst_case(), walk_case("carousel_closed_windows_10k", "carousel"),
             walk_case("timealign_closed_windows_10k", "timealign"), fixed_case("plexo_preview_walk_10k", "preview"),
             fixed_case("log_line_3_5mb", "log_line"), log_file_case(), fixed_case("webcall_answer_4mb", "webcall"),
             selfcue_case(), itemdriver_case(), assetpoll_case()}};
}

} // namespace route_stalls
