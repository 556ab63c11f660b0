// The plug-in's entry points and the service actor: settings read at
// creation, the capability entry, and the start-up from the service
// document with the status it shows, in the plug-in test host against the
// client product's stand-in.

#include "zarn_service/settings.hpp"
#include "zarn_service/transfer.hpp"

#include "service_host.hpp"

#include "kerrow/curl/multi.hpp"
#include "kerrow/os/dynamic_library.hpp"
#include "sequencer/plugin_interface.hpp"
#include "trevo/treeutil/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zarn_test;
namespace quenby = tollary::plugin::quenby;
namespace tu = trevo::treeutil;
using tollary::schedule::testing::plugin_test_host;

// -- settings --------------------------------------------------------------------

struct settings_test : ::testing::Test {
    plugin_test_host host{"<entry><h/></entry>"};
    captured_log log;
    settings_test() { host.start(); }

    // The entry /h made from the XML of its children.
    trevo::node entry(std::string const& children) {
        // The old /h goes in the same document access as the insertion, so no default written by
        // an earlier row survives into the next. Callers read the returned node through
        // with_document again.
        return host.with_document([&](trevo::node root) {
            if (trevo::node old = tu::get_entry(root, "h")) root->remove_child(old);
            return host.insert("/", "<h>" + children + "</h>");
        });
    }
};

// Applying the settings also writes values back: missing and empty elements become 1000 and 1,
// while a bad text such as '10x' stays as typed and gives one log line. A leading plus is
// accepted; 99999999999 is refused though it is all digits. The wording differs: max_connections
// has a colon before the quoted value, pipeline_length has none.
TEST_F(settings_test, http_settings_and_their_texts) {
    struct row {
        char const* children;
        char const* log;
        char const* max_connections;
        char const* pipeline_length;
    } const rows[] = {
        {"", "", "1000", "1"},
        {"<max_connections/><pipeline_length/>", "", "1000", "1"},
        {"<max_connections>10x</max_connections>", "Unexpected value for max_connections: '10x'\n", "10x", "1"},
        {"<max_connections>99999999999</max_connections>", "Unexpected value for max_connections: '99999999999'\n",
         "99999999999", "1"},
        {"<max_connections>+20</max_connections><pipeline_length>4</pipeline_length>", "", "+20", "4"},
        {"<pipeline_length>x</pipeline_length>", "Unexpected value for pipeline_length 'x'\n", "1000", "x"},
        {"<pipeline_length>-1</pipeline_length>", "Unexpected value for pipeline_length '-1'\n", "1000", "-1"},
    };
    for (auto const& r : rows) {
        // The rows share one log target; without clearing it the exact comparison below would also
        // see earlier messages.
        log.target->clear();
        trevo::node http = entry(r.children);
        curl::multi multi;
        host.with_document([&](trevo::node) {
            EXPECT_NO_THROW(quenby::apply_http_settings(log.logger, http, multi)) << r.children;
            EXPECT_EQ(tu::simple_flatten(tu::find_child_element(http, "max_connections")), r.max_connections);
            EXPECT_EQ(tu::simple_flatten(tu::find_child_element(http, "pipeline_length")), r.pipeline_length);
            return 0;
        });
        std::string const expected = r.log;
        if (expected.empty()) {
            EXPECT_TRUE(log.at(20).empty()) << r.children;
        } else {
            // Comparing the whole list demands exactly one message, which a search for the text
            // would not.
            EXPECT_EQ(log.at(20), std::vector<std::string>{expected}) << r.children;
        }
    }
}

