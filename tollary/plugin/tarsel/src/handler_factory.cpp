#include "handler_factory.hpp"

#include "dramsey3.hpp"
#include "settings.hpp"

#include "tarsel_core/atom_document_monitor.hpp"
#include "tarsel_core/availability_entry_monitor.hpp"
#include "tarsel_core/bundle_wrapper.hpp"
#include "tarsel_core/distribution_plan_document.hpp"
#include "tarsel_core/expire_time_renewer.hpp"
#include "tarsel_core/http_client.hpp"
#include "tarsel_core/operation_reporter.hpp"
#include "tarsel_core/poll_manager.hpp"
#include "tarsel_core/publishingpoint_atom_id_resolver.hpp"
#include "tarsel_core/service_document.hpp"

#include "kerrow/protocols/http/poller.hpp"
#include "kerrow_atom/atom_document_monitor_stomp.hpp"
#include "stomp_client/connection.hpp"

#include <stdexcept>

namespace tollary::plugin::dramsey3 {

namespace http = kerrow::protocols::http;
namespace stomp = kerrow::protocols::stomp;

namespace {

// The start-up request: holds only weak references, so a handler (or
// engine) gone before it runs sends nothing.
void request_service_document_at_start(schedule::weak_sequencer const& weak_engine, trevo::node const& settings,
                                       std::weak_ptr<service_document> const& weak_document) {
    schedule::sequencer const engine(weak_engine);
    std::shared_ptr<service_document> const document = weak_document.lock();
    if (!engine || !document) return;
    schedule::item const i = engine.create_context(settings);
    assign_handler_actor(engine, i, settings);
    document->request(i, nullptr);
}

schedule::actor build_handler(schedule::sequencer const& engine, trevo::node const& settings,
                              kerrow::logger_ptr const& logger) {
    handler_settings const s = read_handler_settings(settings);

    std::shared_ptr<kerrow::task_serializer> const main = engine.get_task_serializer();
    kerrow::weak_task_serializer const weak_main = main;
    auto client = std::make_shared<dramsey3_http_client>(engine.get_http_client(), s.username, s.password, weak_main,
                                                         logger, s.service_document);

    auto reporter = std::make_shared<distribution_plan_expire_time_reporter>(
        settings, logger->create_sublogger("expire_time_reporter", -1));
    schedule::weak_sequencer const weak_engine = engine.get_weak_reference();
    auto renewer = std::make_shared<dramsey3_distribution_plan_expire_time_renewer>(
        client, engine.get_timer(), kerrow::weak_task_serializer(engine.get_io_task_serializer()), s.dpe_ttl,
        [weak_engine, settings] { return create_request_item(weak_engine, settings); }, reporter, logger);

    auto poller = std::make_shared<http::poller>(weak_main, client, logger);
    poller->set_host_polling_interval(s.poll_interval);
    poller->set_host_max_backoff_interval(s.max_backoff_interval);

    auto tcp = std::make_shared<stomp::connection_factory_tcp_asio>(engine.asio(), logger);
    auto reconnecting = std::make_shared<stomp::auto_reconnection_factory>(
        tcp, weak_main, logger, kerrow::timedelta::seconds(5), kerrow::timedelta::seconds(5));
    auto endpoints = std::make_shared<stomp::endpoint_manager>(reconnecting);
    auto stomp_monitor = std::make_shared<kerrow::atom::atom_document_monitor_stomp>(
        endpoints, poller, weak_main, logger->create_sublogger("atom_document_monitor_stomp", -1));
    auto monitor = std::make_shared<dramsey3_atom_document_monitor>(weak_main, stomp_monitor);

    auto resolver = std::make_shared<dramsey3_publishingpoint_atom_id_resolver>(client);

    std::shared_ptr<kerrow::asyncore> const loop = engine.shared_asyncore();
    auto entry_monitor =
        std::make_shared<dramsey3_availability_entry_monitor>(monitor, resolver, weak_main, loop, logger);
    auto poll_manager = std::make_shared<dramsey3_poll_manager>(resolver, weak_main, loop, poller,
                                                                bundle_reporter_factory_for(settings), logger);
    auto provider = std::make_shared<availability_entry_monitor_bundle_wrapper>(entry_monitor, poll_manager, logger);

    auto document = std::make_shared<service_doc_status_updater>(
        settings, std::make_shared<dramsey3_service_document>(client, s.service_document, logger));

    std::weak_ptr<service_document> const weak_document = document;
    main->add_task([weak_engine, settings, weak_document] {
        request_service_document_at_start(weak_engine, settings, weak_document);
    }, "delayed service document request");

    std::weak_ptr<kerrow::asyncore> const weak_loop = loop;
    plan_document_factory factory = [client, document, provider, renewer, monitor, resolver, weak_main, weak_loop,
                                     clock = engine.get_timer(), logger]() -> distribution_plan_document_ptr {
        return std::make_shared<dramsey3_distribution_plan_document>(client, document, provider, renewer, monitor,
                                                                     resolver, weak_main, weak_loop, clock, logger);
    };
    return schedule::actor(new dramsey3(std::move(factory), settings, weak_main, weak_loop, document), settings);
}

} // namespace

schedule::item create_request_item(schedule::weak_sequencer const& weak_engine, trevo::node const& settings) {
    schedule::sequencer const engine(weak_engine);
    if (!engine) return schedule::item();
    schedule::item const i = engine.create_context(settings);
    assign_handler_actor(engine, i, settings);
    return i;
}

schedule::actor create_handler(schedule::sequencer engine, trevo::node settings) {
    kerrow::logger_ptr const logger = kerrow::get_logger_context();
    try {
        return build_handler(engine, settings, logger);
    } catch (std::runtime_error const& e) {
        if (logger->should_log(40)) logger->stream(40) << "Could not create handler: " << e.what() << "\n";
        return schedule::actor(new schedule::actor_impl(trevo::node()), settings);
    }
}

} // namespace tollary::plugin::dramsey3
