// The namespace handler of one resolve entry in a real engine (the plug-in
// test host: its document, its low-priority serializer, its manual clock)
// against the client product's stand-in: paths and ids, one transfer per
// element, the transfer limit and its queue, the statuses of the asking
// nodes, the changelog's operations, forgetting and eviction.

#include "zarn_service/transfer.hpp"
#include "zarn_service/zarn_handler.hpp"

#include "zarn_test_support.hpp"

#include "local_servers.hpp"

#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/element_changed_multicaster.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/treeutil/paths.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zarn_test;
namespace quenby = tollary::plugin::quenby;
namespace trevo = tollary::trevo;
namespace tu = trevo::treeutil;
using quenby::zarn_handler;

// Records modifications and drops creations and deletions, so a test can tell a merge into an
// existing element from a first insertion by whether paths stays empty.
struct modified_paths : trevo::element_listener {
    void element_created(std::string const&) override {}
    void element_modified(std::string const& path) override { paths.push_back(path); }
    void element_deleted(std::string const&) override {}
    std::vector<std::string> paths;
};

// Fixture around one handler at a time. Tests ask for paths through ask(), script the peer's
// answers, and read the outcome from the asking node's status attribute, from the log and from the
// handler's request table. Members are destroyed in reverse order, so the handler, curl and the
// log go before the host whose engine they were built on.
struct handler_test : ::testing::Test {
    quenby_peer peer;
    tollary::schedule::testing::plugin_test_host host{"<entry><data/></entry>"};
    captured_log log;
    std::shared_ptr<kerrow::curl_core> curl;
    std::shared_ptr<zarn_handler> handler;
    trevo::path_prefix_listener ref_listener;
    std::shared_ptr<modified_paths> modified = std::make_shared<modified_paths>();
    std::shared_ptr<kerrow::disposable_interface> modified_registration;
    // Numbers the asking nodes, so that the entries ask() puts under /data get distinct names: n1,
    // n2 and so on.
    int nodes = 0;

    // The host is started before curl is built on its engine's asio; the listeners are installed
    // before a test can call make(), so they see what the handler does from the beginning.
    handler_test() {
        host.start();
        curl = std::make_shared<kerrow::curl_core>(log.logger, host.engine().asio());
        // What the scheduler gives its document: path listeners and refs.
        host.with_document([&](trevo::node) {
            trevo::document doc = host.document();
            doc->set_component("path_prefix_mapper", std::make_shared<trevo::path_prefix_mapper>());
            doc->add_document_listener(&ref_listener);
            modified_registration = trevo::add_element_listener(doc, modified);
            return 0;
        });
    }
    // The document holds the plain address of ref_listener, a member that dies before the host, so
    // it has to be unregistered here. The handler is removed under its own prefix because a test
    // may have chosen another than /q, and the check covers tests that have already dropped it.
    ~handler_test() override {
        host.with_document([&](trevo::node) {
            if (handler) host.document()->namespace_manager()->remove_handler(handler->prefix());
            handler.reset();
            modified_registration->dispose();
            host.document()->remove_document_listener(&ref_listener);
            return 0;
        });
        // Lets work that is still queued on the engine run while the fixture's members exist.
        host.settle();
    }