// An unusable delay reads as 0, like an explicit 0, and the log line is what tells the two apart.
// A missing or empty element gives 360 instead. '+30' is a number, but '12 ' with its trailing
// blank is not, so it falls to 0 and is logged.
TEST_F(settings_test, eviction_delay_insecure_https_and_delete) {
    struct delay_row {
        char const* children;
        unsigned value;
        bool logged;
    } const delays[] = {{"", 360, false},         {"<eviction_delay/>", 360, false},
                        {"<eviction_delay>0</eviction_delay>", 0, false},
                        {"<eviction_delay>+30</eviction_delay>", 30, false},
                        {"<eviction_delay>abc</eviction_delay>", 0, true},
                        {"<eviction_delay>-5</eviction_delay>", 0, true},
                        {"<eviction_delay>12 </eviction_delay>", 0, true}};
    for (auto const& r : delays) {
        log.target->clear();
        trevo::node e = entry(r.children);
        host.with_document([&](trevo::node) {
            EXPECT_EQ(quenby::read_eviction_delay(log.logger, e), r.value) << r.children;
            // The element is there after the read even in the row without children, so reading
            // fills in the default as well.
            EXPECT_TRUE(tu::find_child_element(e, "eviction_delay")) << r.children;
            return 0;
        });
        EXPECT_EQ(log.count("eviction_delay is invalid. Disabling eviction.\n"), r.logged ? 1u : 0u) << r.children;
    }

    // Just the exact lower-case text 'yes' switches a flag on; 'YES', 'true', '1' and ' yes' with
    // a leading blank read as off.
    struct flag_row {
        char const* children;
        bool insecure;
        bool remove;
    } const flags[] = {
        {"", false, false},
        {"<insecure_https>yes</insecure_https><delete>yes</delete>", true, true},
        {"<insecure_https>YES</insecure_https><delete>Yes</delete>", false, false},
        {"<insecure_https>true</insecure_https><delete>true</delete>", false, false},
        {"<insecure_https> yes</insecure_https><delete>1</delete>", false, false},
        {"<insecure_https/><delete/>", false, false},
    };
    for (auto const& r : flags) {
        trevo::node e = entry(r.children);
        host.with_document([&](trevo::node) {
            EXPECT_EQ(quenby::read_insecure_https(e), r.insecure) << r.children;
            EXPECT_EQ(quenby::read_delete_setting(e), r.remove) << r.children;
            EXPECT_TRUE(tu::find_child_element(e, "delete")) << r.children;
            // Unlike delete, a missing insecure_https is not added by the read. The row without
            // children is the one that can show it, as the others bring the element themselves.
            if (std::string(r.children).empty()) {
                EXPECT_FALSE(tu::find_child_element(e, "insecure_https"));
            }
            return 0;
        });
    }
}

// -- the plug-in -------------------------------------------------------------------

TEST(plugin_entry, the_capability_entry_lives_from_create_to_destroy) {
    // The sibling other has to survive destroy, which shows that destroy removes its own entry and
    // not the whole capabilities element.
    plugin_test_host host("<entry><system><capabilities><other/></capabilities></system></entry>");
    host.start();
    // The three function pointers point into this library, so module has to stay in scope until
    // the last destroy call.
    kerrow::osutil::dynamic_library module(TOLLARY_BIN_DIR "/plugin/zarn_service.qpx");
    auto create = reinterpret_cast<tollary::schedule::create_plugin_function>(module.symbol("create_plugin"));
    auto initialize =
        reinterpret_cast<tollary::schedule::initialize_plugin_function>(module.symbol("initialize_plugin"));
    auto destroy = reinterpret_cast<tollary::schedule::destroy_plugin_function>(module.symbol("destroy_plugin"));
    ASSERT_TRUE(create && initialize && destroy);
    tollary::schedule::sequencer engine = host.engine();
    void* context = create(&engine);
    initialize(context);
    EXPECT_TRUE(host.exists("/system/capabilities/has_zarn_service")) << host.xml("/");
    destroy(context);
    EXPECT_FALSE(host.exists("/system/capabilities/has_zarn_service"));
    EXPECT_TRUE(host.exists("/system/capabilities/other"));

    // Created again where the ancestors are missing; removed while gone
    // already, nothing happens.
    host.with_document([](trevo::node root) {
        // This takes capabilities and other away too, so the next create has to build the whole
        // path again.
        root->remove_child(tu::get_entry(root, "system"));
        return 0;
    });
    context = create(&engine);
    // No initialize has run for this context: the capability entry comes from create alone.
    EXPECT_TRUE(host.exists("/system/capabilities/has_zarn_service"));
    // The context is still live while its entry disappears, so destroy has to cope with a path
    // that leads nowhere.
    host.with_document([](trevo::node root) {
        root->remove_child(tu::get_entry(root, "system"));
        return 0;
    });
    destroy(context);
    // A null context is accepted and does nothing.
    destroy(nullptr);
    EXPECT_FALSE(host.exists("/system"));
}

