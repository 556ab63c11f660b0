#include "plexogateway/services.hpp"

#include <atomic>

#include "plexogateway/trace_error.hpp"

namespace plexogateway {

namespace {

std::atomic<services*> m_services{nullptr};

// Process-wide, so that a registry made where another one was gets
// generations no cache has seen.
std::atomic<std::uint64_t> m_generations{0};

// This thread's copy of the last table it looked a service up in.
struct lookup_cache {
    services const* owner = nullptr;
    std::uint64_t generation = 0;
    std::shared_ptr<services::snapshot const> table;
};

thread_local lookup_cache t_cache;

} // namespace

services::services() { publish_i(); }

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
            publish_i();
        }
        s.reset();
    }
}

void services::set_handle(services* registry) noexcept { m_services.store(registry); }

services* services::handle() noexcept { return m_services.load(); }

service_ptr services::get(std::string_view name) {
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

void services::publish_i() {
    auto next = std::make_shared<snapshot>();
    for (auto const& [name, s] : table_) next->emplace(name, s);
    snapshot_ = std::move(next);
    generation_.store(++m_generations, std::memory_order_release);
}

service_ptr services::find(std::string_view name) {
    // Every gateway thread looks several services up per message: it
    // reads its own copy of the table, and takes the lock only to fetch
    // the copy again after a change.
    lookup_cache& cache = t_cache;
    if (cache.owner != this || cache.generation != generation_.load(std::memory_order_acquire)) {
        std::shared_lock guard(lock_);
        cache.table = snapshot_;
        cache.generation = generation_.load(std::memory_order_relaxed);
        cache.owner = this;
    }
    auto it = cache.table->find(name);
    // A service removed since the copy was taken is gone, or still held
    // by a caller that looked it up before: then it is handed out as it
    // would have been a moment earlier.
    return it == cache.table->end() ? nullptr : it->second.lock();
}

bool services::insert(std::string const& name, service_ptr s) {
    std::unique_lock guard(lock_);
    // A refused service stays in `s` and is released after the unlock.
    if (!table_.try_emplace(name, std::move(s)).second) return false;
    publish_i();
    return true;
}

service_ptr services::erase(std::string const& name) {
    std::unique_lock guard(lock_);
    auto it = table_.find(name);
    if (it == table_.end()) return nullptr;
    service_ptr s = std::move(it->second);
    table_.erase(it);
    publish_i();
    return s;
}

} // namespace plexogateway
