// bin/connector/qorconnector.cgw: messages toward the engine connections.

#include <set>

#include "mosbureau/failovermgr.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "mosbureau/routingmgr.hpp"
#include "mosnotify/notify.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/connector.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/mosbuilder.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway::connectors {

using plugin::mosbureau::failovermgr;
using plugin::mosbureau::ncs_entry;
using plugin::mosbureau::ncsmgr;
using plugin::mosbureau::routingmgr;

namespace {

// Without a logger the text is dropped silently.
void info(std::string const& text) {
    if (auto l = log::logger::get()) l->log(text);
}

// The trace is written first and doesn't depend on the configuration manager; without that manager
// only the event is lost.
void report(std::string const& text, std::string const& owner, std::string const& message) {
    trace_error(text);
    if (auto config = configurationmgr::get())
        config->report_event_to_trevo(gw_trevo_log_level::error, text, owner, message);
}

// Answers the NCS itself with an roAck, built from the ids of the message and its messageid
// extract. It goes out on the message's own actor type, to the address in the given record.
// Without a message factory or connection manager nothing is sent, not even to the redundant side.
void send_ro_ack(ncs_entry const& record, message_ptr const& m) {
    mosbuilder b(m->mosid(), m->ncsid(), record.mos_protocol_version, m->get_extract("messageid"));
    auto factory = messagefactory::get();
    auto mgr = connectionmgr::get();
    if (!factory || !mgr) return;
    message_ptr answer = factory->create_message(m->actor_type(), "", b.build_ro_ack(m->ro_id(), "OK", "", "", "", ""),
                                                 m->ncsid(), m->mosid(), "", m->ro_id(), "", "roAck");
    if (!mgr->send(answer, m->actor_type(), record.remote_ip))
        report("Failed to send error message (mosAck) to the 'NCS-RO-server' connection with ip='" +
                   record.remote_ip + "'\n",
               "newsroomlink", "");
    // The redundant side gets the answer even when the direct send failed.
    if (auto failover = services::get_as<failovermgr>(failovermgr::service_name))
        failover->send_to_redundant(answer, m->actor_type(), record.name);
    else
        trace_error("QOR Connector failed to process message: '" + m->str() +
                    "'. Couldn't obtain mandatory fail-over manager service.");
}

// The engine that a new or replaced running order goes to, for an NCS that
// hands every running order out: by its channel, else the default
// routing; empty for none.
std::string chosen_engine(routingmgr& routing, ncs_entry const& entry, message_ptr const& m) {
    // An empty result means "assign nothing", and the caller then leaves the filed addresses
    // alone.
    if (!entry.handle_all_incomming) return {};
    std::string ip;
    if (!m->ro_channel().empty()) ip = routing.find_channel_ip(m->ro_channel()).value_or("");
    if (ip.empty()) ip = routing.get_default_routing();
    return ip;
}

// roCreate, roReplace, roList: the running order's slug, trigger, channel
// and timings (when it has a slug) and, for a new or replaced one, its
// engine, in one change of its record, so that no reader meets a record
// with the slug but not yet the engine; then the engine's roConfigEvent.
void record_running_order(routingmgr& routing, ncs_entry const& entry, message_ptr const& m) {
    std::string const slug = m->get_extract("ro_slug");
    bool const described = !slug.empty();
    // A bare assignment is filed under the NCS entry's id (a buddy's
    // message may keep its own ncsid), a described record under the message's.
    auto r = routing.create_entry(described ? m->ncsid() : entry.name, m->ro_id(), slug);
    if (described) {
        r->trigger = m->get_extract("ro_trigger");
        r->channel = m->get_extract("ro_channel");
        r->ed_dur = m->get_extract("ro_ed_dur");
        r->ed_start = m->get_extract("ro_ed_start");
    }
    // An roList describes a running order without choosing an engine, so its empty address keeps
    // the current assignment.
    std::string const ip = m->message_type() == "roList" ? std::string() : chosen_engine(routing, entry, m);
    std::string old_ip;
    if (!ip.empty()) {
        // The previous address is read into a separate record: filling r itself could replace the
        // new slug, channel and timings with stored ones before they are written.
        auto old = routing.create_entry(entry.name, m->ro_id(), "");
        routing.fill_entry(old);
        old_ip = old->remote_ip;
        r->remote_ip = ip;
        r->backup_qor_ip = backup_qor_ip_for(ip);
    }
    // The flags name the groups of fields this change carries. An roCreate without a slug but with
    // an engine sets only ips; an roList with a slug sets only slug. With neither, no write takes
    // place.
    if (described || !ip.empty()) routing.update_entry(r, {.slug = described, .ips = !ip.empty()});
    if (ip.empty()) return;
    info("CM=> roid_to_ip {roId: " + m->ro_id() + "', ip='" + ip + "'} for roChannel='" + m->ro_channel() + "'\n");
    // Sent after the record is updated and before the caller forwards the message, so the engine
    // sees the event ahead of the roCreate. It goes out even when the old and new address are
    // equal.
    broadcast_ro_config_event(entry.mosid, m->ncsid(), m->ro_id(), m->actor_type(), old_ip, ip);
}

// Asks the NCS for its complete list. The request is a new message, sent to the entry's own actor
// type and address; the answer comes back as an roListAll, which process handles separately.
void request_ro_req_all(ncs_entry const& entry, message_ptr const& m) {
    info("Received (roCreate | roReplace | roDelete). Requesting roListAll message for all QORs.");
    mosbuilder b(entry.mosid, m->ncsid(), entry.mos_protocol_version, "");
    auto factory = messagefactory::get();
    auto mgr = connectionmgr::get();
    if (!factory || !mgr) return;
    message_ptr req = factory->create_message("NCS-RO-client", "", b.build_ro_req_all(), m->ncsid(), entry.mosid, "",
                                              m->ro_id(), "", "roReqAll");
    if (entry.mos_protocol_version.carries_message_id()) req->set_inject_message_id(true);
    if (!mgr->send(req, entry.ro_actor_type, entry.remote_ip))
        report("Failed to send roReqAll to the 'NCS-RO-server' connection with ip='" + entry.remote_ip + "'\n",
               "PlexoGateway", "");
}

// Compares exactly, so a type in another letter case doesn't match.
bool in(std::string const& type, std::initializer_list<char const*> set) {
    for (char const* s : set)
        if (type == s) return true;
    return false;
}

} // namespace

