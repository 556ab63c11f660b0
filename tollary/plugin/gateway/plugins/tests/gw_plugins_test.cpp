// heartbeat and hostcard as the gateway loads them, with the newsroom-system
// manager over a real engine and loopback peers.

#include <gtest/gtest.h>

#include "gateway_net_fixture.hpp"
#include "turn_hold.hpp"
#include "kerrow/os/dynamic_library.hpp"
#include "kerrow/testing/free_port.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/actor.hpp"
#include "plexogateway/gateway.hpp"
#include "plexogateway/plugin_registry.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/xml/xml_io.hpp"
#include <arpa/inet.h>
#include <atomic>
#include <stdexcept>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace plexogateway;
using namespace plexogateway::plugin::mosbureau;
using gateway_test::mos_peer;

char const* const config = R"(<entry name="custom"><entry name="mosbureau"><entry name="ncs_entries">
  <entry name="NCS1" active="yes"><mosid>tollary.mos</mosid><remote_ip>127.0.0.1</remote_ip>
    <send_heartbeat>yes</send_heartbeat><mos_protocol_version>2.8.1</mos_protocol_version></entry>
  <entry name="V284" active="yes"><mos_protocol_version>2.8.4</mos_protocol_version></entry>
  <entry name="V282" active="yes"><mos_protocol_version>2.8.2</mos_protocol_version></entry>
  <entry name="V300" active="yes"><mos_protocol_version>3.0.0</mos_protocol_version></entry>
  </entry></entry></entry>)";

using create_function = actor* (*)(tollary::schedule::sequencer*, std::string,
                                   std::shared_ptr<properties_interface>, services*);

class gw_plugins_fixture : public gateway_test::gateway_net_fixture {
protected:
    void SetUp() override {
        start(false, config);
        host->with_document([&](tollary::trevo::node) {
            services::add(ncsmgr::service_name, std::make_shared<ncsmgr_impl>());
            return 0;
        });
    }
    void TearDown() override {
        actors.clear();
        services::remove(ncsmgr::service_name);
        gateway_net_fixture::TearDown();
    }
    actor& load(std::string const& name, std::string const& type,
                std::shared_ptr<properties_interface> props = std::make_shared<properties_impl>()) {
        auto& lib = libraries.emplace_back(std::string(GW_PLUGIN_DIR) + "/" + name + ".pgw");
        auto create = reinterpret_cast<create_function>(lib.symbol("create_actor"));
        EXPECT_TRUE(create);
        actors.emplace_back(create(nullptr, type, props, services::handle()));
        return *actors.back();
    }
    std::string received(mos_peer& peer, std::string const& needle) {
        std::string text;
        wait([&] {
            text = peer.command("text");
            return text.find(needle) != std::string::npos;
        },
             std::chrono::seconds(5));
        return text;
    }
    message_ptr request(std::string const& ncsid, std::string const& id = "") {
        auto m = messagefactory::get()->create_message("NCS-MOS-server", "", "<mos/>", ncsid, "m.id", "", "", "",
                                                       "reqMachInfo");
        if (!id.empty()) m->add_extract("messageid", id);
        return m;
    }

    // A running-order message of the NCS with its tree, in the shared
    // document or (`own_document`) in one of its own, as the extended MOS
    // parser gives it.
    message_ptr mos_message(std::string const& type, std::string const& body, std::string const& ro_id,
                            bool own_document = false) {
        std::string const text = "<mos><mosID>tollary.mos</mosID><ncsID>NCS1</ncsID>" + body + "</mos>";
        auto m = messagefactory::get()->create_message("NCS-RO-server", "", text, "NCS1", "tollary.mos", "", ro_id,
                                                       "127.0.0.1", type);
        if (own_document) {
            tollary::trevo::document own(new tollary::trevo::memory_document());
            tollary::trevo::document_lock lock(own);
            m->set_data(tollary::trevo::treeutil::xml_to_element(own, text));
            return m;
        }
        host->with_document([&](tollary::trevo::node) {
            m->set_data(tollary::trevo::treeutil::xml_to_element(host->document(), text));
            return 0;
        });
        return m;
    }
    // The configured systems, but a look-up of the id "THROW" throws a
    // std::exception and one of "THROW7" an int; the first `failing_finds`
    // look-ups by address throw too.
    struct throwing_ncsmgr : ncsmgr_impl {
        ncs_entry get_by_ncsid(std::string const& id) const override {
            if (id == "THROW") throw std::runtime_error("no record for THROW");
            if (id == "THROW7") throw 7;
            return ncsmgr_impl::get_by_ncsid(id);
        }
        ncs_entry find_entry(std::string const& address) const override {
            if (failing_finds.fetch_sub(1) > 0) throw std::runtime_error("no record for " + address);
            return ncsmgr_impl::find_entry(address);
        }
        mutable std::atomic<int> failing_finds{0};
    };
    std::shared_ptr<throwing_ncsmgr> use_throwing_ncsmgr() {
        return host->with_document([&](tollary::trevo::node) {
            services::remove(ncsmgr::service_name);
            auto made = std::make_shared<throwing_ncsmgr>();
            services::add(ncsmgr::service_name, made);
            return made;
        });
    }

    // A message sent while a roReplace of 600 stories onto a stored playlist
    // of `ro_id` is half done, checked to come after it.
    void message_during_a_large_ro_replace(actor& q, std::string const& ro_id, bool own_document);