    // Builds the handler and registers it with the namespace manager in one step under the
    // document. A test that calls this twice must first unregister the earlier handler, because
    // the member is overwritten and the destructor removes just the last prefix.
    void make(std::string const& type = "application/xml", unsigned eviction = 360,
              std::string const& uri_template = "@BASE@/elements/{id}", std::string const& prefix = "/q") {
        // "@BASE@" is six characters long and is replaced by the peer's address, which is known at
        // run time only. A template without it passes unchanged, which is how tests point the
        // handler at a dead port or at a malformed address.
        std::string t = uri_template;
        if (auto at = t.find("@BASE@"); at != std::string::npos) t.replace(at, 6, peer.base());
        quenby::service_collection entry(quenby::service_link("id", t, type), prefix, "element");
        host.with_document([&](trevo::node) {
            handler = std::make_shared<zarn_handler>(log.logger, host.document(), prefix, entry,
                                                     host.engine().get_low_pri_task_serializer(), eviction, curl,
                                                     false);
            host.document()->namespace_manager()->add_handler(prefix, handler);
            return 0;
        });
    }
    // A new node of /data that asks the tree for `path`.
    trevo::node ask(std::string const& path) {
        // The inserted node is the one async_fetch reports to, so inserting and asking happen in
        // the same document access. The node returned carries "loading" until the demand has an
        // outcome.
        return host.with_document([&](trevo::node) {
            trevo::node n = host.insert("/data", "<entry name=\"n" + std::to_string(++nodes) + "\"/>");
            host.document()->async_fetch(path, n);
            return n;
        });
    }
    std::string status(trevo::node const& n) {
        return host.with_document([&](trevo::node) { return n->get_attribute("status"); });
    }
    bool until(std::function<bool()> const& done) { return host.settle_until(done, 6000); }
    // Polls the attribute through the engine and gives false when the value does not show up
    // within the bound of until(). Tests assert on it, since later checks make no sense without
    // the outcome.
    bool settled_status(trevo::node const& n, std::string const& value) {
        return until([&] { return status(n) == value; });
    }
    // Sets what the peer serves for an id; a second call for the same id replaces the body, which
    // is how a test changes an element between two transfers. Both strings go through json(), so
    // quotes in the XML do not break the command.
    void element(std::string const& id, std::string const& body) {
        peer.command(R"({"cmd": "element", "id": )" + json(id) + R"(, "body": )" + json(body) + "}");
    }
    // Takes the path as it was sent, percent-encoding included. The peer logs a request after
    // answering it, so an expected count has to be polled with until(), even when the asking node
    // has its status already.
    std::size_t gets(std::string const& path) { return peer.count_requests("GET " + path); }
    template <class F>
    auto locked(F f) {
        // Runs f with access to the document and hands on its result. Calls that return nothing
        // are written as "call, 0" so that the lambda still has a value to return.
        return host.with_document([&](trevo::node) { return f(); });
    }
};

TEST_F(handler_test, the_prefix_and_the_element_ids) {
    make();
    // The document starts with /data alone; registering the handler is what creates /q, and the
    // attribute marks its content as not persisted.
    EXPECT_EQ(host.attribute("/q", "backing"), "transient");
    EXPECT_TRUE(log.contains("name_space: /q\n"));
    // The id is what follows the prefix, without leading slashes: "/q//abc" gives "abc". The
    // prefix is compared as text and not by path segment, so "/qx/a" belongs to /q too and gives
    // "x/a". A slash inside an id is sent as %2F, which keeps the id one segment of the URL.
    struct row {
        char const* path;
        char const* id;
        char const* get;
    } const rows[] = {{"/q//abc", "abc", "/elements/abc"},
                      {"/q/a/b", "a/b", "/elements/a%2Fb"},
                      {"/qx/a", "x/a", "/elements/x%2Fa"}};
    for (auto const& r : rows) {
        ask(r.path);
        // The request is in the table as soon as ask() returns, under the id in its plain form;
        // the GETs are checked in a loop of their own because they arrive later.
        EXPECT_TRUE(locked([&] { return handler->find_request(r.id) != nullptr; })) << r.path;
    }
    for (auto const& r : rows) EXPECT_TRUE(until([&] { return gets(r.get) == 1; })) << r.get;

    // /q/ names the namespace entry itself, which exists; once it is gone
    // the path names no element at all.
    trevo::node n = ask("/q/");
    EXPECT_TRUE(log.contains("path: /q/ already exists.\n"));
    // An existing path starts no transfer, and so nothing moves the asking node on from "loading".
    EXPECT_EQ(status(n), "loading");
    locked([&] { return host.document()->first_child()->remove_child(tu::get_entry(host.document(), "/q")), 0; });
    ask("/q/");
    EXPECT_TRUE(log.contains("Unexpected path: '/q/' names no element below prefix '/q'.\n"));
    EXPECT_EQ(locked([&] { return handler->find_request(""); }), nullptr);
}

