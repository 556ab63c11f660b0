#include "plexogateway/services.hpp"

#include <atomic>

#include "plexogateway/trace_error.hpp"

namespace plexogateway {

namespace {

std::atomic<services*> m_services{nullptr};

} // namespace

service::~service() = default;

services::~services() {
    // In name order; a service's destructor may call back into the registry
    // on this thread, so each entry leaves the table under the lock and its
    // share is released outside it.
    for (;;) {
        service_ptr s;
        {
            std::unique_lock guard(lock_);
            if (table_.empty()) break;
            s = std::move(table_.extract(table_.begin()).mapped());
        }
        s.reset();
    }
}

void services::set_handle(services* registry) noexcept { m_services.store(registry); }

services* services::handle() noexcept { return m_services.load(); }

service_ptr services::get(std::string const& name) {
    services* registry = handle();
    return registry ? registry->find(name) : nullptr;
}

bool services::add(std::string const& name, service_ptr s) {
    services* registry = handle();
    return registry && s && registry->insert(name, std::move(s));
}

void services::remove(std::string const& name) {
    services* registry = handle();
    service_ptr removed = registry ? registry->erase(name) : nullptr;
    if (!removed) {
        trace_error("Error: failed to unregister service: " + name + "\n");
        return;
    }
    // Our share goes here, outside the lock; callers that still hold one
    // keep the service alive until they return.
    removed.reset();
}

service_ptr services::find(std::string const& name) {
    std::shared_lock guard(lock_);
    auto it = table_.find(name);
    return it == table_.end() ? nullptr : it->second;
}

bool services::insert(std::string const& name, service_ptr s) {
    std::unique_lock guard(lock_);
    // A refused service stays in `s` and is released after the unlock.
    return table_.try_emplace(name, std::move(s)).second;
}

service_ptr services::erase(std::string const& name) {
    std::unique_lock guard(lock_);
    auto it = table_.find(name);
    if (it == table_.end()) return nullptr;
    service_ptr s = std::move(it->second);
    table_.erase(it);
    return s;
}

} // namespace plexogateway
