// The MOS gateway actor among the gateway's own services (message factory,
// dispatcher, configuration and connection managers over a real engine)
// with a scripted newsroom-system manager, a dispatcher route of every
// message it sends to a recording connector, the client product's stand-in
// for the objects and the id list, and a scripted change feed.

#include "zarn_service/gateway_actor.hpp"
#include "zarn_service/update_service.hpp"

#include "scripted_feed.hpp"
#include "zarn_test_support.hpp"

#include "gateway_net_fixture.hpp"
#include "local_servers.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/messagefactory.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace {

using namespace zarn_test;
namespace mb = plexogateway::plugin::mosbureau;
using plexogateway::message_ptr;
using plexogateway::services;

// Lookups walk the entries in order, so the first match wins, and a miss returns a
// default-constructed entry rather than an error. The "NOBODY" row relies on that: its reply has
// an empty mosID and ncsID. The vector has no lock, so tests fill or change it before they call
// make_actor.
struct scripted_ncsmgr : mb::ncsmgr {
    std::vector<mb::ncs_entry> entries;
    std::vector<mb::ncs_entry> get_all() const override { return entries; }
    mb::ncs_entry get_by_ncsid(std::string const& ncsid) const override {
        for (auto const& e : entries)
            if (e.name == ncsid) return e;
        return {};
    }
    // Entries made without an address hold an empty remote_ip, so they match no 127.0.0.x
    // connection. They are reached by ncsid alone.
    mb::ncs_entry find_entry(std::string const& address) const override {
        for (auto const& e : entries)
            if (e.remote_ip == address) return e;
        return {};
    }
    bool has_flagged_entry() const override { return false; }
    void send_ro_req_all() override {}
    void forward_ro_list_all(mb::ncs_entry) override {}
};

// An empty address leaves the system unconnected as far as find_entry can tell. With updates false
// it gets neither change notifications nor the answer to pushMosReqAll, as QUIET and NONE show.
mb::ncs_entry ncs(std::string name, std::string mosid, std::string version, std::string address = "",
                  bool updates = true) {
    mb::ncs_entry e;
    e.name = std::move(name);
    e.mosid = std::move(mosid);
    e.mos_protocol_version = plexogateway::mos_version::parse(version);
    e.remote_ip = std::move(address);
    e.send_mosobj_updates = updates;
    return e;
}

// A listening socket on a loopback address of its own: the gateway's
// connection to it makes a connection from that address. Nothing is read.
struct loopback_listener {
    int fd = -1;
    int port = 0;
    explicit loopback_listener(char const* address) {
        // The address is value-initialised below, so sin_port is 0 and the kernel picks a free
        // port at bind. Parallel runs therefore do not fight over a fixed number.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0)
            throw std::runtime_error("listen on " + std::string(address));
        // Reads back the port the kernel chose, since the caller needs it to connect. ntohs is
        // needed because the socket address holds it in network byte order.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~loopback_listener() { ::close(fd); }
};

// What the dispatcher was handed: "sender|key|ncsid|mosid" and the text.
struct sent_message {
    std::string route;
    std::string text;
};

// The status here is READY on purpose: replies and pushes pass it on unchanged, while change
// notifications must show NEW or UPDATED in its place.
std::string const object_7 = "<mosObj><objID>7</objID><objSlug>Seven</objSlug><status>READY</status></mosObj>";

// Each test first scripts the peer and the newsroom entries, then calls make_actor, puts requests
// or announces changes, and waits on the recorded messages. sent_messages is filled by the
// recorder's callback, so tests read it through sent(), which takes sent_lock.
struct gateway_actor_test : gateway_test::gateway_net_fixture {
    quenby_peer peer;
    captured_log log;
    std::shared_ptr<scripted_ncsmgr> newsrooms = std::make_shared<scripted_ncsmgr>();
    std::shared_ptr<kerrow::curl_core> curl;
    std::shared_ptr<scripted_sides> sides = std::make_shared<scripted_sides>();
    std::unique_ptr<quenby::update_service> updates;
    std::vector<std::unique_ptr<loopback_listener>> listeners;
    std::unique_ptr<plexogateway::actor> actor;
    std::mutex sent_lock;
    std::vector<sent_message> sent_messages;