TEST_F(handler_test, two_demands_share_one_transfer_and_the_element_is_appended) {
    make();
    element("42", "<element name=\"42\"><entry name=\"v\">1</entry></element>");
    // The delay keeps the first transfer running while the second node asks, so the second demand
    // has to join it instead of starting another.
    peer.command(R"({"cmd": "delay", "path": "/elements/42", "seconds": 0.3})");
    trevo::node a = ask("/q/42");
    trevo::node b = ask("/q/42");
    EXPECT_EQ(status(a), "loading");
    ASSERT_TRUE(settled_status(a, "")) << log.target->text();
    EXPECT_EQ(status(b), "");
    EXPECT_TRUE(until([&] { return gets("/elements/42") == 1; })) << "the peer logs after answering";
    EXPECT_EQ(host.text("/q/42/v"), "1");
    // A success drops the request from the table, whereas a failed one stays there for a retry.
    EXPECT_EQ(locked([&] { return handler->find_request("42"); }), nullptr);
    EXPECT_EQ(handler->transfers_in_flight(), 0u);
    EXPECT_TRUE(log.contains("Requesting 42 (" + peer.url("/elements/42") + ")\n"));
    EXPECT_TRUE(log.contains("Got answer for 42\n"));
    EXPECT_TRUE(modified->paths.empty()) << "an insertion is no modification";

    // Asked again while it is there: nothing is fetched.
    trevo::node c = ask("/q/42");
    EXPECT_TRUE(log.contains("path: /q/42 already exists.\n"));
    EXPECT_EQ(status(c), "loading");
}

TEST_F(handler_test, a_refresh_merges_in_place_and_reports_a_trevo_element) {
    // Both passes do the same refresh; what differs is the media type. The TREVO element type
    // reports the modification to element listeners, and plain XML is merged without a report.
    for (std::string type : {"application/vnd.morvane.trevoelement+xml", "application/xml"}) {
        make(type);
        modified->paths.clear();
        element("7", "<element name=\"7\"><entry name=\"a\">1</entry><entry name=\"b\">2</entry></element>");
        ASSERT_TRUE(settled_status(ask("/q/7"), "")) << log.target->text();
        // Kept to compare node identity after the refresh: b has the same content in both bodies,
        // so a merge leaves this very node in place, while a wholesale replacement would create a
        // new one.
        trevo::node before = locked([&] { return tu::get_entry(host.document(), "/q/7/b"); });
        element("7", "<element name=\"7\"><entry name=\"a\">3</entry><entry name=\"b\">2</entry></element>");
        // The call merely starts a transfer, so the new value has to be waited for.
        locked([&] { return handler->refresh_element("7"), 0; });
        ASSERT_TRUE(until([&] { return host.text("/q/7/a") == "3"; })) << log.target->text();
        trevo::node after = locked([&] { return tu::get_entry(host.document(), "/q/7/b"); });
        EXPECT_EQ(before, after) << "smart_replace keeps the unchanged child";
        if (type == "application/xml") {
            EXPECT_TRUE(modified->paths.empty());
        } else {
            // The change was made in /q/7/a, yet the report names the element's root, and it comes
            // once.
            EXPECT_EQ(modified->paths, std::vector<std::string>{"/q/7"});
        }
        // The element's own changes and no other element's.
        locked([&] {
            // Clears the host for the next pass, which registers /q afresh: first the
            // registration, then the test's own pointer, then the namespace entry with the
            // elements below it.
            host.document()->namespace_manager()->remove_handler("/q");
            handler.reset();
            host.document()->first_child()->remove_child(tu::get_entry(host.document(), "/q"));
            return 0;
        });
    }
}

TEST_F(handler_test, failures_reach_every_asking_node) {
    make();
    // Three ways to fail: an HTTP error status, a body whose root tag is not closed, and a
    // well-formed element whose name differs from the id by case alone. The last shows that names
    // are compared case-sensitively.
    peer.command(R"({"cmd": "status", "path": "/elements/404", "status": 404})");
    element("bad", "<element name=\"bad\"");
    element("abc", "<element name=\"ABC\"/>");
    trevo::node missing = ask("/q/404");
    trevo::node broken = ask("/q/bad");
    trevo::node other = ask("/q/abc");
    ASSERT_TRUE(settled_status(missing, "error"));
    ASSERT_TRUE(settled_status(broken, "error"));
    ASSERT_TRUE(settled_status(other, "error"));
    EXPECT_TRUE(log.contains("Failed to fetch element '404': HTTP code: 404(" + peer.url("/elements/404") + ")\n"));
    EXPECT_TRUE(log.contains("XML parsing failed: "));
    EXPECT_TRUE(log.contains("Failed to parse TREVO xml for element 'bad'(" + peer.url("/elements/bad") + ")\n"));
    EXPECT_TRUE(log.contains("Expected ID to be 'abc', got 'ABC' (" + peer.url("/elements/abc") + ")\n"));
    // The element is left out under the id asked for as well as under the name the peer sent.
    EXPECT_FALSE(host.exists("/q/abc"));
    EXPECT_FALSE(host.exists("/q/ABC"));
    EXPECT_FALSE(host.exists("/q/bad"));
    EXPECT_EQ(handler->transfers_in_flight(), 0u);
    // The failed requests stay in the table, not in progress.
    auto const* entry = locked([&] { return handler->find_request("404"); });
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->in_progress);
}

