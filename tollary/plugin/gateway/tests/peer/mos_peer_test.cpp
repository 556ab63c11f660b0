// The gateway against a real NCS: tests/peers/mos/ncs.js over the npm
// MOS library (installed by the npm ci fixture into the build tree). Its
// UTF-16BE heartbeats and roCreate pass the gateway's ports and the
// mosreader_ext parser to the recording test connector. Then
// examples/gateway.xml with every module it names, between that NCS (or
// tests/peers/mos_peer.py for what the library cannot send) and the python
// peer standing for an engine.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway_net_support.hpp"
#include "kerrow/testing/free_port.hpp"
#include "plexogateway/gateway.hpp"
#include "plexogateway/mosbuilder.hpp"
#include "plexogateway/plugin_registry.hpp"
#include "plexogateway/services.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace {

using namespace plexogateway;
namespace trevo = tollary::trevo;
using gateway_test::utf16be;
using kerrow::testing::free_port;
namespace fs = std::filesystem;

// True when a line of `text` matches `pattern`, where '*' stands for any
// run of characters (std::regex draws false warnings from this compiler).
bool line_matches(std::string const& line, std::string const& pattern) {
    // Position in the line behind the last piece found. Each following piece is searched from here
    // on, so the pieces must come in the pattern's order and cannot overlap. With pattern "a*c"
    // and line "xabc", "a" is found at 1 and this becomes 2, then "c" is found at 3 and the line
    // matches.
    std::size_t at = 0;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t star = pattern.find('*', start);
        std::string const piece = pattern.substr(start, star == std::string::npos ? std::string::npos : star - start);
        // The search is not anchored at either end, so a pattern without '*' is a plain substring
        // test. Taking the leftmost hit is enough for the same reason: an earlier hit leaves more
        // of the line to the pieces after it. An empty piece, from a '*' at the start or end or
        // two in a row, is found at once and uses up nothing.
        std::size_t const found = line.find(piece, at);
        if (found == std::string::npos) return false;
        at = found + piece.size();
        if (star == std::string::npos) return true;
        start = star + 1;
    }
    return true;
}

// Splits the text at line feeds and tests each line by itself, so a '*' cannot reach from one log
// line into the next, and a pattern that itself holds a line feed finds nothing. A last line
// without a line feed is tested too; after a final line feed an empty line is tested, which substr
// allows at the text's end.
bool any_line_matches(std::string const& text, std::string const& pattern) {
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t nl = text.find('\n', from);
        if (line_matches(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from), pattern))
            return true;
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return false;
}