// Works in a fixed order: check the sender's NCS and the backup case, bring the routing record up
// to date, refresh the full list, then deliver to the engine named in the record. Delivery reads
// its address from that record, so the routing changes have to come first.
class qorconnector : public connector {
public:
    void process(std::string target, message_ptr m) override {
        if (!m) return;
        auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name);
        if (!ncs) {
            trace_error("QOR Connector failed to process message: '" + m->str() +
                        "'. Couldn't obtain mandatory NCS manager service.");
            return;
        }
        ncs_entry entry = ncs->get_by_ncsid(m->ncsid());
        if (entry.name.empty()) {
            report_unconfigured_ncs("QOR Connector", m);
            return;
        }
        auto failover = services::get_as<failovermgr>(failovermgr::service_name);
        if (!failover) {
            trace_error("NCS Connector failed to process message: '" + m->str() +
                        "'. Couldn't obtain mandatory fail-over manager service.");
            return;
        }
        // A true result marks a message to be ignored as coming from a backup engine; it ends
        // here, before routing is touched.
        if (failover->forward_ro_list_all(m, entry.name)) {
            info("Ignoring " + m->message_type() + " from backup QOR " + m->source_ip() + ".\n");
            return;
        }
        failover->process_from_redundant(m, entry);
        auto routing = services::get_as<routingmgr>(routingmgr::service_name);
        if (!routing) return;
        auto mgr = connectionmgr::get();
        if (!mgr) return;
        std::string const type = m->message_type();