TEST_F(handler_test, unreachable_hosts_and_templates_that_make_no_uri) {
    // A free port has no listener, so the connection is refused and the failure comes out of a
    // transfer that did run.
    make("application/xml", 360, "http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/e/{id}");
    trevo::node n = ask("/q/x");
    ASSERT_TRUE(settled_status(n, "error"));
    EXPECT_TRUE(log.contains("Failed to fetch element 'x': Couldn't connect to server.\n"));
    locked([&] {
        // The next make() overwrites the handler member, so /q is unregistered while it is still
        // known.
        host.document()->namespace_manager()->remove_handler("/q");
        return 0;
    });
    // "9x9" is no port number, so the expanded template does not parse as a URI. The request fails
    // before a transfer exists, and the count in flight must not be left raised by it.
    make("application/xml", 360, "http://127.0.0.1:9x9/e/{id}", "/r");
    trevo::node m = ask("/r/y");
    ASSERT_TRUE(settled_status(m, "error"));
    EXPECT_TRUE(log.contains("Invalid URI generated from template: 'http://127.0.0.1:9x9/e/{id}' with id='y'\n"));
    EXPECT_EQ(handler->transfers_in_flight(), 0u);
}

TEST_F(handler_test, ids_are_percent_encoded_in_the_url_and_logged_as_they_are) {
    make();
    // The body writes the ampersand as an entity, which the parser turns back into "&", so the
    // element's name equals the id. In the URL the space becomes %20, "&" becomes %26 and the
    // braces become %7B and %7D.
    element("a b&c{d}", "<element name=\"a b&amp;c{d}\"/>");
    trevo::node n = ask("/q/a b&c{d}");
    ASSERT_TRUE(settled_status(n, "")) << log.target->text();
    EXPECT_TRUE(until([&] { return gets("/elements/a%20b%26c%7Bd%7D") == 1; }));
    EXPECT_TRUE(log.contains("Requesting a b&c{d} (" + peer.url("/elements/a%20b%26c%7Bd%7D") + ")\n"));
}

TEST_F(handler_test, retry_waits_for_the_running_transfer_and_repeats_only_a_failure) {
    make();
    // The forced 500 applies to one request. Together with the delay, the retry arrives while the
    // first transfer is running: it is noted as pending, the 500 comes in, and the second GET
    // fetches the element.
    peer.command(R"({"cmd": "status", "path": "/elements/5", "status": 500, "count": 1})");
    peer.command(R"({"cmd": "delay", "path": "/elements/5", "seconds": 0.3})");
    element("5", "<element name=\"5\"/>");
    trevo::node n = ask("/q/5");
    locked([&] { return handler->retry_element("5"), 0; });
    EXPECT_TRUE(locked([&] { return handler->find_request("5")->retry_pending; }));
    ASSERT_TRUE(until([&] { return gets("/elements/5") == 2 && status(n) == ""; })) << log.target->text();
    EXPECT_TRUE(log.contains("Failed to fetch element '5': HTTP code: 500("));

    // After the success there is nothing to retry; unknown ids and
    // elements not in the tree are left alone.
    locked([&] {
        handler->retry_element("5");
        handler->retry_element("unknown");
        handler->refresh_element("unknown");
        handler->remove_element("unknown");
        return 0;
    });
    // The condition is constantly false, so the engine runs for the whole bound. That gives an
    // unwanted third GET the time to show up before the count is checked.
    host.settle_until([] { return false; }, 40);
    EXPECT_EQ(gets("/elements/5"), 2u);
    EXPECT_EQ(handler->transfers_in_flight(), 0u);

    // A retry of a failed request fetches at once.
    peer.command(R"({"cmd": "status", "path": "/elements/6", "status": 503, "count": 1})");
    element("6", "<element name=\"6\"/>");
    trevo::node m = ask("/q/6");
    // Waiting for "error" makes sure that no transfer is running when the retry comes. The retry
    // then serves the same node, which does not have to ask again.
    ASSERT_TRUE(settled_status(m, "error"));
    locked([&] { return handler->retry_element("6"), 0; });
    ASSERT_TRUE(settled_status(m, ""));
    EXPECT_TRUE(until([&] { return gets("/elements/6") == 2; }));
}