// Makes a text fit between the quotes of a JSON string in a command for the script. The line feeds
// of a builder's output turn into backslash and n, so the command stays on one line. Bytes above
// ASCII pass as they are; other control characters are not escaped, so the text should hold none.
std::string json_escape(std::string const& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Runs a gateway made directly through create_gateway, without the actor, against the node script.
// A test picks the two ports, gives them to start_gateway, which listens on them, and then to
// start_peer, whose script connects to them. What the script says is read with peer_line, what the
// gateway did is read from the memory log with logged.
class mos_peer_fixture : public ::testing::Test {
protected:
    // A failure here keeps gtest from running the test body but not from calling TearDown, so
    // TearDown has to cope with members that are still empty. A missing node library fails the
    // test rather than skipping it, so a broken setup cannot pass unnoticed.
    void SetUp() override {
        if (!fs::exists(fs::path(MOS_PEER_NODE_MODULES) / "@mos-connection" / "connector"))
            FAIL() << "no " << MOS_PEER_NODE_MODULES << ": the npm ci fixture did not run";
        // The modules' folder: the recording connector and the real parsers.
        // Folder links, so that each module's $ORIGIN/.. is its real folder's.
        base = fs::temp_directory_path() / ("mos_peer_" + std::to_string(::getpid()));
        // The folder's name holds the process id, which keeps test processes running side by side
        // apart. Tests in the same process share the name, and making a link that already exists
        // throws, so TearDown must have removed the folder before the next SetUp.
        fs::create_directories(base);
        fs::create_directory_symlink(fs::path(GW_TEST_MODULE_BASE) / "connector", base / "connector");
        fs::create_directory_symlink(fs::path(TOLLARY_BIN_DIR) / "parser", base / "parser");
        set_module_base(base);
        local->set_log_target(target);
    }
    // Takes things down from the outside in: the peer with its connections, the gateway that
    // served them, the registry the gateway was made with, then the engine handle and the host.
    // The module base is cleared after the gateway is gone and before its folder is deleted.
    void TearDown() override {
        peer.reset();
        g.reset();
        registry.reset();
        // Lets the event loop run what the gateway left queued while the engine and the document
        // still exist. The host is null when SetUp failed or when the test started no gateway.
        if (host) host->settle();
        engine = tollary::schedule::sequencer();
        host.reset();
        set_module_base({});
        std::error_code ignored;
        // remove_all deletes the two links themselves and does not follow them, so the real
        // connector and parser folders keep their contents. The error code form keeps a failed
        // clean-up from throwing out of TearDown.
        fs::remove_all(base, ignored);
    }

    void start_gateway(int lower, int upper) {
        // The same two rows serve both ports, so the actor name in the recorded line (NCS-LOWER or
        // NCS-UPPER) tells which port a message came in on. Message types other than these two
        // have no route here.
        std::string const route = "<entry name=\"h\" message_type=\"heartbeat\" to_actor_type=\"REC\"/>"
                                  "<entry name=\"c\" message_type=\"roCreate\" to_actor_type=\"REC\"/>";
        // The names have to agree across the sections: each port entry is called like the
        // from_actor_type of its routing rows, its parser_type is the type of the parser entry,
        // and REC is the target of the rows as well as the connector's actor.
        std::string const system =
            "<entry name=\"logger\" log_internal_messages=\"yes\"/>"
            "<entry name=\"routing\"><entry name=\"lower\" from_actor_type=\"NCS-LOWER\">" + route +
            "</entry><entry name=\"upper\" from_actor_type=\"NCS-UPPER\">" +
            route + "</entry></entry>"
            "<entry name=\"connectors\"><entry name=\"test_connector.cgw\"><entry name=\"t\" to_actor_type=\"REC\"/>"
            "</entry></entry>"
            "<entry name=\"parsers\"><entry name=\"p\" type=\"mos16\" dllname=\"mosreader_ext.par\">"
            "<entry name=\"properties\"><entry name=\"message_encoding\" value=\"UTF-16\"/>"
            "<entry name=\"build_element_for_message_types\" value=\"roCreate\"/></entry></entry></entry>"
            "<entry name=\"ports\"><entry name=\"NCS-LOWER\" parser_type=\"mos16\" port=\"" +
            std::to_string(lower) + "\"/><entry name=\"NCS-UPPER\" parser_type=\"mos16\" port=\"" +
            std::to_string(upper) + "\"/></entry>";
        // The document has no scheduler section. The settings entry carries the two paths a
        // handler's settings would hold, and start gets that entry in place of a handler's, so no
        // actor takes part.
        host = std::make_unique<tollary::schedule::testing::plugin_test_host>(
            "<entry><gw><entry name=\"settings\"><config_path>/gw/config</config_path><system_path>/gw/system"
            "</system_path></entry><entry name=\"config\"/><entry name=\"system\">" +
            system + "</entry></gw></entry>");
        host->start();
        engine = host->engine();
        // The registry is fetched before the gateway, which takes it at creation, and the fixture
        // keeps its own reference to it, so it outlives the gateway in TearDown.
        registry = host->with_document(
            [](trevo::node root) { return get_plugin_registry(trevo::treeutil::get_entry(root, "gw/settings")); });
        g.reset(create_gateway(local, registry));
        // The settings node is looked up again inside this call instead of being carried over from
        // the one above, so the tree is used just while with_document gives access to it. The item
        // made from it is stamped with the host's current time.
        bool const ok = host->with_document([&](trevo::node root) {
            trevo::node settings = trevo::treeutil::get_entry(root, "gw/settings");
            return g->start(&engine, tollary::schedule::item(engine, settings, host->at(host->now())), settings);
        });
        ASSERT_TRUE(ok) << target->text();
    }

    // Where start_ncs further down gives the script ports of its own, the first three arguments
    // are 0 here, and this gateway has no remote port configured, so the connections come from the
    // script. No IDs are passed either; the script's own ones, tollary.ncs and tollary.gateway,
    // appear in the expected log lines.
    void start_peer(int lower, int upper) {
        peer = std::make_unique<gateway_test::mos_peer>(gateway_test::mos_peer::command_line{
            {"/usr/bin/node", TOLLARY_SOURCE_DIR "/tests/peers/mos/ncs.js", "0", "0", "0", "127.0.0.1",
             std::to_string(lower), std::to_string(upper)},
            {{"NODE_PATH", MOS_PEER_NODE_MODULES}}});
    }

    // The next line of the peer that matches, skipping events.
    std::string peer_line(std::string const& pattern, std::chrono::seconds limit = std::chrono::seconds(30)) {
        // Lines that don't match are read and dropped, so a test must wait for events in the order
        // in which they come: an event skipped by one call cannot be found by a later one. The
        // limit decides when the last read may begin, not when it ends.
        auto const end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::string const line = peer->read_line(limit);
            if (line_matches(line, pattern)) return line;
        }
        // The empty string stands for "no such line in time". Callers compare with "" or search
        // the result, which then fails with a message.
        return {};
    }
    // Sends a command and waits for the reply of its id.
    std::string ask(int id, std::string const& body) {
        // The body is a list of JSON members without the outer braces. The comma at the end of the
        // awaited prefix keeps the ids apart: the pattern for id 1 ends in "1," and so does not
        // match the reply to id 12.
        peer->command_only("{\"id\":" + std::to_string(id) + "," + body + "}");
        return peer_line("{\"id\":" + std::to_string(id) + ",");
    }
    // Looks at the whole log since the test began, so it also finds a line written before the
    // call. It polls about every 20 ms until the limit.
    bool logged(std::string const& pattern, std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (any_line_matches(target->text(), pattern)) return true;
            // Work that the gateway hands to the event loop runs when the host is settled.
            // Sleeping alone would leave a received message waiting there, and its log line would
            // not come.
            host->settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    fs::path base;
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> local = std::make_shared<kerrow::line_logger>("", 100);
    // From here on the members are declared so that the implicit destruction, which goes in
    // reverse, follows the same order as TearDown: peer, gateway, registry, engine handle, host.
    std::unique_ptr<tollary::schedule::testing::plugin_test_host> host;
    tollary::schedule::sequencer engine;
    std::shared_ptr<plugin_registry> registry;
    std::unique_ptr<gateway> g;
    std::unique_ptr<gateway_test::mos_peer> peer;
};

TEST_F(mos_peer_fixture, utf16_heartbeats_and_ro_create_reach_the_recording_module) {
    int const lower = free_port();
    int const upper = free_port();
    // The gateway listens before the script starts, so the script's first attempt to connect
    // already finds open ports.
    start_gateway(lower, upper);
    start_peer(lower, upper);
    ASSERT_NE(peer_line("\"event\":\"ready\""), "");
    EXPECT_TRUE(logged("test_connector: ids heartbeat mosid=tollary.ncs ncsid=tollary.gateway messageid=* ro_id= data=none"))
        << target->text();
    // Answered heartbeats make the peer's connection good; then it sends.
    ASSERT_NE(peer_line("\"PrimaryConnected\":true"), "") << target->text();
    // The slug holds a bare ampersand, which is fine in JSON but has to be escaped in XML, so the
    // message goes through the library's escaping and the gateway's parser.
    peer->command_only(R"({"id":1,"cmd":"roCreate","ro":"RO1","slug":"a&b"})");
    // The parser entry names roCreate in build_element_for_message_types and not heartbeat. That
    // is why a tree rooted at mos is expected as data here, while the heartbeat line above expects
    // data=none.
    EXPECT_TRUE(logged("test_connector: ids roCreate mosid=tollary.ncs ncsid=tollary.gateway messageid=* ro_id=RO1 data=mos/"))
        << target->text();
    // The pattern stops at the opening tag because logged compares single lines, and the message
    // text may go on over several.
    EXPECT_TRUE(logged("test_connector: REC <- NCS-UPPER roCreate [<mos>")) << target->text();
}

TEST_F(mos_peer_fixture, the_library_reads_every_builder_golden) {
    start_peer(free_port(), free_port()); // no gateway needed: the helper only parses
    mosbuilder b("tollary.gateway", "tollary.ncs", {2, 8, 4}, "12");
    // Used for nearly every text field, since it holds the characters that XML text must escape. A
    // builder that wrote one of them raw would produce "a&b <c>" as markup, and the library would
    // answer with an error instead of a reply.
    std::string const v = "a&b <c>";
    auto caps = b.build_capabilities();
    caps.add_active_ncs(v, "2.8.4");
    auto ro = b.build_ro_list_all();
    ro.add_running_order(v, v, v, v, v, v);
    auto ext = b.build_ext_list_all();
    ext.add_rundown(v, "1.2.3.4", "OK", true);
    auto obj = b.make_mos_obj();
    obj.obj_id = obj.slug = v;
    obj.has_data = true;
    // The object goes into the list after its fields are filled. It is tested twice below, on its
    // own and as a member of the list.
    mos_list_all list(b);
    list.add_object(obj);
    std::string const texts[] = {b.build_mos_ack(v, "", "ACK", v),
                                 b.build_push_mos_req_all(),
                                 b.build_ro_ack(v, v, v, v, v, v),
                                 b.build_ro_req(v),
                                 b.build_ro_release(v),
                                 b.build_ro_req_all(),
                                 b.build_ro_item_stat(v, v, v, v, v, v, v),
                                 b.build_mos_item_replace(v, v, v, v, v, v),
                                 b.build_mos_list_all(),
                                 b.build_heartbeat(),
                                 b.build_ro_config_event(v, "1", "2"),
                                 b.build_ext_status(v, "1.2.3.4", "OK", v, "c"),
                                 caps.to_text(),
                                 ro.to_text(),
                                 ext.to_text(),
                                 b.make_list_mach_info().to_text(),
                                 obj.to_text(),
                                 list.to_text()};
    // Each text gets an id of its own so that its reply can be told from the others. The 18 texts
    // use 1 to 18, which leaves 99 free for the broken one at the end.
    int id = 0;
    for (std::string const& text : texts) {
        ++id;
        std::string const reply = ask(id, "\"cmd\":\"xml2js\",\"xml\":\"" + json_escape(text) + "\"");
        EXPECT_NE(reply.find("\"reply\":"), std::string::npos) << text << "\n" << reply;
        // A reply by itself shows that the text was parsed; the key "mos" shows that the parsed
        // object has the expected root.
        EXPECT_NE(reply.find("\"mos\""), std::string::npos) << reply;
    }
    // The check bites: a broken text is refused.
    std::string const bad = ask(99, R"("cmd":"xml2js","xml":"<mos><a></mos>")");
    EXPECT_NE(bad.find("\"error\":"), std::string::npos) << bad;
}


// -- examples/gateway.xml between real peers ---------------------------------

void replace_all(std::string& text, std::string const& from, std::string const& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" turns "aba" into "aabaa" and ends. The searched text
    // must not be empty, because the search would then not come to an end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Changes the first occurrence and throws when there is none. Without the exception, an edit of
// the example could leave a test running on the example's fixed ports or settings, and it would
// fail later for a reason that is hard to find.
void replace_once(std::string& text, std::string const& from, std::string const& to) {
    std::size_t const at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("examples/gateway.xml has no " + from);
    text.replace(at, from.size(), to);
}

// The example's NCS rows name the engines (QOR-client) in place of qormos.
void route_ncs_to_engines(std::string& text) {
    // Marks the rows from the ncs_running_orders entry up to, but not including, the
    // ncs_mos_answers entry, which must come later in the example. Routes to QORMOS outside this
    // stretch are left alone.
    std::size_t const from = text.find("<entry name=\"ncs_running_orders\"");
    std::size_t const to = text.find("<entry name=\"ncs_mos_answers\"");
    if (from == std::string::npos || to == std::string::npos) throw std::runtime_error("no NCS routing rows");
    std::string rows = text.substr(from, to - from);
    replace_all(rows, "to_actor_type=\"QORMOS\"", "to_actor_type=\"QOR-client\"");
    // The slice is edited as a copy and put back in one step, so both positions still fit the text
    // when they are used. The parser's dllname is changed after this because that edit may shift
    // the text.
    text.replace(from, to - from, rows);
    // The engines need no message tree: the plain parser.
    replace_once(text, "dllname=\"mosreader_ext.par\"", "dllname=\"mosreader.par\"");
}

// The gateway of examples/gateway.xml on free ports, with its NCS's ports
// at `ncs_lower`/`ncs_upper`, the autoconnector and our heartbeats at 1 s.
class example_fixture : public ::testing::Test {
protected:
    // The peers go first, so their connections end before the gateway does. The host is null when
    // the test body did not get as far as making it.
    void TearDown() override {
        peers.clear();
        if (host) {
            // The gateway is destroyed with the document at hand, since its modules, qormos among
            // them, work on the tree. The settle after it runs what the gateway queued on its way
            // out, while the engine handle is still held.
            host->with_document([&](trevo::node) {
                g.reset();
                return 0;
            });
            host->settle();
        }
        engine = tollary::schedule::sequencer();
        host.reset();
        set_module_base({});
    }

    // `edit` changes the document text before the start.
    void start(int ncs_lower, int ncs_upper, std::function<void(std::string&)> const& edit = {}) {
        std::ifstream in(TOLLARY_SOURCE_DIR "/examples/gateway.xml");
        std::stringstream buf;
        buf << in.rdbuf();
        std::string text = buf.str();
        // Drops what stands before the root entry in the example. When the file cannot be read the
        // text is empty, find returns npos and substr throws, so the test ends here and not with
        // an odd parse error later.
        text = text.substr(text.find("<entry format"));
        // The chosen port is stored in the member inside the same expression, as python and
        // start_ncs need the number afterwards. The three listening ports of the example are
        // replaced so that a test does not depend on fixed ports being free on the machine.
        replace_once(text, "port=\"10640\"", "port=\"" + std::to_string(mos_port = free_port()) + "\"");
        replace_once(text, "port=\"10641\"", "port=\"" + std::to_string(ro_port = free_port()) + "\"");
        replace_once(text, "port=\"10642\"", "port=\"" + std::to_string(qor_port = free_port()) + "\"");
        // These are the ports the autoconnector dials, so they must be the ones start_ncs is given
        // later. Tests that need no NCS to dial pass free ports on which nothing listens. The "<"
        // at the end of the searched text makes sure that the whole number is matched.
        replace_once(text, "<remote_lower_port>10540<", "<remote_lower_port>" + std::to_string(ncs_lower) + "<");
        replace_once(text, "<remote_upper_port>10541<", "<remote_upper_port>" + std::to_string(ncs_upper) + "<");
        // With both periods at 1, the 10 and 20 second limits of received, logged and ncs_said
        // span many rounds, so one missed attempt to connect does not fail a test.
        replace_once(text, "interval=\"10\"", "interval=\"1\"");
        replace_once(text, "name=\"heartbeat_interval\" value=\"30\"", "name=\"heartbeat_interval\" value=\"1\"");
        // Runs after the replacements above and before the document is parsed, so an edit sees the
        // final ports and can still change any part of the configuration.
        if (edit) edit(text);
        set_module_base(TOLLARY_BIN_DIR);
        local->set_log_target(target);
        // No handler name is passed to the host, unlike in the actor's own tests. The gateway is
        // created by hand below and takes the example's handler entry as its settings.
        host = std::make_unique<tollary::schedule::testing::plugin_test_host>(text);
        host->start();
        engine = host->engine();
        auto registry = host->with_document(
            [](trevo::node root) { return get_plugin_registry(trevo::treeutil::get_entry(root, "scheduler/gateway")); });
        g.reset(create_gateway(local, registry));
        bool const ok = host->with_document([&](trevo::node root) {
            trevo::node settings = trevo::treeutil::get_entry(root, "scheduler/gateway");
            return g->start(&engine, tollary::schedule::item(engine, settings, host->at(host->now())), settings);
        });
        ASSERT_TRUE(ok) << target->text();
    }

    // A python peer connected to one of our ports ("CONNECTED" read).
    gateway_test::mos_peer& python(int port, std::vector<std::string> more = {}) {
        // The extra arguments go behind the connect option. The peer acts as an NCS or as an
        // engine according to the port it connects to and these options.
        std::vector<std::string> args{"--connect", "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), more.begin(), more.end());
        auto line = gateway_test::mos_peer::python_peer(args);
        line.env.emplace_back("PYTHONIOENCODING", "utf-8"); // its text lines carry UTF-8 as is
        // The vector holds pointers, so the returned reference stays valid when later calls add
        // more peers. It ends with TearDown, which clears the vector.
        auto& p = *peers.emplace_back(std::make_unique<gateway_test::mos_peer>(line));
        // Waiting for this line means that a command sent next finds an open connection. It is an
        // EXPECT because an ASSERT needs a function that returns void, and this one returns the
        // peer.
        EXPECT_EQ(p.read_line(), "CONNECTED");
        return p;
    }
    // Waits until the peer's received text holds the needle; the text.
    std::string received(gateway_test::mos_peer& p, std::string const& needle,
                         std::chrono::seconds limit = std::chrono::seconds(10)) {
        // The text of the last look is returned even when the needle did not come in time, which
        // is why callers search the result again. A peer's text piles up until its "clear"
        // command, so a needle that an older message already contained is found at once.
        std::string text;
        gateway_test::eventually(
            [&] {
                text = p.text();
                return text.find(needle) != std::string::npos;
            },
            limit, [&] { host->settle(); });
        return text;
    }
    bool logged(std::string const& pattern, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return gateway_test::eventually([&] { return any_line_matches(target->text(), pattern); }, limit,
                                        [&] { host->settle(); });
    }

    // Zero until start has chosen the ports; python and start_ncs depend on them and so come after
    // start.
    int mos_port = 0, ro_port = 0, qor_port = 0;
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> local = std::make_shared<kerrow::line_logger>("", 100);
    std::unique_ptr<tollary::schedule::testing::plugin_test_host> host;
    tollary::schedule::sequencer engine;
    std::unique_ptr<gateway> g;
    std::vector<std::unique_ptr<gateway_test::mos_peer>> peers;
};

// ncs.js as the NCS the example configures (its mosID "tollary.mos", our
// ncsID "NCS1"), the python peer as the engine.
class example_ncs_fixture : public example_fixture {
protected:
    void SetUp() override {
        if (!fs::exists(fs::path(MOS_PEER_NODE_MODULES) / "@mos-connection" / "connector"))
            FAIL() << "no " << MOS_PEER_NODE_MODULES << ": the npm ci fixture did not run";
    }
    // Asks the script to quit before its process object goes. The script may have ended already,
    // in which case writing to it can throw, and that must not keep the rest from being released.
    // The base TearDown is called explicitly because this override replaces it.
    void TearDown() override {
        if (ncs) {
            try {
                ncs->command_only(R"({"id":0,"cmd":"quit"})");
            } catch (std::exception const&) {
            }
        }
        ncs.reset();
        example_fixture::TearDown();
    }
    // Takes the same two ports as start. The script accepts the gateway's connections on them and
    // itself connects to mos_port and ro_port, so messages can pass both ways.
    void start_ncs(int lower, int upper) {
        ncs = std::make_unique<gateway_test::mos_peer>(gateway_test::mos_peer::command_line{
            {"/usr/bin/node", TOLLARY_SOURCE_DIR "/tests/peers/mos/ncs.js", std::to_string(lower),
             std::to_string(upper), std::to_string(free_port()), "127.0.0.1", std::to_string(mos_port),
             std::to_string(ro_port), "tollary.mos", "NCS1"},
            {{"NODE_PATH", MOS_PEER_NODE_MODULES}}});
    }
    // Reads the script's lines until one matches; every line is kept, so
    // a later call also finds what an earlier one read past.
    bool ncs_said(std::string const& pattern, std::chrono::seconds limit = std::chrono::seconds(20)) {
        for (auto const& line : ncs_lines)
            if (line_matches(line, pattern)) return true;
        auto const end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::string line;
            try {
                // Each read gets the time that is left, not the whole limit, so a steady flow of
                // events cannot stretch the wait.
                line = ncs->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now()));
            } catch (std::exception const&) {
                // A read that throws counts as "not said". The caller's assertion then prints the
                // collected lines, which tell more than the exception would.
                return false;
            }
            // The line is stored before it is compared, so the matching line is kept as well;
            // ncs_reply relies on this to fetch it afterwards.
            ncs_lines.push_back(line);
            host->settle();
            if (line_matches(line, pattern)) return true;
        }
        return false;
    }
    // Ids must not be used twice within a test: the kept lines are searched from the start, and a
    // repeated id would bring back the older reply. An empty result means that no reply came in 30
    // seconds.
    std::string ncs_reply(int id, std::string const& body) {
        ncs->command_only("{\"id\":" + std::to_string(id) + "," + body + "}");
        std::string const pattern = "{\"id\":" + std::to_string(id) + ",";
        if (!ncs_said(pattern, std::chrono::seconds(30))) return {};
        for (auto const& line : ncs_lines)
            if (line_matches(line, pattern)) return line;
        return {};
    }
    std::string ncs_text() {
        std::string all;
        for (auto const& line : ncs_lines) all += line + "\n";
        return all;
    }

    std::unique_ptr<gateway_test::mos_peer> ncs;
    std::vector<std::string> ncs_lines;
};

