/*
 * Runs the gateway inside a scheduler test host and judges it mostly by what it writes to an
 * in-memory log. The fixture's start builds an XML document from fragments, creates a gateway over
 * it and returns the gateway's verdict; drop takes it all down again, and the log target outlives
 * both, so shutdown lines can be checked too. The actor structs further down serve the tests that
 * drive the plug-in manager and the registry directly, where object counts and held calls show who
 * deletes what and when. Services and the dispatcher are reached through static accessors, so one
 * gateway has to be gone before the next starts.
 */
#include "plexogateway/gateway.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "kerrow/testing/free_port.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/pluginmgr.hpp"
#include "plexogateway/plugin_registry.hpp"
#include "plexogateway/services.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

using namespace plexogateway;
namespace trevo = tollary::trevo;
using kerrow::testing::free_port;

// Members are in dependency order: what a gateway uses stands above it, and local's initialiser
// reads target. A test that builds its own host, as some below do, stores it in these members so
// that TearDown still takes it down in the right order.
class gateway_host_fixture : public ::testing::Test {
protected:
    // The base is where libraries are looked up; connectors, for example, are expected under its
    // "connector" directory. It is set before a gateway exists and emptied only after drop, so a
    // gateway being torn down still sees it.
    void SetUp() override { set_module_base(GW_TEST_MODULE_BASE); }
    void TearDown() override {
        drop();
        set_module_base({});
    }

    // Builds the engine with the system entry's children and starts a
    // gateway over it; the result of start.
    bool start(std::string const& system_children, bool with_system = true, std::string const& config_children = "") {
        // Lets a test call start repeatedly, as the row loops do: the former gateway is gone
        // before the next one registers its services.
        drop();
        // The settings entry only names paths; the gateway has to find the configuration and
        // system nodes itself. With with_system false the path reads /gw/nosystem, while the entry
        // called "system" is still written, so the lookup fails on the path and not for want of
        // content.
        host = std::make_unique<tollary::schedule::testing::plugin_test_host>(
            "<entry><gw><entry name=\"settings\"><config_path>/gw/config</config_path><system_path>/gw/" +
            std::string(with_system ? "system" : "nosystem") + "</system_path></entry><entry name=\"config\">" +
            config_children + "</entry><entry name=\"system\">" + system_children + "</entry></gw></entry>");
        host->start();
        engine = host->engine();
        // The registry is obtained from the same settings node that start receives below, and the
        // shared pointer keeps it alive until drop.
        registry = host->with_document([](trevo::node root) {
            return get_plugin_registry(trevo::treeutil::get_entry(root, "gw/settings"));
        });
        // Cleared after drop, so that the log holds this start alone and not the shutdown lines of
        // the gateway before it.
        target->clear();
        g.reset(create_gateway(local, registry));
        return host->with_document([&](trevo::node root) {
            trevo::node settings = trevo::treeutil::get_entry(root, "gw/settings");
            // The gateway gets the address of the engine member, not of a local, because it goes
            // on running after start has returned.
            return g->start(&engine, tollary::schedule::item(engine, settings, host->at(host->now())), settings);
        });
    }
    // The order matters: the gateway goes first, while the engine, registry and document it was
    // started with still exist, and the host goes last. Calling it twice does no harm, since
    // resetting an empty pointer does nothing and host is tested before use; tests call it
    // themselves and TearDown calls it again.
    void drop() {
        g.reset();
        registry.reset();
        if (host) host->settle();
        engine = tollary::schedule::sequencer();
        host.reset();
    }
    // Still usable after drop, because the fixture owns the target as well as the logger.
    std::string log() const { return target->text(); }

    std::unique_ptr<tollary::schedule::testing::plugin_test_host> host;
    tollary::schedule::sequencer engine;
    std::shared_ptr<plugin_registry> registry;
    std::unique_ptr<gateway> g;
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> local = [this] {
        auto l = std::make_shared<kerrow::line_logger>("", 100);
        l->set_log_target(target);
        return l;
    }();
};