TEST_F(handler_test, a_failed_request_is_forgotten_after_ten_minutes_unless_asked_again) {
    make();
    peer.command(R"({"cmd": "status", "path": "/elements/9", "status": 404})");
    trevo::node n = ask("/q/9");
    ASSERT_TRUE(settled_status(n, "error"));
    // One second short of the 600 the request is still in the table; two more make 601 and it is
    // gone.
    host.run_for(599);
    EXPECT_NE(locked([&] { return handler->find_request("9"); }), nullptr);
    host.run_for(2);
    EXPECT_EQ(locked([&] { return handler->find_request("9"); }), nullptr);
    EXPECT_TRUE(log.contains("Forgetting failed request for element 9\n"));

    // Asked again within the ten minutes: the old and the new node hear the
    // outcome, and the forgetting is cancelled.
    trevo::node first = ask("/q/9");
    ASSERT_TRUE(settled_status(first, "error"));
    host.run_for(300);
    // Status 0 takes back the forced 404, so the next request gets the body set below.
    peer.command(R"({"cmd": "status", "path": "/elements/9", "status": 0})");
    element("9", "<element name=\"9\"/>");
    // A marker on the old node: if it is gone later, the outcome of the new transfer was written
    // to this node too.
    locked([&] { return first->set_attribute("status", "old"), 0; });
    trevo::node second = ask("/q/9");
    ASSERT_TRUE(settled_status(second, ""));
    EXPECT_EQ(status(first), "");
    // 300 and 400 seconds make 700, past the 600 at which the second failure would have been
    // forgotten. The count of one is the message from the first half of the test.
    host.run_for(400);
    EXPECT_EQ(log.count("Forgetting failed request for element 9\n"), 1u);
}

TEST_F(handler_test, an_element_nobody_refers_to_is_evicted_after_the_delay) {
    make();
    element("42", "<element name=\"42\"/>");
    // This node is the asking node and the reference at once: its text names the element, and
    // removing the node takes the reference away.
    trevo::node ref = host.insert("/data", "<ref>/q/42</ref>");
    locked([&] { return host.document()->async_fetch("/q/42", ref), 0; });
    ASSERT_TRUE(settled_status(ref, "")) << log.target->text();
    ASSERT_TRUE(host.exists("/q/42"));

    // The last reference goes: evicted 360 s later.
    locked([&] { return tu::get_entry(host.document(), "/data")->remove_child(ref), 0; });
    // The delay counts from the removal: at 359 seconds the element is there, at 361 it is gone.
    host.run_for(359);
    EXPECT_TRUE(host.exists("/q/42"));
    host.run_for(2);
    EXPECT_FALSE(host.exists("/q/42"));

    // A reference that came back in the meantime keeps it.
    ASSERT_TRUE(settled_status(ask("/q/42"), ""));
    trevo::node again = host.insert("/data", "<ref>/q/42</ref>");
    // Removing this reference starts the delay again, and the one inserted next arrives before it
    // ends. After 400 seconds, more than the 360, the element must still be there.
    locked([&] { return tu::get_entry(host.document(), "/data")->remove_child(again), 0; });
    host.insert("/data", "<ref>/q/42</ref>");
    host.run_for(400);
    EXPECT_TRUE(host.exists("/q/42"));
}

TEST_F(handler_test, without_eviction_delay_elements_stay) {
    // A delay of 0 turns eviction off, so the element outlives its last reference even after a
    // full day on the manual clock.
    make("application/xml", 0);
    element("1", "<element name=\"1\"/>");
    trevo::node ref = host.insert("/data", "<ref>/q/1</ref>");
    locked([&] { return host.document()->async_fetch("/q/1", ref), 0; });
    ASSERT_TRUE(settled_status(ref, ""));
    locked([&] { return tu::get_entry(host.document(), "/data")->remove_child(ref), 0; });
    host.run_for(86400);
    EXPECT_TRUE(host.exists("/q/1"));
}

