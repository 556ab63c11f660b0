// How long each HTTP route and control command holds up the engine for
// every other client. A real scheduler (bin/scheduler beside bin/bench, -n,
// a temporary data folder, free loopback ports) runs on a generated
// document for each group of cases; a probe client on its own control
// connection does `get` and `set attribute` round trips the whole time
// (stall_probe.hpp), and a case's stall is the probe's longest round trip
// overlapping the operation, from the first byte sent until the answer has
// been read and, with listeners, every listener has had its event. The
// answer time is the operation's own time as its client sees it. Every
// case runs --tries times (3); printed: a line per try, then the medians
// `ratio: stall_ms_CASE` and `ratio: answer_ms_CASE`, and
// `ratio: probe_p50_ms_GROUP` (the probe's median round trip while nothing
// else runs). A case that fails prints `failed: CASE: why` (and its
// stall when one was measured); a control connection the server drops
// prints `dropped: CASE` with the stall until the drop. Each case has a
// hard time-out: a watchdog kills the scheduler (its clients' reads then
// end), the case fails and the next one starts a fresh scheduler.
//
//   route_stalls [--case REGEX] [--tries N] [--limit SECONDS] [--list]
//
// --limit: every case's time-out (else 120 s, 180 s for the control group).
//
// Groups (each in the file named beside it, around this runner and
// route_stalls.hpp) and cases (sizes as the names say; see bench/README.md):
//   http     (web.cpp) hier_feed_{get,head,options,304}_10k, hier_reorder_{one,all}[_repr]_10k,
//            hier_post_group_10k, hier_patch_insert_10k, element_post_feed_4k,
//            element_put_payload_1mb,
//            directory_feed_{100k,10k}, template_feed_10k, default_templates_10k,
//            choices_10k, actions_10k, inline_image_8mb,
//            entry_composite_{get,content_get,304}_10k, entry_graphic_8mb, element_graphic_8mb,
//            show_guid_404_100k, folder_listing_10k, element_delete_10k
//   http_wide (web.cpp) entry_below_100k_404, composite_put_feed_4k, running_collection_ext_id_100k,
//            profile_initialize_100k, element_delete_100k
//   http_schedules (web.cpp) element_schedules_feed_10k, element_schedules_feed_304_10k
//   control  (control.cpp) copy_{1m,100k}_8_listeners, move_{1m,100k}_8_listeners,
//            set_text_8mb_8_listeners, scheduled_sets_10k_8_listeners,
//            schedule_xml_10k, get_count_{50k,100k}, get_text_3_5mb_escaped, get_text_8mb,
//            replace_1m_by_small,
//            twiglet_list_refed_{20k,50k}, twiglet_move_1m, twiglet_runxml_10k,
//            twiglet_schedule_10k, twiglet_flatten_100k, twiglet_flatten_context_10k,
//            twiglet_deactivate_10k, twiglet_unref_detached_100k, twiglet_close_100k_refs
//   console  (console.cpp) console_ls_r_100k, console_ls_100k, console_ls_l_100k, console_rm_r_100k
//   stomp    (sessions.cpp) stomp_profile_fanout_1k, stomp_session_end_16k
//   database (database.cpp) db_schedule_refs_10k
//   websocket (sessions.cpp) ws_set_text_1mb_100, ws_insert_10k_100
//   mos      (mos.cpp) mos_ro_{create,replace,list}_2500, mos_ro_story_send_100k, mos_ro_delete_5000,
//            mos_ro_story_move_multiple_1000, mos_ro_story_delete_1000, mos_responder_list_all_10k,
//            mos_ro_list_all_drop_2500
//   doors    (devices.cpp) cuewatch_missing_ids_{10k,100k}, cuewatch_first_lookup_100k,
//            storyport_{add,remove}_story_1mb,
//            storyport_update_story_{add,rewrite}_10k, storyport_remove_all_10k, logsweep_10k_files,
//            vdcp_id_list_100k,
//            vdcp_delete_id_100k, mvcp_clip_list_10k
//   monitor  (monitor.cpp) monitor_activate_10k, monitor_deactivate_10k, monitor_insert_group_10k,
//            insert_group_10k_unmonitored, monitor_remove_group_10k, monitor_move_group_10k,
//            monitor_alternative_concept_10k, monitor_element_modified_10k, cuecard_path_look_back_10k
//   commandsheet (monitor.cpp) commandsheet_10k, commandsheet_all_forgotten_10k,
//            commandsheet_readying_10k, commandsheet_first_10k
//   tarsel   (tarsel.cpp) tarsel_plan_reply_10k
//   plans    (logic_plans.cpp) plans_floor_500ms, clockfire_plan_10k, lanepicker_deal_10k,
//            lanepicker_deal_again_10k, lanewarmup_playlist_10k, healthboard_tov_start_10k, plans_floor_1800ms,
//            pennork_reinitialize_init_plan
//   logic_filters (logic_filters.cpp) styleshift_titles_10k, swapeach_set_3_5mb, jsontext_set_3_5mb,
//            xml_set_10k, markupio_set_10k
//   survey   (logic_survey.cpp) survey_floor_500ms, showprimer_show_10k, upgrade_make_runnable_10k,
//            healthboard_tov_start_{50k,100k}, smartport_keyboard_read_10k, smartport_write_page_10k
//   logic    (logic_copies.cpp) sentinel_existing_100k, for_dir_100k, copy_playlist_10k, copy_onto_copy_10k,
//            rundown_boot_10k, markupio_import_10k
//   plugin_plans (logic_plugin_plans.cpp) plugin_plans_floor_500ms, relative_plan_10k,
//            carousel_backstep_closed_10k, itemdriver_endless_{refused,round}_10k,
//            itemdriver_continue_deleted_10k, lanepicker_deal_10k_{0,1,8}_listeners
//   endings  (logic_endings.cpp) endings_floor_500ms, endings_floor_200k_waiting,
//            for_relative_{deleted,deactivated}_{10k,100k}, {clockfire,relative}_deleted_10k,
//            sentinel_disabled_100k_hooks, pennork_reinitialize_100k_hooks, deactivate_dir_entry_100k

