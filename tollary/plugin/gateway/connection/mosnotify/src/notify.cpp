/*
 * Builds gateway messages about rundowns and sends them to groups of connections, and reports
 * messages from newsroom systems that are not configured. The three broadcasts work alike: they
 * fetch the shared services, build the XML with a mosbuilder for the given mosid and ncsid, wrap
 * it through the message factory and hand it to the connection manager. The functions keep no
 * state of their own and look the services up on each call. If a service a broadcast needs is
 * absent, it returns without sending anything.
 */
#include "mosnotify/notify.hpp"

#include "mosbureau/routingmgr.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/mosbuilder.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway::connectors {

using plugin::mosbureau::routingmgr;

void broadcast_rundown_status(std::string const& mosid, std::string const& ncsid, std::string const& actor_type,
                              std::string const& status_type) {
    auto routing = services::get_as<routingmgr>(routingmgr::service_name);
    auto mgr = connectionmgr::get();
    auto factory = messagefactory::get();
    if (!routing || !mgr || !factory) return;
    auto const records = routing->get_entries_of_ncs(ncsid);
    // The size is only warned about: with 31 records or more the full list is still built and
    // sent.
    if (records.size() > 30) {
        if (auto l = log::logger::get())
            l->log("Warning: The roid to ip map should be cleaned up. Either configure the PlexoGateway to use "
                   "automatic cleanup or do a manual cleanup from the PlexoGateway Controller Client.");
    }
    mosbuilder b(mosid, ncsid, mos_version{}, "");
    ext_list_all list = b.build_ext_list_all();
    for (auto const& r : records) {
        // Each item starts from the list it belongs to and is then filled from one routing record.
        rundown item(list);
        item.ro_id = r->name;
        item.ip = r->remote_ip;
        item.ready_to_air = r->ready_to_air;
        // A record without an address gets neither OK nor NACK, since there is no connection to
        // look for. With an address, OK means that a status_type connection from it exists at this
        // moment.
        if (!r->remote_ip.empty()) {
            if (mgr->does_connection_exist(status_type, r->remote_ip)) {
                item.status = "OK";
            } else {
                item.status = "NACK";
                item.status_description = "Tollary not connected to mos gateway.";
            }
        }
        list.content += item.item_text() + "\n";
    }
    // One message carries all the records, and it is sent even when the system has none, with an
    // empty list.
    mgr->send_to_all(factory->create_message(actor_type, "", list.build(), ncsid, mosid, "", "", "", "mosGateway"),
                     "QOR-client");
}

void broadcast_ext_status(std::string const& mosid, std::string const& ncsid, std::string const& ro_id,
                          std::string const& ip, std::string const& channel, std::string const& status,
                          std::string const& description, std::string const& actor_type, std::string const& target) {
    auto mgr = connectionmgr::get();
    auto factory = messagefactory::get();
    if (!mgr || !factory) return;
    mosbuilder b(mosid, ncsid, mos_version{}, "");
    // Unlike the rundown list, this message also carries the running order's id outside its XML.
    // The receivers are the caller's choice through `target`; actor_type goes into the message
    // itself.
    mgr->send_to_all(factory->create_message(actor_type, "", b.build_ext_status(ro_id, ip, status, description, channel),
                                             ncsid, mosid, "", ro_id, "", "mosGateway"),
                     target);
}

void broadcast_ro_config_event(std::string const& mosid, std::string const& ncsid, std::string const& ro_id,
                               std::string const& actor_type, std::string const& old_ip, std::string const& new_ip) {
    auto mgr = connectionmgr::get();
    auto factory = messagefactory::get();
    if (!mgr || !factory) return;
    mosbuilder b(mosid, ncsid, mos_version{}, "");
    mgr->send_to_all(factory->create_message(actor_type, "", b.build_ro_config_event(ro_id, old_ip, new_ip), ncsid,
                                             mosid, "", ro_id, "", "mosGateway"),
                     "QOR-client");
}

void report_unconfigured_ncs(std::string const& owner, message_ptr const& m) {
    // Starts with a closing quote because both texts below open one just before it is appended.
    std::string const tail = "'. Couldn't obtain NCS configuration for NCS-ID: '" + m->ncsid() +
                             "', probably because the given NCS have not been configured in the gateway. ";
    // The trace holds the whole message and is written even without a configuration manager. The
    // tree event names only the message type in its text and passes the whole message as a
    // separate argument.
    trace_error(owner + " failed to process message: '" + m->str() + tail);
    if (auto config = configurationmgr::get())
        config->report_event_to_trevo(gw_trevo_log_level::error,
                                      owner + " failed to process message: '" + m->message_type() + tail +
                                          "Note that ncsids are case-sensitive, please check the NCS-ID both in "
                                          "gateway and in NCS.",
                                      "PlexoGateway", m->str());
}

std::string backup_qor_ip_for(std::string const& ip) {
    auto config = configurationmgr::get();
    // An empty result can also mean that there is no configuration manager, so callers cannot tell
    // that from an engine without a backup.
    return config ? config->get("qor_ip_to_backup_qor_ip", ip, true) : std::string();
}

} // namespace plexogateway::connectors
