// bin/connector/newsroomlink.cgw: messages toward the newsroom systems.

#include "mosbureau/failovermgr.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "mosbureau/routingmgr.hpp"
#include "mosnotify/notify.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/connector.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway::connectors {

using plugin::mosbureau::failovermgr;
using plugin::mosbureau::ncs_entry;
using plugin::mosbureau::ncsmgr;
using plugin::mosbureau::routingmgr;

namespace {

// Tells whether an roAck or mosAck came from the engine filed as backup for its running order.
// Other types and an empty source address give false before any lookup, so an empty address can't
// match an empty backup field.
bool is_ack_from_backup(routingmgr& routing, ncs_entry const& first, message_ptr const& m) {
    std::string const type = m->message_type();
    if ((type != "roAck" && type != "mosAck") || m->source_ip().empty()) return false;
    auto r = routing.create_entry(first.name, m->ro_id(), "");
    routing.fill_entry(r);
    return m->source_ip() == r->backup_qor_ip;
}

// Makes the sender of an roReq the engine of that running order and derives the backup address
// from the sender's. With the roId, source address or ncsid empty, nothing is written or
// broadcast.
void claim_running_order(routingmgr& routing, message_ptr const& m) {
    std::string const ip = m->source_ip();
    if (m->ro_id().empty() || ip.empty() || m->ncsid().empty()) return;
    auto r = routing.create_entry(m->ncsid(), m->ro_id(), "");
    routing.fill_entry(r);
    // Kept before the new address overwrites it: the log line and the roConfigEvent both name the
    // previous engine. On a first claim it is empty, which gives oldIP="" in the event.
    std::string const old_ip = r->remote_ip;
    if (auto l = log::logger::get())
        l->log("CM===> roid_to_ip {ncsid: " + m->ncsid() + ", roId: " + m->ro_id() + "', ip='" + ip +
               "'} based on 'roReq' command" + (old_ip.empty() ? std::string() : " (old_ip='" + old_ip + "')") +
               ".\n");
    r->remote_ip = ip;
    r->backup_qor_ip = backup_qor_ip_for(ip);
    routing.update_entry(r, {.ips = true});
    broadcast_ro_config_event(m->mosid(), m->ncsid(), m->ro_id(), m->actor_type(), old_ip, ip);
    broadcast_rundown_status(m->mosid(), m->ncsid(), m->actor_type(), "QOR-client");
}

void release_running_order(routingmgr& routing, message_ptr const& m) {
    if (m->ro_id().empty()) return;
    auto r = routing.create_entry(m->ncsid(), m->ro_id(), "");
    routing.fill_entry(r);
    if (m->source_ip() != r->remote_ip) return;
    r->remote_ip.clear();
    routing.update_entry(r, {.ips = true});
    broadcast_rundown_status(m->mosid(), m->ncsid(), m->actor_type(), "QOR-client");
}

void push_accumulated_ro_lists(ncsmgr& ncs) {
    for (auto const& e : ncs.get_all()) {
        if (!e.accumulated_rolist) continue;
        ncs.forward_ro_list_all(e);
        broadcast_rundown_status(e.mosid, e.name, "NCS-RO-client", "QOR-client");
    }
}

} // namespace

// Keeps no state between messages: process looks up its services on each call and passes them to
// the helpers above.
class newsroomlink : public connector {
public:
    void process(std::string target, message_ptr m) override {
        if (!m) return;
        auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name);
        if (!ncs) {
            trace_error("NCS Connector failed to process message: '" + m->str() +
                        "'. Couldn't obtain mandatory NCS manager service.");
            return;
        }
        auto failover = services::get_as<failovermgr>(failovermgr::service_name);
        if (!failover) {
            trace_error("NCS Connector failed to process message: '" + m->str() +
                        "'. Couldn't obtain mandatory fail-over manager service.");
            return;
        }
        auto routing = services::get_as<routingmgr>(routingmgr::service_name);
        if (!routing) return;
        // Read before the check for an unconfigured NCS, so its name may be empty; it serves only
        // the acknowledgement check.
        ncs_entry const first = ncs->get_by_ncsid(m->ncsid());
        // The main and the backup engine can both receive a message and both acknowledge it;
        // dropping the backup's answer here leaves the NCS with the main engine's.
        if (is_ack_from_backup(*routing, first, m)) return;
        std::string const type = m->message_type();
        // A mosGateway message ends here: it changes the routing record and is not passed on to
        // the NCS.
        if (target == "NCS-RO-client" && type == "mosGateway") {
            release_running_order(*routing, m);
            return;
        }
        if (target == "NCS-RO-client" && type == "roReqAll") {
            push_accumulated_ro_lists(*ncs);
            ncs->send_ro_req_all();
            return;
        }
        // Unlike the two cases above, this one doesn't return: the roReq still goes to the NCS.
        // Claiming first means the engine is already filed when the NCS answers.
        if (target == "NCS-RO-client" && type == "roReq") claim_running_order(*routing, m);
        ncs_entry const entry = ncs->get_by_ncsid(m->ncsid());
        if (entry.name.empty()) {
            report_unconfigured_ncs("NCS Connector", m);
            return;
        }
        if (entry.mos_protocol_version.carries_message_id()) m->set_inject_message_id(true);
        auto mgr = connectionmgr::get();
        // A failed send is traced and reported, but doesn't end the method: the redundant side
        // gets its copy either way.
        if (mgr && !mgr->send(m, target, entry.remote_ip)) {
            std::string const text = "NCS Connector failed to obtain connection for actor_type: " + target +
                                     " with remote ip: " + entry.remote_ip + "\n";
            trace_error(text);
            if (auto config = configurationmgr::get())
                config->report_event_to_trevo(gw_trevo_log_level::error, text, "PlexoGateway", "");
        }
        failover->send_to_redundant(m, target, entry.name);
    }
};

} // namespace plexogateway::connectors

// C linkage lets the loader find the function by its plain name. The registry is set first because
// process finds its services through it; the caller owns the returned connector.
extern "C" __attribute__((visibility("default"))) plexogateway::connector* create_connector(
    plexogateway::services* registry) {
    plexogateway::services::set_handle(registry);
    return new plexogateway::connectors::newsroomlink;
}
