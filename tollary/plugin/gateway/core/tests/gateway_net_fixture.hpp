/*
 * Assembles and dismantles a working set of gateway services for tests that use real sockets. A
 * test calls start once, opens connections through connect_to, sends messages built by make, and
 * uses wait to run queued tree tasks until the expected state is reached. What the dispatcher
 * delivers lands in the recorder; what the connection manager writes is read back through entries
 * and entry_attribute. TearDown stops the connections before it releases the services and the
 * engine.
 */
#pragma once

// A gateway kernel around a real engine for the connection tests: the
// registry with logger, message factory, parser manager (the test parser
// as "mos", "" and "mos16"), dispatcher with a recording connector for the
// type "TARGET", configuration manager and connection manager over the
// engine's low-priority serializer. The tree tasks run when the test pumps.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gateway_net_support.hpp"
#include "gateway_test_support.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/parsermgr.hpp"
#include "plexogateway/statemgr.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace gateway_test {

class gateway_net_fixture : public ::testing::Test {
protected:
    // Both strings are raw XML placed inside the config and handler entries; a test adds the
    // settings it needs there.
    void start(bool log_internal_messages = false, std::string const& config_children = "",
               std::string const& handler_children = "") {
        host = std::make_unique<tollary::schedule::testing::plugin_test_host>(
            "<entry><gw><entry name=\"config\">" + config_children +
            "</entry><entry name=\"handler\">" + handler_children + "</entry></gw></entry>");
        host->start();
        using namespace plexogateway;
        services::add(messagefactory::service_name, std::make_shared<messagefactory>());
        auto parsers = std::make_shared<parsermgr>();
        // Each call makes a new parser and hands it over as a raw pointer; the properties are not
        // used. One factory serves both "mos" and the empty type.
        auto utf8 = [](properties_interface*) -> parser_base* { return new mos_test_parser("UTF-8"); };
        parsers->install_parser("mos", utf8, make_properties());
        parsers->install_parser("", utf8, make_properties());
        parsers->install_parser(
            "mos16", [](properties_interface*) -> parser_base* { return new mos_test_parser("UTF-16"); },
            make_properties());
        // Same encoding as "mos16" but with its name in lower case, so tests can compare the two
        // spellings.
        parsers->install_parser(
            "mos16lower", [](properties_interface*) -> parser_base* { return new mos_test_parser("utf-16"); },
            make_properties());
        services::add(parsermgr::service_name, parsers);
        // Gets an empty document handle and not the engine's, so dispatching does not touch the
        // test tree.
        auto d = std::make_shared<dispatcher>(trevo::document(), log_internal_messages);
        recorder = new recording_connector;
        // The dispatcher owns the recorder from here on; the fixture keeps a plain pointer for
        // reading.
        d->install_connector("TARGET", recorder);
        services::add(dispatcher::service_name, d);
        services::add(statemgr::service_name, std::make_shared<statemgr>());
        host->with_document([&](trevo::node root) {
            trevo::node config = trevo::treeutil::get_entry(root, "gw/config");
            handler = trevo::treeutil::get_entry(root, "gw/handler");
            services::add(configurationmgr::service_name,
                          std::make_shared<configurationmgr>(
                              tollary::schedule::item(host->engine(), config, host->at(host->now())), config,
                              handler));
            return 0;
        });
        mgr = std::make_shared<connectionmgr>(host->engine().get_low_pri_task_serializer(), handler,
                                              log_internal_messages);
        services::add(connectionmgr::service_name, mgr);
    }
    void TearDown() override {
        using namespace plexogateway;
        // A test that never called start has nothing to stop.
        if (!host) return;
        // The gateway's stop order: no connection thread may hold the last
        // share of the manager, or its destructor would run on that thread.
        if (mgr) {
            // Ports go first, so that no new connection can arrive while the existing ones are
            // told to stop and are then shut down.
            mgr->shut_down_ports();
            mgr->signal_shutdown_to_connections();
            mgr->shut_down_connections();
        }
        services::remove(connectionmgr::service_name);
        // The registry and the fixture each hold a share. With both dropped here, after the
        // connections have ended, the destructor runs on the test's thread.
        mgr.reset();
        services::remove(dispatcher::service_name);
        services::remove(configurationmgr::service_name);
        host->with_document([&](trevo::node) {
            // Node handles are released while the document is held, and before the host that owns
            // the tree goes away.
            handler.reset();
            return 0;
        });
        // Runs the tree tasks that the shutdown may still have queued, while the engine exists.
        pump();
        host.reset();
    }

    void pump() { host->settle(); }
    bool wait(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Pumps while it waits, because the tree changes only when queued tasks run; plain
        // sleeping would never see a new entry.
        return eventually(done, limit, [&] { pump(); });
    }
    // The entries of active_connections as "name|actor_type|remote_ip|remote_name" lines.
    std::vector<std::string> entries() {
        return host->with_document([&](trevo::node root) {
            std::vector<std::string> out;
            trevo::node list = trevo::treeutil::get_entry(root, "gw/handler/active_connections");
            // The list may not exist yet, which counts as no connections.
            if (!list) return out;
            for (trevo::node_impl* c : list->children())
                out.push_back(c->get_attribute("name") + "|" + c->get_attribute("actor_type") + "|" +
                              c->get_attribute("remote_ip") + "|" + c->get_attribute("remote_name"));
            return out;
        });
    }
    std::string entry_attribute(std::string const& name, std::string const& attribute) {
        return host->attribute("/gw/handler/active_connections/" + name, attribute);
    }
    // An outgoing connection to the listening peer; its socket.
    int connect_to(mos_peer& peer, std::string const& actor_type, std::string const& parser_type,
                   bool inject = false, std::string const& guard_key = "") {
        // The steps are separate: the socket is connected first, and then the manager is given it
        // together with a description of the other end.
        int fd = plexogateway::connectionmgr::client_connect(std::to_string(peer.port), "127.0.0.1");
        auto point = std::make_shared<plexogateway::connectionpoint_impl>("127.0.0.1");
        point->port = std::to_string(peer.port);
        point->actor_type = actor_type;
        point->parser_type = parser_type;
        point->inject_message_id = inject;
        point->statemachine_key = guard_key;
        mgr->create_client_connection(fd, point);
        // Reading the peer's line means that it has noticed the connection before the test goes
        // on, so the test can use both ends at once.
        EXPECT_EQ(peer.read_line(), "CONNECTED");
        return fd;
    }
  public:
    static plexogateway::message_ptr make(std::string const& text, std::string const& type = "roReq",
                                          bool inject = false) {
        auto extracts = plexogateway::make_extractlist();
        // The type is passed as an extract here, as if a parser had found it in the text, and
        // every message carries the same ncsid.
        extracts->add("message_type", type);
        extracts->add("ncsid", "NCS1");
        auto m = std::make_shared<plexogateway::message>(text, extracts);
        m->set_inject_message_id(inject);
        return m;
    }

    // Declared first and so destroyed last, after the members that may still use the registry or
    // the log.
    registry_scope scope;
    std::unique_ptr<tollary::schedule::testing::plugin_test_host> host;
    trevo::node handler;
    std::shared_ptr<plexogateway::connectionmgr> mgr;
    // Not owned. It is valid only as long as the dispatcher lives, so it must not be read after
    // TearDown.
    recording_connector* recorder = nullptr;
};

} // namespace gateway_test
