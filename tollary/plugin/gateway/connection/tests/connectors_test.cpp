// The connectors as the gateway loads them (bin/connector/*.cgw), with the
// newsroom services over a real engine and loopback peers standing for an
// engine ("QOR-client") and a newsroom system ("NCS-RO-client").

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "kerrow/testing/xmllint.hpp"
#include "gateway_net_fixture.hpp"
#include "kerrow/os/dynamic_library.hpp"
#include "mosbureau/failovermgr.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "mosbureau/routingmgr.hpp"
#include "mosnotify/notify.hpp"
#include "plexogateway/connector.hpp"
#include "trevo/listener.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace plexogateway;
using namespace plexogateway::plugin::mosbureau;
using gateway_test::mos_peer;

char const* const config = R"(<entry name="custom"><entry name="mosbureau">
  <entry name="ncs_entries"><entry name="NCS1" active="yes"><mosid>tollary.mos</mosid>
    <remote_ip>127.0.0.1</remote_ip><handle_all_incomming>yes</handle_all_incomming>
    <accumulated_rolist>no</accumulated_rolist><mos_protocol_version>2.8.1</mos_protocol_version></entry></entry>
  <entry name="rochannel_to_ip"><entry name="CH1"><remote_ip>127.0.0.1</remote_ip></entry></entry>
  </entry></entry>
  <entry name="qor_ip_to_backup_qor_ip"><entry name="127.0.0.1" value="127.0.0.3"/></entry>)";

// Loads the connectors from their built libraries and registers the real manager classes, so a
// test covers the whole path from process to the bytes a peer receives.
class connectors_fixture : public gateway_test::gateway_net_fixture {
protected:
    void SetUp() override {
        // The base fixture has to be started first: the host used below, and its engine, come from
        // it.
        start(false, config);
        host->with_document([&](tollary::trevo::node) {
            services::add(ncsmgr::service_name, std::make_shared<ncsmgr_impl>());
            tollary::schedule::sequencer engine = host->engine();
            services::add(routingmgr::service_name,
                          std::make_shared<routingmgr_impl>(&engine, std::make_shared<properties_impl>()));
            services::add(failovermgr::service_name, std::make_shared<failovermgr_impl>());
            return 0;
        });
    }
    void TearDown() override {
        services::remove(ncsmgr::service_name);
        services::remove(routingmgr::service_name);
        services::remove(failovermgr::service_name);
        // Destroys the connectors while their libraries are still loaded, because the code of
        // their destructors lives there.
        connectors.clear();
        gateway_net_fixture::TearDown();
    }
    // The returned reference stays valid when further connectors are loaded: the vector may move
    // its pointers, but the objects stay where they are. Each call opens the library and creates a
    // connector anew.
    connector& load(std::string const& name) {
        auto& lib = libraries.emplace_back(std::string(CONNECTOR_DIR) + "/" + name + ".cgw");
        auto create = reinterpret_cast<connector* (*)(services*)>(lib.symbol("create_connector"));
        EXPECT_TRUE(create);
        connectors.emplace_back(create(services::handle()));
        return *connectors.back();
    }
    // Without a text the body is just the type, as in "<mos>roCreate</mos>", so a test can look
    // for a message by its type. Note that the channel comes after the roId here but before it in
    // create_message.
    message_ptr msg(std::string const& actor_type, std::string const& type, std::string const& ncsid,
                    std::string const& ro_id, std::string const& channel = "", std::string const& source = "",
                    std::string const& text = "") {
        return messagefactory::get()->create_message(actor_type, "", text.empty() ? "<mos>" + type + "</mos>" : text,
                                                     ncsid, "tollary.mos", channel, ro_id, source, type);
    }
    // Waits until the peer's received text holds the needle; the text.
    std::string received(mos_peer& peer, std::string const& needle) {
        std::string text;
        // A timeout is not a failure here: after five seconds the last text is returned without
        // the needle, so callers have to check the result themselves.
        wait([&] {
            text = peer.command("text");
            return text.find(needle) != std::string::npos;
        },
             std::chrono::seconds(5));
        return text;
    }