#include "route_stalls.hpp"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace route_stalls {

bench_case named(std::string name, std::string group, int listeners) {
    bench_case c;
    c.name = std::move(name);
    c.group = std::move(group);
    c.listeners = listeners;
    return c;
}

std::vector<std::unique_ptr<event_listener>>& listening() {
    static std::vector<std::unique_ptr<event_listener>> all;
    return all;
}

void settle_on_event(timing& t, std::string const& path) {
    for (auto& l : listening()) t.settled = std::max(t.settled, l->event_after(path, t.from));
}

timing command_try(servers const& s, std::string const& command, std::string const& event_path) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    w.must(command);
    t.answered = t.settled = clock_type::now();
    settle_on_event(t, event_path);
    return t;
}

void let_settle(servers const& s) {
    worker w(s.control);
    for (int i = 0; i < 20; ++i) {
        w.must("get /a 0");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void hold_window(timing& t, clock_type::time_point from) {
    t.settled = from + release_tail;
    std::this_thread::sleep_until(t.settled);
}

timing command_with_tail(servers const& s, std::string const& command) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    w.must(command);
    t.answered = clock_type::now();
    hold_window(t, t.answered);
    return t;
}

timing schedule_try(servers const& s, std::string const& entry) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    w.must("schedule " + entry + (entry.find(' ') == std::string::npos ? " {0} {0} {0} {0}" : ""));
    t.answered = clock_type::now();
    hold_window(t, t.from);
    return t;
}

timing activation_try(servers const& s, std::string const& entry, std::string const& playlist,
                      std::string const& profile, bool on) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    w.must("schedule " + entry + " {0} {0} {0} {0}");
    poll_until(
        w, "get " + playlist + "/active_profile",
        [&](std::vector<std::string> const& r) {
            bool const active = r.size() > 1 && r[0] == "ok" && r[1].find(profile) != std::string::npos;
            return active == on;
        },
        on ? playlist + " never became active" : playlist + " stayed active");
    t.answered = clock_type::now();
    hold_window(t, t.answered);
    return t;
}

timing marked_try(servers const& s, std::string const& entry, std::string const& mark, std::string const& marked) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    w.must("schedule " + entry + " {0} {0} {0} {0} round " + mark);
    poll_until(
        w, "get " + marked,
        [&](std::vector<std::string> const& r) {
            return r.size() > 1 && r[1].find(">" + mark + "<") != std::string::npos;
        },
        "the run of " + entry + " never ended");
    t.answered = clock_type::now();
    return t;
}

bench_case schedule_case(std::string name, std::string group, std::function<std::string(int)> entry) {
    bench_case c = named(std::move(name), std::move(group));
    c.run = [entry = std::move(entry)](servers const& s, int k) {
        timing const t = schedule_try(s, entry(k));
        let_settle(s);
        return t;
    };
    return c;
}

bench_case floor_case(std::string name, std::string group, clock_type::duration window) {
    bench_case c = named(std::move(name), std::move(group));
    c.run = [window](servers const&, int) {
        timing t;
        t.from = t.answered = clock_type::now();
        t.settled = t.from + window;
        std::this_thread::sleep_until(t.settled);
        return t;
    };
    return c;
}

