#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace plexogateway {

// Base of every named service of the gateway.
class service {
public:
    service() = default;
    service(service const&) = delete;
    service& operator=(service const&) = delete;
    virtual ~service();
};

using service_ptr = std::shared_ptr<service>;

// The process-wide registry of named services. Services are held by shared
// ownership and `get` hands out a share: a service removed while another
// thread is still inside a call on it lives until that call's share is
// released, so removal during shut-down never frees a service in use.
class services {
public:
    services();
    services(services const&) = delete;
    services& operator=(services const&) = delete;
    // Releases every service still registered, in name order; each leaves
    // the table under the lock and is released outside it (a service's
    // destructor may look up others on this thread).
    ~services();

    // The process-wide handle the static operations use; none at first.
    static void set_handle(services* registry) noexcept;
    static services* handle() noexcept;

    // The service registered under the name, or none (also without handle).
    static service_ptr get(std::string_view name);
    // Registers the service unless the name is taken; false then, and the
    // registry keeps nothing of it. False also without handle or service.
    static bool add(std::string const& name, service_ptr s);
    // Unregisters the service; it is destroyed when the last share goes.
    // An unregistered name is traced "Error: failed to unregister service: ".
    static void remove(std::string const& name);

    // The class registered under the name, or none (missing or another class).
    template <class T>
    static std::shared_ptr<T> get_as(std::string_view name) {
        return std::dynamic_pointer_cast<T>(get(name));
    }

    // What look-ups read: the names and weak references to the services,
    // so that a copy held by a thread never keeps a removed one alive.
    using snapshot = std::map<std::string, std::weak_ptr<service>, std::less<>>;

private:
    service_ptr find(std::string_view name);
    // Under the lock (alone): a new snapshot of the table and a new generation.
    void publish_i();
    bool insert(std::string const& name, service_ptr s);
    service_ptr erase(std::string const& name);

    // Changes take it alone; a look-up shares it only to fetch a snapshot
    // after a change (each thread keeps the one it read with its generation).
    std::shared_mutex lock_;
    // Transparent: a look-up by a constant name makes no string.
    std::map<std::string, service_ptr, std::less<>> table_;
    std::shared_ptr<snapshot const> snapshot_;
    std::atomic<std::uint64_t> generation_{0};
};

} // namespace plexogateway