// The whole text has to be a number: one optional sign, then digits, with no blank before and no
// letter after. The limits are tested from both sides: 2147483647 is accepted and 2147483648
// refused, and twenty nines must be refused rather than wrap round to some valid value.
TEST(gateway_integers, strict_decimal_conversion) {
    struct row {
        char const* text;
        bool ok;
        int value;
    } const rows[] = {{"0", true, 0},         {"-5", true, -5},          {"+7", true, 7},
                      {"12a", false, 0},      {"", false, 0},            {"-", false, 0},
                      {" 1", false, 0},       {"2147483647", true, INT32_MAX}, {"2147483648", false, 0},
                      {"-2147483648", true, INT32_MIN}, {"99999999999999999999", false, 0}};
    for (auto const& r : rows) {
        int v = 0;
        EXPECT_EQ(to_int32(r.text, v), r.ok) << r.text;
        // For a refused text only the result counts; what the call leaves in v is not laid down
        // here.
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
}

// Two kinds of bad port end in the same message. "0" and "-5" convert and are shown as they are,
// yet do not count as a port; "12a" and the empty text do not convert and are shown as -1.
TEST_F(gateway_host_fixture, port_entries_that_are_incomplete_fail_with_the_converted_port) {
    struct row {
        char const* port;
        char const* shown;
    } const rows[] = {{"0", "0"}, {"-5", "-5"}, {"12a", "-1"}, {"", "-1"}};
    for (auto const& r : rows) {
        EXPECT_FALSE(start(std::string("<entry name=\"ports\"><entry name=\"NCS\" parser_type=\"mos\" port=\"") +
                           r.port + "\"/></entry>"))
            << r.port;
        // The expected text ends in a newline, so nothing may follow the closing bracket on that
        // line.
        EXPECT_NE(log().find(std::string("Failed to create local server socket listener. Missing port data [port: '") +
                             r.shown + "' with name: 'NCS', parser_type: 'mos'].\n"),
                  std::string::npos)
            << r.port << "\n"
            << log();
        drop();
        // Deletion after the failure removes every service and the handle.
        EXPECT_EQ(services::handle(), nullptr);
        EXPECT_NE(log().find(" -> Unregistered all services.\n"), std::string::npos);
    }
}

// A library that cannot be loaded ends the start, whether it is a connector, a plug-in or a
// parser. Names with "../" or a subdirectory are refused as well, even where the path leads back
// to the directory that holds the test libraries.
TEST_F(gateway_host_fixture, each_library_failure_fails_the_start_and_skips_the_rest) {
    struct row {
        std::string system;
        // Matched as a substring of the log, so a row may stop early: the "../connector" row ends
        // after the colon and leaves the reported path open.
        std::string text;
    } const rows[] = {
        {"<entry name=\"connectors\"><entry name=\"missing.cgw\"/></entry>",
         "Failed to initialize connector in dispatcher. Couldn't open dynamic library: " GW_TEST_MODULE_BASE
         "/connector/missing.cgw\n"},
        {"<entry name=\"connectors\"><entry name=\"noexport.cgw\"/></entry>",
         "Failed to initialize connector in dispatcher. Couldn't open dynamic library: " GW_TEST_MODULE_BASE
         "/connector/noexport.cgw\n"},
        {"<entry name=\"connectors\"><entry name=\"../connector/test_connector.cgw\"/></entry>",
         "Failed to initialize connector in dispatcher. Couldn't open dynamic library: "},
        {"<entry name=\"plugins\"><entry name=\"p\" type=\"T\" dllname=\"../gw-plugin/test_plugin.pgw\"/></entry>",
         "Failed to initialize pluginmanager. Couldn't open dynamic library: ../gw-plugin/test_plugin.pgw\n"},
        {"<entry name=\"plugins\"><entry name=\"p\" type=\"T\" dllname=\"mosdb.pgw\"/></entry>",
         "Failed to initialize pluginmanager. Couldn't open dynamic library: mosdb.pgw\nMake sure you have a oracle "
         "client installed"},
        {"<entry name=\"parsers\"><entry name=\"p\" type=\"mos\" dllname=\"../x.par\"/></entry>",
         "Failed to initialize parsermanager. Couldn't open dynamic library: ../x.par\n"},
        {"<entry name=\"parsers\"><entry name=\"p\" type=\"mos\" dllname=\"sub/test_parser.par\"/></entry>",
         "Failed to initialize parsermanager. Couldn't open dynamic library: sub/test_parser.par\n"},
    };
    for (auto const& r : rows) {
        // A free port is configured in every row, so the port step would have work to do if it
        // were reached. That gives the absence of its log line below a meaning.
        int const port = free_port();
        EXPECT_FALSE(start(r.system + "<entry name=\"ports\"><entry name=\"NCS\" parser_type=\"mos\" port=\"" +
                           std::to_string(port) + "\"/></entry>"));
        std::string const text = log();
        EXPECT_NE(text.find(r.text), std::string::npos) << r.system << "\n" << text;
        EXPECT_EQ(text.find("Initializing server socket ports"), std::string::npos) << r.system;
        EXPECT_EQ(text.find("PlexoGateway Initialized"), std::string::npos) << r.system;
        drop();
        // A failed start must not leave the services handle set, or the next row would begin with
        // leftovers.
        EXPECT_EQ(services::handle(), nullptr);
    }
}

TEST_F(gateway_host_fixture, missing_configuration_or_system_node_fails) {
    EXPECT_FALSE(start("", false));
    EXPECT_NE(log().find("Failed to initialize Plexo Gateway.\nCouldn't find '/gw/nosystem' node in xml file.\n"),
              std::string::npos)
        << log();
    // start writes /gw/config into the settings every time, so the missing configuration node
    // needs a document built by hand. Here the system node exists, which makes the configuration
    // the only thing that can fail.
    drop();
    host = std::make_unique<tollary::schedule::testing::plugin_test_host>(
        "<entry><gw><entry name=\"settings\"><config_path>/gw/none</config_path><system_path>/gw/system"
        "</system_path></entry><entry name=\"system\"/></gw></entry>");
    host->start();
    engine = host->engine();
    g.reset(create_gateway(local, nullptr));
    EXPECT_FALSE(host->with_document([&](trevo::node root) {
        trevo::node settings = trevo::treeutil::get_entry(root, "gw/settings");
        return g->start(&engine, tollary::schedule::item(engine, settings, host->at(host->now())), settings);
    }));
    EXPECT_NE(log().find("Failed to initialize Plexo Gateway.\nCouldn't find '/gw/none' node in default.xml file.\n"),
              std::string::npos)
        << log();
}

TEST_F(gateway_host_fixture, a_busy_port_fails_the_start) {
    // The address has port 0, so the kernel picks a free port at bind, and getsockname then writes
    // the chosen number back into the same structure. The socket listens on all interfaces and
    // stays open during start, which keeps the port taken.
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t n = sizeof a;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &n);
    int const port = ntohs(a.sin_port);
    EXPECT_FALSE(start("<entry name=\"ports\"><entry name=\"NCS\" parser_type=\"mos\" port=\"" +
                       std::to_string(port) + "\"/></entry>"));
    EXPECT_NE(log().find("Failed to open local server socket listener on port: '" + std::to_string(port) +
                         "'. Another instance of the plexogateway or another application may be using the same "
                         "port.\n"),
              std::string::npos)
        << log();
    ::close(busy);
}