        // Has to precede the delivery below, which looks up the engine this call files. Done
        // later, a new running order would find no address.
        if (in(type, {"roCreate", "roReplace", "roList"})) record_running_order(*routing, entry, m);
        // A story change sets neither the slug nor the ips flag, so it marks neither group of
        // fields as new.
        if (in(type, {"roStoryReplace", "roStoryInsert", "roStoryDelete"}))
            routing->update_entry(routing->create_entry(m->ncsid(), m->ro_id(), ""), {});
        if (type == "roDelete") routing->remove_roid_to_qorip_entry(routing->create_entry(m->ncsid(), m->ro_id(), ""));
        if (in(type, {"roCreate", "roReplace", "roDelete"})) {
            // With an accumulated list the gateway forwards its own and broadcasts the status at
            // once; otherwise it has to ask the NCS. Neither branch returns, so the message itself
            // still goes on to delivery.
            if (entry.accumulated_rolist) {
                ncs->forward_ro_list_all(entry);
                broadcast_rundown_status(m->mosid(), m->ncsid(), m->actor_type(), target);
            } else {
                request_ro_req_all(entry, m);
            }
        }
        // A full list belongs to no single running order, so it skips the lookup by roId: either
        // the accumulated list is forwarded or the message goes to every connection of the target
        // type.
        if (type == "roListAll") {
            ncs_entry const again = ncs->get_by_ncsid(m->ncsid());
            if (again.accumulated_rolist)
                ncs->forward_ro_list_all(again);
            else
                mgr->send_to_all(m, target);
            broadcast_rundown_status(m->mosid(), m->ncsid(), m->actor_type(), target);
            return;
        }
        // Acknowledged here and not delivered to an engine.
        if (type == "roReadyToAir") {
            ncs_entry const again = ncs->get_by_ncsid(m->ncsid());
            send_ro_ack(again, m);
            // The order of the conditions matters: the flag is set only for an NCS with an
            // accumulated list, and the status goes out only if setting it returned true. An
            // ro_air other than "READY", including an empty one, counts as not ready.
            if (again.accumulated_rolist &&
                routing->set_ready_to_air(m->ncsid(), m->ro_id(), m->get_extract("ro_air") == "READY"))
                broadcast_rundown_status(m->mosid(), m->ncsid(), m->actor_type(), target);
            return;
        }

        auto r = routing->create_entry(m->ncsid(), m->ro_id(), "");
        routing->fill_entry(r);
        std::string const ip = r->remote_ip;
        // Only this result decides whether delivery succeeded. The backup is tried regardless, and
        // its failure is merely traced.
        bool const ok = mgr->send(m, target, ip);
        if (!r->backup_qor_ip.empty() && !mgr->send(m, target, r->backup_qor_ip))
            trace_error("Connector failed to send message to backup QOR with remote ip: " + r->backup_qor_ip + "\n");
        if (ok) return;
        if (m->actor_type() == "NCS-RO-server") {
            send_ro_ack(entry, m);
            // The status event names the engine's address, so it is left out when no engine is
            // filed.
            if (!ip.empty())
                broadcast_ext_status(m->mosid(), m->ncsid(), m->ro_id(), ip, m->ro_channel(), "NACK",
                                     "Destination host not connected", m->actor_type(), target);
        }
        // A running order without an engine is not reported as a connection failure, since there
        // is no address to name.
        if (!ip.empty())
            report("Connector failed to send message to connection of type: " + target + " to remote ip: " + ip + "\n",
                   "PlexoGateway", m->msg());
    }
};

} // namespace plexogateway::connectors

// Loaded by its plain name, like the other connectors. The registry has to be in place before
// process runs; the caller takes ownership of the raw pointer.
extern "C" __attribute__((visibility("default"))) plexogateway::connector* create_connector(
    plexogateway::services* registry) {
    plexogateway::services::set_handle(registry);
    return new plexogateway::connectors::qorconnector;
}