    // Declared before the connectors on purpose: members are destroyed in reverse order, so the
    // libraries outlive the objects created from them.
    std::vector<kerrow::osutil::dynamic_library> libraries;
    std::vector<std::unique_ptr<connector>> connectors;
};

TEST_F(connectors_fixture, qorconnector_routes_a_new_running_order_by_its_channel) {
    auto engine = mos_peer::listening();
    connect_to(*engine, "QOR-client", "mos");
    connector& qor = load("qorconnector");
    qor.process("QOR-client", msg("NCS-RO-server", "roCreate", "NCS1", "RO/1", "CH1", "127.0.0.1"));
    std::string const text = received(*engine, "<mos>roCreate</mos>");
    // oldIP is empty because nothing was filed for RO/1 before.
    auto const event = text.find("<roConfigEvent roID=\"RO/1\" oldIP=\"\" newIP=\"127.0.0.1\"></roConfigEvent>");
    EXPECT_NE(event, std::string::npos) << text;
    EXPECT_LT(event, text.find("<mos>roCreate</mos>")) << "the event comes first";
    auto routing = services::get_as<routingmgr>(routingmgr::service_name);
    auto r = routing->create_entry("NCS1", "RO/1", "");
    routing->fill_entry(r);
    EXPECT_EQ(r->remote_ip, "127.0.0.1");
    // The message never names this address; it is derived from the engine's address through the
    // backup map in the configuration.
    EXPECT_EQ(r->backup_qor_ip, "127.0.0.3");
    EXPECT_NE(scope.log().find("Connector failed to send message to backup QOR with remote ip: 127.0.0.3"),
              std::string::npos);
    EXPECT_NE(scope.log().find("Failed to send roReqAll to the 'NCS-RO-server' connection with ip='127.0.0.1'"),
              std::string::npos)
        << "no NCS connection: the roReqAll cannot go";
}

// Whoever reads the routing tree while a roCreate is handled (a control
// client's get between two tree tasks) finds the record whole: its slug,
// channel and engine come in one change, never a record without an engine.
TEST_F(connectors_fixture, qorconnector_writes_a_new_running_orders_record_whole_in_one_change) {
    // Writes each matching record out as XML at the moment it is inserted. If the slug or engine
    // were added by a later change, the saved text would lack it, which a look at the finished
    // tree couldn't show.
    struct record_probe : tollary::trevo::read_only_listener {
        void child_inserted(tollary::trevo::node const&, tollary::trevo::node const& child) override {
            // The tree holds the roId "RO/1" under this name, with the slash replaced; comparing
            // with the plain roId would match nothing.
            if (child->get_attribute("name") != "RO_SLASH_1") return;
            std::ostringstream out;
            tollary::trevo::write_compact_xml(child, out);
            written.push_back(out.str());
        }
        std::vector<std::string> written;
    } probe;
    tollary::trevo::document const doc = host->document();
    host->with_document([&](tollary::trevo::node) {
        doc->add_document_listener(&probe);
        return 0;
    });
    auto engine = mos_peer::listening();
    connect_to(*engine, "QOR-client", "mos");
    auto m = msg("NCS-RO-server", "roCreate", "NCS1", "RO/1", "CH1", "127.0.0.1");
    // The slug makes the connector treat the message as a description; without it only the engine
    // addresses would be written.
    m->add_extract("ro_slug", "Morning");
    load("qorconnector").process("QOR-client", m);
    received(*engine, "<mos>roCreate</mos>");
    pump();
    host->with_document([&](tollary::trevo::node) {
        // The document was given a plain pointer to a local object, so the probe has to be removed
        // before it goes out of scope. This also has to come before ASSERT_EQ, which leaves the
        // test when it fails.
        doc->remove_document_listener(&probe);
        return 0;
    });
    // Exactly one insertion is expected: two would mean that the record was put in twice. The
    // assertion also guards the access to written[0] below.
    ASSERT_EQ(probe.written.size(), 1u) << ::testing::PrintToString(probe.written);
    EXPECT_NE(probe.written[0].find("<remote_ip>127.0.0.1</remote_ip><backup_qor_ip>127.0.0.3</backup_qor_ip>"
                                    "<slug>Morning</slug><channel>CH1</channel>"),
              std::string::npos)
        << probe.written[0];
}

