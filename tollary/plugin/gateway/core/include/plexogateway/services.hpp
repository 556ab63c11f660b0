#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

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
    services() = default;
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
    static service_ptr get(std::string const& name);
    // Registers the service unless the name is taken; false then, and the
    // registry keeps nothing of it. False also without handle or service.
    static bool add(std::string const& name, service_ptr s);
    // Unregisters the service; it is destroyed when the last share goes.
    // An unregistered name is traced "Error: failed to unregister service: ".
    static void remove(std::string const& name);

    // The class registered under the name, or none (missing or another class).
    template <class T>
    static std::shared_ptr<T> get_as(std::string const& name) {
        return std::dynamic_pointer_cast<T>(get(name));
    }

private:
    service_ptr find(std::string const& name);
    bool insert(std::string const& name, service_ptr s);
    service_ptr erase(std::string const& name);

    // Lookups share it: every message a gateway thread handles looks up
    // several services.
    std::shared_mutex lock_;
    std::map<std::string, service_ptr> table_;
};

} // namespace plexogateway
