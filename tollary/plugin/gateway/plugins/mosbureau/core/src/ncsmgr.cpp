/*
 * Reads the active NCS systems from the configuration tree and sets up what is needed to talk to
 * them. For each system the constructor stores an entry, registers two connection points and two
 * state machines, and adds the system to the capabilities message kept for "mosGateway". Later
 * calls look entries up by ncsid or address, ask systems for their running orders, or build a
 * roListAll from the routing manager's table and send it to the "QOR-client" connections. The
 * framework services are optional here: a step whose service is absent is skipped or reported as a
 * failed send.
 */
#include "mosbureau/ncsmgr.hpp"

#include "mosbureau/routingmgr.hpp"
#include "plexogateway/autoconnector.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connection.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/connectionpoint.hpp"
#include "plexogateway/gateway.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/statemgr.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace plexogateway::plugin::mosbureau {

namespace trevo = tollary::trevo;

ncsmgr::~ncsmgr() = default;

namespace {

// Only text that is no number gives the fallback; no range is checked. As connection_timeout "abc"
// becomes 60, while "-3" as connection_msg_per_sec stays -3.
int read_int(std::string const& text, int fallback) {
    int value = 0;
    return to_int32(text, value) ? value : fallback;
}

// Reading also writes: a child element that is missing is created in the tree, with empty text
// unless another is given, so the caller needs a tree it may change.
ncs_entry read_entry(trevo::node const& n) {
    auto text = [&](char const* step, char const* created = "") {
        return trevo::treeutil::acquire_child_element_text(n, step, created);
    };
    ncs_entry e;
    e.name = n->get_attribute("name");
    e.always_use_mosobj = is_true(text("always_use_mosobj"));
    e.connection_msg_per_sec = read_int(text("connection_msg_per_sec"), 0);
    e.connection_timeout = read_int(text("connection_timeout"), 60);
    e.mos_protocol_version = mos_version::parse(text("mos_protocol_version"));
    e.handle_all_incomming = is_true(text("handle_all_incomming"));
    e.mosid = text("mosid");
    e.moslist_days_count = read_int(text("moslist_days_count"), 1);
    e.push_moslist = is_true(text("push_moslist"));
    e.push_moslist_once = is_true(text("push_moslist_once"));
    e.remote_ip = text("remote_ip");
    e.remote_lower_port = text("remote_lower_port");
    e.remote_upper_port = text("remote_upper_port");
    e.send_heartbeat = is_true(text("send_heartbeat"));
    e.send_mosobj_updates = is_true(text("send_mosobj_updates"));
    e.mosobj_include_continue = is_true(text("mosobj_include_continue"));
    e.mosobj_include_data = is_true(text("mosobj_include_data"));
    e.mosobj_include_media = is_true(text("mosobj_include_media"));
    // Created with "yes", so a system that does not mention this setting has it on, while the
    // other flags are off when missing.
    e.accumulated_rolist = is_true(text("accumulated_rolist", "yes"));
    e.mos_actor_type = "NCS-MOS-client";
    e.parser_type = "mos";
    e.ro_actor_type = "NCS-RO-client";
    return e;
}

// Gives null without a message factory; send_ro_req_all and forward_ro_list_all check for that
// before they use the message.
message_ptr make(std::string const& actor_type, std::string const& text, ncs_entry const& e,
                 std::string const& type) {
    auto factory = messagefactory::get();
    if (!factory) return nullptr;
    return factory->create_message(actor_type, "", text, e.name, e.mosid, "", "", "", type);
}

} // namespace

ncsmgr_impl::ncsmgr_impl() {
    auto config = configurationmgr::get();
    if (!config) return;
    trevo::node list = trevo::treeutil::acquire_entry(config->get_config_node(), "custom/mosbureau/ncs_entries");
    mosbuilder builder("", "", mos_version{}, "");
    capabilities caps = builder.build_capabilities();
    for (trevo::node_impl* child : list->children()) {
        trevo::node n(child);
        // The comparison is exact: "Yes" and "true" leave an entry inactive, and nothing is
        // created below it.
        if (n->type() != trevo::node_types::element_node || n->get_attribute("active") != "yes") continue;
        ncs_entry e = read_entry(n);
        caps.add_active_ncs(active_ncs_entry{e.name, e.mos_protocol_version.str()});
        // Two active entries of one name are both kept. The look-ups walk the vector in this
        // order, so the first one answers.
        entries_.push_back(e);
        set_up_connections(e);
        if (auto l = log::logger::get())
            l->log("Registered NCS system with ncsid: '" + e.name + "' and mos protocol version: '" +
                   e.mos_protocol_version.str() + "'.");
    }
    // Done after the loop, since the text of caps has to name every active system.
    if (auto mgr = connectionmgr::get()) {
        if (auto factory = messagefactory::get())
            mgr->add_initial_message(
                "mosGateway", factory->create_message("AUTO-CONNECTOR", "", caps.str(), "", "", "", "", "", "mosGateway"));
    }
}