TEST_F(connectors_fixture, an_ncsid_in_another_case_names_no_ncs) {
    // Runs the same message through both connectors. For newsroomlink the target "QOR-client"
    // matches none of its special cases, so it too reaches the check for a configured NCS.
    for (char const* name : {"qorconnector", "newsroomlink"}) {
        // Empties the log so that the second connector's count of one doesn't include the first
        // one's message.
        scope.clear();
        load(name).process("QOR-client", msg("NCS-RO-server", "roCreate", "ncs1", "RO1"));
        std::string const owner = std::string(name) == "qorconnector" ? "QOR Connector" : "NCS Connector";
        EXPECT_EQ(scope.count(owner + " failed to process message: '"), 1u) << scope.log();
        EXPECT_EQ(scope.count("Couldn't obtain NCS configuration for NCS-ID: 'ncs1', probably because the given NCS "
                              "have not been configured in the gateway. "),
                  1u);
    }
}

// Covers the three states of a rundown with one record each: A&1 has a connected engine and gives
// "OK", B has an address without a connection and gives "NACK", and C has no address and gives an
// empty status.
TEST_F(connectors_fixture, rundown_status_marks_unconnected_engines_nack_and_is_well_formed) {
    auto engine = mos_peer::listening();
    connect_to(*engine, "QOR-client", "mos");
    auto routing = services::get_as<routingmgr>(routingmgr::service_name);
    // The ampersand checks escaping: the roID has to appear as A&amp;1 in the broadcast, or the
    // XML would not be well formed.
    auto a = routing->create_entry("NCS1", "A&1", "");
    a->remote_ip = "127.0.0.1";
    routing->add_roid_to_qorip_entry(a);
    auto b = routing->create_entry("NCS1", "B", "");
    b->remote_ip = "10.0.0.9";
    routing->add_roid_to_qorip_entry(b);
    routing->add_roid_to_qorip_entry(routing->create_entry("NCS1", "C", ""));
    connectors::broadcast_rundown_status("tollary.mos", "NCS1", "NCS-RO-client", "QOR-client");
    std::string text = received(*engine, "</extListAll>");
    EXPECT_NE(text.find("<rundown roID=\"A&amp;1\" ip=\"127.0.0.1\" status=\"OK\" ready_to_air=\"false\">"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<rundown roID=\"B\" ip=\"10.0.0.9\" status=\"NACK\" statusDescription=\"Tollary not "
                        "connected to mos gateway.\" ready_to_air=\"false\">"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<rundown roID=\"C\" ip=\"\" status=\"\" ready_to_air=\"false\">"), std::string::npos);

    // Each body in its envelope passes xmllint.
    for (std::size_t at = 0; (at = text.find("<mos>", at)) != std::string::npos;) {
        auto end = text.find("</mos>", at);
        ASSERT_NE(end, std::string::npos);
        // The 6 is the length of "</mos>": with the start at 0 and the end tag at 20, the piece is
        // 26 characters long and includes the tag.
        std::string doc = text.substr(at, end + 6 - at);
        // The peer's text shows a line break as a backslash and an n; these are turned back into
        // real line breaks before the check.
        for (std::size_t p; (p = doc.find("\\n")) != std::string::npos;) doc.replace(p, 2, "\n");
        EXPECT_EQ(kerrow::testing::xmllint_errors(doc), "") << doc;
        at = end;
    }
}