// One large configuration covers routing, connectors, plug-ins, parsers, the auto connector and a
// port, since their interplay is what is tested. References between @@@ marks are resolved against
// the configuration: m.k gives "fromconfig" and m.sender gives "FROMREF".
TEST_F(gateway_host_fixture, a_full_start_loads_routes_and_dispatches) {
    int const port = free_port();
    // Groups name their sender by from_actor_type (a name of their own, or
    // a reference into the configuration); a group without the attribute
    // is taken by its name, as documents written before it did.
    ASSERT_TRUE(start("<entry name=\"routing\"><entry name=\"src\" from_actor_type=\"SRC\"><entry name=\"r\" "
                      "message_type=\"parsed\" to_actor_type=\"DEST\"/><entry name=\"r2\" message_type=\"default\" "
                      "to_actor_type=\"DEST\"/></entry>"
                      "<entry name=\"referred\" from_actor_type=\"@@@m.sender@@@\"><entry name=\"r\" "
                      "message_type=\"default\" to_actor_type=\"DEST\"/></entry>"
                      "<entry name=\"OLD\"><entry name=\"r\" message_type=\"default\" to_actor_type=\"DEST\"/>"
                      "</entry></entry>"
                      "<entry name=\"connectors\"><entry name=\"test_connector.cgw\"><entry name=\"t\" "
                      "to_actor_type=\"DEST\"/></entry></entry>"
                      "<entry name=\"plugins\">"
                      "<entry name=\"a\" type=\"A\" dllname=\"test_plugin.pgw\" enabled=\"1\"/>"
                      "<entry name=\"b\" type=\"B\" dllname=\"test_plugin.pgw\" enabled=\"no\"/>"
                      "<entry name=\"c\" type=\"C\" dllname=\"test_plugin.pgw\"><entry name=\"properties\">"
                      "<entry name=\"p\" value=\"@@@m.k@@@\"/></entry></entry>"
                      "<entry name=\"d\" type=\"D\" dllname=\"test_plugin.pgw\" enabled=\"\"/>"
                      "<entry name=\"e\" type=\"E\" dllname=\"test_plugin.pgw\" enabled=\"yes\"/>"
                      "<entry name=\"c2\" type=\"C\" dllname=\"test_plugin.pgw\"/></entry>"
                      "<entry name=\"parsers\"><entry name=\"p\" type=\"t8\" dllname=\"test_parser.par\"/>"
                      "<entry name=\"q\" type=\"t16\" dllname=\"test_parser.par\"><entry name=\"properties\">"
                      "<entry name=\"encoding\" value=\"UTF-16\"/></entry></entry></entry>"
                      "<entry name=\"autoconnector\"/>"
                      "<entry name=\"ports\"><entry name=\"NCS\" parser_type=\"t8\" port=\"" +
                          std::to_string(port) + "\"/></entry>",
                      true, "<entry name=\"m\"><entry name=\"k\" value=\"fromconfig\"/>"
                            "<entry name=\"sender\" value=\"FROMREF\"/></entry>"))
        << log();
    // A copy, because the target is cleared before each dispatch below, while some later checks
    // still look at the lines of the start.
    std::string const text = log();
    EXPECT_NE(text.find("Created new connector: 'test_connector.cgw'."), std::string::npos) << text;
    // Of the enabled attribute's values, "1" and "no" both keep a plug-in out, so A and B are not
    // created. "yes", an empty value and no attribute at all let it in, as E, D and C show.
    EXPECT_EQ(text.find("created A"), std::string::npos);
    EXPECT_EQ(text.find("created B"), std::string::npos);
    EXPECT_NE(text.find("test_plugin: created C prop=fromconfig"), std::string::npos) << text;
    EXPECT_NE(text.find("test_plugin: created D"), std::string::npos);
    EXPECT_NE(text.find("test_plugin: created E"), std::string::npos);
    // The second plug-in of type C replaces (and deletes) the first.
    EXPECT_NE(text.find("test_plugin: deleted C prop=fromconfig"), std::string::npos) << text;
    // The autoconnector entry carries no interval, which is reported and replaced by 10 seconds
    // instead of failing the start.
    EXPECT_NE(text.find("Failed to read autoconnector's retry interval. Bad integer value. Using default 10 sec."),
              std::string::npos);
    EXPECT_NE(text.find("autoconnector: reconnect interval='10' sec."), std::string::npos);
    EXPECT_NE(text.find("**** PlexoGateway Initialized\n"), std::string::npos);
    // Each log message is one whole line, so each gets its time and level:
    // no progress dots, no line made of pieces.
    for (auto const& m : target->messages()) {
        std::string const& t = m.text;
        // A newline may stand only at the very end: "abc\n" has it at 3 with size 4, and 3 < 3 is
        // false, so it passes. Without a newline find gives npos, which is not below any size
        // either. The test for empty comes first because front() and size() - 1 need at least one
        // character.
        EXPECT_FALSE(t.empty() || t.front() == '\n' || t == "." || t.find('\n') < t.size() - 1) << "'" << t << "'";
    }

    // The port listens.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);

    target->clear();
    // The fourth field names the parser type. Left empty, the text goes out unparsed under the
    // type "default", and the second field does not show in the logged type.
    g->dispatch_raw({"SRC", "ignored", "plain", "", "1.2.3.4", trevo::node()});
    EXPECT_NE(log().find("test_connector: DEST <- SRC default [plain]"), std::string::npos) << log();
    EXPECT_NE(text.find("Routing group 'OLD' has no from_actor_type; its name is taken as the sender's actor type."),
              std::string::npos);
    EXPECT_EQ(text.find("Routing group 'src'"), std::string::npos);
    // The resolved reference and the bare group name both work as senders, each through its
    // group's "default" route.
    for (char const* sender : {"FROMREF", "OLD"}) {
        target->clear();
        g->dispatch_raw({sender, "ignored", "plain", "", "1.2.3.4", trevo::node()});
        EXPECT_NE(log().find(std::string("test_connector: DEST <- ") + sender + " default [plain]"), std::string::npos)
            << log();
    }
    // Once a group has from_actor_type, its own name no longer matches a sender.
    for (char const* name : {"src", "referred"}) {
        target->clear();
        g->dispatch_raw({name, "ignored", "plain", "", "1.2.3.4", trevo::node()});
        EXPECT_EQ(log().find("test_connector: DEST <-"), std::string::npos) << "a group's name is no sender: " << name;
    }
    target->clear();
    // The text is given as UTF-8 and has to come out as the same two bytes, although this parser
    // type is configured for UTF-16.
    g->dispatch_raw({"SRC", "", "\xc3\xa9", "t16", "1.2.3.4", trevo::node()});
    EXPECT_NE(log().find("test_connector: DEST <- SRC parsed [\xc3\xa9]"), std::string::npos) << log();
    target->clear();
    // A parse error is logged but does not stop the message: it still reaches the connector as
    // "parsed".
    g->dispatch_raw({"SRC", "", "bad", "t8", "", trevo::node()});
    EXPECT_NE(log().find("ERROR: test_parser: bad text"), std::string::npos) << log();
    EXPECT_NE(log().find("test_connector: DEST <- SRC parsed [bad]"), std::string::npos) << log();
    target->clear();
    // Without a parser nothing is dispatched, unlike after a parse error. Both the parser manager
    // and its caller log the failure.
    g->dispatch_raw({"SRC", "", "x", "nosuch", "", trevo::node()});
    EXPECT_NE(log().find("parsermgr: failed to create parser of type: nosuch"), std::string::npos) << log();
    EXPECT_NE(log().find("Failed to crate parser of type: nosuch"), std::string::npos) << log();
    EXPECT_EQ(log().find("test_connector:"), std::string::npos);

    target->clear();
    // Cleared just before, so the lines found here come from the shutdown. The loop checks that
    // each is present, not their order.
    drop();
    std::string const down = log();
    for (char const* line : {"Stopping gateway.\n", " -> Auto connector stopped.\n", " -> Socket server ports closed.\n",
                             " -> Removed all plugins.\n", " -> All connections closed.\n",
                             " -> Unregistered all services.\n", "test_connector: deleted", "test_plugin: deleted E"})
        EXPECT_NE(down.find(line), std::string::npos) << line << "\n" << down;
}

