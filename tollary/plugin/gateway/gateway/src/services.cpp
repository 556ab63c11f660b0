#include "plexogateway/services.hpp"

#include <atomic>

#include "plexogateway/trace_error.hpp"

namespace plexogateway {

namespace {

std::atomic<services*> m_services{nullptr};

} // namespace

service::~service() = default;

services::~services() {
    std::lock_guard guard(lock_);
    // In name order; a service's destructor may call back into the registry
    // on this thread (the mutex is recursive), so each entry leaves the
    // table before its share is released.
    while (!table_.empty()) {
        auto entry = table_.extract(table_.begin());
        entry.mapped().reset();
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
    std::lock_guard guard(lock_);
    auto it = table_.find(name);
    return it == table_.end() ? nullptr : it->second;
}

bool services::insert(std::string const& name, service_ptr s) {
    std::lock_guard guard(lock_);
    return table_.emplace(name, std::move(s)).second;
}

service_ptr services::erase(std::string const& name) {
    std::lock_guard guard(lock_);
    auto it = table_.find(name);
    if (it == table_.end()) return nullptr;
    service_ptr s = std::move(it->second);
    table_.erase(it);
    return s;
}

} // namespace plexogateway
