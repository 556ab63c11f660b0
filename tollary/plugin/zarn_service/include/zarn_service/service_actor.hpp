#pragma once

// The zarn_service handler: an actor that does no work for items. While it
// lives it runs one start-up coroutine on the engine's low-priority task
// serializer, which reads the client product's service document, starts
// the update service, registers one namespace handler per resolvable
// resource, offers the gateway a MOS actor factory, and then applies the
// changelog's operations to the handlers. Dropping the actor takes all of
// it down in a fixed order.

#include "zarn_service/handler_registry.hpp"
#include "zarn_service/update_service.hpp"

#include "coro/task_serializer_handler.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/namespace_manager.hpp"
#include "trevo/node.hpp"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace plexogateway {
class plugin_registry;
}

namespace tollary::plugin::quenby {

class zarn_service : public schedule::actor_impl {
public:
    zarn_service(kerrow::logger_ptr logger, boost::asio::io_context& io,
                 std::shared_ptr<trevo::namespace_manager> manager, std::shared_ptr<kerrow::asyncore> core,
                 std::shared_ptr<kerrow::curl_core> curl, kerrow::weak_task_serializer serializer, trevo::node entry,
                 update_service::timing const& pacing);
    // Stops the coroutine (waiting for a running step), withdraws the
    // gateway factory and its actors, ends the update service, then removes
    // the namespace handlers.
    ~zarn_service() override;

private:
    // The coroutine's body (the steps of the start-up, then the monitoring).
    void start_from_service_document(coro::yield_context const& yield);
    void start_gateway(trevo::node const& entry, service_document const& document);

    struct startup_capture {
        boost::asio::io_context& io;
        trevo::node entry;
        kerrow::logger_ptr logger;
        kerrow::weak_task_serializer serializer;
        std::shared_ptr<kerrow::asyncore> core;
        update_service::timing pacing;
    };

    coro::task_serializer_handler coroutines_;
    handler_registry registry_;
    std::unique_ptr<update_service> updates_;
    // The registry is kept too: the document holds it only weakly, and no
    // gateway may have taken it yet.
    std::shared_ptr<plexogateway::plugin_registry> gateway_registry_;
    std::shared_ptr<void> gateway_registration_;
    startup_capture capture_;
};

// The factory registered as "zarn_service". A runtime error (and a refused
// libcurl multi option) is written to standard error as "FAIL zarn_service
// could not create handler:" and gives no actor.
schedule::actor create_zarn_service(schedule::sequencer engine, trevo::node entry);

} // namespace tollary::plugin::quenby