// ncs.js with its running-order changes going to the MOS actor qormos, as
// the example routes them: every message gets roAck "OK" from qormos and
// the playlist follows.
TEST_F(example_ncs_fixture, the_library_ncs_keeps_a_playlist_in_qormos) {
    int const lower = free_port();
    int const upper = free_port();
    start(lower, upper); // the example routes the NCS's running orders to qormos
    start_ncs(lower, upper);
    ASSERT_TRUE(ncs_said("\"event\":\"ready\"")) << ncs_text();
    ASSERT_TRUE(ncs_said("\"event\":\"connectionChange\",\"status\":{\"PrimaryConnected\":true")) << ncs_text();
    auto order = [&] {
        return host->with_document([&](trevo::node root) {
            std::string out;
            trevo::node e = trevo::treeutil::get_entry(root, "storage/playlists/RO1/elements");
            for (trevo::node s = e ? trevo::node(e->first_child()) : trevo::node(); s; s = s->next_sibling()) {
                out += (out.empty() ? "" : ",") + s->get_entry_name() + "(";
                for (trevo::node i = s->first_child(); i; i = i->next_sibling())
                    out += i->get_entry_name() + (i->next_sibling() ? " " : "");
                out += ")";
            }
            return e ? out : std::string("<none>");
        });
    };
    // The steps build on each other, so each expected order starts from the one before and a step
    // cannot be moved or left out alone. After "B,A,C", for instance, swapping B and C gives
    // "C,A,B", and deleting A then leaves "C,B". The metadata step expects the order unchanged.
    struct step {
        char const* body;
        char const* order; // the playlist afterwards
    } const steps[] = {
        {R"("cmd":"roCreate","ro":"RO1","slug":"a&b","stories":[{"id":"A","items":["A1","A2","A3"]},)"
         R"({"id":"B","items":["B1","B2","B3"]}])",
         "A(A1 A2 A3),B(B1 B2 B3)"},
        {R"("cmd":"insertStories","ro":"RO1","story":"B","stories":[{"id":"C","items":["C1"]}])",
         "A(A1 A2 A3),C(C1),B(B1 B2 B3)"},
        {R"("cmd":"replaceItems","ro":"RO1","story":"B","item":"B2","items":["n1","n2"])",
         "A(A1 A2 A3),C(C1),B(B1 n1 n2 B3)"},
        {R"("cmd":"moveStories","ro":"RO1","story":"A","ids":["B"])", "B(B1 n1 n2 B3),A(A1 A2 A3),C(C1)"},
        {R"("cmd":"swapStories","ro":"RO1","ids":["B","C"])", "C(C1),A(A1 A2 A3),B(B1 n1 n2 B3)"},
        {R"("cmd":"deleteStories","ro":"RO1","ids":["A"])", "C(C1),B(B1 n1 n2 B3)"},
        {R"("cmd":"metadataReplace","ro":"RO1","slug":"new")", "C(C1),B(B1 n1 n2 B3)"},
        {R"("cmd":"deleteRO","ro":"RO1")", "<none>"},
    };
    int id = 10;
    for (auto const& s : steps) {
        SCOPED_TRACE(s.body);
        std::string const ack = ncs_reply(++id, s.body);
        EXPECT_NE(ack.find("\"OK\""), std::string::npos) << ack << "\n" << target->text();
        EXPECT_EQ(ack.find("NACK"), std::string::npos) << ack;
        // The acknowledgement and the change of the tree are waited for separately, so the order
        // is polled for up to 5 seconds instead of being read once.
        EXPECT_TRUE(gateway_test::eventually([&] { return order() == s.order; }, std::chrono::seconds(5),
                                             [&] { host->settle(); }))
            << order();
    }
    // Deleting the running order removed its own playlist; the folder that holds the playlists
    // must still be there.
    EXPECT_TRUE(host->with_document([&](trevo::node root) {
        return trevo::treeutil::get_entry(root, "storage/playlists").get() != nullptr;
    }));
}

