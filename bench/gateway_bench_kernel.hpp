#pragma once

// The gateway kernel of the loopback benchmarks: a registry of its own with
// the logger (its level and target given), the message factory, the test
// parser of the connection tests as "mos", a dispatcher and a connection
// manager; torn down in the gateway's stop order (no connection thread
// holds the manager's last share).
#include <memory>

#include "gateway_net_support.hpp"
#include "kerrow/log/logger.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/parsermgr.hpp"

namespace gateway_bench {

class kernel {
public:
    kernel(int log_level, kerrow::log_target_ptr target) {
        using namespace plexogateway;
        services::set_handle(&registry_);
        auto local = std::make_shared<kerrow::line_logger>("", log_level);
        local->set_log_target(std::move(target));
        services::add(log::logger::service_name, std::make_shared<log::logger>(local));
        services::add(messagefactory::service_name, std::make_shared<messagefactory>());
        auto parsers = std::make_shared<parsermgr>();
        parsers->install_parser(
            "mos", [](properties_interface*) -> parser_base* { return new gateway_test::mos_test_parser(); },
            make_properties());
        services::add(parsermgr::service_name, parsers);
        dispatcher = std::make_shared<plexogateway::dispatcher>(tollary::trevo::document(), false);
        services::add(plexogateway::dispatcher::service_name, dispatcher);
        mgr = std::make_shared<connectionmgr>(nullptr, tollary::trevo::node(), false);
        services::add(connectionmgr::service_name, mgr);
    }
    ~kernel() {
        using namespace plexogateway;
        mgr->shut_down_ports();
        mgr->shut_down_connections();
        services::remove(connectionmgr::service_name);
        mgr.reset();
        services::remove(plexogateway::dispatcher::service_name);
        dispatcher.reset();
        services::set_handle(nullptr);
    }
    kernel(kernel const&) = delete;
    kernel& operator=(kernel const&) = delete;

    std::shared_ptr<plexogateway::dispatcher> dispatcher;
    std::shared_ptr<plexogateway::connectionmgr> mgr;

private:
    plexogateway::services registry_;
};

} // namespace gateway_bench