TEST(service_actor, a_bare_entry_shows_its_defaults_and_the_missing_document) {
    service_host s;
    // The host adds a log_level and nothing else, so the settings found below were written by the
    // plug-in.
    s.start("");
    ASSERT_TRUE(s.status_is("error: Missing service_document")) << s.host->log();
    EXPECT_EQ(s.host->text("/scheduler/zarn/http/max_connections"), "1000");
    EXPECT_EQ(s.host->text("/scheduler/zarn/http/pipeline_length"), "1");
    EXPECT_EQ(s.host->text("/scheduler/zarn/eviction_delay"), "360");
    EXPECT_EQ(s.host->text("/scheduler/zarn/delete"), "no");
    EXPECT_TRUE(s.host->exists("/scheduler/zarn/service_document"));
    EXPECT_FALSE(s.host->exists("/scheduler/zarn/insecure_https"));
    EXPECT_EQ(s.log_count("Missing service_document\n"), 1u);
    EXPECT_TRUE(s.host->exists("/system/capabilities/has_zarn_service"));
}

// -- the start-up -------------------------------------------------------------------

TEST(service_startup, the_default_document_starts_the_service) {
    service_host s;
    s.start_served();
    ASSERT_TRUE(s.status_is("good")) << s.host->log();
    // The handler made for /q marks that entry as transient; the persisted-tree test uses the same
    // attribute to tell who holds a path.
    EXPECT_EQ(s.host->attribute("/q", "backing"), "transient");
    EXPECT_TRUE(s.host->log_contains("Started update service\n"));
    EXPECT_TRUE(s.host->log_contains("name_space: /q\n"));
    EXPECT_TRUE(s.host->log_contains("Monitoring ZARN operations\n"));
    // No gateway entry: the factory is not offered.
    EXPECT_TRUE(s.host->log_contains("Gateway plugin 'gateway' not found\n"));
    // The settings named neither days nor gateway; these are defaults written into the entry.
    EXPECT_EQ(s.host->text("/scheduler/zarn/days"), "30");
    EXPECT_EQ(s.host->text("/scheduler/zarn/gateway"), "gateway");
    // The good status can come before the peer has logged its first changelog request, so this is
    // polled.
    EXPECT_TRUE(s.until([&] { return s.peer.count_requests("GET /changelog") >= 1; }));
}

// The minute runs on the host's manual clock. The first request fails at 0 s; at 59 s there is
// still one request; 1.5 s more passes the minute and brings the second 404; another 60 s brings
// the third request, which gets the document, and the status turns to good.
TEST(service_startup, unreachable_and_error_answers_are_retried_each_minute) {
    service_host s;
    // The count covers the first two answers, after which /service gives its usual document.
    s.peer.command(R"({"cmd": "status", "path": "/service", "status": 404, "count": 2})");
    s.start_served();
    std::string const url = s.peer.url("/service");
    std::string const failed = "error: Could not reach service document: '" + url + "': HTTP code 404";
    ASSERT_TRUE(s.status_is(failed)) << s.host->log();
    EXPECT_EQ(s.log_count("Could not reach service document: '" + url + "': HTTP code 404\n"), 1u);
    s.host->run_for(59);
    // A condition that can't come true lets 20 rounds of real time pass, so that a retry sent too
    // early would reach the peer before the count is read.
    s.until([] { return false; }, 20);
    EXPECT_EQ(s.peer.count_requests("GET /service"), 1u);
    s.host->run_for(1.5);
    // The status text is the same after both failures, so the second one is recognised by its log
    // count.
    ASSERT_TRUE(s.until([&] { return s.log_count("HTTP code 404\n") == 2; })) << s.host->log();
    s.host->run_for(60);
    ASSERT_TRUE(s.status_is("good")) << s.host->log();
    // The peer logs a request after answering it.
    EXPECT_TRUE(s.until([&] { return s.peer.count_requests("GET /service") == 3; }));
}

