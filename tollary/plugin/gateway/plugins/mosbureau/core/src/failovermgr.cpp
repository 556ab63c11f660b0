/*
 * Joins two ncsids, a main and a buddy, as a failover pair and carries messages across the pair in
 * both directions. The constructor reads the pairs from the configuration tree into pairs_, where
 * either ncsid leads to its pair. A message from the buddy's address is turned into one of the
 * main's, and a message of the main is copied and sent to the buddy's address. Addresses are not
 * kept here: they are asked of the NCS manager service for each message, while lock_ is held.
 */
#include "mosbureau/failovermgr.hpp"

#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace plexogateway::plugin::mosbureau {

namespace trevo = tollary::trevo;

failovermgr::~failovermgr() = default;

// Up to two characters between the tags still count as empty, which covers a line break: "\n" is
// one character and gives true, "abc" is three and gives false. Text without both tags gives
// false.
bool is_empty_ro_list(std::string const& text) {
    static std::string const open = "<roListAll>", close = "</roListAll>";
    auto const start = text.find(open);
    if (start == std::string::npos) return false;
    auto const end = text.find(close, start + open.size());
    return end != std::string::npos && end - (start + open.size()) <= 2;
}

// Replaces the content of the first ncsID element only and inserts ncsid as given. Text that lacks
// either tag comes back unchanged.
std::string with_ncsid(std::string const& text, std::string const& ncsid) {
    static std::string const open = "<ncsID>", close = "</ncsID>";
    auto const start = text.find(open);
    if (start == std::string::npos) return text;
    auto const end = text.find(close, start + open.size());
    if (end == std::string::npos) return text;
    return text.substr(0, start + open.size()) + ncsid + text.substr(end);
}

namespace {

// An unknown ncsid, like a missing NCS manager, gives an entry with an empty name, so callers test
// the name before using the rest.
ncs_entry configuration_of(std::string const& ncsid) {
    auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name);
    if (!ncs) {
        trace_error("Failover manager failed to obtain mandatory NCS manager.");
        return {};
    }
    return ncs->get_by_ncsid(ncsid);
}

message_ptr copy_with_ncsid(message_ptr const& m, std::string const& ncsid) {
    auto factory = messagefactory::get();
    if (!factory) return nullptr;
    message_ptr copy = factory->create_message(m->actor_type(), m->message_context(), with_ncsid(m->msg(), ncsid),
                                               ncsid, m->mosid(), m->ro_channel(), m->ro_id(), m->source_ip(),
                                               m->message_type());
    // The extracts are no arguments of create_message, so they are carried over by hand; an
    // extract not listed here is not copied.
    for (char const* key : {"ro_slug", "ro_ed_dur", "ro_ed_start", "ro_trigger"})
        copy->add_extract(key, m->get_extract(key));
    return copy;
}

} // namespace

failovermgr_impl::failovermgr_impl() {
    auto config = configurationmgr::get();
    if (!config) return;
    trevo::node list =
        trevo::treeutil::acquire_entry(config->get_config_node(), "custom/mosbureau/failover_ncs_pairs");
    for (trevo::node_impl* child : list->children()) {
        trevo::node n(child);
        if (n->type() != trevo::node_types::element_node || n->get_attribute("active") != "yes") continue;
        auto pair = std::make_shared<failoverpair_impl>();
        pair->main_ncsid = n->get_attribute("name");
        pair->buddy_ncsid = trevo::treeutil::simple_flatten(n);
        pair->always_use_main_ncsid = n->get_attribute("always_use_main_ncsid") == "yes";
        // The pair is stored under both names, and emplace keeps what is already there. With
        // NCS1/NCS2 listed first and NCS2/NCS1 second, both names go on leading to the first pair.
        pairs_.emplace(pair->main_ncsid, pair);
        pairs_.emplace(pair->buddy_ncsid, pair);
        if (auto l = log::logger::get())
            l->log("Registered Failover Pair [main ncsid: '" + pair->main_ncsid + "', buddy ncsid: '" +
                   pair->buddy_ncsid + "', always use main ncsid: '" +
                   (pair->always_use_main_ncsid ? "true" : "false") + "'].");
    }
}

// Takes lock_ itself, and a std::mutex must not be locked twice by one thread, so callers call
// this before they take the lock.
std::shared_ptr<failoverpair_impl> failovermgr_impl::find(std::string const& ncsid) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pairs_.find(ncsid);
    return it == pairs_.end() ? nullptr : it->second;
}

bool failovermgr_impl::forward_ro_list_all(message_ptr const& m, std::string const& ncsid) {
    auto pair = find(ncsid);
    return pair && m && m->ncsid() == pair->buddy_ncsid && m->message_type() == "roListAll" &&
           is_empty_ro_list(m->msg());
}

// Changes both arguments in place: m may be replaced by a copy with the main's ncsid, and entry
// becomes the main's configuration. When the main is not configured, entry keeps its value and an
// error is traced.
void failovermgr_impl::process_from_redundant(message_ptr& m, ncs_entry& entry) {
    auto pair = find(entry.name);
    if (!pair || !m) return;
    std::lock_guard<std::mutex> guard(lock_);
    ncs_entry const buddy = configuration_of(pair->buddy_ncsid);
    if (m->source_ip() != buddy.remote_ip) return;
    // With always_use_main_ncsid the message keeps its ncsid; only the entry is exchanged below.
    if (!pair->always_use_main_ncsid) {
        if (message_ptr copy = copy_with_ncsid(m, pair->main_ncsid)) m = copy;
    }
    ncs_entry main = configuration_of(pair->main_ncsid);
    if (!main.name.empty())
        entry = main;
    else
        trace_error("Failover manager failed to process message from redundant server. Couldn't obtain NCS "
                    "configuration for ncsid: '" +
                    pair->main_ncsid + "', probably because the given NCS have not been configured in the gateway.");
}

void failovermgr_impl::send_to_redundant(message_ptr const& m, std::string const& actor_type,
                                         std::string const& ncsid) {
    auto pair = find(ncsid);
    if (!pair || !m) return;
    message_ptr copy;
    std::string remote_ip;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The pair is found by either name, but only messages of the main are copied, so what
        // carries the buddy's ncsid is not sent back to it.
        if (m->ncsid() != pair->main_ncsid) return;
        ncs_entry const buddy = configuration_of(pair->buddy_ncsid);
        if (buddy.name.empty()) {
            trace_error("Failover manager failed to send message to redundant server. Couldn't obtain NCS "
                        "configuration for ncsid: '" +
                        pair->buddy_ncsid +
                        "', probably because the given NCS have not been configured in the gateway.");
            return;
        }
        // A copy is made even when the ncsid stays the main's, so the caller's message is not the
        // one queued for the buddy.
        copy = copy_with_ncsid(m, pair->always_use_main_ncsid ? pair->main_ncsid : pair->buddy_ncsid);
        if (!copy) return;
        remote_ip = buddy.remote_ip;
    }
    // Queued outside the lock: a full inbox of the buddy's connection holds
    // up this caller only, not every other thread's failover look-up.
    if (auto mgr = connectionmgr::get()) mgr->send(copy, actor_type, remote_ip);
}

} // namespace plexogateway::plugin::mosbureau