// One system gets two connection points at the same address: the lower port for the MOS actor type
// and the upper port for the RO actor type. Each has an opening request of its own.
void ncsmgr_impl::set_up_connections(ncs_entry const& e) {
    mosbuilder b(e.mosid, e.name, e.mos_protocol_version, "");
    bool const inject = e.mos_protocol_version.carries_message_id();

    auto mos = std::make_shared<connectionpoint_impl>(e.remote_ip);
    mos->port = e.remote_lower_port;
    mos->actor_type = e.mos_actor_type;
    mos->parser_type = e.parser_type;
    mos->initial_message = make("AUTO-CONNECTOR", b.build_push_mos_req_all(), e, "pushMosReqAll");
    mos->initial_message_key = "pushMosReqAll";
    // Whether the MOS request is pushed is configured per system, while the roReqAll below is
    // pushed in every case.
    mos->push_initial_message = e.push_moslist;
    mos->push_initial_message_once = e.push_moslist_once;
    mos->inject_message_id = inject;
    // The key joins name and actor type, as in "NCS1.NCS-MOS-client", so the two connections of a
    // system have separate state machines. The same string must be registered with the state
    // manager below.
    mos->statemachine_key = e.name + "." + e.mos_actor_type;
    mos->display_name = e.name;

    auto ro = std::make_shared<connectionpoint_impl>(e.remote_ip);
    ro->port = e.remote_upper_port;
    ro->actor_type = e.ro_actor_type;
    ro->parser_type = e.parser_type;
    ro->initial_message = make("AUTO-CONNECTOR", b.build_ro_req_all(), e, "roReqAll");
    ro->push_initial_message = true;
    ro->inject_message_id = inject;
    ro->statemachine_key = e.name + "." + e.ro_actor_type;
    ro->display_name = e.name;

    if (auto mgr = connectionmgr::get()) mgr->assosiate_remote_ip_with_name(e.name, e.remote_ip);
    if (auto ac = autoconnector::get()) {
        ac->add_target_connection_point(mos);
        ac->add_target_connection_point(ro);
    }
    if (auto sm = statemgr::get()) {
        sm->register_statemachine(mos->statemachine_key, e.connection_timeout, e.connection_msg_per_sec);
        sm->register_statemachine(ro->statemachine_key, e.connection_timeout, e.connection_msg_per_sec);
    }
}

std::vector<ncs_entry> ncsmgr_impl::get_all() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
}

// Names are compared exactly, case included. No match gives a default entry with an empty name,
// not an error.
ncs_entry ncsmgr_impl::get_by_ncsid(std::string const& ncsid) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto const& e : entries_)
        if (e.name == ncsid) return e;
    return {};
}

ncs_entry ncsmgr_impl::find_entry(std::string const& address) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto const& e : entries_)
        if (e.remote_ip == address) return e;
    return {};
}

bool ncsmgr_impl::has_flagged_entry() const {
    for (auto const& e : entries_)
        if (e.mosobj_include_data) return true;
    return false;
}

void ncsmgr_impl::send_ro_req_all() {
    for (auto const& e : entries_) {
        // Systems with accumulated_rolist on are not asked, and since a missing setting is created
        // as "yes", only those that turn it off are.
        if (e.accumulated_rolist) continue;
        mosbuilder b(e.mosid, e.name, e.mos_protocol_version, "");
        message_ptr m = make(e.ro_actor_type, b.build_ro_req_all(), e, "roReqAll");
        if (!m) continue;
        // This message does not come from a connection point, so the flag set there does not cover
        // it and is set on the message itself.
        if (e.mos_protocol_version.carries_message_id()) m->set_inject_message_id(true);
        auto mgr = connectionmgr::get();
        // A missing connection manager is reported like a missing connection, and the loop goes on
        // with the next system.
        if (!mgr || !mgr->send(m, e.ro_actor_type, e.remote_ip))
            trace_error("Failed to send roReqAll message to NCS with ncsid: '" + e.name +
                        "' since there was no connection of actor type: '" + e.ro_actor_type +
                        "' with remote ip: '" + e.remote_ip + "'.\n");
    }
}

// Builds the list from the routing table instead of asking the system. With no routes for this
// ncsid an empty list is still sent.
void ncsmgr_impl::forward_ro_list_all(ncs_entry entry) {
    mosbuilder b(entry.mosid, entry.name, mos_version{}, "");
    ro_list_all list = b.build_ro_list_all();
    auto routing = services::get_as<routingmgr>(routingmgr::service_name);
    if (!routing) return;
    // The entries are copies, so the list is built without the routing manager's lock. The call
    // also counts towards the ageing of old routes.
    for (auto const& r : routing->get_entries_of_ncs(entry.name))
        list.add(ro_list_item{r->name, r->slug, r->ed_dur, r->ed_start, r->trigger, r->channel});
    message_ptr m = make(entry.ro_actor_type, list.str(), entry, "roListAll");
    if (!m) return;
    if (auto mgr = connectionmgr::get()) mgr->send_to_all(m, "QOR-client");
}

} // namespace plexogateway::plugin::mosbureau
