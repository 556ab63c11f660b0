// The MOS group of route_stalls_bench: running-order messages from a
// newsroom peer through the gateway to the MOS actor.

#include "route_stalls.hpp"

#include <sys/socket.h>
#include <unistd.h>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace route_stalls {

namespace {

// -- MOS cases ------------------------------------------------------------------------

// The MOS group: the gateway (started by the first case's warm-up) with
// the extended MOS parser (UTF-8) on an NCS-RO-server port, the MOS actor
// qormos for the running-order messages and roAck back on the connection
// (castlink), and the responder for mosListAll. A peer on that port sends
// each message whole; the running-order messages are handled in arrival
// order, so a try is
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
    for (char const* type :
         {"roCreate", "roReplace", "roList", "roStorySend", "roDelete", "roStoryMoveMultiple", "roStoryDelete", "roReq",
          "roListAll"})
        rows += std::string("<entry name=\"") + type + "\" message_type=\"" + type + "\" to_actor_type=\"QORMOS\"/>";
    // The responder's action for a mosListAll: marks /gwseen done.
    return "<a k=\"0\">text</a><gwseen>x</gwseen><gwactions><entry name=\"mosListAll\"><set><path>/gwseen</path>"
           "<value>done</value></set></entry></gwactions><entry name=\"gwstart\"><gateway action=\"start\"/></entry>"
           "<gw><entry name=\"config\"><entry name=\"mosconfig\"><entry name=\"mosid\" value=\"tollary.mos\"/>"
           "<entry name=\"ncsid\" value=\"NCS1\"/><entry name=\"protect_active_playlists\" value=\"no\"/></entry>"
           "</entry><entry name=\"system\"><entry name=\"logger\" log_internal_messages=\"no\"/>"
           "<entry name=\"parsers\"><entry name=\"mos\" type=\"mos\" dllname=\"mosreader_ext.par\">"
           "<entry name=\"properties\"><entry name=\"build_element_for_message_types\""
           " value=\"roCreate, roReplace, roDelete, roList, roStorySend, roStoryMoveMultiple, roStoryDelete,"
           " roListAll, mosListAll\"/>"
           "</entry></entry></entry>"
           "<entry name=\"connectors\"><entry name=\"castlink.cgw\"><entry name=\"r\" to_actor_type=\"NCS-RO-server\"/>"
           "</entry><entry name=\"addonlink.cgw\"><entry name=\"q\" to_actor_type=\"QORMOS\"/>"
           "<entry name=\"s\" to_actor_type=\"RESPONDER\"/></entry></entry>"
           "<entry name=\"plugins\"><entry name=\"qormos\" type=\"QORMOS\" dllname=\"qormos.pgw\">"
           "<entry name=\"properties\"><entry name=\"disable_smart_update\" value=\"no\"/></entry></entry>"
           "<entry name=\"responder\" type=\"RESPONDER\" dllname=\"responder.pgw\"><entry name=\"properties\">"
           "<entry name=\"response_actions_path\" value=\"/gwactions\"/></entry></entry></entry>"
           "<entry name=\"ports\"><entry name=\"NCS-RO-server\" parser_type=\"mos\" port=\"" +
           port + "\"/></entry><entry name=\"routing\"><entry name=\"ncs\" from_actor_type=\"NCS-RO-server\">" + rows +
           "<entry name=\"mosListAll\" message_type=\"mosListAll\" to_actor_type=\"RESPONDER\"/>" +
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

// Story edits of a running order of 1,000 stories (S0 to S999).
constexpr int mos_edited_stories = 1000;

// A message of `type` on `ro` naming the stories `ids` (in that order).
std::string mos_story_message(std::string const& type, std::string const& ro, std::vector<int> const& ids) {
    std::string s = mos_head + "<" + type + "><roID>" + ro + "</roID>";
    for (int i : ids) s += "<storyID>S" + std::to_string(i) + "</storyID>";
    return s + "</" + type + "></mos>";
}

void add_story_cases(std::vector<bench_case>& cases) {
    {
        // Every story but S0 moved before S0: in reverse order on even
        // tries, in their order on odd ones, so that each try moves them all.
        bench_case c = mos_case("mos_ro_story_move_multiple_1000");
        c.warm_up = [](servers const& s) {
            mos_ensure_gateway(s);
            mos_send(mos_running_order("roCreate", "RM", mos_edited_stories, "m"), "RM", "OK");
            let_settle(s);
        };
        c.run = [](servers const& s, int k) {
            std::vector<int> ids;
            for (int i = 1; i < mos_edited_stories; ++i) ids.push_back(k % 2 ? i : mos_edited_stories - i);
            ids.push_back(0);
            return mos_try(s, mos_story_message("roStoryMoveMultiple", "RM", ids), "RM");
        };
        cases.push_back(c);
    }
    {
        // Every story of a running order of its own deleted.
        bench_case c = mos_case("mos_ro_story_delete_1000");
        c.run = [](servers const& s, int k) {
            std::string const ro = "RX" + std::to_string(k);
            mos_send(mos_running_order("roCreate", ro, mos_edited_stories, "x"), ro, "OK");
            let_settle(s);
            std::vector<int> ids;
            for (int i = 0; i < mos_edited_stories; ++i) ids.push_back(i);
            return mos_try(s, mos_story_message("roStoryDelete", ro, ids), ro);
        };
        cases.push_back(c);
    }
}

// A roListAll that leaves out a running order of 2,500 stories: its
// playlist and its directory entry go. The first such list keeps a running
// order made since the handler's last roReqAll (and asks for the list
// again); the one after it drops it, and that one is measured. Last in the
// group: the warm-up's pair of lists drops every running order the cases
// before it left.
void add_list_all_case(std::vector<bench_case>& cases) {
    std::string const list_all = mos_head + "<roListAll></roListAll></mos>";
    bench_case c = mos_case("mos_ro_list_all_drop_2500");
    c.warm_up = [list_all](servers const& s) {
        mos_ensure_gateway(s);
        for (int i = 0; i < 2; ++i) mos_send(list_all, "", "");
        let_settle(s);
    };
    c.run = [list_all](servers const& s, int k) {
        std::string const ro = "RA" + std::to_string(k);
        mos_send(mos_running_order("roCreate", ro, mos_stories, "a"), ro, "OK");
        mos_send(list_all, "", "");
        let_settle(s);
        timing const t = mos_try(s, list_all, "", "");
        auto const r = worker(s.control).ask("get /storage/playlists/" + ro + " 0");
        if (r.size() > 1 && r[1] == "ok") throw std::runtime_error("the roListAll left " + ro + " in place");
        return t;
    };
    cases.push_back(c);
}

// A mosListAll of 10,000 objects (about 3.6 MB) to the responder, whose
// action gets the message's tree copied into the shared one: answered when
// the action has marked /gwseen (set back before each try).
void add_responder_case(std::vector<bench_case>& cases) {
    bench_case c = mos_case("mos_responder_list_all_10k");
    c.run = [](servers const& s, int k) {
        std::string m = mos_head + "<mosListAll>";
        m.reserve(10000 * 380 + 256);
        for (int i = 0; i < 10000; ++i) {
            std::string const n = std::to_string(k) + "-" + std::to_string(i);
            m += "<mosObj><objID>OBJ" + n + "</objID><objSlug>Clip " + n +
                 "</objSlug><objType>VIDEO</objType><objTB>25</objTB><objRev>1</objRev><objDur>250</objDur>"
                 "<status>READY</status><objAir>READY</objAir><createdBy>agency</createdBy>"
                 "<created>2026-01-01T00:00:00</created><description>Clip " +
                 n + " from the agency feed, with its slug and duration</description></mosObj>";
        }
        m += "</mosListAll></mos>";
        worker w(s.control);
        w.must("set text /gwseen wait");
        timing t;
        t.from = clock_type::now();
        mos_connection()->send(m);
        poll_until(
            w, "get /gwseen",
            [](std::vector<std::string> const& r) { return r.size() > 1 && r[1].find(">done<") != std::string::npos; },
            "the responder's action never ran");
        t.answered = t.settled = clock_type::now();
        return t;
    };
    cases.push_back(c);
}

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
    add_story_cases(cases);
    add_responder_case(cases);
    add_list_all_case(cases);
    return cases;
}

} // namespace

group mos_group() { return {"mos", mos_body, mos_handlers, false, false, seconds(120), mos_cases()}; }

} // namespace route_stalls