// Takes one running order through its life in newsroomlink: claimed by an roReq, acknowledged by
// main and backup, then released by the holder. The steps share the record of R1, so their order
// matters.
TEST_F(connectors_fixture, newsroomlink_claims_on_roreq_and_releases_on_mosgateway) {
    auto ncs = mos_peer::listening();
    connect_to(*ncs, "NCS-RO-client", "mos");
    auto engine = mos_peer::listening();
    connect_to(*engine, "QOR-client", "mos");
    connector& link = load("newsroomlink");
    link.process("NCS-RO-client", msg("QOR-client", "roReq", "NCS1", "R1", "", "127.0.0.1"));
    // The claim doesn't use up the message: the NCS still has to receive the roReq.
    EXPECT_NE(received(*ncs, "<mos>roReq</mos>").find("<mos>roReq</mos>"), std::string::npos);
    std::string const text = received(*engine, "</extListAll>");
    EXPECT_NE(text.find("<roConfigEvent roID=\"R1\" oldIP=\"\" newIP=\"127.0.0.1\">"), std::string::npos) << text;
    auto routing = services::get_as<routingmgr>(routingmgr::service_name);
    auto r = routing->create_entry("NCS1", "R1", "");
    routing->fill_entry(r);
    EXPECT_EQ(r->remote_ip, "127.0.0.1");
    EXPECT_EQ(r->backup_qor_ip, "127.0.0.3");

    // An acknowledgement from the backup engine is dropped.
    ncs->command("clear");
    link.process("NCS-RO-client", msg("QOR-client", "roAck", "NCS1", "R1", "", "127.0.0.3", "<mos>backupack</mos>"));
    // Sent second so that its arrival marks the end of the wait: had the backup's answer been
    // forwarded, it would have gone out earlier on the same connection. Waiting only for the
    // absence of a text would prove little.
    link.process("NCS-RO-client", msg("QOR-client", "roAck", "NCS1", "R1", "", "127.0.0.1", "<mos>mainack</mos>"));
    EXPECT_EQ(received(*ncs, "mainack").find("backupack"), std::string::npos);

    // Another engine's release changes nothing; the holder's clears the address.
    link.process("NCS-RO-client", msg("QOR-client", "mosGateway", "NCS1", "R1", "", "10.0.0.7"));
    // r is a copy from an earlier lookup, so it has to be filled again before each check to show
    // what is stored now.
    routing->fill_entry(r);
    EXPECT_EQ(r->remote_ip, "127.0.0.1");
    link.process("NCS-RO-client", msg("QOR-client", "mosGateway", "NCS1", "R1", "", "127.0.0.1"));
    routing->fill_entry(r);
    EXPECT_EQ(r->remote_ip, "");
    // A release clears only the main address; the filed backup stays.
    EXPECT_EQ(r->backup_qor_ip, "127.0.0.3");
    EXPECT_EQ(ncs->command("text").find("<mos>mosGateway</mos>"), std::string::npos) << "never forwarded";
}

// Shows how the two other connectors treat a target they can't reach: castlink stays silent, while
// addonlink logs one message naming the actor type.
TEST_F(connectors_fixture, castlink_and_addonlink) {
    auto engine = mos_peer::listening();
    connect_to(*engine, "QOR-client", "mos");
    // The ncsid is empty, yet the message is delivered: castlink needs no configured NCS for it.
    load("castlink").process("QOR-client", msg("X", "heartbeat", "", "", "", "", "<mos>cast</mos>"));
    EXPECT_NE(received(*engine, "cast").find("<mos>cast</mos>"), std::string::npos);
    scope.clear();
    load("castlink").process("NOBODY", msg("X", "heartbeat", "", ""));
    EXPECT_EQ(scope.log(), "");
    load("addonlink").process("nope", msg("X", "heartbeat", "", ""));
    EXPECT_EQ(scope.count("Plugin Connector failed to obtain plugin-actor for actor_type: nope\n"), 1u) << scope.log();
}

} // namespace
