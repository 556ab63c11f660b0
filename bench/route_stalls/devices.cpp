// The devices group of route_stalls_bench: handlers that take messages
// from outside (cuewatch, storyport, VDCP) and the log sweep.

#include "route_stalls.hpp"

#include "kerrow/testing/pty_pair.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

// -- doors: the handlers that take messages from outside ------------------------------

// The doors group: element collections of 10,000 and 100,000 entries, each
// behind a cuewatch line server, and a storyport handler on a pty whose far
// end the bench writes.
constexpr int door_lines = 64;     // one burst: what cuewatch takes in one turn
constexpr int door_supers = 40000; // SUPER lines of one story message, 0.9 MB (the limit is 1 MiB)

struct door_ports {
    int cue_10k = 0, cue_100k = 0, vdcp_100k = 0;
    // cuewatch on the 100,000 by their `vid`: found through the
    // collection's index of that attribute.
    int cue_ids_100k = 0;
    // The storyport line: the handler opens its device; the bench writes
    // the far end (made once, kept across the scheduler's restarts).
    std::unique_ptr<kerrow::testing::pty_pair> story_line;
    int mvcp = 0; // the video server stand-in's port
    // The P-Bus handler over TCP, and the bench's one connection to it (it
    // serves one client at a time).
    int pbus = 0;
    int pbus_client = -1;
};

door_ports& doors() {
    static door_ports d;
    return d;
}

// The folder of the as-run family the log sweep clears: made once, gone at
// exit.
kerrow::testing::temp_dir const& sweep_logs() {
    static kerrow::testing::temp_dir const folder("route_stalls_logs");
    return folder;
}

constexpr int sweep_files = 10000; // a day's as-run file each, from 1990 on

