#pragma once

// The cases of route_stalls_bench and what they share: a case's tries and
// timings, the group (a scheduler on a document of its own) it runs in,
// and the control and HTTP tries several groups measure with. Each group's
// cases and document are in a file of their own (web.cpp, control.cpp,
// ...); main.cpp runs them against the probe of stall_probe.hpp.

#include "stall_probe.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace route_stalls {

namespace fs = std::filesystem;
using namespace bench_support;
using std::chrono::seconds;

// A time `offset` seconds from now, UTC, ISO 8601.
inline std::string utc_in(double offset) {
    auto const t = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                          std::chrono::duration<double>(offset));
    std::time_t const s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

inline double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One try: from the first byte sent; `answered` when the client had the
// whole answer; `settled` the end of the stall's window (the last
// listener's event, the run's last change), at least `answered`.
struct timing {
    clock_type::time_point from, answered, settled;
    bool dropped = false;
    std::size_t bytes = 0; // an HTTP answer's body, shown with the try
};

// What a case works with: the group's servers.
struct servers {
    int control = 0, http = 0, stomp = 0;
    std::string base;   // http://127.0.0.1:PORT
    int console = -1;   // the scheduler's standard input (a group with a console)
};

struct bench_case {
    std::string name, group;
    int listeners = 0;                                       // event listeners for the case's tries
    std::function<void(servers const&)> warm_up;             // unmeasured, before the tries
    std::function<timing(servers const&, int try_index)> run; // one measured try
    std::function<void()> finish;                            // after the tries, whatever happened
    // Each try on a scheduler started for it (what it measures happens once
    // a scheduler, as the first lookup of a new collection index); the
    // warm-up comes before each try.
    bool fresh_scheduler = false;
};

bench_case named(std::string name, std::string group, int listeners = 0);

// A group: a scheduler on the document `body` (made once, when its first
// chosen case runs) with the further handler entries `handlers` (asked at
// every start: ports are chosen anew), and its cases in order.
struct group {
    std::string name;
    std::function<std::string()> body, handlers;
    bool with_http = false, with_stomp = false;
    clock_type::duration case_limit;
    std::vector<bench_case> cases;
    bool with_console = false; // its standard input a pipe the cases write
};

// The groups in the order they run (and --list names them).
group http_group();
group http_wide_group();
group http_schedules_group();
group control_group();
group console_group();
group stomp_group();
group database_group();
group websocket_group();
group mos_group();
group doors_group();
group monitor_group();
group commandsheet_group();
group tarsel_group();
group logic_group();
group plans_group();
group logic_filters_group();
group survey_group();
group plugin_plans_group();
group endings_group();

// 3.5 MB of lines, 100,000 of them with one "Q" each (what swapeach
// finds), with quotes, tabs and line ends for jsontext to escape.
std::string large_text();

// -- control tries -------------------------------------------------------------------

// The listeners of the try under way (each case's own, made for its tries).
std::vector<std::unique_ptr<event_listener>>& listening();

// The try's window extended to every listener's event about `path`.
void settle_on_event(timing& t, std::string const& path);

// A command measured as a try: until its answer, then every listener's
// event about `event_path`.
timing command_try(servers const& s, std::string const& command, std::string const& event_path);

// Waits for the engine to be done with what a command left behind (a
// release in pieces): a few round trips of its own, a moment apart.
void let_settle(servers const& s);

// What a removal or an end leaves to let go of after its answer (the
// removal task, a release in pieces) is in the try's window: it lasts this
// long after (`hold_window`).
constexpr auto release_tail = std::chrono::milliseconds(500);

// The try's window ends `release_tail` after `from`; returns once it has.
void hold_window(timing& t, clock_type::time_point from);

// `command` measured as a try until its answer, the window running on
// `release_tail` after it (what the command's work left to pieces).
timing command_with_tail(servers const& s, std::string const& command);

// `schedule ENTRY` now (the four moments {0} unless the text holds its own
// fields): its answer is at once, the window the work after it,
// `release_tail` from the first byte.
timing schedule_try(servers const& s, std::string const& entry);