    std::vector<kerrow::osutil::dynamic_library> libraries;
    std::vector<std::unique_ptr<actor>> actors;
};

// What a heartbeat's answer or a round of our own heartbeats throws (a
// look-up failing with a std::exception or anything else) is traced; the
// next heartbeat is answered and the next round sent.
TEST_F(gw_plugins_fixture, heartbeat_outlives_what_its_answers_and_rounds_throw) {
    auto ncs = use_throwing_ncsmgr();
    ncs->failing_finds = 1;
    auto client = mos_peer::listening();
    connect_to(*client, "NCS-MOS-client", "mos", true);
    auto server = mos_peer::listening();
    connect_to(*server, "NCS-MOS-server", "mos");
    auto props = std::make_shared<properties_impl>();
    props->set("heartbeat_interval", "1");
    actor& hb = load("heartbeat", "HEARTBEAT", props);
    for (char const* id : {"THROW", "THROW7", "NCS1"}) {
        auto m = messagefactory::get()->create_message("NCS-MOS-server", "", "<mos/>", id, "tollary.mos", "", "",
                                                       "127.0.0.1", "heartbeat");
        m->add_extract("messageid", "5");
        hb.put(m);
    }
    EXPECT_NE(received(*server, "</heartbeat>").find("<messageID>5</messageID>"), std::string::npos) << scope.log();
    EXPECT_EQ(scope.count("ERROR: HEARTBEAT: Failed to handle a message of type 'heartbeat': no record for THROW"),
              1u)
        << scope.log();
    EXPECT_EQ(scope.count("ERROR: HEARTBEAT: Failed to handle a message of type 'heartbeat': unknown exception"),
              1u);
    // The first round failed; a later one reaches the client.
    EXPECT_NE(received(*client, "</heartbeat>").find("<heartbeat>"), std::string::npos) << scope.log();
    EXPECT_EQ(scope.count("ERROR: Heartbeat generator failed to send heartbeats: no record for 127.0.0.1"), 1u)
        << scope.log();
}

TEST_F(gw_plugins_fixture, heartbeat_sends_on_own_connections_and_answers_servers) {
    auto ncs = mos_peer::listening();
    connect_to(*ncs, "NCS-MOS-client", "mos", true);
    auto props = std::make_shared<properties_impl>();
    props->set("heartbeat_interval", "1");
    actor& hb = load("heartbeat", "HEARTBEAT", props);
    std::string text = received(*ncs, "</heartbeat>");
    ASSERT_NE(text.find("<heartbeat>"), std::string::npos) << text;
    EXPECT_NE(text.find("<ncsID>NCS1</ncsID>"), std::string::npos);
    EXPECT_NE(text.find("<messageID>"), std::string::npos);
    EXPECT_EQ(text.find("__GATEWAY_INJECT_MESSAGE_ID__"), std::string::npos) << "the connection fills the id";

    auto server = mos_peer::listening();
    connect_to(*server, "NCS-MOS-server", "mos");
    auto m = messagefactory::get()->create_message("NCS-MOS-server", "", "<mos/>", "NCS1", "tollary.mos", "", "",
                                                   "127.0.0.1", "heartbeat");
    m->add_extract("messageid", "42");
    hb.put(m);
    text = received(*server, "</heartbeat>");
    EXPECT_NE(text.find("<messageID>42</messageID>"), std::string::npos) << text;
}

// Two running-order connections from one address (an NCS, a flood on one
// of them): each heartbeat is answered on the connection it came on, not
// on whichever of the two the address finds first.
TEST_F(gw_plugins_fixture, a_heartbeat_is_answered_on_the_connection_it_came_on) {
    actor& hb = load("heartbeat", "HEARTBEAT"); // 30 s: no own heartbeat in this test
    recorder->forward = [&](message_ptr m) { hb.put(m); };
    dispatcher::get()->add_routing_entry("NCS-RO-server", "heartbeat", "TARGET");
    int const port = mgr->create_port(0, "NCS-RO-server", "mos", "");
    auto first = mos_peer::connecting(port);
    ASSERT_EQ(first->read_line(), "CONNECTED");
    auto second = mos_peer::connecting(port);
    ASSERT_EQ(second->read_line(), "CONNECTED");
    ASSERT_TRUE(wait([&] { return mgr->get_connections("NCS-RO-server").size() == 2; }));
    for (mos_peer* from : {first.get(), second.get()}) {
        from->command("clear");
        from->command("send <mos><heartbeat/></mos>");
        EXPECT_NE(received(*from, "</heartbeat>").find("<heartbeat>"), std::string::npos)
            << (from == first.get() ? "first" : "second") << " got no answer";
    }
    std::string const on_first = first->text();
    EXPECT_EQ(on_first.find("</heartbeat>"), on_first.rfind("</heartbeat>")) << "two answers on one: " << on_first;
}

// Only heartbeats of connections the NCS opened (actor type "...-server")
// are answered; the inbox keeps its order, so once the server's answer is
// out the client's heartbeat was handled.
TEST_F(gw_plugins_fixture, heartbeat_from_our_own_client_connection_is_not_answered) {
    auto client = mos_peer::listening();
    connect_to(*client, "NCS-MOS-client", "mos");
    auto server = mos_peer::listening();
    connect_to(*server, "NCS-MOS-server", "mos");
    actor& hb = load("heartbeat", "HEARTBEAT"); // 30 s: no own heartbeat in this test
    for (char const* from : {"NCS-MOS-client", "NCS-MOS-server"}) {
        auto m = messagefactory::get()->create_message(from, "", "<mos/>", "NCS1", "tollary.mos", "", "", "127.0.0.1",
                                                       "heartbeat");
        m->add_extract("messageid", "5");
        hb.put(m);
    }
    EXPECT_NE(received(*server, "</heartbeat>").find("<messageID>5</messageID>"), std::string::npos);
    EXPECT_EQ(client->text(), "");
}