TEST_F(gateway_host_fixture, utf16_parsers_get_big_endian_bytes) {
    // The test parser records the bytes it was given, as hex, in "bytes".
    ASSERT_TRUE(start("<entry name=\"parsers\"><entry name=\"q\" type=\"t16\" dllname=\"test_parser.par\">"
                      "<entry name=\"properties\"><entry name=\"encoding\" value=\"UTF-16\"/></entry></entry>"
                      "</entry>"));
    // Keeps the last message's "bytes" extract, so the check needs no log text.
    struct recorder : connector {
        std::string bytes;
        void process(std::string, message_ptr m) override { bytes = m->get_extract("bytes"); }
    };
    auto* r = new recorder;
    // The route and the connector are added by hand after the start, as this configuration has
    // neither.
    dispatcher::get()->add_routing_entry("S", "parsed", "R");
    dispatcher::get()->install_connector("R", r);
    g->dispatch_raw({"S", "", "\xc3\xa9", "t16", "", trevo::node()});
    // The UTF-8 bytes c3 a9 are the character U+00E9, which is 00 e9 with the high byte first;
    // little-endian would read "e900". Reading r straight after the call relies on the dispatch
    // having run the connector before it returns.
    EXPECT_EQ(r->bytes, "00e9");
}

// A factory's actor, counted through a shared counter.
struct counted_actor : actor {
    // The count goes up through the member, because live has been moved from by then. Sharing
    // ownership of the counter lets a test read it after the actor is deleted.
    counted_actor(std::string t, std::shared_ptr<int> live) : type(std::move(t)), count(std::move(live)) { ++*count; }
    ~counted_actor() override { --*count; }
    actor const* id() const override { return this; }
    std::string get_type() const override { return type; }
    void put(message_ptr) override {}
    std::string type;
    std::shared_ptr<int> count;
};