void poll_until(worker& w, std::string const& command, std::function<bool(std::vector<std::string> const&)> const& done,
                std::string const& what, clock_type::duration limit) {
    for (auto const until = clock_type::now() + limit;;) {
        auto const r = w.ask(command);
        if (r.size() > 1 && done(std::vector<std::string>(r.begin() + 1, r.end()))) return;
        if (r.empty() || clock_type::now() > until) throw std::runtime_error(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

timing http_try(servers const& s, std::string const& method, std::string const& path,
                std::vector<std::string> const& fields, std::string const& body, std::vector<int> const& expect,
                http_answer* out) {
    timing t;
    t.from = clock_type::now();
    http_answer answer = http_request(s.http, method, path, fields, body);
    t.answered = t.settled = clock_type::now();
    t.bytes = answer.body_bytes;
    if (std::find(expect.begin(), expect.end(), answer.status) == expect.end())
        throw std::runtime_error(method + " " + path + " answered " + std::to_string(answer.status) + " " +
                                 answer.head.substr(0, answer.head.find("\r\n")));
    if (out) *out = std::move(answer);
    return t;
}

bench_case get_case(std::string name, std::string method, std::string path, std::vector<int> expect,
                    std::string group) {
    bench_case c = named(std::move(name), std::move(group));
    c.warm_up = [path](servers const& s) { http_request(s.http, "GET", path); };
    c.run = [method, path, expect](servers const& s, int) { return http_try(s, method, path, {}, {}, expect); };
    return c;
}

bool write_all(int fd, std::string const& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EAGAIN) {
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, 1000);
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace route_stalls

namespace {

using namespace route_stalls;

// Kills a process when a case runs past its time.
class watchdog {
public:
    watchdog() : thread_([this] { run(); }) {}
    ~watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void arm(pid_t pid, clock_type::duration limit) {
        std::lock_guard lock(mutex_);
        pid_ = pid;
        until_ = clock_type::now() + limit;
        fired_ = false;
        changed_.notify_all();
    }
    // Disarms; true when it fired.
    bool disarm() {
        std::lock_guard lock(mutex_);
        pid_ = -1;
        return fired_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (pid_ <= 0) {
                changed_.wait(lock);
                continue;
            }
            if (changed_.wait_until(lock, until_) == std::cv_status::timeout && pid_ > 0 &&
                clock_type::now() >= until_) {
                ::kill(pid_, SIGKILL);
                fired_ = true;
                pid_ = -1;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t pid_ = -1;
    clock_type::time_point until_;
    bool fired_ = false, stop_ = false;
    std::thread thread_;
};

std::vector<group> groups() {
    return {http_group(),    http_wide_group(), http_schedules_group(), control_group(), console_group(),
            stomp_group(),   database_group(),  websocket_group(),      mos_group(),     doors_group(),
            monitor_group(), tarsel_group(),    commandsheet_group(),   plans_group(),   logic_filters_group(),
            survey_group(),  logic_group(),     plugin_plans_group(),
            endings_group()};
}

// A group's running scheduler and its probe, started again after a case
// that killed it.
class group_run {
public:
    group_run(fs::path bin, fs::path dir, group const& g) : bin_(std::move(bin)), dir_(std::move(dir)), group_(g) {}
    ~group_run() {
        probe_.reset();
        server_.reset();
        if (servers_.console >= 0) ::close(servers_.console);
    }
    group_run(group_run const&) = delete;
    group_run& operator=(group_run const&) = delete;
    servers const& ensure() {
        if (server_ && server_->running()) return servers_;
        probe_.reset();
        server_.reset();
        if (servers_.console >= 0) ::close(servers_.console);
        servers_ = servers();
        servers_.control = free_port();
        servers_.http = group_.with_http ? free_port() : 0;
        servers_.stomp = group_.with_stomp ? free_port() : 0;
        servers_.base = "http://127.0.0.1:" + std::to_string(servers_.http);
        int input[2] = {-1, -1};
        if (group_.with_console && ::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        servers_.console = input[1];
        if (body_.empty()) body_ = group_.body();
        auto const from = clock_type::now();
        server_ = start_scheduler(bin_, dir_, servers_.control, body_,
                                  {servers_.http, servers_.stomp, {}, group_.handlers ? group_.handlers() : ""}, false,
                                  input[0]);
        if (input[0] >= 0) ::close(input[0]);
        if (servers_.http && !server_->wait_for_port(servers_.http, seconds(120)))
            throw std::runtime_error("no HTTP port; see " + (dir_ / "scheduler.out").string());
        std::printf("group %s: the scheduler started in %.1f s\n", group_.name.c_str(), ms(clock_type::now() - from) / 1000);
        probe_ = std::make_unique<probe>(servers_.control);
        print_ratio(("probe_p50_ms_" + group_.name).c_str(), idle_median_ms(*probe_));
        return servers_;
    }
    // Stops the scheduler and starts it anew.
    servers const& restart() {
        probe_.reset();
        server_.reset();
        return ensure();
    }
    probe& p() { return *probe_; }
    pid_t pid() const { return server_ ? server_->pid() : -1; }

private:
    fs::path bin_, dir_;
    group const& group_;
    std::string body_;
    servers servers_;
    std::unique_ptr<child_process> server_;
    std::unique_ptr<probe> probe_;
};

// Runs one case's tries and prints its figures; false when it failed.
bool run_case(group_run& g, bench_case const& c, int tries, watchdog& dog, clock_type::duration limit) {
    std::vector<double> stalls, answers;
    int dropped = 0;
    std::string failure;
    try {
        servers const& s = g.ensure();
        dog.arm(g.pid(), limit);
        for (int i = 0; i < c.listeners; ++i) listening().push_back(std::make_unique<event_listener>(s.control));
        if (c.warm_up) c.warm_up(s);
        for (int k = 0; k < tries; ++k) {
            // Also the first: an earlier case may have used this one.
            if (c.fresh_scheduler) {
                if (dog.disarm()) throw std::runtime_error("timed out (the scheduler was killed)");
                g.restart();
                dog.arm(g.pid(), limit);
                if (c.warm_up) c.warm_up(s);
            }
            g.p().forget();
            timing const t = c.run(s, k);
            double const stall = g.p().longest_during(t.from, t.settled);
            stalls.push_back(stall);
            if (t.dropped) ++dropped;
            else answers.push_back(ms(t.answered - t.from));
            std::printf("%s try %d: stall %.2f ms, %s %.1f ms", c.name.c_str(), k + 1, stall,
                        t.dropped ? "dropped after" : "answer", ms(t.answered - t.from));
            if (t.bytes) std::printf(", %zu bytes", t.bytes);
            std::printf("\n");
            std::fflush(stdout);
        }
    } catch (std::exception const& e) {
        failure = e.what();
    }
    listening().clear();
    if (c.finish) c.finish();
    if (dog.disarm()) failure = "timed out (the scheduler was killed)" + (failure.empty() ? "" : ": " + failure);
    if (!stalls.empty()) print_ratio(("stall_ms_" + c.name).c_str(), median(stalls));
    if (!answers.empty()) print_ratio(("answer_ms_" + c.name).c_str(), median(answers));
    if (dropped) std::printf("dropped: %s (%d of %zu tries: the server ended the connection)\n", c.name.c_str(), dropped,
                             stalls.size());
    if (!failure.empty()) std::printf("failed: %s: %s\n", c.name.c_str(), failure.c_str());
    std::fflush(stdout);
    return failure.empty() && dropped == 0;
}

} // namespace

int main(int argc, char** argv) {
    quiet_probe_heap();
    std::string pattern = ".*";
    int tries = 3;
    std::optional<clock_type::duration> limit;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        std::string const a = argv[i];
        if (a == "--case" && i + 1 < argc) pattern = argv[++i];
        else if (a == "--tries" && i + 1 < argc) tries = std::max(1, std::atoi(argv[++i]));
        else if (a == "--limit" && i + 1 < argc) limit = seconds(std::max(1, std::atoi(argv[++i])));
        else if (a == "--list") list = true;
        else {
            std::cerr << "usage: " << argv[0] << " [--case REGEX] [--tries N] [--limit SECONDS] [--list]\n";
            return 2;
        }
    }
    // A thousand STOMP sessions and the scheduler's ends of them.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::regex const chosen(pattern);
    std::vector<group> const all = groups();
    if (list) {
        for (auto const& g : all)
            for (auto const& c : g.cases) std::printf("%s %s\n", g.name.c_str(), c.name.c_str());
        return 0;
    }
    fs::path const bin = fs::canonical("/proc/self/exe").parent_path().parent_path();
    std::string dir = (fs::temp_directory_path() / "route_stalls-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::cerr << "cannot make a temporary folder\n";
        return 1;
    }
    std::vector<std::string> failed;
    {
        watchdog dog;
        for (auto const& g : all) {
            std::optional<group_run> run;
            for (auto const& c : g.cases) {
                if (!std::regex_search(c.name, chosen)) continue;
                if (!run) run.emplace(bin, dir, g);
                if (!run_case(*run, c, tries, dog, limit.value_or(g.case_limit))) failed.push_back(c.name);
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (!failed.empty()) {
        std::printf("not measured in full:");
        for (auto const& f : failed) std::printf(" %s", f.c_str());
        std::printf("\n");
    }
    return 0;
}