// Without the NCS manager the generator ends for good; answers still go
// once the manager is back.
TEST_F(gw_plugins_fixture, heartbeat_generator_stops_without_ncsmgr) {
    services::remove(ncsmgr::service_name);
    auto props = std::make_shared<properties_impl>();
    props->set("heartbeat_interval", "1");
    actor& hb = load("heartbeat", "HEARTBEAT", props);
    std::string const stopped =
        "Heartbeat generator failed to send heartbeat message to NCS systems. Couldn't obtain mandatory NCS manager "
        "service.";
    ASSERT_TRUE(wait([&] { return scope.count(stopped) == 1; })) << scope.log();
    host->with_document([&](tollary::trevo::node) {
        services::add(ncsmgr::service_name, std::make_shared<ncsmgr_impl>());
        return 0;
    });
    auto client = mos_peer::listening();
    connect_to(*client, "NCS-MOS-client", "mos");
    auto server = mos_peer::listening();
    connect_to(*server, "NCS-MOS-server", "mos");
    // Three intervals: a running generator would have sent on the client.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    hb.put(messagefactory::get()->create_message("NCS-MOS-server", "", "<mos/>", "NCS1", "tollary.mos", "", "",
                                                 "127.0.0.1", "heartbeat"));
    EXPECT_NE(received(*server, "</heartbeat>").find("<heartbeat>"), std::string::npos);
    EXPECT_EQ(client->text(), "");
    EXPECT_EQ(scope.count(stopped), 1u);
}

TEST_F(gw_plugins_fixture, hostcard_answers_by_the_ncs_version) {
    std::vector<std::string> answers;
    std::mutex lock;
    recorder->forward = [&](message_ptr m) {
        std::lock_guard<std::mutex> g(lock);
        answers.push_back(m->msg());
    };
    dispatcher::get()->add_routing_entry("HOSTCARD", "listMachInfo.NCS-MOS-server", "TARGET");
    actor& card = load("hostcard", "HOSTCARD");
    struct row {
        char const* ncsid;
        bool profiles, profile7, message_id;
    };
    row const rows[] = {{"V284", true, false, true},  {"V282", false, true, true},  {"NCS1", false, false, true},
                        {"V300", false, false, false}, {"none", false, false, false}};
    for (auto const& r : rows) card.put(request(r.ncsid, "7"));
    card.put(messagefactory::get()->create_message("NCS-MOS-server", "", "<mos/>", "V284", "", "", "", "", "other"));
    ASSERT_TRUE(wait([&] {
        std::lock_guard<std::mutex> g(lock);
        return answers.size() >= 5;
    }));
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(answers.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        std::string const& a = answers[i];
        EXPECT_EQ(a.find("<supportedProfiles deviceType=\"MOS\">") != std::string::npos, rows[i].profiles) << a;
        EXPECT_EQ(a.find("<mosProfile7>NO</mosProfile7>") != std::string::npos, rows[i].profile7) << a;
        EXPECT_EQ(a.find("<messageID>7</messageID>") != std::string::npos, rows[i].message_id) << a;
        EXPECT_NE(a.find("<manufacturer>Morvane AG</manufacturer>"), std::string::npos);
    }
}

// What answering a request throws (no dispatcher to send by, a look-up
// failing with a std::exception or anything else) fails that request
// alone: one line each, and the next request is answered.
TEST_F(gw_plugins_fixture, hostcard_outlives_what_an_answer_throws) {
    std::atomic<int> answers{0};
    recorder->forward = [&](message_ptr) { ++answers; };
    dispatcher::get()->add_routing_entry("HOSTCARD", "listMachInfo.NCS-MOS-server", "TARGET");
    auto ncs = use_throwing_ncsmgr();
    actor& card = load("hostcard", "HOSTCARD");
    auto const d = dispatcher::get();
    services::remove(dispatcher::service_name);
    card.put(request("V284"));
    ASSERT_TRUE(wait([&] {
        return scope.count("ERROR: HOSTCARD: Failed to handle a message of type 'reqMachInfo': no dispatcher") == 1;
    })) << scope.log();
    services::add(dispatcher::service_name, d);
    card.put(request("THROW"));
    card.put(request("THROW7"));
    card.put(request("V284"));
    ASSERT_TRUE(wait([&] { return answers.load() == 1; })) << scope.log();
    EXPECT_EQ(scope.count("ERROR: HOSTCARD: Failed to handle a message of type 'reqMachInfo': no record for THROW"),
              1u)
        << scope.log();
    EXPECT_EQ(scope.count("ERROR: HOSTCARD: Failed to handle a message of type 'reqMachInfo': unknown exception"),
              1u);
}


std::string render_request(std::string const& fields) {
    return "<mos><createRender_job>" + fields + "</createRender_job></mos>";
}

