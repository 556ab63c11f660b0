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
// Groups and cases (sizes as the names say; see bench/README.md):
//   http     hier_feed_{get,head,options,304}_10k, hier_reorder_{one,all}[_repr]_10k,
//            hier_post_group_10k, hier_patch_insert_10k, element_post_feed_4k,
//            element_put_payload_1mb,
//            directory_feed_{100k,10k}, template_feed_10k, default_templates_10k,
//            choices_10k, actions_10k, inline_image_8mb,
//            entry_composite_{get,content_get,304}_10k, entry_graphic_8mb, element_graphic_8mb
//   http_wide entry_below_100k_404, composite_put_feed_4k
//   control  copy_{1m,100k}_8_listeners, move_{1m,100k}_8_listeners,
//            set_text_8mb_8_listeners, scheduled_sets_10k_8_listeners,
//            schedule_xml_10k, get_count_{50k,100k}
//   stomp    stomp_profile_fanout_1k
//   database db_schedule_refs_10k
//   websocket ws_set_text_1mb_100, ws_insert_10k_100
//   mos      mos_ro_{create,replace,list}_2500, mos_ro_story_send_100k, mos_ro_delete_5000
//   doors    cuewatch_missing_ids_{10k,100k}, storyport_{add,remove}_story_1mb, logsweep_10k_files,
//            vdcp_id_list_100k

#include "graphic_elements.hpp"
#include "stall_probe.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <termios.h>

namespace {

namespace fs = std::filesystem;
using namespace bench_support;
using std::chrono::seconds;

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// -- a case and what it measures ---------------------------------------------------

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
    std::string base; // http://127.0.0.1:PORT
};

struct bench_case {
    std::string name, group;
    int listeners = 0;                                       // event listeners for the case's tries
    std::function<void(servers const&)> warm_up;             // unmeasured, before the tries
    std::function<timing(servers const&, int try_index)> run; // one measured try
    std::function<void()> finish;                            // after the tries, whatever happened
};

bench_case named(std::string name, std::string group, int listeners = 0) {
    bench_case c;
    c.name = std::move(name);
    c.group = std::move(group);
    c.listeners = listeners;
    return c;
}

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

// -- HTTP cases ----------------------------------------------------------------------

std::string const types_ns = "http://www.morvane.com/schema/plexo/types";
std::string const patch_ns = "http://www.morvane.com/schema/2018/atom-patch";
constexpr int playlist_size = 10000;

std::string group_entry(std::string const& id) {
    return "<entry xmlns=\"http://www.w3.org/2005/Atom\"><id>" + id +
           "</id><title>G</title><updated>2026-01-01T00:00:00Z</updated><author><name>A</name></author>"
           "<category term=\"group\" scheme=\"" +
           types_ns + "\"/></entry>";
}

// -- single entries: a composite's and a large graphic's (the rows' cases below)

// A playlist "e" of a composite "c" of 10,000 graphic members and a graphic
// "big" whose title is 8 MiB of text, and the element resource at
// /element/, put into the HTTP group's document.
constexpr int composite_members = 10000;

// The handler the composite names.
std::string entry_handlers() { return "<comp type=\"composite\"/>"; }

void add_entry_rows(std::string& s) {
    s.insert(s.find("</webhall>"), "<element_resource id=\"element\"/>");
    std::string e = "<playlist name=\"e\"><elements><entry name=\"c\" instance=\"comp\">";
    std::string const members = graphic_playlist("x", composite_members);
    std::size_t const from = members.find("<elements>") + 10, to = members.rfind("</elements>");
    e.append(members, from, to - from);
    e += "</entry><entry name=\"big\" take_duration=\"5\"><entry name=\"master_template\">/mt/m</entry>"
         "<entry name=\"data\"><entry name=\"title\">";
    e.reserve(e.size() + (8u << 20) + 256);
    for (int i = 0; i < (1 << 20); ++i) e += "word &amp;";
    e += "</entry><entry name=\"sub\">s</entry></entry></entry></elements></playlist>";
    s.insert(s.find("</playlists>"), e);
}

// The document of the HTTP group: a playlist of 10,000 graphic elements and
// an empty one, directory folders of 100,000 and 10,000 folders, a show of
// 10,000 master templates, 10,000 default templates, 10,000 ticker buttons
// (100 groups of 100), 10,000 actions and an 8 MB base-64 image.
std::string http_body() {
    std::string s = "<a k=\"0\">text</a>"
                    "<config><webhall><root/><element_collection id=\"element_collection\"/>"
                    "<hierarchy_collection id=\"hierarchy_collection\"/><ec_directory id=\"directory\"/>"
                    "<template_collection id=\"template_collection\"/><default-templates id=\"default-templates\"/>"
                    "<model_choice_collection id=\"choices\"/><inline_image id=\"inline_image\"/>"
                    "<actions id=\"actions\" ref=\"/config/actions/common\" title=\"Common actions\"/></webhall>"
                    "<preview_server><uri_template_for_payload_url>http://p/s?r={request}&amp;u={payload-url}"
                    "</uri_template_for_payload_url><uri_template_for_inline_payload>http://p/s?r={request}&amp;x="
                    "{payload-xml}</uri_template_for_inline_payload></preview_server><actions><common>";
    for (int i = 0; i < 10000; ++i)
        s += "<set name=\"a" + std::to_string(i) + "\" description=\"Action " + std::to_string(i) +
             "\"><path>/out/hello</path><value>v</value></set>";
    s += "</common></actions></config><out/>" + graphic_master_template() + "<storage><playlists>" +
         graphic_playlist("p", playlist_size) + "<playlist name=\"q\"><elements/></playlist></playlists>";
    s += "<shows><entry name=\"s1\"><elements/><playlists/><mastertemplates>";
    for (int i = 0; i < 10000; ++i) s += "<entry name=\"t" + std::to_string(i) + "\"/>";
    s += "</mastertemplates></entry></shows><ticker><default><buttons>";
    for (int g = 0; g < 100; ++g) {
        s += "<entry name=\"g" + std::to_string(g) + "\">";
        for (int b = 0; b < 100; ++b)
            s += "<entry name=\"b" + std::to_string(b) + "\"><ref actionid=\"A" + std::to_string(g * 100 + b) +
                 "\"/></entry>";
        s += "</entry>";
    }
    s += "</buttons></default></ticker><images><entry name=\"big\">";
    s.reserve(s.size() + (8u << 20) + 4096);
    for (int i = 0; i < (2 << 20); ++i) s += "TWFu";
    s += "</entry></images></storage><directory><shows>";
    for (int i = 0; i < 100000; ++i) s += "<entry name=\"f" + std::to_string(i) + "\"/>";
    s += "</shows><small>";
    for (int i = 0; i < 10000; ++i) s += "<entry name=\"f" + std::to_string(i) + "\"/>";
    s += "</small></directory><system><default-templates><mastertemplates>";
    for (int i = 0; i < 10000; ++i) s += "<entry name=\"d" + std::to_string(i) + "\"/>";
    s += "</mastertemplates></default-templates></system>";
    add_entry_rows(s);
    return s;
}

