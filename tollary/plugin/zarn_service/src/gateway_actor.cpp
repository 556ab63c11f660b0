/*
 * Starts and stops the gateway actor and wraps the gateway services it talks to in small helpers.
 * The constructor checks that the services are there, seeds the inbox for the connected systems
 * whose record asks for it, and spawns the two coroutines. From then on put only queues a message,
 * and the work is done in serializer steps. The helpers look their service up again on each call
 * rather than keep a pointer, so each copes with a service that is absent.
 */
#include "gateway_actor_impl.hpp"

#include "coro/spawn.hpp"

#include "kerrow/curl_core.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/messagefactory.hpp"

namespace tollary::plugin::quenby {

namespace detail {

namespace mb = plexogateway::plugin::mosbureau;

namespace {

// Null when the service is absent, so test each result. The shared pointer keeps the service alive
// while the caller uses it.
template <class Service>
std::shared_ptr<Service> service() {
    return plexogateway::services::get_as<Service>(Service::service_name);
}

} // namespace

zarn_gateway_actor::zarn_gateway_actor(plexogateway::services*, boost::asio::io_context& io,
                                       std::shared_ptr<kerrow::curl_core> curl,
                                       kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger,
                                       kerrow::net::uri elements_uri, service_link mos_object_link,
                                       std::unique_ptr<update_service::consumer> changes, bool insecure_https)
    : logger_(std::move(logger)), io_(io),
      inbox_(std::make_shared<coro::async_queue<plexogateway::message_ptr>>(io)),
      inbox_producer_(inbox_->get_producer()), coroutines_(serializer), curl_(std::move(curl)),
      changes_(std::move(changes)), elements_uri_(std::move(elements_uri)),
      mos_object_link_(std::move(mos_object_link)), insecure_https_(insecure_https) {
    log(95, "Initializing ZARN MOS service\n");
    // The gateway's registry is the process-wide one (every gateway module
    // links the one library that holds it).
    has_connections_ = service<plexogateway::connectionmgr>() != nullptr;
    has_ncs_manager_ = service<mb::ncsmgr>() != nullptr;
    has_message_factory_ = service<plexogateway::messagefactory>() != nullptr;
    has_dispatcher_ = service<plexogateway::dispatcher>() != nullptr;
    has_configuration_ = service<plexogateway::configurationmgr>() != nullptr;
    // Returning here leaves started_ false and spawns no coroutine, so put drops whatever arrives.
    if (!(has_connections_ && has_ncs_manager_ && has_message_factory_ && has_dispatcher_ && has_configuration_)) {
        log(20, "Missing some MOS services. Not starting zarn_gateway.\n");
        if (!has_connections_) log(20, "Missing connection manager\n");
        if (!has_message_factory_) log(20, "Missing message factory\n");
        if (!has_dispatcher_) log(20, "Missing dispatcher\n");
        if (!has_configuration_) log(20, "Missing configuration manager\n");
        return;
    }
    started_ = true;
    for (std::string const& address : connection_addresses("NCS-MOS-client")) {
        ncs_entry const record = record_by_address(address);
        // An address without a usable record is skipped and the loop goes on, so one unknown
        // system does not keep the others from their push.
        if (record.name.empty()) {
            log(20, "No ncsid for " + address + "\n");
            continue;
        }
        if (!record.push_moslist) continue;
        // The builder takes the mosID first, then the ncsID (record.name), while create_message
        // below takes them the other way round. All are strings, so a swap would still compile.
        plexogateway::mosbuilder const builder(record.mosid, record.name, record.mos_protocol_version, "");
        // Pushed before the coroutines exist; the queue holds these messages ahead of anything put
        // later.
        if (auto m = create_message("", builder.build_push_mos_req_all(), record.name, record.mosid, "pushMosReqAll",
                                    "AUTO-CONNECTOR"))
            inbox_producer_.push(m);
    }
    // Both coroutines capture this, so they must be stopped before any member they use is
    // destroyed.
    coro::spawn(coroutines_, [this](coro::yield_context yield) { serve_requests(yield); });
    coro::spawn(coroutines_, [this](coro::yield_context yield) { forward_changes(yield); });
}

zarn_gateway_actor::~zarn_gateway_actor() {
    log(95, "Terminating ZARN MOS service\n");
    // Must come first: the steps after it take away the change consumer and the inbox, which a
    // coroutine could otherwise still be using.
    coroutines_.shutdown();
    if (has_configuration_) {
        if (auto c = service<plexogateway::configurationmgr>()) {
            c->set_dbfecther_connected(false);
            c->set_messagequeue_connected(false);
        }
    }
    changes_.reset();
    inbox_->close();
}

void zarn_gateway_actor::put(plexogateway::message_ptr m) {
    if (!started_) {
        // exchange returns the previous value, so only the first dropped message writes the line.
        if (!drop_reported_.exchange(true))
            log(20, "zarn_gateway did not start: the messages put to it are dropped.\n");
        return;
    }
    inbox_producer_.push(std::move(m));
}

// The level check saves only the write; callers have already built the text.
void zarn_gateway_actor::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

// Accepts null because create_message returns null without a factory, so its result can be passed
// on untested.
void zarn_gateway_actor::dispatch(plexogateway::message_ptr const& m) const {
    if (!m) return;
    if (auto d = service<plexogateway::dispatcher>()) d->dispatch(m);
}

// The factory wants the actor type first and the message type last, unlike the parameters here.
plexogateway::message_ptr zarn_gateway_actor::create_message(std::string const& message_context,
                                                             std::string const& msg, std::string const& ncsid,
                                                             std::string const& mosid,
                                                             std::string const& message_type,
                                                             std::string const& actor_type) const {
    auto factory = service<plexogateway::messagefactory>();
    if (!factory) return nullptr;
    return factory->create_message(actor_type, message_context, msg, ncsid, mosid, "", "", "", message_type);
}

void zarn_gateway_actor::set_fetcher_connected(bool on) const {
    if (auto c = service<plexogateway::configurationmgr>()) c->set_dbfecther_connected(on);
}

void zarn_gateway_actor::set_queue_connected(bool on) const {
    if (auto c = service<plexogateway::configurationmgr>()) c->set_messagequeue_connected(on);
}

ncs_entry zarn_gateway_actor::record_by_ncsid(std::string const& ncsid) const {
    auto m = service<mb::ncsmgr>();
    return m ? m->get_by_ncsid(ncsid) : ncs_entry();
}

// Without the manager a default entry comes back instead of an error, so callers must test the
// fields they need, as the constructor does with name.
ncs_entry zarn_gateway_actor::record_by_address(std::string const& address) const {
    auto m = service<mb::ncsmgr>();
    return m ? m->find_entry(address) : ncs_entry();
}

// Order and duplicates are kept: two connections listed with the same remote address give it
// twice, and the constructor would then queue two pushes for that system.
std::vector<std::string> zarn_gateway_actor::connection_addresses(std::string const& actor_type) const {
    std::vector<std::string> out;
    if (auto c = service<plexogateway::connectionmgr>())
        for (auto const& info : c->get_connections(actor_type)) out.push_back(info.remote_ip);
    return out;
}

} // namespace detail

// The consumer passes to the actor, so its subscription ends with the actor and not with the
// caller.
std::unique_ptr<plexogateway::actor> make_zarn_gateway_actor(
    plexogateway::services* services, boost::asio::io_context& io, std::shared_ptr<kerrow::curl_core> curl,
    kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger, kerrow::net::uri elements_uri,
    service_link mos_object_link, std::unique_ptr<update_service::consumer> changes, bool insecure_https) {
    return std::make_unique<detail::zarn_gateway_actor>(services, io, std::move(curl), std::move(serializer),
                                                        std::move(logger), std::move(elements_uri),
                                                        std::move(mos_object_link), std::move(changes),
                                                        insecure_https);
}

} // namespace tollary::plugin::quenby