TEST_F(gw_plugins_fixture, drawfeeder_queues_render_jobs) {
    auto props = std::make_shared<properties_impl>();
    actor& feeder = load("drawfeeder", "DRAW", props);
    auto put = [&](std::string const& fields) {
        feeder.put(messagefactory::get()->create_message("X", "", render_request(fields), "", "", "", "", "", "r"));
    };
    put("<dnr>D1</dnr><description>News</description><startFrame>1</startFrame><endFrame>2</endFrame>"
        "<cmd>C</cmd>");
    put("<dnr>D2</dnr><fileName>a&amp;\"b</fileName><device>&lt;3</device>");
    put("<description>no dnr</description><startFrame>1</startFrame><endFrame>2</endFrame>");
    put("<dnr>D3</dnr><fileName>x|RENDERER*POST RECORD</fileName><startFrame>1</startFrame><endFrame>2</endFrame>");
    put("<dnr>D4</dnr><startFrame>1</startFrame><endFrame>2|</endFrame>");
    feeder.put(messagefactory::get()->create_message("X", "", "<not xml", "", "", "", "", "", "r"));
    ASSERT_TRUE(wait([&] { return scope.count("XML parser failed to parse render message.") == 2; })) << scope.log();
    ASSERT_TRUE(wait([&] { return scope.count("drawfeeder: render request dropped") == 2; })) << scope.log();
    EXPECT_EQ(scope.count("the field fileName holds the command separator"), 1u);
    EXPECT_EQ(scope.count("the field endFrame holds the command separator"), 1u);
    std::string const queue = host->xml("/render_queue/plexorenderqueue");
    // Attributes as the tree writes them back: any order, an empty one left out.
    EXPECT_NE(queue.find("name=\"D1 News\">C|||||RENDERER*POST*DEVICE SET DEVICE*1|||||RENDERER*POST*START SET 1"
                         "|||||RENDERER*POST*END SET 2|||||RENDERER*POST*NAME SET D1 News|||||RENDERER*POST RECORD"
                         "|||||</job>"),
              std::string::npos)
        << queue;
    EXPECT_NE(queue.find("status=\"ERROR &lt;No START points specified for post rendering job&gt;ERROR &lt;No END "
                         "points specified for post rendering job&gt;\" name=\"a&amp;&quot;b\""),
              std::string::npos)
        << queue;
    EXPECT_NE(queue.find("DEVICE*&lt;3|||||RENDERER*POST*START SET 0.0|||||RENDERER*POST*END SET 0.0"),
              std::string::npos);
    EXPECT_LT(queue.find("D1 News"), queue.find("a&amp;"));
    EXPECT_EQ(queue.find("D3"), std::string::npos);
    EXPECT_EQ(queue.find("D4"), std::string::npos);
}

TEST_F(gw_plugins_fixture, drawfeeder_command_filter_table) {
    struct row {
        char const* filter;
        char const* cmd;
        char const* expected;
    };
    row const rows[] = {
        {"(ab)", "xabyab", "xy"},         {"x(ab)", "xabyxab", "xyx"},   {"ab", "xaby", "xaby"},
        {"(zz)", "xaby", "xaby"},         {"", "xaby", "xaby"},          {"(", "xaby", "xaby"},
        {"a*", "bab", "bab"},             {"\\b(a)", "a ba a", " ba "},
    };
    int n = 0;
    for (auto const& r : rows) {
        auto props = std::make_shared<properties_impl>();
        props->set("command_filter", r.filter);
        actor& feeder = load("drawfeeder", "DRAW" + std::to_string(n), props);
        feeder.put(messagefactory::get()->create_message(
            "X", "", render_request("<dnr>R" + std::to_string(n) + "</dnr><cmd>" + r.cmd + "</cmd>"), "", "", "", "",
            "", "r"));
        std::string const needle = "name=\"R" + std::to_string(n) + " \"";
        ASSERT_TRUE(wait([&] { return host->xml("/render_queue/plexorenderqueue").find(needle) != std::string::npos; }))
            << r.filter << scope.log() << host->xml("/render_queue");
        std::string const queue = host->xml("/render_queue/plexorenderqueue");
        std::string const job = queue.substr(queue.find(needle));
        EXPECT_EQ(job.substr(job.find('>') + 1, job.find("|||||") - job.find('>') - 1), r.expected) << r.filter;
        ++n;
    }
    EXPECT_EQ(scope.count("drawfeeder: the command filter '(' is not usable"), 1u) << scope.log();
}

TEST_F(gw_plugins_fixture, responder_logs_a_message_without_type_and_its_exit) {
    auto props = std::make_shared<properties_impl>();
    props->set("response_actions_path", "/gw/actions");
    {
        actor& r = load("responder", "RESPOND", props);
        r.put(messagefactory::get()->create_message("X", "", "<mos>untyped</mos>", "", "", "", "", "", ""));
        r.put(messagefactory::get()->create_message("X", "", "<mos/>", "", "", "", "", "", "roCreate"));
        ASSERT_TRUE(wait([&] { return scope.count("responder: no message_type found for message: ") == 1; }))
            << scope.log();
        actors.clear();
    }
    EXPECT_EQ(scope.count("responder_worker_loop exited!"), 1u);
    EXPECT_EQ(scope.count("ERROR"), 1u) << "no action is no error: " << scope.log();
}