// qormos asks ncs.js: the autoconnector's roReqAll (and the playlist
// controller's refresh) is answered with a roListAll that fills the MOS
// directory; the controller's request_playlist goes out as roReq, whose
// roList rebuilds the playlist.
TEST_F(example_ncs_fixture, the_library_ncs_answers_the_requests_of_qormos) {
    int const lower = free_port();
    int const upper = free_port();
    start(lower, upper);
    start_ncs(lower, upper);
    ASSERT_TRUE(ncs_said("\"event\":\"ready\"")) << ncs_text();
    ASSERT_TRUE(ncs_said("\"event\":\"connectionChange\",\"status\":{\"PrimaryConnected\":true")) << ncs_text();
    EXPECT_TRUE(ncs_said("\"event\":\"roReqAll\"")) << ncs_text();
    // Polls for an entry of the tree by its path, settling the host between looks so that queued
    // messages get applied. It gives up after 10 seconds.
    auto exists = [&](std::string const& path) {
        return gateway_test::eventually(
            [&] {
                return host->with_document(
                    [&](trevo::node root) { return trevo::treeutil::get_entry(root, path).get() != nullptr; });
            },
            std::chrono::seconds(10), [&] { host->settle(); });
    };
    EXPECT_TRUE(exists("directory/playlists/mos/NCS-RO0")) << target->text();
    EXPECT_TRUE(exists("storage/playlists/NCS-RO0/mos_meta"));

    std::string const ack = ncs_reply(1, R"("cmd":"roCreate","ro":"RO1","slug":"one","stories":[{"id":"A","items":["A1","A2"]}])");
    EXPECT_NE(ack.find("\"OK\""), std::string::npos) << ack;
    // An ASSERT, because the next step takes story A out of the tree and would work on a null node
    // if the story had not arrived.
    ASSERT_TRUE(exists("storage/playlists/RO1/elements/A/A2"));
    // The stories go; the NCS's roList brings them back.
    host->with_document([&](trevo::node root) {
        trevo::node a = trevo::treeutil::get_entry(root, "storage/playlists/RO1/elements/A");
        a->parent()->remove_child(a);
        return 0;
    });
    // Sends a message the way the playlist controller does. The fields travel in the element; the
    // text part is an empty entry and holds none of them. The element is created in the host's own
    // document, from the root passed in.
    auto controller = [&](std::string const& fields) {
        host->with_document([&](trevo::node root) {
            trevo::node data = trevo::treeutil::xml_to_element(root->get_document(), "<entry>" + fields + "</entry>");
            plexogateway::raw_message raw{"playlist_controller", "", "<entry/>", "", "", data};
            g->dispatch_raw(raw);
            return 0;
        });
    };
    controller("<action>request_playlist</action><ro_id>RO1</ro_id><playlist_path>/storage/playlists/RO1"
               "</playlist_path>");
    EXPECT_TRUE(ncs_said("\"event\":\"roReq\",\"ro\":\"RO1\"")) << ncs_text() << target->text();
    // Story A was taken out of the tree above, so finding its item again shows that the answer to
    // the request was applied.
    EXPECT_TRUE(exists("storage/playlists/RO1/elements/A/A2")) << target->text();

    // The first roReqAll came from the autoconnector; the refresh asks again.
    controller("<action>refresh_playlists</action>");
    // The "n":2 is needed because ncs_said also searches the lines it has kept: a pattern without
    // it would be met by the request seen at the start of the test.
    EXPECT_TRUE(ncs_said("\"event\":\"roReqAll\",\"n\":2")) << ncs_text() << target->text();
    EXPECT_TRUE(exists("directory/playlists/mos/RO1"));
    EXPECT_TRUE(exists("directory/playlists/mos/NCS-RO0"));
}