// `schedule ENTRY {0} {0} {0} {0} round MARK`, answered when `get
// MARKED` shows the mark as an element's text (a `set` of `<var>round</var>`
// after the large work).
timing marked_try(servers const& s, std::string const& entry, std::string const& mark, std::string const& marked);

// `schedule ENTRY` of a monitor's activation (`on`) or deactivation of
// PLAYLIST, answered when its `active_profile` names PROFILE (no longer
// does); the window runs on `release_tail` after (what the monitor does
// once it has set it).
timing activation_try(servers const& s, std::string const& entry, std::string const& playlist,
                      std::string const& profile, bool on);

// A case of `group` whose try is schedule_try of `entry(k)`, the engine let
// settle after it.
bench_case schedule_case(std::string name, std::string group, std::function<std::string(int)> entry);

// Nothing asked: the probe's longest round trip in a window of `window`,
// the floor that the machine's load gives the group's cases.
bench_case floor_case(std::string name, std::string group, clock_type::duration window);

// Asks `command` every few milliseconds until its answer's fields after
// the id (`ok` and the rest) satisfy `done`; throws `what` after `limit`.
void poll_until(worker& w, std::string const& command, std::function<bool(std::vector<std::string> const&)> const& done,
                std::string const& what, clock_type::duration limit = seconds(60));

// -- twiglet tries ------------------------------------------------------------------

// A twiglet client on a connection of its own (no events).
class twiglet_session {
public:
    explicit twiglet_session(int port) : fd_(connect_to(port)), in_(fd_) {
        if (fd_ < 0 || ask("protocol twiglet noevents").empty()) {
            end();
            throw std::runtime_error("twiglet refused");
        }
    }
    ~twiglet_session() { end(); }
    twiglet_session(twiglet_session const&) = delete;
    twiglet_session& operator=(twiglet_session const&) = delete;

    // The reply's fields (its events passed over); none when the
    // connection ended.
    std::vector<std::string> ask(std::string const& command) {
        std::string const id = std::to_string(next_++);
        if (fd_ < 0 || !send_all(fd_, id + " " + command + "\r\n")) return {};
        return in_.reply(id);
    }
    // The command must be answered "ok".
    void must(std::string const& command) {
        auto const r = ask(command);
        if (r.size() < 2 || r[1] != "ok")
            throw std::runtime_error("twiglet refused " + command.substr(0, 80) + (r.size() > 1 ? " -> " + r[1] : ""));
    }
    void end() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    line_reader in_;
    long next_ = 1;
};

// A twiglet command measured as a try until its reply, on `session` or on
// a connection of its own; a connection the server ends is a drop.
inline timing twiglet_try(servers const& s, std::string const& command, twiglet_session* session = nullptr) {
    std::optional<twiglet_session> own;
    if (!session) session = &own.emplace(s.control);
    timing t;
    t.from = clock_type::now();
    auto const reply = session->ask(command);
    t.answered = t.settled = clock_type::now();
    if (reply.empty()) t.dropped = true;
    else if (reply.size() < 2 || reply[1] != "ok")
        throw std::runtime_error(command.substr(0, 40) + " answered " + (reply.size() > 1 ? reply[1] : ""));
    return t;
}

// -- HTTP tries ----------------------------------------------------------------------

// A request measured as a try; throws unless it is answered `expect`
// (any of them).
timing http_try(servers const& s, std::string const& method, std::string const& path,
                std::vector<std::string> const& fields, std::string const& body, std::vector<int> const& expect,
                http_answer* out = nullptr);

// A GET-like case of `group`: warmed up by one unmeasured GET (the first
// stamps ids).
bench_case get_case(std::string name, std::string method, std::string path, std::vector<int> expect = {200},
                    std::string group = "http");

// A pty takes write(), not send(); a non-blocking end waits for room.
bool write_all(int fd, std::string const& text);

} // namespace route_stalls
