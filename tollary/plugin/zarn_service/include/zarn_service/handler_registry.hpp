#pragma once

// The namespace handlers of one service actor: one zarn_handler per resolve
// entry of the service document with a tree path, registered with the
// document's namespace manager under that path, and the changelog
// operations applied to them (monitor_operations, the start-up coroutine's
// last step). The namespace manager holds the handlers; the registry keeps
// weak references for the operations and removes its prefixes again when
// it goes.

#include "zarn_feed/service_document.hpp"
#include "zarn_service/update_service.hpp"

#include "coro/yield.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/namespace_manager.hpp"
#include "trevo/node.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kerrow {
class curl_core;
}

namespace tollary::plugin::quenby {

class zarn_handler;

class handler_registry {
public:
    handler_registry(bool remove_on_delete, trevo::document doc, std::shared_ptr<trevo::namespace_manager> manager,
                     kerrow::weak_task_serializer serializer, std::shared_ptr<kerrow::curl_core> curl,
                     unsigned eviction_delay, kerrow::logger_ptr logger, bool insecure);
    // Removes every prefix it registered, in registration order.
    ~handler_registry();
    handler_registry(handler_registry const&) = delete;
    handler_registry& operator=(handler_registry const&) = delete;

    // Every resolve entry, in document order.
    void register_handlers(service_document const& document);
    // Refused (logged at level 20): an empty tree path; a path that overlaps
    // a registered prefix; a path at an existing entry with children that is
    // not transient (persisted content the handler's transient namespace
    // entry would drop from the saved document).
    void register_handler(service_collection const& entry);

    // Applies the consumer's notifications until its feed ends (an aborted
    // wait), or the handler of an entry has gone; sets the entry's status.
    void monitor_operations(std::unique_ptr<update_service::consumer> consumer, trevo::node entry,
                            coro::yield_context const& yield);

    std::shared_ptr<kerrow::curl_core> const& curl_core() const noexcept { return curl_; }
    std::vector<std::string> const& registered_paths() const noexcept { return paths_; }
    // The handler that receives the operations of a resource, or null.
    std::shared_ptr<zarn_handler> handler_for(std::string const& resource) const;

private:
    bool remove_on_delete_;
    trevo::document doc_;
    std::vector<std::string> paths_;
    std::map<std::string, std::weak_ptr<zarn_handler>> by_resource_;
    std::shared_ptr<trevo::namespace_manager> manager_;
    kerrow::weak_task_serializer serializer_;
    std::shared_ptr<kerrow::curl_core> curl_;
    unsigned eviction_delay_;
    kerrow::logger_ptr logger_;
    bool insecure_;
};

} // namespace tollary::plugin::quenby