// An actor whose put waits, as on a full inbox, until it is let go.
struct holding_actor : actor {
    explicit holding_actor(std::string t, std::atomic<bool>& deleted_early) : type(std::move(t)), early(deleted_early) {}
    // Deletion while a put is still inside is recorded in the test's flag, which outlives the
    // actor, since the actor's own members are gone afterwards.
    ~holding_actor() override {
        std::lock_guard<std::mutex> guard(m);
        if (inside != 0) early = true;
    }
    actor const* id() const override { return this; }
    std::string get_type() const override { return type; }
    // Counts itself in and announces it under the lock, then waits. The wait gives up the mutex,
    // so release and the destructor can take it meanwhile.
    void put(message_ptr) override {
        std::unique_lock<std::mutex> lock(m);
        ++inside;
        entered.notify_all();
        go.wait(lock, [this] { return let_go; });
        --inside;
    }
    // Returns once a put is really inside; merely having started the thread would not prove that.
    void wait_for_a_put() {
        std::unique_lock<std::mutex> lock(m);
        entered.wait(lock, [this] { return inside > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(m);
        let_go = true;
        go.notify_all();
    }
    std::string type;
    std::atomic<bool>& early;
    std::mutex m;
    std::condition_variable entered, go;
    int inside = 0;
    // Stays true after release, so a later put would pass straight through.
    bool let_go = false;
};

// A put held up by one actor holds up no put to another, and that actor is
// deleted only once the put has left it.
TEST(pluginmgr, a_held_put_holds_up_only_its_own_actor) {
    // Three ways for actor A to leave the manager, each of which has to wait for the put in
    // progress.
    for (std::string const ending : {"uninstall", "install", "remove_all"}) {
        SCOPED_TRACE(ending);
        std::atomic<bool> deleted_early{false};
        auto live = std::make_shared<int>(0);
        pluginmgr mgr;
        // The manager takes over the bare pointer; the test keeps it only to steer the held put.
        auto* held = new holding_actor("A", deleted_early);
        mgr.install_plugin(held);
        mgr.install_plugin(new counted_actor("B", live));
        std::thread putter([&] { EXPECT_TRUE(mgr.put("A", nullptr)); });
        held->wait_for_a_put();

        auto other = std::async(std::launch::async, [&] { return mgr.put("B", nullptr); });
        // The time limit turns a put blocked behind A into a failure instead of a hang.
        ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a put to B waited for A";
        EXPECT_TRUE(other.get());

        // Runs in a thread of its own because it may block until A's put has returned, and that
        // needs the release below.
        std::thread ender([&] {
            if (ending == "uninstall") mgr.uninstall_plugin("A");
            if (ending == "install") mgr.install_plugin(new counted_actor("A", live));
            if (ending == "remove_all") mgr.remove_all_plugins();
        });
        // Until this call the put keeps the actor alive, even if the other thread has already
        // begun to remove it. Afterwards it may be deleted at any moment, so held is not used
        // again.
        held->release();
        putter.join();
        ender.join();
        EXPECT_FALSE(deleted_early);
        // Only "install" puts a new A in place of the old one; after the other two endings no
        // actor of that type is left.
        EXPECT_EQ(mgr.put("A", nullptr), ending == "install");
        mgr.remove_all_plugins();
        EXPECT_EQ(*live, 0);
    }
}

// Follows one counter through the life of factories: it goes up when a factory's actor is made and
// down when one is deleted, so each check shows what the last step created or removed.
TEST_F(gateway_host_fixture, registry_tokens_before_and_after_start_and_after_the_registry_died) {
    auto live = std::make_shared<int>(0);
    host = std::make_unique<tollary::schedule::testing::plugin_test_host>("<entry><a/></entry>");
    host->start();
    auto reg = host->with_document([](trevo::node root) { return get_plugin_registry(trevo::treeutil::get_entry(root, "a")); });
    auto same = host->with_document([](trevo::node root) { return get_plugin_registry(trevo::treeutil::get_entry(root, "a")); });
    // The registry belongs to the node: asking twice gives the same object.
    EXPECT_EQ(reg, same);

    // With no manager yet the factory is only stored, hence the count of 0 below. The returned
    // token stands for the registration.
    auto before = reg->add([&](services*) { return std::make_unique<counted_actor>("X", live); });
    // A factory may return no actor; that must not install anything, which the put to the empty
    // type below confirms.
    auto none = reg->add([&](services*) { return std::unique_ptr<actor>(); });
    EXPECT_EQ(*live, 0);
    pluginmgr mgr;
    services registry_services;
    // Adding the manager runs the stored factories, so X comes to life now.
    reg->add_plugin_manager(&mgr, &registry_services);
    EXPECT_EQ(*live, 1);
    reg->add_plugin_manager(&mgr, &registry_services); // twice: nothing more
    EXPECT_EQ(*live, 1);
    EXPECT_FALSE(mgr.put("", nullptr));
    // With a manager present the factory runs at once: X and Y make 2.
    auto after = reg->add([&](services*) { return std::make_unique<counted_actor>("Y", live); });
    EXPECT_EQ(*live, 2);
    // Tokens share one registration, and only the release of the last copy removes the actor.
    auto copy = after;
    after.reset();
    EXPECT_EQ(*live, 2); // a copy still holds it
    copy.reset();
    EXPECT_EQ(*live, 1);
    EXPECT_TRUE(mgr.put("X", nullptr));
    EXPECT_FALSE(mgr.put("Y", nullptr));

    // A factory replacing a configured plug-in of its type.
    auto replacing = reg->add([&](services*) { return std::make_unique<counted_actor>("X", live); });
    // The new X raises the count to 2 and the deletion of the X it replaces brings it back to 1.
    // Releasing the new token then leaves 0, as the old X does not return although its token is
    // still held.
    EXPECT_EQ(*live, 1);
    replacing.reset();
    EXPECT_EQ(*live, 0);

    // The manager is emptied and withdrawn while the registry still exists; both are locals that
    // the registry was given by address.
    mgr.remove_all_plugins();
    reg->remove_plugin_manager(&mgr);
    // Both references have to go, since reg and same point to one registry.
    reg.reset();
    same.reset();
    before.reset(); // the registry is gone: nothing happens
    none.reset();
    auto fresh = host->with_document([](trevo::node root) { return get_plugin_registry(trevo::treeutil::get_entry(root, "a")); });
    // A registry asked for again on the same node starts empty, with nothing carried over.
    EXPECT_EQ(fresh->factory_count(), 0u);

    // A component of another class is replaced.
    host->with_document([](trevo::node root) {
        // Puts an object of another class under the name the registry uses; the lookup must make a
        // new registry rather than hand out that object or null.
        trevo::treeutil::get_entry(root, "a")->set_component("GATEWAY_PLUGIN_DATA", std::make_shared<kerrow::body_shell<int>>(1));
        return 0;
    });
    auto other = host->with_document([](trevo::node root) { return get_plugin_registry(trevo::treeutil::get_entry(root, "a")); });
    EXPECT_NE(other, nullptr);
}

TEST_F(gateway_host_fixture, shut_down_while_a_peer_streams) {
    int const port = free_port();
    ASSERT_TRUE(start("<entry name=\"parsers\"><entry name=\"p\" type=\"t8\" dllname=\"test_parser.par\"/></entry>"
                      "<entry name=\"ports\"><entry name=\"NCS\" parser_type=\"t8\" port=\"" +
                      std::to_string(port) + "\"/></entry>"));
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::atomic<int> sent{0};
    std::thread streamer([&] {
        std::string const chunk(4096, 'x');
        // The bound of 20000 chunks, about 82 million bytes, lets the thread end even if nobody
        // closes the connection.
        for (int i = 0; i < 20000; ++i) {
            // MSG_NOSIGNAL makes a send on a closed connection return an error; otherwise SIGPIPE
            // would end the test process.
            if (::send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
            ++sent;
        }
    });
    while (sent.load() < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Called after at least 50 chunks, 204800 bytes, have been sent, so the connection is in use
    // and not merely opened.
    drop(); // joins every gateway thread while bytes still arrive
    ::shutdown(s, SHUT_RDWR);
    // The shutdown before it wakes a send that is still blocked, without which the join could
    // wait. The descriptor is closed only after the join, as the thread uses it until then.
    streamer.join();
    ::close(s);
    EXPECT_NE(log().find(" -> All connections closed.\n"), std::string::npos) << log();
}

TEST_F(gateway_host_fixture, run_returns_after_request_stop) {
    // Neither a logger nor a registry is needed for run and request_stop.
    std::unique_ptr<gateway> alone(create_gateway(nullptr, nullptr));
    std::thread t([&] { alone->run(); });
    // Nothing makes this wait for run to begin, so the stop may come first. It has to be
    // remembered, or the join below would hang; the second run shows that it is.
    alone->request_stop();
    t.join();
    alone->run(); // after the stop: at once
}

} // namespace