// A refused connection and a failed TLS handshake may pass, so both are tried again after a
// minute; a URL that libcurl can't parse would fail the same way again, so its first failure is
// final.
TEST(service_startup, an_unreachable_host_is_retried_and_a_malformed_url_is_not) {
    {
        service_host s;
        std::string const url = "http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/service";
        s.start("<service_document>" + url + "</service_document>");
        std::string const text = "Could not reach service document: '" + url + "': Couldn't connect to server";
        ASSERT_TRUE(s.status_is("error: " + text)) << s.host->log();
        // 61 s is just past the one-minute wait: enough for one retry, too short for two.
        s.host->run_for(61);
        ASSERT_TRUE(s.until([&] { return s.log_count(text + "\n") == 2; })) << s.host->log();
    }
    {
        // A TLS handshake that fails (a plain HTTP server): tried again.
        service_host s;
        // Swaps the scheme alone: substr(4) cuts the leading 'http' and keeps the rest from '://'
        // on, so the TLS client meets the plain HTTP port.
        std::string const url = "https" + s.peer.url("/service").substr(4);
        s.start("<service_document>" + url + "</service_document>");
        // The error category supplies the libcurl text, as its wording can differ between libcurl
        // versions.
        std::string const text = "Could not reach service document: '" + url +
                                 "': " + quenby::make_error_code(CURLE_SSL_CONNECT_ERROR).message();
        ASSERT_TRUE(s.status_is("error: " + text)) << s.host->log();
        s.host->run_for(61);
        ASSERT_TRUE(s.until([&] { return s.log_count(text + "\n") == 2; })) << s.host->log();
    }
    {
        service_host s;
        s.start("<service_document>http://[bad</service_document>");
        std::string const text =
            "Could not reach service document: 'http://[bad': " + quenby::make_error_code(CURLE_URL_MALFORMAT).message();
        ASSERT_TRUE(s.status_is("error: " + text)) << s.host->log();
        // 300 s would hold several one-minute retries, and the rounds after it give their requests
        // real time to fail.
        s.host->run_for(300);
        s.until([] { return false; }, 20);
        EXPECT_EQ(s.log_count(text + "\n"), 1u);
    }
}

// What the document offers decides what starts.
TEST(service_startup, the_documents_table) {
    // The workspace element is left open: a row may add its collection, closes the workspace and
    // puts the resolve entries after it.
    std::string const head =
        "<service xmlns=\"http://www.w3.org/2007/app\" xmlns:atom=\"http://www.w3.org/2005/Atom\" "
        "xmlns:ext=\"http://www.morvane.com/schema/atom-ext\" "
        "xmlns:q=\"http://www.morvane.com/schema/quenby/collectiontype\"><workspace>";
    std::string const changelog = "<collection href=\"@BASE@/changelog\" q:type=\"changelog\"/>";
    // The trevo_path of this entry decides where the handler goes, which is why the rows are
    // checked at /q.
    std::string const resolve = "<ext:resolve id=\"id\" template=\"@BASE@/elements/{id}\" type=\"application/xml\" "
                                "trevo_path=\"/q\" resource=\"element\"/>";
    // The MOS service needs both objid and changelist. A row that offers one of them finds the
    // other reported as missing, and the status is good all the same.
    std::string const objid = "<ext:resolve id=\"objid\" template=\"@BASE@/mos/objects/{objid}\" type=\"text/xml\"/>";
    std::string const changelist = "<ext:Url rel=\"changelist\" template=\"@BASE@/mos/list?days={days}\" "
                                   "type=\"text/plain\"/>";
    struct row {
        std::string document;
        // Empty where the parser's own wording follows the fixed text; any non-empty status will
        // do then.
        std::string status;
        std::string log;
        // Whether /q exists afterwards. The first row offers a resolve entry for /q but no
        // changelog, and so gets no handler.
        bool handler;
    } const rows[] = {
        {head + "</workspace>" + resolve + "</service>", "error: No changelog URI was found.",
         "No changelog URI was found.\n", false},
        {head + changelog + "</workspace>" + resolve + objid + "</service>", "good",
         "Missing URI for MOS elements. Not starting MOS service.\n", true},
        {head + changelog + "</workspace>" + resolve + changelist + "</service>", "good",
         "Missing URI for MOS object. Not starting MOS service.\n", true},
        {"<service", "", "Service document is invalid: Failed to parse service document. ", false},
        {"",
         "error: Service document is invalid: Failed to parse service document. Reason: No document element found",
         "Service document is invalid: Failed to parse service document. Reason: No document element found\n", false},
        {head + changelog + "</workspace>" +
             "<ext:resolve id=\"id\" template=\"@BASE@/e/{id}\" type=\"application/xml\" trevo_path=\"\"/>" +
             "<ext:resolve id=\"id\" template=\"@BASE@/e/{id}\" type=\"application/xml\" trevo_path=\"/scheduler\"/>"
             "</service>",
         "good", "Missing path for resolve entry.\n", false},
    };
    for (auto const& r : rows) {
        service_host s;
        s.peer.command(R"({"cmd": "document", "path": "/svc", "body": )" + json(r.document) + "}");
        s.start("<service_document>@BASE@/svc</service_document>");
        // Status and log line are awaited together because either may show up first.
        ASSERT_TRUE(s.until([&] { return !s.status().empty() && s.host->log_contains(r.log); }))
            << r.document << "\nstatus: " << s.status();
        if (!r.status.empty()) {
            EXPECT_EQ(s.status(), r.status) << r.document;
        }
        EXPECT_EQ(s.host->exists("/q"), r.handler) << r.document;
    }
}

