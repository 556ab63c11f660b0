#include "zarn_service/service_actor.hpp"

#include "zarn_service/gateway_actor.hpp"
#include "zarn_service/settings.hpp"
#include "zarn_service/transfer.hpp"
#include "zarn_service/waits.hpp"

#include "coro/spawn.hpp"

#include "kerrow/curl/multi.hpp"
#include "kerrow/curl_core.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/plugin_registry.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <array>
#include <iostream>
#include <optional>
#include <sstream>

namespace tollary::plugin::quenby {

namespace tu = trevo::treeutil;

namespace {

// Codes of a service that cannot be reached now but may be later: the
// start-up tries again each minute. A TLS handshake that fails on the way
// (35) is one of them too.
constexpr std::array<CURLcode, 12> passing_failures{
    CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_CONNECT, CURLE_PARTIAL_FILE,
    CURLE_OPERATION_TIMEDOUT,    CURLE_SSL_CONNECT_ERROR,    CURLE_TOO_MANY_REDIRECTS, CURLE_PEER_FAILED_VERIFICATION,
    CURLE_GOT_NOTHING,           CURLE_SEND_ERROR,           CURLE_RECV_ERROR,       CURLE_SSL_CACERT};

bool is_passing(boost::system::error_code const& ec) {
    for (CURLcode c : passing_failures)
        if (ec == make_error_code(c)) return true;
    return false;
}

// The start-up runs on one coroutine per actor that builds the update
// service, installs the gateway's actors and applies changelog operations
// (listeners of the tree run on it): a stack of a thread's order rather
// than the library's small default.
coro::attributes startup_stack() { return coro::attributes(std::size_t(1) << 20); }

} // namespace

zarn_service::zarn_service(kerrow::logger_ptr logger, boost::asio::io_context& io,
                           std::shared_ptr<trevo::namespace_manager> manager, std::shared_ptr<kerrow::asyncore> core,
                           std::shared_ptr<kerrow::curl_core> curl, kerrow::weak_task_serializer serializer,
                           trevo::node entry, update_service::timing const& pacing)
    : actor_impl(trevo::node()), coroutines_(serializer),
      registry_(read_delete_setting(entry), entry->get_document(), std::move(manager), serializer, std::move(curl),
                read_eviction_delay(logger, entry), logger, read_insecure_https(entry)),
      capture_{io, entry, logger, serializer, std::move(core), pacing} {
    coro::spawn(
        coroutines_, [this](coro::yield_context yield) { start_from_service_document(yield); }, startup_stack());
}

zarn_service::~zarn_service() {
    coroutines_.shutdown();
    gateway_registration_.reset();
    gateway_registry_.reset();
    updates_.reset();
}

void zarn_service::start_from_service_document(coro::yield_context const& yield) {
    trevo::node const entry = capture_.entry;
    kerrow::logger_ptr const logger = capture_.logger;
    auto fail = [&](std::string const& message) {
        logger->log(20, message + "\n");
        entry->set_attribute("status", "error: " + message);
    };
    try {
        std::string const url = tu::acquire_child_element_text(entry, "service_document", "");
        if (url.empty()) {
            fail("Missing service_document");
            return;
        }
        curl_transfer const transfer = make_request(url, read_insecure_https(entry));
        for (;;) {
            transfer.body->clear();
            boost::system::error_code ec;
            perform_request(registry_.curl_core(), transfer.handle, yield[ec]);
            if (ec != make_error_code(CURLE_OK)) {
                fail("Could not reach service document: '" + url + "': " + ec.message());
                if (!is_passing(ec)) return;
                wait_minutes(capture_.serializer, 1, yield);
                continue;
            }
            long const status = transfer.handle->response_code();
            if (status >= 400) {
                fail("Could not reach service document: '" + url + "': HTTP code " + std::to_string(status));
                wait_minutes(capture_.serializer, 1, yield);
                continue;
            }
            break;
        }
        std::shared_ptr<service_document> document;
        try {
            document = parse_service_document(*transfer.body);
        } catch (service_document_parse_error const& e) {
            fail(std::string("Service document is invalid: ") + e.what());
            return;
        }
        if (!document->changelog_uri()) {
            fail("No changelog URI was found.");
            return;
        }
        // The new service is stored before the old one (if any) goes.
        auto fresh = std::make_unique<update_service>(capture_.io, logger, capture_.core, registry_.curl_core(),
                                                      capture_.serializer, *document->changelog_uri(),
                                                      capture_.pacing);
        std::swap(updates_, fresh);
        fresh.reset();
        std::unique_ptr<update_service::consumer> consumer = updates_->make_consumer();
        registry_.register_handlers(*document);
        start_gateway(entry, *document);
        entry->set_attribute("status", "good");
        if (logger->should_log(95)) logger->write(95, "Monitoring ZARN operations\n");
        registry_.monitor_operations(std::move(consumer), entry, yield);
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (curl::easy_exception const& e) {
        logger->log(20, "The start-up of zarn_service failed: " + e.message + "\n");
    } catch (std::exception const& e) {
        logger->log(20, std::string("The start-up of zarn_service failed: ") + e.what() + "\n");
    }
}

void zarn_service::start_gateway(trevo::node const& entry, service_document const& document) {
    kerrow::logger_ptr const& logger = capture_.logger;
    std::string const days = tu::acquire_child_element_text(entry, "days", "30");
    std::optional<kerrow::net::uri> elements;
    if (auto const& changelist = document.changelist_template()) {
        try {
            elements = fill_uri_template(*changelist, days);
        } catch (kerrow::net::invalid_port_number_exception const&) {
            logger->log(20, "URI for MOS elements is malformed.\n");
        }
    }
    if (!elements) {
        logger->log(20, "Missing URI for MOS elements. Not starting MOS service.\n");
        return;
    }
    if (!document.mos_object_template()) {
        logger->log(20, "Missing URI for MOS object. Not starting MOS service.\n");
        return;
    }
    std::string const gateway = tu::acquire_child_element_text(entry, "gateway", "gateway");
    trevo::node const scheduler = tu::get_entry(entry->get_document().as_node(), "/scheduler");
    trevo::node const gateway_entry = scheduler ? tu::find_child_element(scheduler, gateway) : trevo::node();
    if (!gateway_entry) {
        logger->log(20, "Gateway plugin '" + gateway + "' not found\n");
        return;
    }
    gateway_registry_ = plexogateway::get_plugin_registry(gateway_entry);
    // What the factory keeps; the update service outlives the registration
    // (the destructor withdraws it first).
    update_service* const updates = updates_.get();
    boost::asio::io_context* const io = &capture_.io;
    gateway_registration_ = gateway_registry_->add(
        [curl = registry_.curl_core(), io, serializer = capture_.serializer, logger, elements = *elements,
         object = *document.mos_object_template(), updates,
         insecure = read_insecure_https(entry)](plexogateway::services* services) -> std::unique_ptr<plexogateway::actor> {
            if (!plexogateway::services::get(plexogateway::plugin::mosbureau::ncsmgr::service_name)) {
                logger->log(85, "ncsmgr is not available. Gateway is configured as client. Not using zarn_service "
                                "plugin.\n");
                return nullptr;
            }
            if (logger->should_log(95)) logger->write(95, "Creating gateway actor for ZARN\n");
            return make_zarn_gateway_actor(services, *io, curl, serializer, logger->create_sublogger("zarn_gateway", -1),
                                           elements, object, updates->make_consumer(), insecure);
        });
}

schedule::actor create_zarn_service(schedule::sequencer engine, trevo::node entry) {
    auto report = [](std::string const& text) {
        std::ostringstream out;
        out << "FAIL zarn_service could not create handler:\n     " << text << "\n";
        std::cerr << out.str();
    };
    try {
        std::shared_ptr<kerrow::asyncore> core = engine.shared_asyncore();
        kerrow::logger_ptr logger = engine.get_logger(entry);
        if (!logger) logger = std::make_shared<kerrow::line_logger>("zarn_service");
        auto curl = std::make_shared<kerrow::curl_core>(logger, engine.asio());
        apply_http_settings(logger, tu::acquire_child_element(entry, "http"), curl->native_handle());
        kerrow::weak_task_serializer serializer = engine.get_low_pri_task_serializer();
        std::shared_ptr<trevo::namespace_manager> manager = entry->get_document()->namespace_manager();
        update_service::timing pacing;
        pacing.request_timeout = kerrow::timedelta::nanoseconds(engine.http_client_timeout().count());
        return schedule::actor(new zarn_service(logger, engine.asio(), std::move(manager), std::move(core),
                                                std::move(curl), std::move(serializer), entry, pacing),
                               entry);
    } catch (std::runtime_error const& e) {
        report(e.what());
    } catch (curl::multi_exception const& e) {
        report(e.message);
    }
    return schedule::actor();
}

} // namespace tollary::plugin::quenby