TEST_F(example_ncs_fixture, the_library_ncs_and_an_engine_through_the_example_gateway) {
    int const lower = free_port();
    int const upper = free_port();
    start(lower, upper, route_ncs_to_engines);
    // The engine is connected, and its first message awaited, before the NCS starts. The
    // running-order list fetched by the autoconnector then has an engine to go to.
    auto& qor = python(qor_port, {"--engine", "--ack-status", "Engine OK"});
    EXPECT_NE(received(qor, "</mosGateway>").find("<mosGateway>"), std::string::npos) << "the initial message";
    start_ncs(lower, upper);
    ASSERT_TRUE(ncs_said("\"event\":\"ready\"")) << ncs_text();

    // The autoconnector reaches the script's ports: pushMosReqAll on the
    // lower, roReqAll on the upper, which its callback answers; the list
    // goes on to the engine.
    EXPECT_TRUE(ncs_said("\"type\":\"recieved\",\"message\":\"*<pushMosReqAll>")) << ncs_text();
    EXPECT_TRUE(ncs_said("\"event\":\"roReqAll\"")) << ncs_text() << target->text();
    // Waiting for the running order's ID and then looking for the list tag shows that the engine
    // got the NCS's own list, not just some message of that type.
    EXPECT_NE(received(qor, "NCS-RO0").find("<roListAll>"), std::string::npos) << target->text();

    // Heartbeats both ways: our answers make its connection good, and it
    // answers ours (sent on the sockets it accepted from us).
    EXPECT_TRUE(ncs_said("\"event\":\"connectionChange\",\"status\":{\"PrimaryConnected\":true")) << ncs_text();
    EXPECT_TRUE(ncs_said("\"source\":\"incoming_*\",\"type\":\"sent\",\"message\":\"*<heartbeat>")) << ncs_text();

    // Its roCreate: the engine gets the routing notice (no old address)
    // before the running order; the engine's roAck is the library's reply.
    std::string const ack = ncs_reply(1, R"("cmd":"roCreate","ro":"RO1","slug":"Früh & spät","channel":"A")");
    EXPECT_NE(ack.find("\"reply\":"), std::string::npos) << ack << ncs_text() << target->text();
    EXPECT_NE(ack.find("Engine OK"), std::string::npos) << ack;
    EXPECT_NE(ack.find("RO1"), std::string::npos) << ack;
    std::string const text = received(qor, "</roCreate>");
    auto const event = text.find("<roConfigEvent roID=\"RO1\" oldIP=\"\" newIP=\"127.0.0.1\">");
    ASSERT_NE(event, std::string::npos) << text;
    // The text was read up to the closing tag of the roCreate, so both positions exist and the
    // comparison really tells the order of the two messages.
    EXPECT_LT(event, text.find("<roCreate>")) << text;
    EXPECT_NE(text.find("Früh &amp; spät"), std::string::npos) << "UTF-16 read, UTF-8 written: " << text;
    EXPECT_EQ(qor.command("acked"), "ACKED roCreate:RO1");

    // requestMachineInfo reads our listMachInfo.
    std::string const info = ncs_reply(2, R"("cmd":"machInfo")");
    EXPECT_NE(info.find("\"reply\":"), std::string::npos) << info << target->text();
    EXPECT_NE(info.find("Morvane AG"), std::string::npos) << info;
    // Checked at the end, after heartbeats have gone both ways: none of them may have reached the
    // dispatcher as a message without a route.
    EXPECT_EQ(target->text().find("Dispatcher failed to find find target actor_type for command: heartbeat"),
              std::string::npos);
}