TEST_F(handler_test, remove_takes_the_element_out) {
    make();
    element("3", "<element name=\"3\"><entry name=\"x\"/></element>");
    ASSERT_TRUE(settled_status(ask("/q/3"), ""));
    locked([&] { return handler->remove_element("3"), 0; });
    // Checked without waiting: the removal is done when remove_element returns.
    EXPECT_FALSE(host.exists("/q/3"));
    host.settle();
}

TEST_F(handler_test, deep_elements_are_placed_merged_and_removed) {
    make();
    std::string body = "<element name=\"deep\">";
    // A thousand entries nested in one another, so parsing, insertion, merging and removal each
    // have to cope with depth and not with a large number of siblings.
    for (int i = 0; i < 1000; ++i) body += "<entry name=\"d\">";
    body += "x";
    for (int i = 0; i < 1000; ++i) body += "</entry>";
    body += "</element>";
    element("deep", body);
    ASSERT_TRUE(settled_status(ask("/q/deep"), "")) << log.target->text();
    locked([&] { return handler->refresh_element("deep"), 0; });
    ASSERT_TRUE(until([&] { return gets("/elements/deep") == 2; }));
    // The second GET shows that the peer has answered, not that the body has been merged, so the
    // engine gets time for the merge before the element is removed.
    host.settle_until([] { return false; }, 40);
    locked([&] { return handler->remove_element("deep"), 0; });
    host.settle();
    EXPECT_FALSE(host.exists("/q/deep"));
}

// A thousand and one transfers run at once; the rest wait in order, and
// each ended transfer starts the next.
TEST_F(handler_test, five_thousand_demands_at_once) {
    make("application/xml", 360, "http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/e/{id}");
    std::vector<trevo::node> asked;
    // All demands are made in one document access, so the limit and the queue are filled in one
    // go: 1001 transfers start, and 5000 less 1001 leaves 3999 waiting.
    locked([&] {
        trevo::node data = tu::get_entry(host.document(), "/data");
        for (int i = 0; i < 5000; ++i) {
            trevo::node n = host.insert("/data", "<entry name=\"m" + std::to_string(i) + "\"/>");
            host.document()->async_fetch("/q/" + std::to_string(i), n);
            asked.push_back(n);
        }
        return 0;
    });
    EXPECT_EQ(handler->transfers_in_flight(), 1001u);
    EXPECT_EQ(handler->queued_requests(), 3999u);
    ASSERT_TRUE(until([&] { return handler->transfers_in_flight() == 0; })) << handler->queued_requests();
    EXPECT_EQ(handler->queued_requests(), 0u);
    // The message gives the queue length after a request was taken from it: 3999 becomes 3998 when
    // the first transfer ends, and the last one taken leaves 0.
    EXPECT_TRUE(log.contains("outstanding: '3998'.\n"));
    EXPECT_TRUE(log.contains("outstanding: '0'.\n"));
    host.settle_until([] { return false; }, 20);
    std::size_t errors = 0;
    // Adds one for each node with "error"; the full 5000 shows that no queued demand was lost on
    // the way.
    for (auto const& n : asked) errors += status(n) == "error";
    EXPECT_EQ(errors, 5000u);
}

TEST_F(handler_test, a_handler_dropped_with_transfers_under_way) {
    make();
    element("s", "<element name=\"s\"/>");
    // Holds the answer back long enough for the handler to be dropped while its transfer is under
    // way.
    peer.command(R"({"cmd": "delay", "path": "/elements/s", "seconds": 0.5})");
    trevo::node n = ask("/q/s");
    host.settle();
    locked([&] {
        // Both owners let go, the namespace manager and the fixture, so the answer comes in after
        // the handler has been given up.
        host.document()->namespace_manager()->remove_handler("/q");
        handler.reset();
        return 0;
    });
    ASSERT_TRUE(until([&] { return gets("/elements/s") == 1; }));
    // Gives the late answer time to reach the engine. It must then have no effect: the node stays
    // at "loading" and no element is inserted.
    host.settle_until([] { return false; }, 40);
    EXPECT_EQ(status(n), "loading");
    EXPECT_FALSE(host.exists("/q/s"));
}

} // namespace