// examples/gateway.xml starts a whole gateway with the modules it names
// (ports moved to the system's choice, the NCS's own ports to closed ones).
// The MOS actor as the gateway loads it: a running order from its inbox
// becomes a playlist, and the roAck leaves through the dispatcher; an
// unknown message in between changes nothing.
TEST_F(gw_plugins_fixture, qormos_stores_running_orders_and_acknowledges_them) {
    dispatcher::get()->add_routing_entry("QORMOS", "roAck", "TARGET");
    actor& q = load("qormos", "QORMOS");
    // Constructed: the MOS playlists group and the roReqAll that new connections send first.
    auto initial = connectionmgr::get()->get_initial_message("roReqAll");
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->message_type(), "roReqAll");
    EXPECT_EQ(initial->actor_type(), "QORMOS");
    EXPECT_NE(initial->msg().find("<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>\n<roReqAll>"),
              std::string::npos)
        << initial->msg();
    host->with_document([&](tollary::trevo::node root) {
        EXPECT_TRUE(tollary::trevo::treeutil::get_entry(root, "directory/playlists/mos"));
        return 0;
    });
    auto send = [&](std::string const& type, std::string const& body, std::string const& ro_id) {
        q.put(mos_message(type, body, ro_id));
    };
    send("roCreate",
         "<roCreate><roID>RO/1</roID><roSlug>Show</roSlug><story><storyID>S1</storyID><item><itemID>I1</itemID>"
         "<objID>O</objID><mosID>dev</mosID></item></story><story><storyID>S2</storyID></story></roCreate>",
         "RO/1");
    send("unknownThing", "<unknownThing/>", "RO/1");
    send("roStoryDelete", "<roStoryDelete><roID>RO/1</roID><storyID>S2</storyID></roStoryDelete>", "RO/1");
    // Handled in arrival order: once roReq is answered, the delete is applied.
    send("roReq", "<roReq><roID>RO/1</roID></roReq>", "RO/1");
    EXPECT_TRUE(wait([&] { return recorder->seen().size() >= 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(recorder->seen(), (std::vector<std::string>{"TARGET:roAck", "TARGET:roAck", "TARGET:roAck"}));
    host->with_document([&](tollary::trevo::node root) {
        using tollary::trevo::treeutil::get_entry;
        EXPECT_TRUE(get_entry(root, "storage/playlists/RO%2F1/elements/S1/I1"));
        EXPECT_FALSE(get_entry(root, "storage/playlists/RO%2F1/elements/S2"));
        return 0;
    });
}

// A message sent while a large roReplace is under way is handled after the
// whole replace, in order: the worker is held at the removal of one of the
// stored stories (half of them gone, none of the new ones in) until the
// test has sent a roStoryDelete of the last new story; afterwards that
// story is gone and every other new one is there. Either way the parser
// may give the messages: their trees in the shared document, or each in
// one of its own (built there, then adopted by the shared one).
TEST_F(gw_plugins_fixture, qormos_handles_a_message_sent_during_a_large_ro_replace_after_it) {
    dispatcher::get()->add_routing_entry("QORMOS", "roAck", "TARGET");
    actor& q = load("qormos", "QORMOS");
    for (bool own_document : {false, true}) {
        SCOPED_TRACE(own_document ? "parsed in documents of their own" : "parsed in the shared document");
        message_during_a_large_ro_replace(q, own_document ? "RO2" : "RO1", own_document);
    }
}

void gw_plugins_fixture::message_during_a_large_ro_replace(actor& q, std::string const& ro_id, bool own_document) {
    constexpr int stories = 600;
    auto message = [&](std::string const& type, std::string const& inside) {
        return mos_message(type, "<" + type + "><roID>" + ro_id + "</roID>" + inside + "</" + type + ">", ro_id,
                           own_document);
    };
    auto running_order = [&](std::string const& type, char prefix) {
        std::string body = "<roSlug>Show</roSlug>";
        for (int n = 0; n < stories; ++n) {
            std::string const id = prefix + std::to_string(n);
            body += "<story><storyID>" + id + "</storyID><item><itemID>" + id +
                    "I</itemID><objID>O</objID>"
                    "<mosID>dev</mosID></item></story>";
        }
        return message(type, body);
    };
    std::size_t const answered = recorder->seen().size();
    // Stored once the roReq after it is answered (its roAck comes first).
    q.put(running_order("roCreate", 'S'));
    q.put(message("roReq", ""));
    ASSERT_TRUE(wait([&] { return recorder->seen().size() == answered + 2; }, std::chrono::seconds(60)));
    std::string const path = "/storage/playlists/" + ro_id + "/elements";
    // The stored stories of each running order.
    auto counts = [&] {
        std::pair<int, int> old_and_new{0, 0};
        tollary::trevo::node elements = tollary::trevo::treeutil::get_entry(host->document().as_node(), path);
        for (tollary::trevo::node c = elements ? tollary::trevo::node(elements->first_child()) : tollary::trevo::node();
             c; c = c->next_sibling())
            ++(c->get_entry_name()[0] == 'S' ? old_and_new.first : old_and_new.second);
        return old_and_new;
    };
    message_ptr const replace = running_order("roReplace", 'N');
    message_ptr const later = message("roStoryDelete", "<storyID>N" + std::to_string(stories - 1) + "</storyID>");
    std::string const held_at = "S" + std::to_string(stories / 2);
    gateway_test::turn_hold hold(host->document(), {}, [&](tollary::trevo::node const& parent,
                                                           tollary::trevo::node const& child) {
        return child->get_entry_name() == held_at && parent->get_entry_name() == "elements" &&
               tollary::trevo::treeutil::is_in_main_document(parent);
    });
    q.put(replace);
    ASSERT_TRUE(hold.wait_until_held()) << "the roReplace never removed the stored story " << held_at;
    q.put(later);
    hold.let_go();
    q.put(message("roReq", ""));
    ASSERT_TRUE(wait([&] { return recorder->seen().size() == answered + 5; }, std::chrono::seconds(60)));
    tollary::trevo::document_lock lock(host->document());
    EXPECT_EQ(counts(), std::make_pair(0, stories - 1));
    EXPECT_FALSE(
        tollary::trevo::treeutil::get_entry(host->document().as_node(), path + "/N" + std::to_string(stories - 1)));
    // Every stored story and item is the shared document's own.
    tollary::trevo::node const elements = tollary::trevo::treeutil::get_entry(host->document().as_node(), path);
    for (tollary::trevo::node_impl* c = elements->first_child(); c; c = c->next_sibling()) {
        EXPECT_EQ(c->get_document(), host->document());
        for (tollary::trevo::node_impl* i = c->first_child(); i; i = i->next_sibling())
            EXPECT_EQ(i->get_document(), host->document());
    }
}

TEST(gateway_example, starts_with_its_modules) {
    std::ifstream in(TOLLARY_SOURCE_DIR "/examples/gateway.xml");
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    text = text.substr(text.find("<entry format"));
    for (std::smatch m; std::regex_search(text, m, std::regex("port=\"1064[0-9]\""));)
        text.replace(m.position(0), m.length(0), "port=\"" + std::to_string(kerrow::testing::free_port()) + "\"");
    text = std::regex_replace(text, std::regex("<remote_(lower|upper)_port>[0-9]+"), "<remote_$1_port>1");
    plexogateway::set_module_base(TOLLARY_BIN_DIR);
    auto target = std::make_shared<kerrow::memory_log_target>();
    auto local = std::make_shared<kerrow::line_logger>("", 100);
    local->set_log_target(target);
    {
        tollary::schedule::testing::plugin_test_host host(text);
        host.start();
        tollary::schedule::sequencer engine = host.engine();
        auto registry = host.with_document([](tollary::trevo::node root) {
            return get_plugin_registry(tollary::trevo::treeutil::get_entry(root, "scheduler/gateway"));
        });
        std::unique_ptr<gateway> g(create_gateway(local, registry));
        bool const ok = host.with_document([&](tollary::trevo::node root) {
            tollary::trevo::node settings = tollary::trevo::treeutil::get_entry(root, "scheduler/gateway");
            return g->start(&engine, tollary::schedule::item(engine, settings, host.at(host.now())), settings);
        });
        EXPECT_TRUE(ok) << target->text();
        EXPECT_NE(target->text().find("Registered NCS system with ncsid: 'NCS1' and mos protocol version: '2.8.4'."),
                  std::string::npos)
            << target->text();
        for (char const* name : {"qorconnector.cgw", "newsroomlink.cgw", "castlink.cgw", "addonlink.cgw"})
            EXPECT_NE(target->text().find(std::string("Created new connector: '") + name + "'."), std::string::npos)
                << name;
        EXPECT_NE(target->text().find("Created new plugin of type: 'HOSTCARD'."), std::string::npos);
        EXPECT_NE(target->text().find("Created new plugin of type: 'QORMOS'."), std::string::npos);
        host.with_document([&](tollary::trevo::node) {
            g.reset();
            return 0;
        });
        host.settle();
    }
    plexogateway::set_module_base({});
}

// A responder on a test engine whose tree is `xml` (its actions below
// /gw/actions), with the configuration manager and the message factory.
struct responder_host {
    explicit responder_host(std::string const& xml) : host(xml, {"set", "var", "varprobe"}) {
        host.start();
        host.with_document([&](tollary::trevo::node root) {
            tollary::trevo::node config = tollary::trevo::treeutil::get_entry(root, "gw/config");
            services::add(configurationmgr::service_name,
                          std::make_shared<configurationmgr>(
                              tollary::schedule::item(host.engine(), config, host.at(host.now())), config,
                              tollary::trevo::node()));
            services::add(messagefactory::service_name, std::make_shared<messagefactory>());
            return 0;
        });
        auto create = reinterpret_cast<create_function>(lib.symbol("create_actor"));
        EXPECT_TRUE(create);
        auto props = std::make_shared<properties_impl>();
        props->set("response_actions_path", "/gw/actions");
        if (create) responder.reset(create(nullptr, "RESPOND", props, services::handle()));
    }
    ~responder_host() {
        responder.reset();
        host.with_document([&](tollary::trevo::node) {
            services::remove(configurationmgr::service_name);
            return 0;
        });
    }
    gateway_test::registry_scope scope;
    tollary::schedule::testing::plugin_test_host host;
    kerrow::osutil::dynamic_library lib{std::string(GW_PLUGIN_DIR) + "/responder.pgw"};
    std::unique_ptr<actor> responder;
};

// The responder schedules the action named after the message type on the
// engine (the set and var plug-ins stand for tree logic), with the
// message's identifiers as item variables; an action that cannot be
// scheduled is an error line, and the next message is handled.
TEST(responder_actions, schedule_the_action_of_the_message_type) {
    responder_host h(
        "<entry><gw><entry name=\"config\"/><entry name=\"actions\">"
        "<entry name=\"roCreate\"><set><path>/data/r</path><value><var>actor_type</var>|<var>message_type</var>|"
        "<var>mos_id</var>|<var>ncs_id</var>|<var>ro_channel</var>|<var>ro_id</var></value></set></entry>"
        "<entry name=\"roDelete\"><set><path>/data/r</path><value>deleted <var>ro_id</var></value></set></entry>"
        "</entry></gw><data><entry name=\"r\"/></data></entry>");
    auto& host = h.host;
    auto& scope = h.scope;
    auto& r = h.responder;
    ASSERT_TRUE(r);
    auto until = [&](std::string const& value) {
        for (int i = 0; i < 100 && host.text("/data/r") != value; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            host.run_for(0.1);
        }
        return host.text("/data/r");
    };
    r->put(messagefactory::get()->create_message("NCS-RO-server", "", "<mos/>", "NCS1", "m&<", "A", "RO1", "",
                                                 "roCreate"));
    EXPECT_EQ(until("NCS-RO-server|roCreate|m&<|NCS1|A|RO1"), "NCS-RO-server|roCreate|m&<|NCS1|A|RO1")
        << scope.log() << host.log();
    r->put(messagefactory::get()->create_message("NCS-RO-server", "", "<mos/>", "NCS1", "m", "A", "RO1", "",
                                                 "roOther"));
    // A document node cannot be bound as the item's data: handling throws.
    auto bad = messagefactory::get()->create_message("NCS-RO-server", "", "<mos/>", "NCS1", "m", "A", "RO2", "",
                                                     "roDelete");
    bad->set_data(host.with_document([](tollary::trevo::node root) { return root->get_document().as_node(); }));
    r->put(bad);
    r->put(messagefactory::get()->create_message("NCS-RO-server", "", "<mos/>", "NCS1", "m", "A", "RO3", "",
                                                 "roDelete"));
    EXPECT_EQ(until("deleted RO3"), "deleted RO3") << scope.log() << host.log();
    EXPECT_EQ(scope.count("ERROR"), 1u) << scope.log();
    EXPECT_EQ(scope.count("responder_worker_loop failed: document node can't be imported\n"), 1u) << scope.log();
    bad.reset();
}

// The message's element, whether the parser built it in a document of its
// own (copied off the shared lock, under that document's, and adopted) or
// in the shared one, is what the action's items see as "data": the same XML
// as the message's. The action is found again when the engine schedules
// it: another client that removes or replaces it after the message was
// read (the handler held while it waits for the message's document) has
// the message find what is there then. A later message's action marks
// /data/done: the first one's task has run by then.
TEST(responder_actions, the_action_sees_the_message_element_and_is_found_again_when_scheduled) {
    char const* const old_action =
        "<entry name=\"roCreate\"><set><path>/data/r</path><value>old</value></set>"
        "<varprobe name=\"probe\" env_xml=\"data\"/></entry>";
    responder_host h("<entry><gw><entry name=\"config\"/><entry name=\"actions\">" + std::string(old_action) +
                     "<entry name=\"roDelete\"><set><path>/data/done</path><value><var>ro_id</var></value></set>"
                     "</entry></entry></gw><data><entry name=\"r\"/><entry name=\"done\"/></data></entry>");
    auto& host = h.host;
    ASSERT_TRUE(h.responder);
    std::string const body = "<mos><ncsID>NCS1</ncsID><roCreate><roID>RO1</roID><roSlug>a &amp; b</roSlug>"
                             "<story><storyID>S1</storyID><item><itemID>I1</itemID></item></story>"
                             "<entry name=\"x\" k=\"v\">text</entry></roCreate></mos>";
    using tollary::trevo::node;
    auto replace_action = [](node root, char const* xml) {
        node actions = tollary::trevo::treeutil::get_entry(root, "/gw/actions");
        if (node const action = actions->child("roCreate")) actions->remove_child(action);
        if (xml) actions->insert_before(tollary::trevo::treeutil::xml_to_element(root->get_document(), xml), node());
    };
    struct change_case {
        char const* name;
        bool own_document;
        std::function<void(node root)> change; // after the look-up, before the scheduling
        std::string expected;                  // /data/r afterwards
    };
    std::vector<change_case> const cases{
        {"own document, unchanged", true, [](node) {}, "old"},
        {"shared document", false, {}, "old"},
        {"own document, the action removed", true, [&](node root) { replace_action(root, nullptr); }, ""},
        {"own document, the action replaced", true,
         [&](node root) {
             replace_action(root, "<entry name=\"roCreate\"><set><path>/data/r</path><value>new</value></set>"
                                  "<varprobe name=\"probe\" env_xml=\"data\"/></entry>");
         },
         "new"},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        host.with_document([&](node root) {
            tollary::trevo::treeutil::set_simple_text(tollary::trevo::treeutil::get_entry(root, "/data/r"), "");
            replace_action(root, old_action);
            return 0;
        });
        auto m = messagefactory::get()->create_message("NCS-RO-server", "", body, "NCS1", "m", "", "RO1", "",
                                                       "roCreate");
        tollary::trevo::document const doc =
            c.own_document ? tollary::trevo::document(new tollary::trevo::memory_document()) : host.document();
        std::string expected_xml;
        {
            tollary::trevo::document_lock lock(doc);
            node data = tollary::trevo::treeutil::xml_to_element(doc, body);
            std::ostringstream xml;
            tollary::trevo::write_compact_xml(data, xml);
            expected_xml = xml.str();
            m->set_data(data);
        }
        {
            std::optional<tollary::trevo::document_lock> own;
            if (c.change) own.emplace(doc);
            h.responder->put(m);
            if (c.change) {
                // Past the look-up: the handler waits for the message's document.
                tollary::trevo::document_lock const probe(doc, boost::defer_lock);
                ASSERT_TRUE(gateway_test::eventually([&] { return probe.others_waiting(); })) << h.scope.log();
                host.with_document([&](node root) {
                    c.change(root);
                    return 0;
                });
            }
        }
        std::string const done = "D" + std::to_string(++n);
        h.responder->put(messagefactory::get()->create_message("NCS-RO-server", "", "<mos/>", "NCS1", "m", "", done,
                                                               "", "roDelete"));
        ASSERT_TRUE(gateway_test::eventually([&] { return host.text("/data/done") == done; }, std::chrono::seconds(10),
                                             [&] { host.run_for(0.1); }))
            << h.scope.log() << host.log();
        EXPECT_EQ(host.text("/data/r"), c.expected) << h.scope.log() << host.log();
        EXPECT_EQ(host.attribute("/gw/actions/roCreate/probe", "seen_env_xml"), c.expected.empty() ? "" : expected_xml);
        EXPECT_EQ(h.scope.count("ERROR"), 0u) << h.scope.log();
    }
}

// The copy of a message's element goes after its action ends, in pieces
// of the engine's loop (freed at once, a mosListAll of 10,000 objects held
// it for 20 ms), and so does the copy of one whose action another client
// removed before the engine scheduled it. Between two pieces another
// client changes the tree; the tree is then the one of the one-piece form.
TEST(responder_actions, the_message_element_goes_in_pieces_after_its_action) {
    namespace tu = tollary::trevo::treeutil;
    using tollary::trevo::node;
    char const* const action = "<entry name=\"roList\"><set><path>/data/r</path><value>ran</value></set></entry>";
    std::string body = "<mos><ncsID>NCS1</ncsID><roList><roID>RO1</roID>";
    for (int i = 0; i < 100; ++i) body += "<story><storyID>S" + std::to_string(i) + "</storyID></story>";
    body += "</roList></mos>";
    struct outcome {
        std::size_t pieces = 0;
        std::string data;
    };
    auto const run = [&](bool in_pieces, bool removed) {
        responder_host h("<entry><gw><entry name=\"config\"/><entry name=\"actions\">" + std::string(action) +
                         "<entry name=\"roDelete\"><set><path>/data/done</path><value><var>ro_id</var></value>"
                         "</set></entry></entry></gw><data><entry name=\"r\"/><entry name=\"done\"/>"
                         "<entry name=\"other\"/></data></entry>");
        auto& host = h.host;
        outcome o;
        EXPECT_TRUE(h.responder);
        if (!h.responder) return o;
        tu::release_pieces.at_once = in_pieces ? 0 : 100000;
        tu::release_pieces.steps_per_look = 1;
        tu::release_pieces.piece_time = std::chrono::microseconds(0);
        node other = host.with_document([](node root) { return tu::get_entry(root, "/data/other"); });
        tu::release_pieces.between = [&] {
            if (o.pieces++ == 0) tu::set_simple_text(other, "changed");
        };
        auto m = messagefactory::get()->create_message("NCS-RO-server", "", body, "NCS1", "m", "", "RO1", "", "roList");
        tollary::trevo::document const own(new tollary::trevo::memory_document());
        {
            tollary::trevo::document_lock lock(own);
            m->set_data(tollary::trevo::treeutil::xml_to_element(own, body));
        }
        {
            std::optional<tollary::trevo::document_lock> held;
            if (removed) held.emplace(own);
            h.responder->put(m);
            if (removed) {
                // Past the look-up: the worker waits for the message's document.
                tollary::trevo::document_lock const probe(own, boost::defer_lock);
                EXPECT_TRUE(gateway_test::eventually([&] { return probe.others_waiting(); })) << h.scope.log();
                host.with_document([&](node root) {
                    node const actions = tu::get_entry(root, "/gw/actions");
                    actions->remove_child(node(actions->child("roList")));
                    return 0;
                });
            }
        }
        h.responder->put(
            messagefactory::get()->create_message("NCS-RO-server", "", "<mos/>", "NCS1", "m", "", "D", "", "roDelete"));
        EXPECT_TRUE(gateway_test::eventually([&] { return host.text("/data/done") == "D"; }, std::chrono::seconds(10),
                                             [&] { host.run_for(0.1); }))
            << h.scope.log() << host.log();
        host.run_for(0.1);
        host.settle();
        tu::release_pieces = {};
        host.with_document([&](node) {
            if (o.pieces == 0) tu::set_simple_text(other, "changed");
            other.reset();
            return 0;
        });
        o.data = host.xml("/data");
        EXPECT_EQ(h.scope.count("ERROR"), 0u) << h.scope.log();
        return o;
    };
    for (bool const removed : {false, true}) {
        SCOPED_TRACE(removed ? "the action removed" : "the action ran");
        outcome const whole = run(false, removed);
        outcome const pieces = run(true, removed);
        EXPECT_EQ(whole.pieces, 0u);
        EXPECT_GT(pieces.pieces, 1u) << "let go of in one piece";
        EXPECT_EQ(pieces.data, whole.data);
        EXPECT_NE(whole.data.find(removed ? "<entry name=\"r\"/>" : "ran"), std::string::npos) << whole.data;
        EXPECT_NE(whole.data.find("changed"), std::string::npos) << whole.data;
    }
}

} // namespace