    // Everything the actor looks up must be registered before make_actor runs, because it checks
    // for its services when it is created. The actor itself is not made here, so a test can still
    // change entries, peer replies or services.
    void SetUp() override {
        start();
        // Tests index this list: entries[1] is OLD and entries[3] is QUIET, so keep the order. The
        // versions pick the envelope: texts for 2.8.1 carry a messageID, those for 2.8.0 and 3.0.0
        // do not. None has an address, so none counts as connected at start-up.
        newsrooms->entries = {ncs("NCS1", "zarn.mos", "2.8.1"), ncs("OLD", "old.mos", "2.8.0"),
                              ncs("V300", "v3.mos", "3.0.0"), ncs("QUIET", "quiet.mos", "2.8.1", "", false)};
        services::add(mb::ncsmgr::service_name, newsrooms);
        auto d = plexogateway::dispatcher::get();
        for (char const* key : {"mosAck", "mosObj", "mosObj.server", "mosListAll.push"})
            d->add_routing_entry("MOS-DB", key, "TARGET");
        // mosObj is routed for two senders: MOS-DB sends it for requested pushes, MOS-NOTIFIER for
        // changes from the feed. The sender in the recorded route tells the two apart.
        d->add_routing_entry("MOS-NOTIFIER", "mosObj", "TARGET");
        // The message is flattened to strings under the lock, so the tests compare plain text and
        // do not hold on to message objects.
        recorder->forward = [this](message_ptr m) {
            std::lock_guard lock(sent_lock);
            sent_messages.push_back({m->actor_type() + "|" + plexogateway::dispatcher::message_key(*m) + "|" +
                                         m->ncsid() + "|" + m->mosid(),
                                     m->msg()});
        };
        curl = std::make_shared<kerrow::curl_core>(log.logger, host->engine().asio());
        // Object 7 is there for every test, so a test that needs one good object has nothing to
        // set up.
        peer.command(R"({"cmd": "mos_object", "id": "7", "body": )" + json(object_7) + "}");
    }
    // The actor goes first because it holds a consumer made by the update service. The pump then
    // runs what the two left queued while the newsroom manager and curl still exist. The base
    // fixture comes last, since curl was built on the engine it started.
    void TearDown() override {
        actor.reset();
        updates.reset();
        pump();
        services::remove(mb::ncsmgr::service_name);
        curl.reset();
        gateway_net_fixture::TearDown();
    }