// A request measured as a try; throws unless it is answered `expect`
// (any of them).
timing http_try(servers const& s, std::string const& method, std::string const& path,
                std::vector<std::string> const& fields, std::string const& body, std::vector<int> const& expect,
                http_answer* out = nullptr) {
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

// A GET-like case: warmed up by one unmeasured GET (the first stamps ids).
bench_case get_case(std::string name, std::string method, std::string path, std::vector<int> expect = {200}) {
    bench_case c = named(std::move(name), "http");
    c.warm_up = [path](servers const& s) { http_request(s.http, "GET", path); };
    c.run = [method, path, expect](servers const& s, int) { return http_try(s, method, path, {}, {}, expect); };
    return c;
}

std::string const hier = "/hierarchy_collection/storage/playlists/p/";

// The playlist's order as the reorders leave it (the bench's own model).
std::vector<std::string>& playlist_order() {
    static std::vector<std::string> order = [] {
        std::vector<std::string> o;
        for (int i = 0; i < playlist_size; ++i) o.push_back(std::to_string(i));
        return o;
    }();
    return order;
}

std::string element_url(servers const& s, std::string const& name) {
    return s.base + "/element_collection/storage/playlists/p/elements/" + name;
}

// The reorder that moves the entries order[from, to) to the top (they keep
// their order among themselves); the local order follows.
std::string reorder_to_top(servers const& s, std::size_t from, std::size_t to) {
    auto& order = playlist_order();
    std::string text = "<reorder xmlns=\"" + patch_ns + "\"><entries>";
    for (std::size_t i = from; i < to; ++i) text += "<url>" + element_url(s, order[i]) + "</url>";
    text += "</entries><destination><top/></destination></reorder>";
    std::rotate(order.begin(), order.begin() + static_cast<long>(from), order.begin() + static_cast<long>(to));
    return text;
}

bench_case reorder_case(std::string name, bool all, bool representation) {
    bench_case c = named(std::move(name), "http");
    c.warm_up = [](servers const& s) { http_request(s.http, "GET", hier); };
    c.run = [all, representation](servers const& s, int) {
        // One: the last to the top; all: every entry but the first (moving
        // all of them to the top would change nothing).
        std::size_t const n = playlist_order().size();
        std::string const body = all ? reorder_to_top(s, 1, n) : reorder_to_top(s, n - 1, n);
        std::vector<std::string> fields{"Content-Type: application/vnd.morvane.atom-reorder+xml"};
        if (representation) fields.push_back("Prefer: return=representation");
        return http_try(s, "PATCH", hier, fields, body, {representation ? 200 : 204});
    };
    return c;
}

// A graphic element's payload of 1 MiB, the server's bound for a body (its
// title the most of it), put on the element's content; each try a text of its own.
std::string big_payload(int k) {
    std::string const head = "<payload xmlns=\"" + std::string(morflib::MORF_NAMESPACE) +
                             "\" model=\"http://h/models/morf/mt/m\"><field name=\"title\"><value>" +
                             std::to_string(k);
    std::string const tail = "</value></field><field name=\"sub\"><value>s</value></field></payload>";
    return head + std::string((1u << 20) - head.size() - tail.size(), 'x') + tail;
}

bench_case payload_put_case() {
    bench_case c = named("element_put_payload_1mb", "http");
    c.run = [](servers const& s, int k) {
        return http_try(s, "PUT", "/element_collection/storage/playlists/p/elements/7/",
                        {"Content-Type: application/vnd.morvane.payload+xml;type=element"}, big_payload(k), {200});
    };
    return c;
}

// -- single entries: a composite's and a large graphic's ---------------------------

void add_entry_cases(std::vector<bench_case>& cases) {
    std::string const e = "/element_collection/storage/playlists/e/elements/";
    cases.push_back(get_case("entry_composite_get_10k", "GET", e + "c"));
    cases.push_back(get_case("entry_composite_content_get_10k", "GET", e + "c/"));
    {
        auto etag = std::make_shared<std::string>();
        bench_case c = named("entry_composite_304_10k", "http");
        c.warm_up = [etag, e](servers const& s) { *etag = http_request(s.http, "GET", e + "c").header("ETag"); };
        c.run = [etag, e](servers const& s, int) {
            if (etag->empty()) throw std::runtime_error("the entry has no ETag");
            return http_try(s, "GET", e + "c", {"If-None-Match: " + *etag}, {}, {304});
        };
        cases.push_back(c);
    }
    cases.push_back(get_case("entry_graphic_8mb", "GET", e + "big"));
    cases.push_back(get_case("element_graphic_8mb", "GET", "/element/storage/playlists/e/elements/big"));
}

std::vector<bench_case> http_cases() {
    std::vector<bench_case> cases;
    cases.push_back(get_case("hier_feed_get_10k", "GET", hier));
    cases.push_back(get_case("hier_feed_head_10k", "HEAD", hier));
    cases.push_back(get_case("hier_feed_options_10k", "OPTIONS", hier));
    {
        auto etag = std::make_shared<std::string>();
        bench_case c = named("hier_feed_304_10k", "http");
        c.warm_up = [etag](servers const& s) { *etag = http_request(s.http, "GET", hier).header("ETag"); };
        c.run = [etag](servers const& s, int) {
            if (etag->empty()) throw std::runtime_error("the feed has no ETag");
            return http_try(s, "GET", hier, {"If-None-Match: " + *etag}, {}, {304});
        };
        cases.push_back(c);
    }
    cases.push_back(reorder_case("hier_reorder_one_10k", false, false));
    cases.push_back(reorder_case("hier_reorder_one_repr_10k", false, true));
    cases.push_back(reorder_case("hier_reorder_all_10k", true, false));
    cases.push_back(reorder_case("hier_reorder_all_repr_10k", true, true));
    {
        bench_case c = named("hier_post_group_10k", "http");
        c.run = [](servers const& s, int k) {
            return http_try(s, "POST", hier, {"Content-Type: application/atom+xml;type=entry"},
                            group_entry("urn:posted" + std::to_string(k)), {201});
        };
        cases.push_back(c);
    }
    {
        bench_case c = named("hier_patch_insert_10k", "http");
        c.run = [](servers const& s, int k) {
            return http_try(s, "PATCH", hier, {"Content-Type: application/vnd.morvane.atom-insert+xml"},
                            "<insert xmlns=\"" + patch_ns + "\"><entries>" + group_entry("urn:inserted" + std::to_string(k)) +
                                "</entries><destination><top/></destination></insert>",
                            {201});
        };
        cases.push_back(c);
    }
    {
        bench_case c = named("element_post_feed_4k", "http");
        c.run = [](servers const& s, int k) {
            std::string feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><id>urn:feed" + std::to_string(k) +
                               "</id><title>F</title><updated>2026-01-01T00:00:00Z</updated>";
            for (int i = 0; i < 4000; ++i) feed += group_entry("urn:f" + std::to_string(k) + "-" + std::to_string(i));
            feed += "</feed>";
            return http_try(s, "POST", "/element_collection/storage/playlists/q",
                            {"Content-Type: application/atom+xml;type=feed"}, feed, {201});
        };
        cases.push_back(c);
    }
    cases.push_back(payload_put_case());
    cases.push_back(get_case("directory_feed_100k", "GET", "/directory/shows/"));
    cases.push_back(get_case("directory_feed_10k", "GET", "/directory/small/"));
    cases.push_back(get_case("template_feed_10k", "GET", "/template_collection/storage/shows/s1/"));
    cases.push_back(get_case("default_templates_10k", "GET", "/default-templates/"));
    cases.push_back(get_case("choices_10k", "GET", "/choices/ticker-actions"));
    cases.push_back(get_case("actions_10k", "GET", "/actions/"));
    cases.push_back(get_case("inline_image_8mb", "GET", "/inline_image/storage/images/big"));
    add_entry_cases(cases);
    return cases;
}

// -- wide HTTP cases ---------------------------------------------------------------

// The document of the wide HTTP group: a playlist whose group holds
// 100,000 entries (the last with a child of its own, a path that names no
// element), and a playlist of composites of 10,000 members each, one for
// each try to replace.
constexpr int wide_composites = 5; // of composite_members each

std::string wide_body() {
    std::string s = "<a k=\"0\">text</a><config><webhall><element_collection id=\"element_collection\"/></webhall>"
                    "</config><storage><playlists><playlist name=\"big\"><elements><group name=\"g\">";
    for (int i = 0; i + 1 < 100000; ++i) s += "<entry name=\"c" + std::to_string(i) + "\"/>";
    s += "<entry name=\"c99999\"><data/></entry></group></elements></playlist><playlist name=\"w\"><elements>";
    for (int k = 0; k < wide_composites; ++k) {
        s += "<group name=\"c" + std::to_string(k) + "\" instance=\"composite\">";
        for (int i = 0; i < composite_members; ++i) s += "<group name=\"m" + std::to_string(i) + "\"/>";
        s += "</group>";
    }
    return s + "</elements></playlist></playlists></storage>";
}

std::string wide_handlers() { return "<composite type=\"composite\"/>"; }

std::vector<bench_case> wide_http_cases() {
    std::vector<bench_case> cases;
    cases.push_back(get_case("entry_below_100k_404", "GET",
                             "/element_collection/storage/playlists/big/elements/g/c99999/data", {404}));
    {
        // Each try replaces a composite of its own: 10,000 members by 4,000.
        bench_case c = named("composite_put_feed_4k", "http_wide");
        c.run = [](servers const& s, int k) {
            if (k >= wide_composites)
                throw std::runtime_error("only " + std::to_string(wide_composites) + " composites to replace");
            std::string feed = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><id>urn:put" + std::to_string(k) +
                               "</id><title>F</title><updated>2026-01-01T00:00:00Z</updated>";
            for (int i = 0; i < 4000; ++i) feed += group_entry("urn:p" + std::to_string(k) + "-" + std::to_string(i));
            feed += "</feed>";
            return http_try(s, "PUT", "/element_collection/storage/playlists/w/elements/c" + std::to_string(k) + "/",
                            {"Content-Type: application/atom+xml;type=feed"}, feed, {200});
        };
        cases.push_back(c);
    }
    for (auto& c : cases) c.group = "http_wide";
    return cases;
}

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

// The listeners of the try under way (each case's own, made for its tries).
std::vector<std::unique_ptr<event_listener>>& listening() {
    static std::vector<std::unique_ptr<event_listener>> all;
    return all;
}

// The try's window extended to every listener's event about `path`.
void settle_on_event(timing& t, std::string const& path) {
    for (auto& l : listening()) t.settled = std::max(t.settled, l->event_after(path, t.from));
}

// A command measured as a try: until its answer, then every listener's
// event about `event_path`.
timing command_try(servers const& s, std::string const& command, std::string const& event_path) {
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    w.must(command);
    t.answered = t.settled = clock_type::now();
    settle_on_event(t, event_path);
    return t;
}

// Waits for the engine to be done with what a command left behind (a
// release in pieces): a few round trips of its own, a moment apart.
void let_settle(servers const& s) {
    worker w(s.control);
    for (int i = 0; i < 20; ++i) {
        w.must("get /a 0");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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

// -- STOMP cases --------------------------------------------------------------------------

// Sessions on the STOMP server, each subscribed once to `destination`, read
// by one thread over epoll; every frame kept with the moment it came.
class stomp_subscribers {
public:
    stomp_subscribers(int port, int count, std::string const& destination, std::string const& baseurl)
        : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        for (int i = 0; i < count; ++i) {
            int const fd = connect_to(port);
            if (fd < 0) throw std::runtime_error("STOMP session " + std::to_string(i) + " cannot connect");
            sessions_.push_back(std::make_unique<session>());
            sessions_.back()->fd = fd;
            std::string const frames = "CONNECT\naccept-version:1.2\nhost:127.0.0.1\nheart-beat:0,0\n\n" +
                                       std::string(1, '\0') + "SUBSCRIBE\nid:s" + std::to_string(i) +
                                       "\ndestination:" + destination + "\nbaseurl:" + baseurl + "\n\n" +
                                       std::string(1, '\0');
            if (!send_all(fd, frames)) throw std::runtime_error("STOMP session " + std::to_string(i) + " refused");
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.ptr = sessions_.back().get();
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~stomp_subscribers() {
        stop_ = true;
        thread_.join();
        for (auto& s : sessions_) ::close(s->fd);
        ::close(epoll_);
    }
    // The moment the last session had a frame holding `marker` (without
    // `absent`, when given) that came at or after `after` (each session's
    // first such frame); throws after `limit`.
    clock_type::time_point all_have(std::string const& marker, clock_type::time_point after,
                                    std::string const& absent = {}, seconds limit = seconds(60)) {
        auto const until = clock_type::now() + limit;
        for (;;) {
            clock_type::time_point last = after;
            std::size_t missing = 0;
            {
                std::lock_guard lock(mutex_);
                for (auto const& s : sessions_) {
                    auto const f = std::find_if(s->frames.begin(), s->frames.end(), [&](auto const& frame) {
                        return frame.first >= after && frame.second.find(marker) != std::string::npos &&
                               (absent.empty() || frame.second.find(absent) == std::string::npos);
                    });
                    if (f == s->frames.end()) ++missing;
                    else last = std::max(last, f->first);
                }
            }
            if (missing == 0) return last;
            if (clock_type::now() > until) {
                std::lock_guard lock(mutex_);
                auto const& frames = sessions_.front()->frames;
                throw std::runtime_error(std::to_string(missing) + " STOMP sessions never had \"" + marker +
                                         "\"; the first session's last frame: " +
                                         (frames.empty() ? "none" : frames.back().second.substr(0, 1500)));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    struct session {
        int fd = -1;
        std::string pending;
        std::vector<std::pair<clock_type::time_point, std::string>> frames;
    };
    void run() {
        epoll_event events[64];
        char block[65536];
        while (!stop_) {
            int const n = ::epoll_wait(epoll_, events, 64, 50);
            for (int i = 0; i < n; ++i) {
                auto* s = static_cast<session*>(events[i].data.ptr);
                ssize_t const got = ::recv(s->fd, block, sizeof block, 0);
                if (got <= 0) {
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s->fd, nullptr);
                    continue;
                }
                auto const now = clock_type::now();
                std::lock_guard lock(mutex_);
                s->pending.append(block, static_cast<std::size_t>(got));
                for (std::size_t end; (end = s->pending.find('\0')) != std::string::npos;) {
                    s->frames.emplace_back(now, s->pending.substr(0, end));
                    s->pending.erase(0, end + 1);
                }
            }
        }
    }

    int epoll_;
    std::vector<std::unique_ptr<session>> sessions_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string const fanout_profile = "/state/profiles/main";

// The document of the STOMP group: a profile with one channel whose member
// names a renderer handler (nothing listens on its port: the channel state
// does not wait for it), a graphic element, the activation and the take.
std::string stomp_body() {
    return "<a k=\"0\">text</a>"
           "<state><profiles><entry name=\"main\"><entry name=\"execution_groups\"><entry name=\"program\">"
           "<entry name=\"m\"><entry name=\"plexo\">plexo</entry></entry></entry></entry></entry></profiles></state>"
           "<storage><entry name=\"playlist\"><entry name=\"elements\"/></entry>"
           "<entry name=\"lib\"><entry name=\"lower\"><entry name=\"plexo\"><entry name=\"load\">scene</entry>"
           "<entry name=\"front\"><entry name=\"scene\">LOWER</entry></entry></entry></entry></entry>"
           "<element name=\"el0\"><entry name=\"templates\"><t>/storage/lib/lower</t></entry></element></storage>"
           "<runs><entry name=\"activate\"><rundown_observer name=\"activate\"><action>activate</action>"
           "<playlist>/storage/playlist</playlist><profile>" +
           fanout_profile +
           "</profile></rundown_observer></entry>"
           "<entry name=\"take\"><lanewatch name=\"lw\" instance=\"lanewatch\"/></entry></runs>";
}

std::string stomp_handlers() {
    return "<handler type=\"plexo\" name=\"plexo\"><host>127.0.0.1</host><port>" + std::to_string(free_port()) +
           "</port></handler>";
}

std::vector<bench_case> stomp_cases() {
    // 1,000 sessions subscribed to the profile's feed; each try changes the
    // channel, and is answered when every session has the feed that shows it.
    auto subscribers = std::make_shared<std::unique_ptr<stomp_subscribers>>();
    bench_case c = named("stomp_profile_fanout_1k", "stomp");
    c.warm_up = [subscribers](servers const& s) {
        std::string const destination = "/state/profile/%2Fstate%2Fprofiles%2Fmain";
        // A session subscribed before the activation has its feed then,
        // one subscribed after it at once.
        auto const from = clock_type::now();
        // A header's ":" is written "\c" in STOMP 1.2.
        *subscribers = std::make_unique<stomp_subscribers>(s.stomp, 1000, destination, "http\\c//base.test/api");
        worker(s.control).must("schedule /runs/activate {0} {0} {0} {0}");
        (*subscribers)->all_have("<title>program</title>", from);
    };
    c.run = [subscribers](servers const& s, int k) {
        // A take on even tries, an out on odd ones: the feed shows the
        // graphic layer, then no longer.
        bool const take = k % 2 == 0;
        std::string const graphic = "<state:layer name=\"middle\" type=\"graphic\"/>";
        worker w(s.control);
        timing t;
        t.from = clock_type::now();
        w.must(std::string("schedule /runs/take {0} {0} {0} {0} command ") + (take ? "take" : "out") +
               " element /storage/el0 profile " + fanout_profile + " channel program");
        t.answered = t.settled = take ? (*subscribers)->all_have(graphic, t.from)
                                      : (*subscribers)->all_have("<feed ", t.from, graphic);
        return t;
    };
    c.finish = [subscribers] { subscribers->reset(); };
    return {c};
}

// -- database cases -----------------------------------------------------------------------

// The database group: an SQLite namespace (/db) of elements 1 to
// db_shows x db_show_size (a title and four fields each, examples/
// database.sql's schema), and a show of db_show_size references for each
// try, to elements no other show names, so that every try fetches all of
// them anew.
constexpr int db_show_size = 10000, db_shows = 5;

// The SQLite file, made once in a folder of its own that goes at exit.
class db_file {
public:
    db_file() {
        std::string dir = (fs::temp_directory_path() / "route_stalls_db-XXXXXX").string();
        if (!::mkdtemp(dir.data())) throw std::runtime_error("cannot make a temporary folder");
        dir_ = dir;
        path_ = (dir_ / "elements.sqlite").string();
        std::ifstream schema(TOLLARY_SOURCE_DIR "/examples/database.sql");
        std::string script((std::istreambuf_iterator<char>(schema)), std::istreambuf_iterator<char>());
        if (script.empty()) throw std::runtime_error("no examples/database.sql");
        script +=
            "DELETE FROM plakat_data;\nWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(db_shows * db_show_size) +
            ")\nINSERT INTO plakat_data (id, kind, slug, content, subcategory) SELECT i, 1, 'E' || i, "
            "'<entry><entry name=\"title\">Element ' || i || '</entry><entry name=\"f0\">a</entry>"
            "<entry name=\"f1\">b</entry><entry name=\"f2\">c</entry><entry name=\"f3\">d</entry></entry>', "
            "'bench' FROM n;\n";
        run_program({"/usr/bin/sqlite3", "-batch", "-bail", path_}, script);
    }
    ~db_file() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string const& path() const { return path_; }

private:
    fs::path dir_;
    std::string path_;
};

db_file const& database_file() {
    static db_file const file;
    return file;
}

std::string db_show(int k) { return "/shows/s" + std::to_string(k); }

// Each reference carries a description, which a successful fetch empties
// as its very last change (after the elements and every status).
std::string db_body() {
    std::string s = "<a k=\"0\">text</a><shows>";
    for (int k = 0; k < db_shows; ++k) {
        s += "<entry name=\"s" + std::to_string(k) + "\">";
        for (int i = 0; i < db_show_size; ++i)
            s += "<ref name=\"r" + std::to_string(i) + "\" description=\"d\">/db/" +
                 std::to_string(k * db_show_size + i + 1) + "</ref>";
        s += "</entry>";
    }
    return s + "</shows>";
}

std::string db_handlers() {
    return "<namespace name=\"sq\"><name_space>/db</name_space><dll_name>db_handler.nsh</dll_name>"
           "<connect_string>tollary/@sqlite:" +
           database_file().path() +
           "</connect_string><stored_procedure>ZARN_CONTENT.GET_DATA</stored_procedure>"
           "<mq_identifier>element</mq_identifier></namespace>";
}

// Asks `command` every few milliseconds until its answer's XML is `done`;
// throws `what` after a minute.
void db_wait_for(worker& w, std::string const& command, std::function<bool(std::string const&)> const& done,
                 std::string const& what) {
    for (auto const limit = clock_type::now() + seconds(60);;) {
        auto const r = w.ask(command);
        if (r.size() > 2 && r[1] == "ok" && done(r[2])) return;
        if (r.empty() || clock_type::now() > limit) throw std::runtime_error(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<bench_case> db_cases() {
    bench_case c = named("db_schedule_refs_10k", "database");
    c.warm_up = [](servers const& s) {
        worker w(s.control);
        db_wait_for(
            w, "get /scheduler/sq",
            [](std::string const& xml) { return xml.find("status=\"good\"") != std::string::npos; },
            "the database namespace never became good");
    };
    // Answered when the show's last reference has lost its status and its
    // description: every element is in the tree, every fetch answered.
    c.run = [](servers const& s, int k) {
        if (k >= db_shows) throw std::runtime_error("only " + std::to_string(db_shows) + " shows to fetch");
        worker w(s.control);
        timing t;
        t.from = clock_type::now();
        w.must("schedule " + db_show(k) + " {0} {0} {0} {0}");
        db_wait_for(
            w, "get " + db_show(k) + "/r" + std::to_string(db_show_size - 1),
            [](std::string const& xml) {
                std::string const head = xml.substr(0, xml.find('>'));
                return head.find("status=") == std::string::npos && head.find("description=") == std::string::npos;
            },
            "the show's references were never all fetched");
        t.answered = t.settled = clock_type::now();
        w.must("get /db/" + std::to_string((k + 1) * db_show_size));
        return t;
    };
    return {c};
}

// -- WebSocket cases ----------------------------------------------------------------------

// The websocket group: a control server of its own for the bridge's side
// (the probe stays on the first one) and a WebSocket bridge in front of
// it; their ports are chosen with the group's handlers, each time the
// scheduler starts.
int& ws_bridge_port() {
    static int port = 0;
    return port;
}

std::string ws_handlers() {
    int const control = free_port();
    ws_bridge_port() = free_port();
    return "<handler type=\"twiglet\" name=\"twiglet_ws\"><port>" + std::to_string(control) +
           "</port></handler><handler type=\"websocket\" name=\"bench_websocket\"><port>" +
           std::to_string(ws_bridge_port()) + "</port><local_port>" + std::to_string(control) +
           "</local_port></handler>";
}

std::string ws_body() { return "<a k=\"0\">text</a><t>x</t><box/>"; }

// WebSocket clients of the bridge, each with a Pennork session that has
// events: python3-websockets in a process of its own (bench/ws_clients.py),
// asked when all of them have had a marker.
class ws_clients {
public:
    ws_clients(int port, int count) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
        pid_ = spawn({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/bench/ws_clients.py", std::to_string(port),
                      std::to_string(count)},
                     in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        auto const first = next_line();
        if (first.empty() || first[0] != "ready")
            throw std::runtime_error("the WebSocket clients did not start: " + (first.empty() ? "" : join(first)));
    }
    ~ws_clients() {
        ::close(to_);
        wait_exit(pid_);
        ::close(from_);
    }
    // Tells the clients to look for `marker` from now on; `all_had` then
    // answers when the last one had it.
    void expect(std::string const& marker) {
        std::string const line = "wait " + marker + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("the WebSocket clients ended");
        auto const f = next_line();
        if (f.size() != 2 || f[0] != "waiting" || f[1] != marker)
            throw std::runtime_error("the WebSocket clients answered " + join(f));
    }
    clock_type::time_point all_had(std::string const& marker) {
        auto const f = next_line();
        if (f.size() != 3 || f[0] != "seen" || f[1] != marker)
            throw std::runtime_error("the WebSocket clients answered " + join(f));
        // time.monotonic() and steady_clock read the same clock.
        return clock_type::time_point(
            std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(std::stod(f[2]))));
    }

private:
    // A line of the clients' output as its blank-separated words; none
    // when it ended.
    std::vector<std::string> next_line() {
        std::size_t end;
        while ((end = pending_.find('\n')) == std::string::npos) {
            char block[4096];
            ssize_t const n = ::read(from_, block, sizeof block);
            if (n <= 0) return {};
            pending_.append(block, static_cast<std::size_t>(n));
        }
        std::vector<std::string> words;
        std::string word;
        for (char c : pending_.substr(0, end) + " ") {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        }
        pending_.erase(0, end + 1);
        return words;
    }
    static std::string join(std::vector<std::string> const& f) {
        std::string s;
        for (auto const& x : f) s += (s.empty() ? "" : " ") + x;
        return s;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

// A command whose event every client has had once it saw `marker`.
// `answer`: the answer's fields after "ok".
timing ws_try(servers const& s, ws_clients& clients, std::string const& command, std::string const& marker,
              std::vector<std::string>* answer = nullptr) {
    clients.expect(marker);
    worker w(s.control);
    timing t;
    t.from = clock_type::now();
    auto const r = w.ask(command);
    if (r.size() < 2 || r[1] != "ok")
        throw std::runtime_error("refused: " + command.substr(0, 80) + (r.size() > 1 ? " -> " + r[1] : ""));
    if (answer) answer->assign(r.begin() + 2, r.end());
    t.answered = t.settled = std::max(clock_type::now(), clients.all_had(marker));
    return t;
}

constexpr int ws_client_count = 100;

// 100 WebSocket clients with events; answered when every one has the
// change's event.
bench_case ws_case(std::string name, std::function<void(servers const&, ws_clients&, int, timing&)> run) {
    auto clients = std::make_shared<std::unique_ptr<ws_clients>>();
    bench_case c = named(std::move(name), "websocket");
    c.warm_up = [clients](servers const&) {
        // The bridge listens once its handler has started, after the
        // control port.
        if (!wait_listening(ws_bridge_port(), seconds(30))) throw std::runtime_error("the bridge never listened");
        *clients = std::make_unique<ws_clients>(ws_bridge_port(), ws_client_count);
    };
    c.run = [clients, run](servers const& s, int k) {
        timing t;
        run(s, **clients, k, t);
        return t;
    };
    c.finish = [clients] { clients->reset(); };
    return c;
}

std::vector<bench_case> ws_cases() {
    std::vector<bench_case> cases;
    // A text of 1 MiB whose end names the try.
    cases.push_back(ws_case("ws_set_text_1mb_100", [](servers const& s, ws_clients& clients, int k, timing& t) {
        std::string const marker = "endoftext" + std::to_string(k);
        std::string text(1u << 20, 'x');
        text.replace(text.size() - marker.size(), marker.size(), marker);
        t = ws_try(s, clients, "set text /t " + counted(text), marker);
    }));
    // An element of 10,000 children (0.23 MB) whose last child names the
    // try; taken out again after the try.
    cases.push_back(ws_case("ws_insert_10k_100", [](servers const& s, ws_clients& clients, int k, timing& t) {
        std::string const marker = "lastchild" + std::to_string(k);
        std::string xml = children("w", 10000);
        xml.insert(xml.size() - 4, "<i name=\"" + marker + "\"/>");
        std::vector<std::string> answer;
        t = ws_try(s, clients, "insert /box/w last " + counted(xml), marker, &answer);
        if (answer.empty()) throw std::runtime_error("the insert named no element");
        std::string const path = "/box/" + answer[0];
        std::string const gone = "deleted" + std::to_string(k);
        clients.expect(gone);
        auto const r = worker(s.control).ask("delete " + path);
        if (r.size() < 2 || r[1] != "ok")
            throw std::runtime_error("delete " + path + ": " + (r.size() > 2 ? r[1] + " " + r[2] : "no answer"));
        worker(s.control).must("set text /t " + gone);
        clients.all_had(gone);
    }));
    return cases;
}

// -- MOS cases ------------------------------------------------------------------------

// The MOS group: the gateway (started by the first case's warm-up) with
// the extended MOS parser (UTF-8) on an NCS-RO-server port, the MOS actor
// qormos for the running-order messages and roAck back on the connection
// (castlink). A peer on that port sends each message whole; the
// running-order messages are handled in arrival order, so a try is
// answered when the roAck of a roReq sent right after it has come (qormos
// refuses it at once, after everything before it), and its window ends
// after one control round trip more (the engine's share of the work).
int& mos_port() {
    static int port = free_port();
    return port;
}

std::string const mos_head = "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>";

// A running order of `stories` stories of two items (about 360 bytes
// each), `type` roCreate, roReplace or roList; `tag` makes the slugs of
// one try its own.
std::string mos_running_order(std::string const& type, std::string const& ro, int stories, std::string const& tag) {
    std::string s = mos_head + "<" + type + "><roID>" + ro + "</roID><roSlug>Evening " + tag + "</roSlug>";
    s.reserve(static_cast<std::size_t>(stories) * 760 + 256);
    for (int i = 0; i < stories; ++i) {
        std::string const story = "S" + std::to_string(i);
        s += "<story><storyID>" + story + "</storyID><storySlug>Story " + story + " " + tag + "</storySlug><storyNum>" +
             std::to_string(i + 1) + "</storyNum>";
        for (int j = 0; j < 2; ++j) {
            std::string const item = story + "I" + std::to_string(j);
            s += "<item><itemID>" + item + "</itemID><itemSlug>Lower third " + item + " " + tag +
                 "</itemSlug><objID>OBJ" + item + "</objID><mosID>graphics.mos</mosID><objSlug>Name strap " + item +
                 "</objSlug><itemChannel>A</itemChannel><itemEdStart>0</itemEdStart><itemEdDur>250"
                 "</itemEdDur><mosAbstract>Lower third with the speaker's name and title " +
                 item + "</mosAbstract></item>";
        }
        s += "</story>";
    }
    return s + "</" + type + "></mos>";
}

// A roStorySend of story S0 with `paragraphs` paragraphs (about 108 bytes
// each) and two items.
std::string mos_story_send(std::string const& ro, int paragraphs, int k) {
    std::string s = mos_head + "<roStorySend><roID>" + ro + "</roID><storyID>S0</storyID><storySlug>Sent " +
                    std::to_string(k) + "</storySlug><storyNum>1</storyNum><storyBody>";
    s.reserve(static_cast<std::size_t>(paragraphs) * 110 + 1024);
    for (int i = 0; i < paragraphs; ++i) {
        std::string const n = std::to_string(i);
        s += "<p>Paragraph " + n + " of the sent story; the presenter reads it " +
             std::string(48 - std::min<std::size_t>(n.size(), 20), '.') + "</p>";
        if (i == paragraphs / 2 || i + 1 == paragraphs)
            s += "<storyItem><itemID>P" + n + "</itemID><objID>OBJP" + n +
                 "</objID><mosID>graphics.mos</mosID><itemSlug>Strap " + n + "</itemSlug></storyItem>";
    }
    return s + "</storyBody></roStorySend></mos>";
}

std::string mos_body() {
    std::string const port = std::to_string(mos_port());
    std::string rows;
    for (char const* type : {"roCreate", "roReplace", "roList", "roStorySend", "roDelete", "roReq"})
        rows += std::string("<entry name=\"") + type + "\" message_type=\"" + type + "\" to_actor_type=\"QORMOS\"/>";
    return "<a k=\"0\">text</a><entry name=\"gwstart\"><gateway action=\"start\"/></entry>"
           "<gw><entry name=\"config\"><entry name=\"mosconfig\"><entry name=\"mosid\" value=\"tollary.mos\"/>"
           "<entry name=\"ncsid\" value=\"NCS1\"/><entry name=\"protect_active_playlists\" value=\"no\"/></entry>"
           "</entry><entry name=\"system\"><entry name=\"logger\" log_internal_messages=\"no\"/>"
           "<entry name=\"parsers\"><entry name=\"mos\" type=\"mos\" dllname=\"mosreader_ext.par\">"
           "<entry name=\"properties\"><entry name=\"build_element_for_message_types\""
           " value=\"roCreate, roReplace, roDelete, roList, roStorySend\"/></entry></entry></entry>"
           "<entry name=\"connectors\"><entry name=\"castlink.cgw\"><entry name=\"r\" to_actor_type=\"NCS-RO-server\"/>"
           "</entry><entry name=\"addonlink.cgw\"><entry name=\"q\" to_actor_type=\"QORMOS\"/></entry></entry>"
           "<entry name=\"plugins\"><entry name=\"qormos\" type=\"QORMOS\" dllname=\"qormos.pgw\">"
           "<entry name=\"properties\"><entry name=\"disable_smart_update\" value=\"no\"/></entry></entry></entry>"
           "<entry name=\"ports\"><entry name=\"NCS-RO-server\" parser_type=\"mos\" port=\"" +
           port + "\"/></entry><entry name=\"routing\"><entry name=\"ncs\" from_actor_type=\"NCS-RO-server\">" + rows +
           "</entry><entry name=\"replies\" from_actor_type=\"QORMOS\"><entry name=\"a\" message_type=\"roAck\""
           " to_actor_type=\"NCS-RO-server\"/></entry></entry></entry></gw>";
}

std::string mos_handlers() {
    return "<handler type=\"gateway\" name=\"gateway\"><config_path>/gw/config</config_path>"
           "<system_path>/gw/system</system_path></handler>";
}

// The NCS side: one connection to the gateway's port; a thread reads the
// roAcks (roID and status) as they come.
class mos_peer {
public:
    explicit mos_peer(int port) : fd_(connect_to(port)) {
        if (fd_ < 0) throw std::runtime_error("cannot connect to the gateway's MOS port");
        thread_ = std::thread([this] { run(); });
    }
    ~mos_peer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    void send(std::string const& text) {
        if (!send_all(fd_, text)) throw std::runtime_error("the gateway closed the MOS connection");
    }
    // The status of the next roAck for `ro` not yet taken; throws after a
    // minute.
    std::string ack(std::string const& ro) {
        std::unique_lock lock(mutex_);
        if (!seen_.wait_for(lock, seconds(60), [&] { return ended_ || acks_.count(ro); }) || !acks_.count(ro))
            throw std::runtime_error("no roAck for " + ro);
        auto const at = acks_.find(ro);
        std::string status = at->second;
        acks_.erase(at);
        return status;
    }

private:
    static std::string field(std::string const& text, std::string const& tag) {
        auto const from = text.find("<" + tag + ">");
        if (from == std::string::npos) return {};
        auto const start = from + tag.size() + 2;
        return text.substr(start, text.find("</" + tag + ">", start) - start);
    }
    void run() {
        std::string got;
        char buf[65536];
        for (;;) {
            auto const n = ::recv(fd_, buf, sizeof buf, 0);
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                ended_ = true;
                seen_.notify_all();
                return;
            }
            got.append(buf, static_cast<std::size_t>(n));
            for (std::size_t end; (end = got.find("</roAck>")) != std::string::npos; got.erase(0, end + 8)) {
                std::string const ack = got.substr(0, end);
                acks_.emplace(field(ack, "roID"), field(ack, "roStatus"));
            }
            seen_.notify_all();
        }
    }

    int fd_;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::multimap<std::string, std::string> acks_;
    bool ended_ = false;
    std::thread thread_;
};

// The group's peer, connected once the gateway is up (its first case
// starts it; a scheduler started again after a time-out starts it anew).
std::unique_ptr<mos_peer>& mos_connection() {
    static std::unique_ptr<mos_peer> peer;
    return peer;
}

void mos_ensure_gateway(servers const& s) {
    if (int fd = connect_to(mos_port()); fd >= 0) {
        ::close(fd);
        if (mos_connection()) return;
    } else {
        mos_connection().reset();
        worker(s.control).must("schedule /gwstart {0} {0} {0} {0}");
        if (!wait_listening(mos_port(), seconds(60))) throw std::runtime_error("the gateway never opened its MOS port");
    }
    mos_connection() = std::make_unique<mos_peer>(mos_port());
}

// Sends `text` and waits until it is handled (the roReq after it
// answered); `ack` the status its own roAck must have (none for roList).
void mos_send(std::string const& text, std::string const& ro, std::string const& ack) {
    static int markers = 0;
    std::string const marker = "marker" + std::to_string(++markers);
    auto& peer = *mos_connection();
    peer.send(text);
    peer.send(mos_head + "<roReq><roID>" + marker + "</roID></roReq></mos>");
    if (!ack.empty())
        if (std::string const got = peer.ack(ro); got != ack)
            throw std::runtime_error("the roAck for " + ro + " says " + got);
    peer.ack(marker);
}

timing mos_try(servers const& s, std::string const& text, std::string const& ro, std::string const& ack = "OK") {
    timing t;
    t.from = clock_type::now();
    mos_send(text, ro, ack);
    t.answered = clock_type::now();
    worker(s.control).must("get /a 0");
    t.settled = clock_type::now();
    return t;
}

bench_case mos_case(std::string name) {
    bench_case c = named(std::move(name), "mos");
    c.warm_up = mos_ensure_gateway;
    return c;
}

constexpr int mos_stories = 2500;

std::vector<bench_case> mos_cases() {
    std::vector<bench_case> cases;
    {
        bench_case c = mos_case("mos_ro_create_2500");
        c.run = [](servers const& s, int k) {
            std::string const ro = "RC" + std::to_string(k);
            return mos_try(s, mos_running_order("roCreate", ro, mos_stories, "c" + std::to_string(k)), ro);
        };
        cases.push_back(c);
    }
    // roReplace and roList onto a stored running order of the same shape.
    for (std::string const type : {"roReplace", "roList"}) {
        std::string const ro = type == "roReplace" ? "RR" : "RL";
        bench_case c = mos_case(type == "roReplace" ? "mos_ro_replace_2500" : "mos_ro_list_2500");
        c.warm_up = [ro](servers const& s) {
            mos_ensure_gateway(s);
            mos_send(mos_running_order("roCreate", ro, mos_stories, "first"), ro, "OK");
        };
        c.run = [type, ro](servers const& s, int k) {
            return mos_try(s, mos_running_order(type, ro, mos_stories, "t" + std::to_string(k)), ro,
                           type == "roList" ? "" : "OK");
        };
        cases.push_back(c);
    }
    {
        bench_case c = mos_case("mos_ro_story_send_100k");
        c.warm_up = [](servers const& s) {
            mos_ensure_gateway(s);
            mos_send(mos_running_order("roCreate", "RS", 10, "first"), "RS", "OK");
        };
        c.run = [](servers const& s, int k) { return mos_try(s, mos_story_send("RS", 100000, k), "RS"); };
        cases.push_back(c);
    }
    {
        bench_case c = mos_case("mos_ro_delete_5000");
        c.run = [](servers const& s, int k) {
            std::string const ro = "RD" + std::to_string(k);
            mos_send(mos_running_order("roCreate", ro, mos_stories, "d"), ro, "OK");
            let_settle(s);
            return mos_try(s, mos_head + "<roDelete><roID>" + ro + "</roID></roDelete></mos>", ro);
        };
        cases.push_back(c);
    }
    return cases;
}

// -- doors: the handlers that take messages from outside ------------------------------

// The doors group: element collections of 10,000 and 100,000 entries, each
// behind a cuewatch line server, and a storyport handler on a pty whose far
// end the bench writes.
constexpr int door_lines = 64;     // one burst: what cuewatch takes in one turn
constexpr int door_supers = 40000; // SUPER lines of one story message, 0.9 MB (the limit is 1 MiB)

struct door_ports {
    int cue_10k = 0, cue_100k = 0, vdcp_100k = 0;
    int story_fd = -1; // the pty's far end
    std::string story_device;
};

door_ports& doors() {
    static door_ports d;
    return d;
}

// The folder of the as-run family the log sweep clears: made once, gone at
// exit.
class sweep_folder {
public:
    sweep_folder() {
        std::string dir = (fs::temp_directory_path() / "route_stalls_logs-XXXXXX").string();
        if (!::mkdtemp(dir.data())) throw std::runtime_error("cannot make a temporary folder");
        dir_ = dir;
    }
    ~sweep_folder() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path const& dir() const { return dir_; }

private:
    fs::path dir_;
};

sweep_folder const& sweep_logs() {
    static sweep_folder const folder;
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
        std::ofstream(sweep_logs().dir() / name) << "old\n";
    }
}

// Whether any of them is left (the sweep goes in the folder's order): they
// end in 2017, the scheduler's own file of today stays.
bool sweep_files_left() {
    for (auto const& e : fs::directory_iterator(sweep_logs().dir())) {
        std::string const name = e.path().filename().string();
        if (name.rfind("asrun-", 0) == 0 && name < "asrun-2018") return true;
    }
    return false;
}

std::string doors_body() {
    std::string s = "<a k=\"0\">text</a><config><as_run_log_file daily_log_file=\"yes\">" +
                    (sweep_logs().dir() / "asrun").string() +
                    "</as_run_log_file></config><runs><logsweeper name=\"sweep\"><type>as_run_log</type>"
                    "<older_than>1</older_than></logsweeper></runs><show>";
    for (int n : {10000, 100000}) {
        s += "<p" + std::to_string(n / 1000) + "k>";
        for (int i = 0; i < n; ++i) s += "<entry name=\"e" + std::to_string(i) + "\"/>";
        s += "</p" + std::to_string(n / 1000) + "k>";
    }
    return s + "</show>";
}

std::string doors_handlers() {
    door_ports& d = doors();
    d.cue_10k = free_port();
    d.cue_100k = free_port();
    d.vdcp_100k = free_port();
    if (d.story_fd < 0) {
        d.story_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (d.story_fd < 0 || ::grantpt(d.story_fd) != 0 || ::unlockpt(d.story_fd) != 0)
            throw std::runtime_error("no pty");
        d.story_device = ::ptsname(d.story_fd);
        // The far end in raw mode: the bytes reach the handler as written.
        termios t{};
        ::tcgetattr(d.story_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(d.story_fd, TCSANOW, &t);
    }
    auto cue = [](std::string const& name, int port, std::string const& collection) {
        return "<handler type=\"cuewatch\" name=\"" + name + "\"><port>" + std::to_string(port) +
               "</port><user_defined_reply><reply_text_ok>OK</reply_text_ok></user_defined_reply>"
               "<element_collection>" +
               collection + "</element_collection></handler>";
    };
    return cue("cw10k", d.cue_10k, "/show/p10k") + cue("cw100k", d.cue_100k, "/show/p100k") +
           "<handler type=\"vdcp_link\" name=\"vdcp\"><transport_deviation>tcp</transport_deviation><port>" +
           std::to_string(d.vdcp_100k) + "</port><element_collection>/show/p100k</element_collection></handler>" +
           "<handler type=\"storyport\" name=\"storyport\"><port>" + d.story_device +
           "</port><directory>/data/cg/news</directory><range_end>999999999</range_end></handler>";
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

// One story message: its text, CR-separated fields, between STX and ETX.
std::string story_message(std::string const& command, int id, int supers) {
    std::string m = "\x02" + command + "\r-1\r" + std::to_string(id) + "\rStory " + std::to_string(id) + "\r\r";
    for (int i = 0; i < supers; ++i) m += "SUPERT-Name " + std::to_string(i) + "/Role\r";
    return m + "\x03";
}

std::string story_path(int id) { return "/data/cg/news/story_" + std::to_string(id); }

// A pty takes write(), not send().
bool write_all(int fd, std::string const& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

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
    if (!write_all(doors().story_fd, message + story_message("AS", marker, 1)))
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

std::vector<bench_case> doors_cases() {
    std::vector<bench_case> cases;
    cases.push_back(cuewatch_case("cuewatch_missing_ids_10k", &door_ports::cue_10k));
    cases.push_back(cuewatch_case("cuewatch_missing_ids_100k", &door_ports::cue_100k));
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
    return cases;
}

// -- groups ------------------------------------------------------------------------------

struct group {
    std::string name;
    std::function<std::string()> body, handlers;
    bool with_http = false, with_stomp = false;
    clock_type::duration case_limit;
};

std::vector<group> groups() {
    return {{"http", http_body, entry_handlers, true, false, seconds(120)},
            {"http_wide", wide_body, wide_handlers, true, false, seconds(120)},
            {"control", control_body, nullptr, false, false, seconds(180)},
            {"stomp", stomp_body, stomp_handlers, false, true, seconds(120)},
            {"database", db_body, db_handlers, false, false, seconds(120)},
            {"websocket", ws_body, ws_handlers, false, false, seconds(120)},
            {"mos", mos_body, mos_handlers, false, false, seconds(120)},
            {"doors", doors_body, doors_handlers, false, false, seconds(120)}};
}

std::vector<bench_case> all_cases() {
    std::vector<bench_case> all = http_cases();
    for (auto& c : wide_http_cases()) all.push_back(std::move(c));
    for (auto& c : control_cases()) all.push_back(std::move(c));
    for (auto& c : stomp_cases()) all.push_back(std::move(c));
    for (auto& c : db_cases()) all.push_back(std::move(c));
    for (auto& c : ws_cases()) all.push_back(std::move(c));
    for (auto& c : mos_cases()) all.push_back(std::move(c));
    for (auto& c : doors_cases()) all.push_back(std::move(c));
    return all;
}

// A group's running scheduler and its probe, started again after a case
// that killed it.
class group_run {
public:
    group_run(fs::path bin, fs::path dir, group const& g) : bin_(std::move(bin)), dir_(std::move(dir)), group_(g) {}
    servers const& ensure() {
        if (server_ && server_->running()) return servers_;
        probe_.reset();
        server_.reset();
        servers_ = {free_port(), group_.with_http ? free_port() : 0, group_.with_stomp ? free_port() : 0, {}};
        servers_.base = "http://127.0.0.1:" + std::to_string(servers_.http);
        if (body_.empty()) body_ = group_.body();
        auto const from = clock_type::now();
        server_ = start_scheduler(bin_, dir_, servers_.control, body_,
                                  {servers_.http, servers_.stomp, {}, group_.handlers ? group_.handlers() : ""}, false);
        if (servers_.http && !server_->wait_for_port(servers_.http, seconds(120)))
            throw std::runtime_error("no HTTP port; see " + (dir_ / "scheduler.out").string());
        std::printf("group %s: the scheduler started in %.1f s\n", group_.name.c_str(), ms(clock_type::now() - from) / 1000);
        probe_ = std::make_unique<probe>(servers_.control);
        print_ratio(("probe_p50_ms_" + group_.name).c_str(), idle_median_ms(*probe_));
        return servers_;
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
    std::vector<bench_case> const cases = all_cases();
    if (list) {
        for (auto const& c : cases) std::printf("%s %s\n", c.group.c_str(), c.name.c_str());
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
        for (auto const& g : groups()) {
            std::optional<group_run> run;
            for (auto const& c : cases) {
                if (c.group != g.name || !std::regex_search(c.name, chosen)) continue;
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