// Two lower-case digits for each byte, the form in which the peer's "raw" command takes bytes. Any
// byte can thus go over the line-based command channel, zero bytes included: "<" in UTF-16BE
// becomes "003c".
std::string hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned. The byte 0xc3 gives the indexes 12 and 3 and so "c3"; as
    // a negative char, the shifted value would index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The example's NCS parser as each of the two, in each encoding the
// gateway takes: the extended one (the example's own, UTF-16 as it stands)
// hands the running orders to qormos; the plain one to the engine (the
// python peer), as route_ncs_to_engines does.
struct parser_variant {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    char const* name;
    bool extended;
    bool utf16;
};

class malformed_fixture : public example_fixture, public ::testing::WithParamInterface<parser_variant> {
protected:
    // Nothing listens on the two NCS ports passed here; the tests connect to the gateway's ports
    // themselves. Both switches are applied to the example's text, so one test body covers all
    // four combinations.
    void start_variant() {
        parser_variant const v = GetParam();
        start(free_port(), free_port(), [&](std::string& text) {
            if (!v.extended) route_ncs_to_engines(text);
            if (!v.utf16) replace_once(text, "<entry name=\"message_encoding\" value=\"UTF-16\"/>", "");
        });
        // With the plain parser the running orders go to an engine, and without one connected
        // there would be no roAck for the good message. The wait for the initial message makes
        // sure that the engine is there before the first running order.
        if (!v.extended) {
            auto& qor = python(qor_port, {"--engine", "--ack-status", "Engine OK"});
            ASSERT_NE(received(qor, "</mosGateway>").find("<mosGateway>"), std::string::npos);
        }
    }
    // Encodes what the test sends with "raw". The peer's own encoding option is set to match in
    // ncs, so that the answers it receives can be compared as plain text.
    std::string wire(std::string const& text) const { return GetParam().utf16 ? utf16be(text) : text; }
    gateway_test::mos_peer& ncs(int port) {
        return GetParam().utf16 ? python(port, {"--encoding", "utf-16-be"}) : python(port);
    }
    // Counts in one copy of the log, so lines written meanwhile do not disturb the loop.
    std::size_t count(std::string const& needle) const {
        std::string const text = target->text();
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
};

// A message that does not parse leaves no connection deaf: it is dropped
// with one line (and, for a running order whose roID was read, a roAck
// NACK with its messageID), and the message after it and a heartbeat are
// answered, on the MOS port and the running-order port alike, the good
// message in the same read as the bad one, in reads of their own, or cut
// in two across reads (the rest sent once the gateway has read the bad one).
TEST_P(malformed_fixture, a_malformed_message_is_dropped_and_the_next_ones_are_answered) {
    start_variant();
    std::string const head = "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>";
    std::string const heartbeat = head + "<heartbeat><time>2024-03-05T14:03:27</time></heartbeat></mos>";
    // The bad message of the running-order port breaks at an unclosed story behind the roID, so
    // there is an ID to refuse and a NACK is expected. The one of the MOS port is a request for
    // machine information without any running order, so no NACK may come.
    struct port_case {
        char const* name;
        int port;
        std::string bad, good;
        std::string answer; // to the good one
        std::string nack;   // to the bad one; "" none
    } const ports[] = {
        {"MOS port", mos_port, head + "<messageID>4</messageID><reqMachInfo></mos2>",
         head + "<messageID>5</messageID><reqMachInfo/></mos>", "</listMachInfo>", ""},
        {"running-order port", ro_port,
         head + "<messageID>8</messageID><roCreate><roID>R9</roID><story></roCreate></mos>",
         head + "<roCreate><roID>R10</roID><roSlug>s</roSlug><roChannel>A</roChannel></roCreate></mos>",
         "<roAck><roID>R10</roID>",
         "<messageID>8</messageID>\\n<roAck><roID>R9</roID>\\n<roStatus>NACK - XML parser error: mismatched "
         "tag</roStatus>"},
    };
    enum class cut { one_read, own_reads, across_reads };
    for (auto const& p : ports) {
        for (cut const how : {cut::one_read, cut::own_reads, cut::across_reads}) {
            SCOPED_TRACE(std::string(p.name) + (how == cut::one_read    ? ", one read"
                                                : how == cut::own_reads ? ", reads of their own"
                                                                        : ", the good one cut across reads"));
            // Each of the six combinations of port and cut has a connection of its own, so its
            // received text starts empty and an answer cannot come from the case before.
            auto& peer = ncs(p.port);
            // The log grows over all the cases, so the errors are counted before sending and
            // compared with that number afterwards.
            std::size_t const errors = count("XML parser error: mismatched tag (line");
            auto raw = [&](std::string const& bytes) { ASSERT_EQ(peer.command("raw " + hex(bytes)), "OK"); };
            if (how == cut::one_read) {
                raw(wire(p.bad + p.good + heartbeat));
            } else if (how == cut::own_reads) {
                raw(wire(p.bad));
                raw(wire(p.good));
                raw(wire(heartbeat));
            } else {
                // Inside "<mos" of the good one, and in UTF-16 inside a unit.
                std::string const bytes = wire(p.bad + p.good + heartbeat);
                // In UTF-8 three bytes are "<mo". In UTF-16BE "<m" takes four bytes and the fifth
                // is the first half of "o", so the reader has to keep an incomplete tag and also
                // an incomplete character until the rest arrives.
                std::size_t const at = wire(p.bad).size() + (GetParam().utf16 ? 5 : 3);
                raw(bytes.substr(0, at));
                // The new error line proves that the gateway has read the first part. Without this
                // wait both parts could arrive in a single read, and the case would be the same as
                // the first one.
                ASSERT_TRUE(gateway_test::eventually(
                    [&] { return count("XML parser error: mismatched tag (line") > errors; }, std::chrono::seconds(10),
                    [&] { host->settle(); }))
                    << target->text();
                raw(bytes.substr(at));
            }
            std::string text = received(peer, p.answer);
            EXPECT_NE(text.find(p.answer), std::string::npos) << text << target->text();
            text = received(peer, "</heartbeat>");
            EXPECT_NE(text.find("<heartbeat>"), std::string::npos) << text << target->text();
            if (p.nack.empty())
                EXPECT_EQ(text.find("NACK"), std::string::npos) << text;
            else
                EXPECT_NE(text.find(p.nack), std::string::npos) << text;
            // Exactly one more error line: the bad message is reported once, and neither the
            // skipped remainder nor the good messages add another.
            EXPECT_EQ(count("XML parser error: mismatched tag (line"), errors + 1) << target->text();
        }
    }
    // The log covers all six connections, so this one check at the end tells that no listener loop
    // ended in a failure.
    EXPECT_EQ(count("connection_listener_loop failed"), 0u) << target->text();
}

INSTANTIATE_TEST_SUITE_P(parsers, malformed_fixture,
                         ::testing::Values(parser_variant{"mosreader_ext_utf16", true, true},
                                           parser_variant{"mosreader_ext_utf8", true, false},
                                           parser_variant{"mosreader_utf8", false, false},
                                           parser_variant{"mosreader_utf16", false, true}),
                         [](auto const& info) { return std::string(info.param.name); });

// A running order past the 64 MiB bound is dropped with its NACK; the rest
// of it is skipped, and the next running order and a heartbeat are answered.
TEST_F(example_fixture, a_running_order_past_64_mib_is_dropped_and_the_next_ones_are_answered) {
    // Without the encoding entry the port reads UTF-8, so the slug's length in characters is also
    // its size in bytes.
    start(free_port(), free_port(), [&](std::string& text) {
        replace_once(text, "<entry name=\"message_encoding\" value=\"UTF-16\"/>", "");
    });
    auto& ncs = python(ro_port);
    std::string const head = "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>";
    // 65 << 20 is 68157440 bytes, just over the bound of 67108864. The roID stands before the long
    // slug, so it has been read when the bound is passed and the NACK can name R9. The next two
    // messages follow in the same send, so their starts must be found behind the skipped rest.
    ASSERT_EQ(ncs.command("send " + head + "<roCreate><roID>R9</roID><roSlug>" + std::string(65u << 20, 's') +
                          "</roSlug></roCreate></mos>" + head +
                          "<roCreate><roID>R10</roID><roSlug>s</roSlug></roCreate></mos>" + head +
                          "<heartbeat><time>2024-03-05T14:03:27</time></heartbeat></mos>",
                          std::chrono::seconds(60)),
              "OK");
    std::string const text = received(ncs, "</heartbeat>", std::chrono::seconds(60));
    EXPECT_NE(text.find("<roAck><roID>R9</roID>\\n<roStatus>NACK - Message too large.</roStatus>"), std::string::npos)
        << text << target->text();
    EXPECT_NE(text.find("<roAck><roID>R10</roID>\\n<roStatus>OK</roStatus>"), std::string::npos) << text;
    // The example's own parser and routes are in place here, so the line carries the extended
    // parser's name. The port number is matched by '*' because it differs from run to run.
    EXPECT_TRUE(logged("*mosreader_ext: Message too large. (connection with 127.0.0.1:*")) << target->text();
}

// What the library cannot send, from the python peer as NCS: UTF-8, a
// mosMsgNum, a lower-case ncsid, and the buddy's empty roListAll (NCS2
// at 127.0.0.2 is NCS1's buddy). The example's NCS parser reads UTF-8 here.
// The python NCS sends qormos what the library cannot: roStoryAppend,
// roStorySwap, roItemDelete and roCtrl, each answered with roAck "OK";
// hostile ids change nothing outside the playlist.
TEST_F(example_fixture, the_python_ncs_changes_a_qormos_playlist_item_by_item) {
    start(free_port(), free_port(), [&](std::string& text) {
        // The python peer speaks UTF-8.
        replace_once(text, "<entry name=\"message_encoding\" value=\"UTF-16\"/>", "");
    });
    auto& ncs = python(ro_port);
    std::string const head = "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>";
    auto item = [](std::string const& id) {
        return "<item><itemID>" + id + "</itemID><objID>O" + id + "</objID><mosID>dev</mosID></item>";
    };
    // Unlike in the test with the library, a missing playlist and an empty one both give "" here.
    // The steps below expect stories throughout, so the two need not be told apart.
    auto order = [&] {
        return host->with_document([&](trevo::node root) {
            std::string out;
            trevo::node e = trevo::treeutil::get_entry(root, "storage/playlists/R1/elements");
            for (trevo::node s = e ? trevo::node(e->first_child()) : trevo::node(); s; s = s->next_sibling()) {
                out += (out.empty() ? "" : ",") + s->get_entry_name() + "(";
                for (trevo::node i = s->first_child(); i; i = i->next_sibling())
                    out += i->get_entry_name() + (i->next_sibling() ? " " : "");
                out += ")";
            }
            return out;
        });
    };
    // The steps share one playlist, so each order follows from the one before. For the last three
    // the order stays the same, and the expected log line is what shows that the command was
    // looked at and refused.
    struct step {
        std::string body;
        char const* order;
        char const* log; // "" none
    } const steps[] = {
        {"<roCreate><roID>R1</roID><roSlug>s</roSlug><story><storyID>A</storyID>" + item("A1") + item("A2") +
             "</story></roCreate>",
         "A(A1 A2)", ""},
        {"<roStoryAppend><roID>R1</roID><story><storyID>B</storyID>" + item("B1") + "</story></roStoryAppend>",
         "A(A1 A2),B(B1)", ""},
        {"<roStorySwap><roID>R1</roID><storyID>A</storyID><storyID>B</storyID></roStorySwap>", "B(B1),A(A1 A2)", ""},
        {"<roItemDelete><roID>R1</roID><storyID>A</storyID><itemID>A1</itemID></roItemDelete>", "B(B1),A(A2)", ""},
        {"<roCtrl><roID>R1</roID><storyID>../../logic/x</storyID><itemID>A2</itemID><command>EXECUTE</command>"
         "</roCtrl>",
         "B(B1),A(A2)", "Couldn't obtain element: '/storage/playlists/R1/elements/../../logic/x/A2'."},
        {"<roStoryDelete><roID>R1</roID><storyID>../../..</storyID></roStoryDelete>", "B(B1),A(A2)",
         "Couldn't find source story with id: ../../.."},
        {"<roCtrl><roID>R1</roID><storyID>A</storyID><itemID>A2</itemID><command>READY</command></roCtrl>",
         "B(B1),A(A2)", "unsupported command: 'READY'."},
    };
    for (auto const& s : steps) {
        SCOPED_TRACE(s.body);
        // Each step ends in a roAck for the same roID. Without clearing the peer's text, the
        // answer to the previous step would satisfy the wait at once.
        ASSERT_EQ(ncs.command("clear"), "OK");
        ASSERT_EQ(ncs.command("send " + head + s.body + "</mos>"), "OK");
        std::string const answer = received(ncs, "</roAck>");
        // The peer shows a line feed as "\n".
        EXPECT_NE(answer.find("<roAck><roID>R1</roID>\\n<roStatus>OK</roStatus>"), std::string::npos)
            << answer << target->text();
        EXPECT_TRUE(gateway_test::eventually([&] { return order() == s.order; }, std::chrono::seconds(5),
                                             [&] { host->settle(); }))
            << order();
        // An empty log text marks a step without a message of its own; such steps are checked by
        // answer and order alone.
        if (!s.log[0]) continue;
        EXPECT_TRUE(logged(std::string("*") + s.log + "*")) << target->text();
    }
    // The story ids with "../" must not have reached upwards: the playlist's own entry is still in
    // its place.
    EXPECT_TRUE(host->with_document([&](trevo::node root) {
        return trevo::treeutil::get_entry(root, "storage/playlists/R1").get() != nullptr;
    }));
}

TEST_F(example_fixture, the_python_ncs_sends_what_the_library_cannot) {
    // A port on which nothing listens. The second NCS is configured with it, so the autoconnector
    // finds nobody there, and the messages of NCS2 come just from the peer started further down.
    int const closed = free_port();
    start(free_port(), free_port(), [&](std::string& text) {
        route_ncs_to_engines(text);
        replace_once(text, "<entry name=\"message_encoding\" value=\"UTF-16\"/>", "");
        // Puts NCS2 in front of the example's own NCS rows. It has the same mosid as NCS1 and
        // differs in its ID and address, and the pair added next makes it the backup of NCS1.
        replace_once(text, "<entry name=\"ncs_entries\">",
                     "<entry name=\"ncs_entries\"><entry name=\"NCS2\" active=\"yes\"><mosid>tollary.mos</mosid>"
                     "<remote_ip>127.0.0.2</remote_ip><remote_lower_port>" + std::to_string(closed) +
                         "</remote_lower_port><remote_upper_port>" + std::to_string(closed) +
                         "</remote_upper_port><accumulated_rolist>no</accumulated_rolist></entry>");
        replace_once(text, "<entry name=\"failover_ncs_pairs\"/>",
                     "<entry name=\"failover_ncs_pairs\"><entry name=\"NCS1\" active=\"yes\">NCS2</entry></entry>");
    });
    auto& qor = python(qor_port, {"--engine", "--ack-status", "Engine OK"});
    ASSERT_NE(received(qor, "</mosGateway>").find("<mosGateway>"), std::string::npos);
    auto& ncs = python(ro_port);
    std::string const head = "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>";

    // UTF-8 in a running order's slug passes unchanged; the engine's
    // roAck comes back with the NCS's messageID.
    std::string const slug = "Fr\xc3\xbch &amp; sp\xc3\xa4t \xe6\x97\xa5\xe6\x9c\xac";
    // Sent as hex, so the bytes of the slug reach the gateway exactly as written, whatever the
    // text handling of the peer's command channel. The entity for the ampersand must also come out
    // unchanged on the engine's side.
    ASSERT_EQ(ncs.command("raw " + hex(head + "<messageID>11</messageID><roCreate><roID>R1</roID><roSlug>" + slug +
                                       "</roSlug><roChannel>A</roChannel></roCreate></mos>")),
              "OK");
    std::string text = received(qor, "</roCreate>");
    EXPECT_NE(text.find("<roConfigEvent roID=\"R1\" oldIP=\"\" newIP=\"127.0.0.1\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<roSlug>" + slug + "</roSlug>"), std::string::npos) << text;
    std::string answer = received(ncs, "</roAck>");
    EXPECT_NE(answer.find("<messageID>11</messageID><roAck><roID>R1</roID><roStatus>Engine OK</roStatus>"),
              std::string::npos)
        << answer << target->text();

    // A mosMsgNum where the type is expected is left out; the type follows.
    ASSERT_EQ(ncs.command("clear"), "OK");
    ASSERT_EQ(ncs.command("send " + head +
                          "<mosMsgNum>5</mosMsgNum><roCreate><roID>R2</roID><roChannel>A</roChannel></roCreate></mos>"),
              "OK");
    answer = received(ncs, "</roAck>");
    EXPECT_NE(answer.find("<roID>R2</roID>"), std::string::npos) << answer << target->text();
    text = received(qor, "<roID>R2</roID>");
    // The engine's text has not been cleared since it connected, so this covers everything it has
    // received so far.
    EXPECT_EQ(text.find("mosMsgNum"), std::string::npos) << text;

    // A lower-case ncsid names no NCS: one trace, nothing for the engine.
    ASSERT_EQ(ncs.command("send <mos><mosID>tollary.mos</mosID><ncsID>ncs1</ncsID><roCreate><roID>R3</roID>"
                          "<roChannel>A</roChannel></roCreate></mos>"),
              "OK");
    EXPECT_TRUE(logged("Couldn't obtain NCS configuration for NCS-ID: 'ncs1', probably because the given NCS have "
                       "not been configured in the gateway. "))
        << target->text();

    // The buddy's empty roListAll is only logged; the main's goes on.
    auto& buddy = python(ro_port, {"--source", "127.0.0.2"});
    ASSERT_EQ(buddy.command("send <mos><mosID>tollary.mos</mosID><ncsID>NCS2</ncsID><roListAll></roListAll></mos>"),
              "OK");
    // This wait comes before the main NCS sends its list, so the backup's list has been dealt with
    // by then and its absence at the engine below means something.
    EXPECT_TRUE(logged("Ignoring roListAll from backup QOR 127.0.0.2.")) << target->text();
    ASSERT_EQ(ncs.command("send " + head + "<roListAll></roListAll></mos>"), "OK");
    // The main's empty list serves as an end mark. The running order R3 went out earlier on the
    // same connection, and the backup's list was already handled, so once this list is at the
    // engine neither of them is still on its way.
    text = received(qor, "</roListAll>");
    EXPECT_NE(text.find("<ncsID>NCS1</ncsID><roListAll></roListAll>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<ncsID>NCS2</ncsID>"), std::string::npos) << text;
    EXPECT_EQ(text.find("R3"), std::string::npos) << text;
    // The engine's own record agrees: it acknowledged R1 and R2 in that order, and R3 does not
    // appear.
    EXPECT_EQ(qor.command("acked"), "ACKED roCreate:R1 roCreate:R2");
}

} // namespace