    // The default argument cannot name peer, a non-static member, so the template carries a marker
    // that is replaced here. A template without the marker is used as it stands, which lets a test
    // point the actor at a bad or dead address. It may be called again after actor.reset().
    void make_actor(std::string const& object_template = "@BASE@/mos/objects/{objid}") {
        std::string t = object_template;
        if (auto at = t.find("@BASE@"); at != std::string::npos) t.replace(at, 6, peer.base());
        // The same scripted object is passed for both of the provider's last two arguments, so one
        // fixture member drives both sides of the feed.
        auto provider = std::make_shared<quenby::changelog_entry_provider>(
            log.logger, host->engine().get_low_pri_task_serializer(), sides, sides);
        updates = std::make_unique<quenby::update_service>(host->engine().asio(), log.logger, provider);
        actor = quenby::make_zarn_gateway_actor(services::handle(), host->engine().asio(), curl,
                                                host->engine().get_low_pri_task_serializer(), log.logger,
                                                kerrow::net::uri::parse(peer.url("/mos/list")),
                                                quenby::service_link("objid", t, "application/xml"),
                                                updates->make_consumer(), false);
        sides->answer_first_page();
    }
    // A connection of type NCS-MOS-client from `address` (127.0.0.x).
    void connect_from(char const* address) {
        // The listener is kept in the fixture so that its socket stays open for the whole test.
        // Nobody calls accept: the kernel completes the handshake from the listen backlog, and
        // that is enough for the connection to count as up.
        auto& l = listeners.emplace_back(std::make_unique<loopback_listener>(address));
        int fd = plexogateway::connectionmgr::client_connect(std::to_string(l->port), address);
        auto point = std::make_shared<plexogateway::connectionpoint_impl>(address);
        point->port = std::to_string(l->port);
        // Tests wait on get_connections with this same string, so the two must stay alike.
        point->actor_type = "NCS-MOS-client";
        point->parser_type = "mos";
        mgr->create_client_connection(fd, point);
    }
    message_ptr request(std::string const& type, std::string const& msg, std::string const& ncsid = "NCS1",
                        std::string const& message_id = "") {
        // The mosid is zarn.mos whatever the NCS, so the route of a direct reply ends in zarn.mos
        // even for OLD, whose text says old.mos. A pushMosReqAll push takes the mosid of the entry
        // instead, and its route ends in old.mos.
        auto m = plexogateway::messagefactory::get()->create_message("NCS-MOS-server", "", msg, ncsid, "zarn.mos",
                                                                     "", "", "", type);
        // Without a message id the extract is left off altogether rather than set to an empty
        // string.
        if (!message_id.empty()) m->add_extract("messageid", message_id);
        return m;
    }
    // Returns a copy, so a caller can index and loop over it while further messages are being
    // recorded. Two calls may see different lengths.
    std::vector<sent_message> sent() {
        std::lock_guard lock(sent_lock);
        return sent_messages;
    }
    // Waits for at least n messages, not exactly n. A test that must rule out extra ones checks
    // the size afterwards, usually after a settling wait.
    bool until_sent(std::size_t n) {
        return wait([&] { return sent().size() >= n; }, std::chrono::seconds(30));
    }
    // Sets the body that the peer returns for /mos/list. It goes through json() because the tests
    // use quotes and line breaks in it.
    void ids(std::string const& body) { peer.command(R"({"cmd": "mos_ids", "body": )" + json(body) + "}"); }
    void object(std::string const& id, std::string const& body) {
        peer.command(R"({"cmd": "mos_object", "id": )" + json(id) + R"(, "body": )" + json(body) + "}");
    }
    std::string db_connected() { return host->attribute("/gw/handler", "db_connected"); }
};

// The builder's mosAck has line breaks and indentation between elements.
std::string unbroken(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a line break with the run of spaces after it: "<a>\n  <b>" becomes "<a><b>".
        // Spaces that do not follow a line break are kept, so the words of a statusDescription
        // survive.
        if (text[i] == '\n') {
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The id is inserted without escaping, so pass only ids without XML markup characters. There is no
// status node, which is fine for lists but would stop a change notification.
std::string mos_obj(std::string const& id) { return "<mosObj><objID>" + id + "</objID></mosObj>"; }

// -- requests and replies ------------------------------------------------------------

// One request after the other, each answered before the next is read.
TEST_F(gateway_actor_test, each_request_gets_its_reply) {
    // Two ways for a fetch to fail: object 404 is refused with an HTTP error, while "bad" arrives
    // with status 200 but lacks its closing mosObj tag. The NACK must name the step that failed
    // and still carry the objID that was asked for.
    peer.command(R"({"cmd": "status", "path": "/mos/objects/404", "status": 404})");
    object("bad", "<mosObj><objID>bad</objID>");
    make_actor();
    // Every row is sent with message id 5, yet only the NCS1 texts repeat it, since OLD, V300 and
    // the unknown NCS get the envelope without a messageID. The prefixed m:mosReqObj row shows
    // that elements are found by local name. When objID could not be read from the request, the
    // NACK has an empty one.
    struct row {
        char const* type;
        std::string msg;
        char const* ncsid;
        char const* route;
        std::string text;
    } const rows[] = {
        {"mosObjCreate", "<mos/>", "NCS1", "MOS-DB|mosAck|NCS1|zarn.mos",
         "<mos><mosID>zarn.mos</mosID><ncsID>NCS1</ncsID><messageID>5</messageID><mosAck><objID></objID>"
         "<objRev>1</objRev><status>NACK</status><statusDescription>mosObjCreate is not supported"
         "</statusDescription></mosAck></mos>"},
        {"mosReqObj", "<mos><mosReqObj><objID>7</objID></mosReqObj></mos>", "NCS1",
         "MOS-DB|mosObj.server|NCS1|zarn.mos",
         "<mos><mosID>zarn.mos</mosID><ncsID>NCS1</ncsID><messageID>5</messageID>" + object_7 + "</mos>"},
        {"mosReqObj", "<m:mos xmlns:m=\"urn:x\"><m:mosReqObj><m:objID>7</m:objID></m:mosReqObj></m:mos>", "OLD",
         "MOS-DB|mosObj.server|OLD|zarn.mos", "<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID>" + object_7 + "</mos>"},
        {"mosReqObj", "<mos><mosReqObj><objID>7</objID></mosReqObj></mos>", "V300",
         "MOS-DB|mosObj.server|V300|zarn.mos", "<mos><mosID>v3.mos</mosID><ncsID>V300</ncsID>" + object_7 + "</mos>"},
        // An unknown NCS: the empty record.
        {"mosReqObj", "<mos><mosReqObj><objID>7</objID></mosReqObj></mos>", "NOBODY",
         "MOS-DB|mosObj.server|NOBODY|zarn.mos", "<mos><mosID></mosID><ncsID></ncsID>" + object_7 + "</mos>"},
        {"mosReqObj", "<mos><mosReqObj/></mos>", "OLD", "MOS-DB|mosAck|OLD|zarn.mos",
         "<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID><mosAck><objID></objID><objRev>1</objRev><status>NACK"
         "</status><statusDescription>Missing mosReqObj/objID</statusDescription></mosAck></mos>"},
        {"mosReqObj", "<mos><mosReqObj", "OLD", "MOS-DB|mosAck|OLD|zarn.mos",
         "<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID><mosAck><objID></objID><objRev>1</objRev><status>NACK"
         "</status><statusDescription>Error parsing start element tag</statusDescription></mosAck></mos>"},
        {"mosReqObj", "<mos><mosReqObj><objID>404</objID></mosReqObj></mos>", "OLD", "MOS-DB|mosAck|OLD|zarn.mos",
         "<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID><mosAck><objID>404</objID><objRev>1</objRev><status>NACK"
         "</status><statusDescription>While fetching object: While requesting '" +
             peer.url("/mos/objects/404") +
             "': received HTTP error code 404&#10;</statusDescription></mosAck></mos>"},
        {"mosReqObj", "<mos><mosReqObj><objID>bad</objID></mosReqObj></mos>", "OLD", "MOS-DB|mosAck|OLD|zarn.mos",
         "<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID><mosAck><objID>bad</objID><objRev>1</objRev><status>NACK"
         "</status><statusDescription>While parsing document: Start-end tags mismatch</statusDescription></mosAck>"
         "</mos>"},
    };
    // The types that get nothing come first: the first reply shows they
    // were passed over.
    actor->put(request("roReq", "<mos/>"));
    // The lower-case type shows that message types are compared with regard to case. If it were
    // taken as mosReqObj, an extra reply would shift every row.
    actor->put(request("mosreqobj", "<mos/>"));
    for (auto const& r : rows) actor->put(request(r.type, r.msg, r.ncsid, "5"));
    ASSERT_TRUE(until_sent(std::size(rows))) << log.target->text();
    auto const got = sent();
    // An exact count, because until_sent would also be content with more. It catches a reply to
    // either of the two passed-over types.
    ASSERT_EQ(got.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(got[i].route, rows[i].route) << i;
        EXPECT_EQ(unbroken(got[i].text), rows[i].text) << i;
    }
    // The four are the missing objID, the broken request, the 404 and the mismatched tags. The
    // mosObjCreate NACK is not one of them: that type is refused without any error being handled.
    EXPECT_EQ(log.count("An error happened while processing a mosReqObj request: "), 4u);
    // 404 leaves the fetcher connected; the tree says so once both are up.
    EXPECT_TRUE(wait([&] { return db_connected() == "yes"; })) << db_connected();
}

TEST_F(gateway_actor_test, an_object_template_that_makes_no_uri_and_an_unreachable_product) {
    // "9x9" is no port number, so the filled-in template fails as a URI and the request is refused
    // before any connection is tried.
    make_actor("http://127.0.0.1:9x9/{objid}");
    actor->put(request("mosReqObj", "<mos><mosReqObj><objID>7</objID></mosReqObj></mos>", "OLD"));
    ASSERT_TRUE(until_sent(1));
    EXPECT_NE(sent()[0].text.find("<statusDescription>While fetching object: The template for mosobj did not "
                                  "resolve as a valid URI</statusDescription>"),
              std::string::npos)
        << sent()[0].text;
    // The first actor and its reply are cleared away so that sent()[0] below is the reply of the
    // second actor.
    actor.reset();
    sent_messages.clear();
    // Nothing listens on the free port, so the connection itself fails. Unlike an HTTP 404, which
    // still proves the product is there, this turns db_connected to "no".
    make_actor("http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/{objid}");
    actor->put(request("mosReqObj", "<mos><mosReqObj><objID>7</objID></mosReqObj></mos>", "OLD"));
    ASSERT_TRUE(until_sent(1));
    EXPECT_NE(sent()[0].text.find("': Couldn't connect to server</statusDescription>"), std::string::npos)
        << sent()[0].text;
    EXPECT_TRUE(wait([&] { return db_connected() == "no"; }));
}

// -- pushes -------------------------------------------------------------------------

// mosReqAll: the ACK at once, then one mosListAll with the objects in the
// order their fetches finished; an object that fails is left out.
TEST_F(gateway_actor_test, mos_req_all_acknowledges_then_pushes_the_list_in_finishing_order) {
    // The list is one line of comma-separated ids, so 7 after the line break is not part of it,
    // although the peer does have an object 7.
    ids("a,404,b\n7");
    object("a", mos_obj("a"));
    object("b", mos_obj("b"));
    // The half-second delay on a makes b finish first, so the expected list is b, a although the
    // ids came as a, b. Without it the order would be left to chance.
    peer.command(R"({"cmd": "delay", "path": "/mos/objects/a", "seconds": 0.5})");
    peer.command(R"({"cmd": "status", "path": "/mos/objects/404", "status": 404})");
    make_actor();
    actor->put(request("mosReqAll", "<mos/>", "NCS1", "9"));
    ASSERT_TRUE(until_sent(2)) << log.target->text();
    auto const got = sent();
    EXPECT_EQ(got[0].route, "MOS-DB|mosAck|NCS1|zarn.mos");
    EXPECT_NE(got[0].text.find("<messageID>9</messageID>"), std::string::npos);
    EXPECT_NE(unbroken(got[0].text).find("<status>ACK</status><statusDescription></statusDescription>"),
              std::string::npos)
        << got[0].text;
    EXPECT_EQ(got[1].route, "MOS-DB|mosListAll.push|NCS1|zarn.mos");
    // The push does not reuse message id 9 from the request, which belongs to the ACK. It carries
    // a placeholder instead.
    EXPECT_EQ(got[1].text, "<mos><mosID>zarn.mos</mosID><ncsID>NCS1</ncsID><messageID>"
                           "__GATEWAY_INJECT_MESSAGE_ID__</messageID><mosListAll>" +
                               mos_obj("b") + mos_obj("a") + "</mosListAll></mos>");
    EXPECT_TRUE(log.contains("Ignoring 404: While requesting '" + peer.url("/mos/objects/404") +
                             "': received HTTP error code 404\n"));
    EXPECT_TRUE(log.contains("All MOS element received.\n"));
    EXPECT_EQ(peer.count_requests("GET /mos/objects/7"), 0u) << "the list ends at the line break";
}

TEST_F(gateway_actor_test, the_ack_goes_before_a_list_that_fails) {
    peer.command(R"({"cmd": "status", "path": "/mos/list", "status": 500})");
    make_actor();
    actor->put(request("mosReqAll", "<mos/>", "OLD"));
    // This request is answered with a NACK, which brings the count to two without the list. The
    // wait below can then end even though the failed list sends nothing.
    actor->put(request("mosObjCreate", "<mos/>", "OLD"));
    ASSERT_TRUE(until_sent(2));
    ASSERT_TRUE(wait([&] { return log.contains("Failed to get changelist: "); }));
    auto const got = sent();
    EXPECT_EQ(got[0].route, "MOS-DB|mosAck|OLD|zarn.mos");
    EXPECT_NE(got[0].text.find("<status>ACK</status>"), std::string::npos);
    EXPECT_TRUE(log.contains("Failed to get changelist: While requesting '" + peer.url("/mos/list") +
                             "': received HTTP error code 500\n\n"));
    // The condition is never true, so this runs to its full limit and gives an unwanted third
    // message time to show up before the count is checked.
    host->settle_until([] { return false; }, 40);
    EXPECT_EQ(sent().size(), 2u);
    // An HTTP 500 for the id list marks the product as not connected, whereas a 404 for a single
    // object leaves it at "yes".
    EXPECT_TRUE(wait([&] { return db_connected() == "no"; }));
}

// The id list's fields: quoted commas, empty ids (fetched like any other),
// an empty list.
TEST_F(gateway_actor_test, the_id_list_is_read_field_by_field) {
    // The list body below has three fields: the quoted "x,y", then two empty ones. The object
    // stored under the empty id is what /mos/objects/ with nothing after it returns.
    object("x,y", mos_obj("x,y"));
    object("", mos_obj("empty"));
    ids("\"x,y\",,");
    make_actor();
    actor->put(request("mosReqAll", "<mos/>", "OLD"));
    ASSERT_TRUE(until_sent(2)) << log.target->text();
    std::string const list = sent()[1].text;
    EXPECT_NE(list.find(mos_obj("x,y")), std::string::npos) << list;
    // The peer logs a request after answering it.
    EXPECT_TRUE(wait([&] { return peer.count_requests("GET /mos/objects/x%2Cy") == 1; }));
    // The count is for the exact path, so the x%2Cy request is not included: 2 here, not 3.
    EXPECT_TRUE(wait([&] { return peer.count_requests("GET /mos/objects/") == 2; })) << "two empty ids, each fetched";
    // In finishing order: the three objects in any order.
    auto occurrences = [&](std::string const& part) {
        std::size_t n = 0;
        for (auto at = list.find(part); at != std::string::npos; at = list.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences(mos_obj("x,y")), 1u) << list;
    EXPECT_EQ(occurrences(mos_obj("empty")), 2u) << list;
    // The length proves that nothing else is in the list, whatever the order: the empty envelope
    // plus 35 characters for x,y and twice 37 for the empty id, 109 in all.
    EXPECT_EQ(list.size(), std::string("<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID><mosListAll></mosListAll></mos>")
                                   .size() +
                               mos_obj("x,y").size() + 2 * mos_obj("empty").size());

    // The second mosReqAll adds an ACK and a list, messages 3 and 4, so the list is at index 3.
    // With no objects the element is written as <mosListAll/>, and the push still goes out.
    ids("");
    actor->put(request("mosReqAll", "<mos/>", "OLD"));
    ASSERT_TRUE(until_sent(4));
    EXPECT_EQ(sent()[3].text, "<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID><mosListAll/></mos>");

    // A body of only a line break lists nothing either: no empty id is fetched.
    std::size_t replies = 4;
    for (char const* body : {"\n", "\r\n"}) {
        ids(body);
        actor->put(request("mosReqAll", "<mos/>", "OLD"));
        // Each request brings an ACK and a list, so the loop waits for 6 messages and then for 8,
        // with the newest list last.
        replies += 2;
        ASSERT_TRUE(until_sent(replies)) << body;
        EXPECT_EQ(sent()[replies - 1].text, "<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID><mosListAll/></mos>");
    }
    EXPECT_EQ(peer.count_requests("GET /mos/objects/"), 2u);
}

// always_use_mosobj: one mosObj per object; pushMosReqAll only for an NCS
// that takes updates; an empty list sends nothing.
TEST_F(gateway_actor_test, pushes_of_one_mos_obj_each) {
    // Both systems get the flag, so QUIET differs from OLD in not taking updates, and that alone
    // must keep it from getting objects.
    newsrooms->entries[1].always_use_mosobj = true;
    newsrooms->entries[3].always_use_mosobj = true;
    ids("7,a");
    object("a", mos_obj("a"));
    make_actor();
    // QUIET is asked first: were it served, its objects would be among the messages checked below.
    // pushMosReqAll gets no ACK, so the two messages expected are the two objects.
    actor->put(request("pushMosReqAll", "<mos/>", "QUIET"));
    actor->put(request("pushMosReqAll", "<mos/>", "OLD"));
    ASSERT_TRUE(until_sent(2)) << log.target->text();
    // A set, because the objects go out in the order their fetches finish, which varies from run
    // to run.
    std::set<std::string> texts;
    for (auto const& m : sent()) {
        EXPECT_EQ(m.route, "MOS-DB|mosObj|OLD|old.mos");
        texts.insert(m.text);
    }
    EXPECT_EQ(texts, (std::set<std::string>{"<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID>" + object_7 + "</mos>",
                                            "<mos><mosID>old.mos</mosID><ncsID>OLD</ncsID>" + mos_obj("a") +
                                                "</mos>"}));
    ids("");
    actor->put(request("pushMosReqAll", "<mos/>", "OLD"));
    // The NACK for this is the third message. It gives the test something to wait for, since the
    // empty push before it sends nothing.
    actor->put(request("mosObjCreate", "<mos/>", "OLD"));
    ASSERT_TRUE(until_sent(3));
    host->settle_until([] { return false; }, 40);
    EXPECT_EQ(sent().size(), 3u);
    // One list request for each of the two pushes to OLD. The settling wait after it gives a late
    // third request, which would be QUIET's, time to appear.
    EXPECT_TRUE(wait([&] { return peer.count_requests("GET /mos/list") == 2; }));
    host->settle_until([] { return false; }, 40);
    EXPECT_EQ(peer.count_requests("GET /mos/list"), 2u) << "QUIET takes no updates: no list";
}

// A push of many objects: all arrive, at most 64 fetched at once.
TEST_F(gateway_actor_test, a_push_of_ten_thousand_objects) {
    std::string list;
    // Odd positions ask for 7 and even ones for 404, so 5000 objects arrive and 5000 are ignored.
    // Repeated ids are not merged: each is fetched and listed again.
    for (int i = 0; i < 10000; ++i) list += (i ? "," : "") + std::to_string(i % 2 ? 7 : 404);
    ids(list);
    peer.command(R"({"cmd": "status", "path": "/mos/objects/404", "status": 404})");
    make_actor();
    actor->put(request("mosReqAll", "<mos/>", "OLD"));
    // Two messages are due, the ACK and the list, but 10000 fetches may outlast the 30 seconds of
    // until_sent, hence the longer limit.
    ASSERT_TRUE(wait([&] { return sent().size() >= 2; }, std::chrono::seconds(240))) << log.count("Ignoring");
    std::string const text = sent()[1].text;
    std::size_t n = 0;
    for (auto at = text.find("<objID>7</objID>"); at != std::string::npos; at = text.find("<objID>7</objID>", at + 1))
        ++n;
    EXPECT_EQ(n, 5000u);
    EXPECT_EQ(log.count("Ignoring 404: "), 5000u);
}

// Each object of a push is fetched by one of 64 workers: never more
// transfers at once, however long the list.
TEST_F(gateway_actor_test, a_push_fetches_at_most_sixty_four_objects_at_once) {
    std::string list;
    for (int i = 0; i < 200; ++i) {
        list += (i ? "," : "") + std::to_string(i);
        object(std::to_string(i), mos_obj(std::to_string(i)));
        // The delay holds each transfer open long enough to overlap with others, so the peer can
        // see how many run together. With 64 workers, 200 objects take at least four rounds, about
        // 0.8 seconds.
        peer.command(R"({"cmd": "delay", "path": "/mos/objects/)" + std::to_string(i) + R"(", "seconds": 0.2})");
    }
    ids(list);
    make_actor();
    actor->put(request("mosReqAll", "<mos/>", "OLD"));
    ASSERT_TRUE(wait([&] { return sent().size() >= 2; }, std::chrono::seconds(120))) << log.target->text();
    // 199 is the last id, so the end of the list is fetched too and not just the first 64.
    EXPECT_NE(sent()[1].text.find(mos_obj("199")), std::string::npos);
    std::string const answer = peer.command(R"({"cmd": "most_in_flight"})");
    int const most = std::stoi(quenby_peer::field(answer, "most_in_flight"));
    EXPECT_LE(most, 64) << answer;
    // The lower bound keeps the test honest: fetching one by one would also stay under 64.
    EXPECT_GE(most, 2) << answer;
}

// -- start-up --------------------------------------------------------------------------

TEST_F(gateway_actor_test, start_up_pushes_for_the_connected_newsroom_systems) {
    newsrooms->entries.push_back(ncs("PUSHED", "p.mos", "2.8.1", "127.0.0.2"));
    newsrooms->entries.back().push_moslist = true;
    newsrooms->entries.push_back(ncs("NOPUSH", "n.mos", "2.8.1", "127.0.0.3"));
    // One connection for each outcome: a system flagged for the list, a known one without the
    // flag, and an address that no entry has.
    connect_from("127.0.0.2");
    connect_from("127.0.0.3");
    connect_from("127.0.0.4");
    // All three must be registered before make_actor, because the actor goes through the
    // connections that exist when it starts.
    ASSERT_TRUE(wait([&] { return mgr->get_connections("NCS-MOS-client").size() == 3; }));
    ids("7");
    make_actor();
    ASSERT_TRUE(until_sent(1)) << log.target->text();
    EXPECT_EQ(sent()[0].route, "MOS-DB|mosListAll.push|PUSHED|p.mos");
    EXPECT_TRUE(log.contains("No ncsid for 127.0.0.4\n"));
    host->settle_until([] { return false; }, 40);
    // One message in all: neither NOPUSH nor the unknown address got a list. No request was put,
    // so the push came from the start-up itself.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(log.contains("Initializing ZARN MOS service\n"));
    EXPECT_EQ(actor->get_type(), "MOS-DB");
    EXPECT_EQ(actor->id(), actor.get());
    // The log is checked straight after the reset without a wait, so the termination line must be
    // written before the destructor returns.
    actor.reset();
    EXPECT_TRUE(log.contains("Terminating ZARN MOS service\n"));
    EXPECT_TRUE(wait([&] { return db_connected() == "no"; }));
}

TEST_F(gateway_actor_test, without_a_service_the_actor_does_not_start_and_drops_its_messages) {
    // Removed here and not in SetUp, which still needs the dispatcher to add its routes. The actor
    // must name each missing service and leave out the two that are present.
    services::remove(plexogateway::dispatcher::service_name);
    services::remove(plexogateway::configurationmgr::service_name);
    make_actor();
    EXPECT_TRUE(log.contains("Missing some MOS services. Not starting zarn_gateway.\n"));
    EXPECT_TRUE(log.contains("Missing dispatcher\n"));
    EXPECT_TRUE(log.contains("Missing configuration manager\n"));
    EXPECT_FALSE(log.contains("Missing connection manager\n"));
    EXPECT_FALSE(log.contains("Missing message factory\n"));
    // Three messages are dropped but the notice is logged once, so a busy gateway does not fill
    // the log.
    for (int i = 0; i < 3; ++i) actor->put(request("mosReqAll", "<mos/>"));
    EXPECT_EQ(log.count("zarn_gateway did not start: the messages put to it are dropped.\n"), 1u);
    host->settle_until([] { return false; }, 20);
    EXPECT_EQ(peer.count_requests("GET /mos/list"), 0u);
}

// -- change notifications ----------------------------------------------------------------

struct gateway_changes_test : gateway_actor_test {
    void SetUp() override {
        gateway_actor_test::SetUp();
        newsrooms->entries.push_back(ncs("NEWER", "a.mos", "2.8.1", "127.0.0.2"));
        newsrooms->entries.push_back(ncs("OLDER", "b.mos", "2.8.0", "127.0.0.3"));
        newsrooms->entries.push_back(ncs("NONE", "c.mos", "2.8.1", "127.0.0.4", false));
        newsrooms->entries.push_back(ncs("TWIN", "t.mos", "2.8.1", "127.0.0.6"));
        for (char const* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) connect_from(a);
        ASSERT_TRUE(wait([&] { return mgr->get_connections("NCS-MOS-client").size() == 5; }));
        make_actor();
    }
    void announce(quenby::changelog_entry_ptr const& e) {
        // The feed callback is called inside with_document, as the other feed events are. The
        // comma expression gives the lambda an int to return.
        host->with_document([&](tollary::trevo::node) { return sides->stomp->on_entry(e), 0; });
    }
    // The messages per NCS id, in any order of connections.
    std::map<std::string, sent_message> by_ncs(std::size_t from) {
        std::map<std::string, sent_message> out;
        auto const got = sent();
        for (std::size_t i = from; i < got.size(); ++i) {
            std::string const& r = got[i].route;
            // Finds the second bar, after which the NCS id starts. In
            // "MOS-NOTIFIER|mosObj|NEWER|a.mos" the bars are at 12, 19 and 25, so the id is the 5
            // characters from 20. A second message for the same NCS would replace the first in the
            // map.
            std::size_t const a = r.find('|', r.find('|') + 1);
            out[r.substr(a + 1, r.find('|', a + 1) - a - 1)] = got[i];
        }
        return out;
    }
};

TEST_F(gateway_changes_test, an_insert_goes_to_each_newsroom_system_that_takes_updates) {
    announce(change(quenby::operation_insert, "7"));
    ASSERT_TRUE(until_sent(3)) << log.target->text();
    auto got = by_ncs(0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got["NEWER"].route, "MOS-NOTIFIER|mosObj|NEWER|a.mos");
    std::string const object =
        "<mosObj><objID>7</objID><objSlug>Seven</objSlug><status>NEW</status></mosObj>";
    EXPECT_EQ(got["NEWER"].text, "<mos><mosID>a.mos</mosID><ncsID>NEWER</ncsID><messageID>"
                                 "__GATEWAY_INJECT_MESSAGE_ID__</messageID>" +
                                     object + "</mos>");
    EXPECT_EQ(got["OLDER"].text, "<mos><mosID>b.mos</mosID><ncsID>OLDER</ncsID>" + object + "</mos>");
    // The same envelope for each: two systems differing only in ids get
    // texts differing only in ids.
    EXPECT_EQ(got["TWIN"].text, "<mos><mosID>t.mos</mosID><ncsID>TWIN</ncsID><messageID>"
                                "__GATEWAY_INJECT_MESSAGE_ID__</messageID>" +
                                    object + "</mos>");
    EXPECT_TRUE(log.contains("No ncsid for 127.0.0.5\n"));

    // The second change is read from index 3 on, past the three messages of the insert. The same
    // object now has to say UPDATED.
    announce(change(quenby::operation_update, "7"));
    ASSERT_TRUE(until_sent(6));
    EXPECT_NE(by_ncs(3)["OLDER"].text.find("<status>UPDATED</status>"), std::string::npos);
}

TEST_F(gateway_changes_test, a_deletion_sends_the_fixed_object) {
    // The id holds a markup character to show that it is escaped when the object is built, as the
    // expected text has a&lt;b.
    announce(change(quenby::operation_delete, "a<b"));
    ASSERT_TRUE(until_sent(3)) << log.target->text();
    // Apart from the objID and the DELETED status, the fields are constants, because the object is
    // gone and there is nothing to fetch them from.
    std::string const golden =
        "<mos><mosID>b.mos</mosID><ncsID>OLDER</ncsID><mosObj><objID>a&lt;b</objID><objSlug/><objType>STILL"
        "</objType><objTB>50</objTB><objRev>1</objRev><objDur>1</objDur><status>DELETED</status><objAir>NOTREADY"
        "</objAir><createdBy/><created>2000-01-01T00:00:00Z</created><changedBy/><changed>2000-01-01T00:00:00Z"
        "</changed><description/></mosObj></mos>";
    std::string const text = by_ncs(0)["OLDER"].text;
    EXPECT_EQ(text, golden);
    for (auto const& r : peer.request_summary())
        EXPECT_NE(r.rfind("GET /mos/objects", 0), 0u) << "a deleted object is not fetched: " << r;
    // Well-formed for an independent reader too.
    std::string const path = ::testing::TempDir() + "zarn_deleted_" + std::to_string(::getpid()) + ".xml";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // xmllint opens the file. The process id in the name keeps parallel runs apart.
    std::ofstream(path) << text;
    // The result is 0 only if the command could be run and found no error, so xmllint has to be
    // installed where the tests run.
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
    std::remove(path.c_str());
}

TEST_F(gateway_changes_test, what_is_dropped_and_the_feed_state) {
    peer.command(R"({"cmd": "status", "path": "/mos/objects/404", "status": 404})");
    // Each object fails at a later step than an HTTP error: noobj parses but has no mosObj,
    // nostatus has no status node to replace, and bad does not parse at all.
    object("noobj", "<other/>");
    object("nostatus", "<mosObj><objID>nostatus</objID></mosObj>");
    object("bad", "<mosObj>");
    host->with_document([&](tollary::trevo::node) { return sides->stomp->on_connected(), 0; });
    EXPECT_TRUE(wait([&] { return db_connected() == "yes"; }));
    // These two are dropped before any fetch, one for its operation and the other for its type.
    // That is why the count for object 7 at the end must be 0.
    announce(change(quenby::operation_none, "7"));
    announce(change(quenby::operation_insert, "7", "story"));
    announce(change(quenby::operation_insert, "404"));
    announce(change(quenby::operation_insert, "noobj"));
    announce(change(quenby::operation_update, "nostatus"));
    announce(change(quenby::operation_update, "bad"));
    // The error is announced last and its log line is the one waited for. The log checks after it
    // do not wait, so they count on the changes being worked off in the order they were announced.
    host->with_document([&](tollary::trevo::node) { return sides->stomp->on_error("the broker went away"), 0; });
    ASSERT_TRUE(wait([&] {
        return log.contains("Error: An error occurred with STOMP monitoring: the broker went away Switching to "
                            "poller.\n");
    })) << log.target->text();
    EXPECT_TRUE(log.contains("Unknown changelog operation\n"));
    EXPECT_TRUE(log.contains("While fetching MOS XML: While requesting '" + peer.url("/mos/objects/404") +
                             "': received HTTP error code 404\n"));
    EXPECT_TRUE(log.contains("While parsing MOS XML: no mosObj node\n"));
    EXPECT_TRUE(log.contains("While parsing MOS XML: no status node\n"));
    EXPECT_TRUE(log.contains("While parsing MOS XML: "));
    EXPECT_EQ(sent().size(), 0u);
    EXPECT_EQ(peer.count_requests("GET /mos/objects/7"), 0u);
    // The feed's own events drive the attribute here: on_connected set it to "yes" and the error
    // has to turn it back to "no".
    EXPECT_TRUE(wait([&] { return db_connected() == "no"; }));
}

} // namespace