TEST(service_startup, the_persisted_tree_gets_no_handler) {
    service_host s;
    // Three paths in one document: the root, /config with a child and /empty without one. A
    // handler takes an existing entry just when it has no children, so the first two are refused
    // with a log line each and the third is taken.
    std::string const doc =
        "<service xmlns=\"http://www.w3.org/2007/app\" xmlns:ext=\"http://www.morvane.com/schema/atom-ext\" "
        "xmlns:q=\"http://www.morvane.com/schema/quenby/collectiontype\"><workspace>"
        "<collection href=\"@BASE@/changelog\" q:type=\"changelog\"/></workspace>"
        "<ext:resolve id=\"id\" template=\"@BASE@/e/{id}\" type=\"application/xml\" trevo_path=\"/\"/>"
        "<ext:resolve id=\"id\" template=\"@BASE@/e/{id}\" type=\"application/xml\" trevo_path=\"/config\"/>"
        "<ext:resolve id=\"id\" template=\"@BASE@/e/{id}\" type=\"application/xml\" trevo_path=\"/empty\"/>"
        "</service>";
    s.peer.command(R"({"cmd": "service_document", "body": )" + json(doc) + "}");
    s.start_served("", "<config><keep>x</keep></config><empty/>");
    // Refused paths don't fail the start-up.
    ASSERT_TRUE(s.status_is("good")) << s.host->log();
    EXPECT_EQ(s.log_count("Tree path '/' holds persisted content.\n"), 1u);
    EXPECT_EQ(s.log_count("Tree path '/config' holds persisted content.\n"), 1u);
    EXPECT_EQ(s.host->attribute("/config", "backing"), "");
    EXPECT_EQ(s.host->attribute("/", "backing"), "");
    // An existing entry without children is the handler's.
    EXPECT_EQ(s.host->attribute("/empty", "backing"), "transient");
}

TEST(service_startup, the_actor_dropped_during_a_transfer_changes_nothing_more) {
    service_host s;
    // The delay holds the answer back, leaving time to drop the actor while the request is on its
    // way.
    s.peer.command(R"({"cmd": "delay", "path": "/service", "seconds": 1})");
    s.start_served();
    ASSERT_TRUE(s.until([&] { return s.host->log_contains("name_space") || s.log_count("Requesting") == 0; }));
    s.host->settle();
    s.drop_actor();
    // The answer comes after the actor has gone: nothing is started.
    ASSERT_TRUE(s.until([&] { return s.peer.count_requests("GET /service") == 1; }));
    // The answer is out by now; these rounds give it real time to reach anything that might still
    // act on it.
    s.until([] { return false; }, 60);
    EXPECT_EQ(s.status(), "");
    EXPECT_FALSE(s.host->exists("/q"));
    EXPECT_FALSE(s.host->log_contains("Started update service"));
}

TEST(service_startup, the_actor_dropped_during_a_retry_wait_changes_nothing_more) {
    service_host s;
    s.peer.command(R"({"cmd": "status", "path": "/service", "status": 500})");
    s.start_served();
    // This status shows that the first attempt has failed, so the drop falls into the wait before
    // the next one.
    ASSERT_TRUE(s.until([&] { return s.status().find("HTTP code 500") != std::string::npos; })) << s.host->log();
    // Dropping the actor doesn't clear the status, so the later check compares it with this text.
    std::string const before = s.status();
    s.drop_actor();
    // Three retry intervals pass on the manual clock; a timer that outlived the actor would fire
    // here and add a request.
    s.host->run_for(180);
    s.until([] { return false; }, 40);
    EXPECT_EQ(s.peer.count_requests("GET /service"), 1u);
    EXPECT_EQ(s.status(), before);
}

} // namespace
