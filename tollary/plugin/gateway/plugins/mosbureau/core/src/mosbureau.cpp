/*
 * Publishes the NCS, routing and failover managers as services for as long as the actor lives. The
 * actor itself handles no messages: its worker is stopped at construction, and put drops what
 * arrives.
 */
#include "mosbureau/mosbureau.hpp"

#include "mosbureau/failovermgr.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "mosbureau/routingmgr.hpp"
#include "plexogateway/logger.hpp"

namespace plexogateway::plugin::mosbureau {

mosbureau::mosbureau(tollary::schedule::sequencer* engine, std::string type,
                     std::shared_ptr<properties_interface> props, services* registry)
    : actor_impl(std::move(type), props, registry) {
    // No worker drains the inbox: a bounded inbox would block its senders.
    get_consumer().stop();
    // The NCS manager comes first because the routing manager's constructor looks it up to find
    // unused routing subtrees. The failover manager asks for it only when a message is handled.
    services::add(ncsmgr::service_name, std::make_shared<ncsmgr_impl>());
    services::add(routingmgr::service_name, std::make_shared<routingmgr_impl>(engine, props));
    services::add(failovermgr::service_name, std::make_shared<failovermgr_impl>());
}

mosbureau::~mosbureau() {
    services::remove(ncsmgr::service_name);
    services::remove(routingmgr::service_name);
    services::remove(failovermgr::service_name);
}

void mosbureau::put(message_ptr m) {
    // exchange returns the earlier value, so one caller alone sees false and logs, even when
    // several threads call put at once.
    if (!dropped_.exchange(true)) {
        if (auto l = log::logger::get())
            l->log_warning("mosbureau: actor of type '" + get_type() + "' takes no messages; dropped [" +
                           (m ? m->message_type() : std::string()) + "] and any later ones.");
    }
}

} // namespace plexogateway::plugin::mosbureau