// The as-run files of `sweep_files` days.
void make_sweep_files() {
    using namespace std::chrono;
    for (int i = 0; i < sweep_files; ++i) {
        year_month_day const d{sys_days{year{1990} / January / 1} + days{i}};
        char name[32];
        std::snprintf(name, sizeof name, "asrun-%04d-%02u-%02u", static_cast<int>(d.year()),
                      static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
        std::ofstream(sweep_logs().path() / name) << "old\n";
    }
}

// Whether any of them is left (the sweep goes in the folder's order): they
// end in 2017, the scheduler's own file of today stays.
bool sweep_files_left() {
    for (auto const& e : fs::directory_iterator(sweep_logs().path())) {
        std::string const name = e.path().filename().string();
        if (name.rfind("asrun-", 0) == 0 && name < "asrun-2018") return true;
    }
    return false;
}

// The video server: the tests' MVCP stand-in (tests/peers/fake_mvcp.py)
// on a port of its own, with no video ports and a clip list the script
// names. Started again for each try: the host's connection then ends, it
// connects anew (a second later) and lists the clips again.
constexpr int listed_clips = 10000;

class mvcp_stand_in {
public:
    mvcp_stand_in() { list_clips("first"); }
    ~mvcp_stand_in() { stop(); }
    mvcp_stand_in(mvcp_stand_in const&) = delete;
    mvcp_stand_in& operator=(mvcp_stand_in const&) = delete;
    int port() const { return port_; }

    // The CLS answer from now on: `listed_clips` clips, the last named
    // `last`.
    void list_clips(std::string const& last) {
        std::string rules = "{\"rules\": [{\"match\": \"ULS\", \"reply\": \"201 OK\\r\\n\\r\\n\"}, "
                            "{\"match\": \"PLS\", \"reply\": \"201 OK\\r\\n\\r\\n\"}, "
                            "{\"match\": \"MON\", \"reply\": \"201 OK\\r\\n\"}, "
                            "{\"match\": \"CLS\", \"reply\": \"201 OK\\r\\n";
        for (int i = 0; i + 1 < listed_clips; ++i)
            rules += "clip" + std::to_string(i) + " mxf 100 100 00:00:00:00 00:00:10:00 * * 25\\r\\n";
        rules += last + " mxf 100 100 00:00:00:00 00:00:10:00 * * 25\\r\\n\\r\\n\"}]}";
        std::ofstream(dir_ / "script.tmp") << rules;
        fs::rename(dir_ / "script.tmp", dir_ / "script.json");
    }
    // Started (again) on its port; returns once it listens.
    void start() {
        stop();
        fs::remove(dir_ / "lines.log");
        int out[2];
        if (::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
        pid_ = spawn({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/fake_mvcp.py", "--script",
                      (dir_ / "script.json").string(), "--log", (dir_ / "lines.log").string(), "--port",
                      std::to_string(port_), "--lifetime", "3600"},
                     -1, out[1]);
        ::close(out[1]);
        char c = 0;
        // Its first line is its port, once it listens.
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
        }
        ::close(out[0]);
        if (c != '\n') throw std::runtime_error("the MVCP stand-in did not start");
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        wait_exit(pid_);
        pid_ = -1;
    }
    // Whether the host has asked for the clip list since the last start.
    bool listed() const {
        std::ifstream log(dir_ / "lines.log");
        std::string line;
        while (std::getline(log, line))
            if (line.find("\"CLS") != std::string::npos) return true;
        return false;
    }

private:
    kerrow::testing::temp_dir dir_{"route_stalls_mvcp"};
    int port_ = free_port();
    pid_t pid_ = -1;
};

mvcp_stand_in& video_server() {
    static mvcp_stand_in server;
    return server;
}

std::string doors_body() {
    std::string s = "<a k=\"0\">text</a><config><as_run_log_file daily_log_file=\"yes\">" +
                    (sweep_logs().path() / "asrun").string() +
                    // What a P-Bus recall runs.
                    "</as_run_log_file><pbus><entry name=\"on_recall\"/></pbus></config>"
                    "<runs><logsweeper name=\"sweep\"><type>as_run_log</type>"
                    "<older_than>1</older_than></logsweeper></runs><show>";
    for (int n : {10000, 100000}) {
        s += "<p" + std::to_string(n / 1000) + "k>";
        // The 100,000 have an id attribute too (cue_ids_100k).
        std::string const vid = n == 100000 ? " vid=\"v" : "";
        for (int i = 0; i < n; ++i) {
            std::string const k = std::to_string(i);
            s += "<entry name=\"e" + k + (vid.empty() ? "" : "\"" + vid + k) + "\"/>";
        }
        s += "</p" + std::to_string(n / 1000) + "k>";
    }
    return s + "</show>";
}

std::string doors_handlers() {
    door_ports& d = doors();
    d.cue_10k = free_port();
    d.cue_100k = free_port();
    d.vdcp_100k = free_port();
    d.cue_ids_100k = free_port();
    d.pbus = free_port();
    video_server().start();
    if (!d.story_line) d.story_line = std::make_unique<kerrow::testing::pty_pair>(kerrow::testing::pty_pair::in_process);
    auto cue = [](std::string const& name, int port, std::string const& collection, std::string const& more = "") {
        return "<handler type=\"cuewatch\" name=\"" + name + "\"><port>" + std::to_string(port) +
               "</port><user_defined_reply><reply_text_ok>OK</reply_text_ok></user_defined_reply>"
               "<element_collection>" +
               collection + "</element_collection>" + more + "</handler>";
    };
    return cue("cw10k", d.cue_10k, "/show/p10k") + cue("cw100k", d.cue_100k, "/show/p100k") +
           cue("cwids100k", d.cue_ids_100k, "/show/p100k",
               "<element_id_attribute><id>vid</id></element_id_attribute>") +
           "<handler type=\"vdcp_link\" name=\"vdcp\"><transport_deviation>tcp</transport_deviation><port>" +
           std::to_string(d.vdcp_100k) + "</port><element_collection>/show/p100k</element_collection></handler>" +
           "<handler type=\"storyport\" name=\"storyport\"><port>" + d.story_line->device +
           "</port><directory>/data/cg/news</directory><range_end>999999999</range_end></handler>"
           "<handler type=\"mvcp_host\" name=\"mvcp\"><hostname>127.0.0.1</hostname><port>" +
           std::to_string(video_server().port()) + "</port></handler>" +
           "<handler type=\"pbus\" name=\"pbus\"><transport_deviation>tcp</transport_deviation><port>" +
           std::to_string(d.pbus) + "</port></handler>";
}

// A P-Bus controller's burst of `pbus_lines` lines (0.11 MB) in one write:
// learn lines, or recall lines, each of which schedules the handler's
// `on_recall` entry now; answered when `get` finds the register of its
// last line, one of the try's own.
constexpr int pbus_lines = 10000;

bench_case pbus_burst_case(std::string name, char command, std::string const& field) {
    bench_case c = named(std::move(name), "doors");
    c.warm_up = [](servers const&) {
        door_ports& d = doors();
        if (!wait_listening(d.pbus)) throw std::runtime_error("the P-Bus port never listened");
        if (d.pbus_client >= 0) ::close(d.pbus_client);
        d.pbus_client = connect_to(d.pbus);
        if (d.pbus_client < 0) throw std::runtime_error("cannot connect to the P-Bus port");
    };
    c.run = [command, field](servers const& s, int k) {
        auto hex3 = [](int v) {
            char reg[4];
            std::snprintf(reg, sizeof reg, "%03X", v);
            return std::string(reg);
        };
        std::string burst;
        std::string const line = command + std::string("000001");
        for (int i = 0; i + 1 < pbus_lines; ++i) burst += line + hex3(i % 0xF00) + "\r";
        std::string const last = hex3(0xF00 + k);
        burst += line + last + "\r";
        worker w(s.control);
        timing t;
        t.from = clock_type::now();
        if (!send_all(doors().pbus_client, burst)) throw std::runtime_error("the P-Bus port took no lines");
        for (auto const limit = t.from + seconds(60);;) {
            auto const r = w.ask("get /scheduler/pbus/" + field);
            if (r.size() > 2 && r[2].find("/recalls/" + last + "<") != std::string::npos) break;
            if (r.empty() || clock_type::now() > limit) throw std::runtime_error("the last P-Bus line never came");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        t.answered = t.settled = clock_type::now();
        return t;
    };
    c.finish = [] {
        door_ports& d = doors();
        if (d.pbus_client >= 0) ::close(d.pbus_client);
        d.pbus_client = -1;
    };
    return c;
}

// A burst of lines for ids the collection lacks (each looked for through
// the whole collection), until every reply line has come.
bench_case cuewatch_case(std::string name, int door_ports::*port) {
    bench_case c = named(std::move(name), "doors");
    c.warm_up = [port](servers const&) {
        if (!wait_listening(doors().*port)) throw std::runtime_error("cuewatch never listened");
    };
    c.run = [port](servers const&, int) {
        int const fd = connect_to(doors().*port);
        if (fd < 0) throw std::runtime_error("cannot connect to cuewatch");
        std::string burst;
        for (int i = 0; i < door_lines; ++i) burst += "take missing" + std::to_string(i) + "\n";
        timing t;
        t.from = clock_type::now();
        if (!send_all(fd, burst)) throw std::runtime_error("cuewatch took no lines");
        std::string replies;
        char buffer[4096];
        for (int lines = 0; lines < door_lines;) {
            ssize_t const n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                t.dropped = true;
                break;
            }
            replies.append(buffer, static_cast<std::size_t>(n));
            lines = static_cast<int>(std::count(replies.begin(), replies.end(), '\n'));
        }
        t.answered = t.settled = clock_type::now();
        ::close(fd);
        if (!t.dropped && replies.rfind("ERROR: Received invalid ID: missing", 0) != 0)
            throw std::runtime_error("cuewatch answered " + replies.substr(0, 80));
        return t;
    };
    return c;
}

// The first line with an id on a new connection of a scheduler just
// started, ids by an attribute: the collection's index of them is new,
// read in pieces from the connection's start while the line waits.
bench_case cuewatch_first_lookup_case(std::string name, int door_ports::*port) {
    bench_case c = named(std::move(name), "doors");
    c.fresh_scheduler = true;
    c.warm_up = [port](servers const&) {
        if (!wait_listening(doors().*port)) throw std::runtime_error("cuewatch never listened");
    };
    c.run = [port](servers const&, int) {
        int const fd = connect_to(doors().*port);
        if (fd < 0) throw std::runtime_error("cannot connect to cuewatch");
        timing t;
        t.from = clock_type::now();
        if (!send_all(fd, "take missing\n")) throw std::runtime_error("cuewatch took no line");
        std::string reply;
        char buffer[512];
        while (reply.find('\n') == std::string::npos) {
            ssize_t const n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                t.dropped = true;
                break;
            }
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        t.answered = t.settled = clock_type::now();
        ::close(fd);
        if (!t.dropped && reply != "ERROR: Received invalid ID: missing\n")
            throw std::runtime_error("cuewatch answered " + reply.substr(0, 80));
        return t;
    };
    return c;
}

// One story message: its text, CR-separated fields, between STX and ETX;
// `role` ends every SUPER line.
std::string story_message(std::string const& command, int id, int supers, std::string const& role = "Role") {
    std::string m = "\x02" + command + "\r-1\r" + std::to_string(id) + "\rStory " + std::to_string(id) + "\r\r";
    for (int i = 0; i < supers; ++i) m += "SUPERT-Name " + std::to_string(i) + "/" + role + "\r";
    return m + "\x03";
}

std::string story_path(int id) { return "/data/cg/news/story_" + std::to_string(id); }

// Writes a message to the pty's far end and after it a small story of its
// own (`marker`, an id no other try uses), then asks `get` until the marker
// is there: the messages of a line are carried out in order, so the first
// has then been carried out whole; and its story at `path` must then be
// `present` or not. The stall's window runs on for `tail` after that (what
// the message left to do after the next ones).
timing story_try(servers const& s, std::string const& message, int marker, std::string const& path, bool present,
                 clock_type::duration tail = {}) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    if (!write_all(doors().story_line->far_fd(), message + story_message("AS", marker, 1)))
        throw std::runtime_error("the pty took no message");
    for (auto const limit = clock_type::now() + seconds(100);;) {
        auto const r = w.ask("get " + story_path(marker) + " 0");
        if (r.size() > 1 && r[1] == "ok") break;
        if (r.empty() || clock_type::now() > limit) throw std::runtime_error("the story never came");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t.answered = clock_type::now();
    t.settled = t.answered + tail;
    auto const r = w.ask("get " + path + " 0");
    if (r.size() < 2 || (r[1] == "ok") != present)
        throw std::runtime_error(path + (present ? " never came" : " stayed"));
    std::this_thread::sleep_until(t.settled);
    return t;
}

// The video server's clip list of 10,000 clips, the last of the try's own
// name: from the moment the host asks for it (the stand-in started again)
// until `get` finds that last clip in the tree.
bench_case clip_list_case() {
    bench_case c = named("mvcp_clip_list_10k", "doors");
    c.run = [](servers const& s, int k) {
        std::string const last = "last" + std::to_string(k);
        mvcp_stand_in& server = video_server();
        server.list_clips(last);
        server.start();
        for (auto const limit = clock_type::now() + seconds(60); !server.listed();) {
            if (clock_type::now() > limit) throw std::runtime_error("the host never asked for the clip list");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        timing t;
        t.from = clock_type::now();
        worker w(s.control);
        poll_until(
            w, "get /scheduler/mvcp/clips/" + last + " 0",
            [](std::vector<std::string> const& r) { return !r.empty() && r[0] == "ok"; }, "the clip list never came");
        t.answered = t.settled = clock_type::now();
        return t;
    };
    return c;
}

// Updates (US) of a story: from one line to `updated_supers` (elements
// added), and every one of those lines changed (elements rewritten). Each
// try a story of its own (300 + k, 700 + k), its earlier steps unmeasured.
constexpr int updated_supers = 10000; // 0.23 MB

// Adds story `id` with one line, then updates it to `updated_supers` lines:
// measured when `measure_growth`.
timing grow_story(servers const& s, int id, bool measure_growth) {
    story_try(s, story_message("AS", id, 1), id + 1000, story_path(id), true);
    let_settle(s);
    timing const t = story_try(s, story_message("US", id, updated_supers), id + 2000, story_path(id), true);
    if (!measure_growth) let_settle(s);
    return t;
}

void add_story_update_cases(std::vector<bench_case>& cases) {
    bench_case grow = named("storyport_update_story_add_10k", "doors");
    grow.run = [](servers const& s, int k) { return grow_story(s, 300 + k, true); };
    cases.push_back(grow);
    bench_case change = named("storyport_update_story_rewrite_10k", "doors");
    change.run = [](servers const& s, int k) {
        int const id = 700 + k;
        grow_story(s, id, false);
        return story_try(s, story_message("US", id, updated_supers, "Changed"), id + 3000, story_path(id), true);
    };
    cases.push_back(change);
    // An RS of every story (id -1) when 10 stories of 1,000 lines stand
    // (added first, unmeasured); the warm-up's RS clears what the cases
    // before it left, so each try removes just those.
    bench_case all = named("storyport_remove_all_10k", "doors");
    all.warm_up = [](servers const& s) {
        story_try(s, story_message("RS", -1, 0), 3900, story_path(1), false);
        let_settle(s);
    };
    all.run = [](servers const& s, int k) {
        int const first = 4000 + 10 * k;
        for (int i = 0; i < 10; ++i)
            story_try(s, story_message("AS", first + i, 1000), first + i + 1000, story_path(first + i), true);
        let_settle(s);
        return story_try(s, story_message("RS", -1, 0), 3901 + k, story_path(first), false);
    };
    cases.push_back(all);
}

// A VDCP DELETE ID over TCP of one element of the collection of 100,000
// (one of its own each try, from the middle), answered by its ACK; checked
// gone from the tree afterwards.
bench_case vdcp_delete_case() {
    bench_case c = named("vdcp_delete_id_100k", "doors");
    c.warm_up = [](servers const&) {
        if (!wait_listening(doors().vdcp_100k)) throw std::runtime_error("the VDCP port never listened");
    };
    c.run = [](servers const& s, int k) {
        std::string const id = "e" + std::to_string(50000 + k);
        // STX, the count, CMD-1 and CMD-2, the id padded to 8 bytes, the checksum.
        std::string frame = std::string("\x02\x0a\x20\x26", 4) + id + std::string(8 - id.size(), ' ');
        unsigned char sum = 0;
        for (std::size_t i = 2; i < frame.size(); ++i) sum = static_cast<unsigned char>(sum + frame[i]);
        frame += static_cast<char>(-sum);
        int const fd = connect_to(doors().vdcp_100k);
        if (fd < 0) throw std::runtime_error("cannot connect to the VDCP port");
        timing t;
        t.from = clock_type::now();
        if (!send_all(fd, frame)) throw std::runtime_error("VDCP took no frame");
        char answer = 0;
        t.dropped = ::read(fd, &answer, 1) != 1;
        t.answered = t.settled = clock_type::now();
        ::close(fd);
        if (!t.dropped && answer != '\x04') throw std::runtime_error("VDCP answered no ACK");
        auto const r = worker(s.control).ask("get /show/p100k/" + id + " 0");
        if (r.size() > 1 && r[1] == "ok") throw std::runtime_error("the DELETE ID left " + id + " in place");
        return t;
    };
    return c;
}

std::vector<bench_case> doors_cases() {
    std::vector<bench_case> cases;
    cases.push_back(cuewatch_case("cuewatch_missing_ids_10k", &door_ports::cue_10k));
    cases.push_back(cuewatch_case("cuewatch_missing_ids_100k", &door_ports::cue_100k));
    cases.push_back(cuewatch_first_lookup_case("cuewatch_first_lookup_100k", &door_ports::cue_ids_100k));
    // Stories 1, 2, 3 added by the tries of the first, removed by those of
    // the second.
    bench_case add = named("storyport_add_story_1mb", "doors");
    add.run = [](servers const& s, int k) {
        return story_try(s, story_message("AS", k + 1, door_supers), 100 + k, story_path(k + 1), true);
    };
    cases.push_back(add);
    bench_case remove = named("storyport_remove_story_1mb", "doors");
    // The take items the stories' elements made have run before.
    remove.warm_up = [](servers const& s) {
        for (int i = 0; i < 5; ++i) let_settle(s);
    };
    // A removed story is let go of after its message, beside the next
    // ones: the window covers that (about 0.2 s of turns on a loaded
    // machine).
    remove.run = [](servers const& s, int k) {
        return story_try(s, story_message("RS", k + 1, 0), 200 + k, story_path(k + 1), false,
                         std::chrono::milliseconds(500));
    };
    cases.push_back(remove);
    add_story_update_cases(cases);
    // A VDCP ID LIST over TCP on the collection of 100,000: answered at its
    // first page's frame.
    bench_case ids = named("vdcp_id_list_100k", "doors");
    ids.warm_up = [](servers const&) {
        if (!wait_listening(doors().vdcp_100k)) throw std::runtime_error("the VDCP port never listened");
    };
    ids.run = [](servers const&, int) {
        int const fd = connect_to(doors().vdcp_100k);
        if (fd < 0) throw std::runtime_error("cannot connect to the VDCP port");
        timing t;
        t.from = clock_type::now();
        if (!send_all(fd, std::string("\x02\x02\x30\x11\xbf", 5))) throw std::runtime_error("VDCP took no frame");
        std::string frame;
        char buffer[512];
        // STX, the count, then that many bytes and the checksum.
        while (frame.size() < 2 || frame.size() < static_cast<std::size_t>(static_cast<unsigned char>(frame[1])) + 3) {
            ssize_t const n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                t.dropped = true;
                break;
            }
            frame.append(buffer, static_cast<std::size_t>(n));
        }
        t.answered = t.settled = clock_type::now();
        ::close(fd);
        if (!t.dropped && (frame[0] != '\x02' || frame.compare(2, 2, "\x30\x91") != 0))
            throw std::runtime_error("VDCP answered " + std::to_string(frame.size()) + " bytes");
        return t;
    };
    cases.push_back(ids);
    cases.push_back(vdcp_delete_case());
    // A sweep of the as-run family: answered when every old file is gone.
    bench_case sweep = named("logsweep_10k_files", "doors");
    sweep.run = [](servers const& s, int) {
        make_sweep_files();
        worker w(s.control);
        timing t;
        t.from = clock_type::now();
        w.must("schedule /runs/sweep {0} {0} {0} {0}");
        for (auto const limit = clock_type::now() + seconds(100); sweep_files_left();) {
            if (clock_type::now() > limit) throw std::runtime_error("the old files never went");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        t.answered = t.settled = clock_type::now();
        return t;
    };
    cases.push_back(sweep);
    cases.push_back(clip_list_case());
    cases.push_back(pbus_burst_case("pbus_learn_burst_10k", 'L', "last_learned"));
    cases.push_back(pbus_burst_case("pbus_recall_burst_10k", 'R', "last_recalled"));
    return cases;
}

} // namespace

group doors_group() { return {"doors", doors_body, doors_handlers, false, false, seconds(120), doors_cases()}; }

} // namespace route_stalls
