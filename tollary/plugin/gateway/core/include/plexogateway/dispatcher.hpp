#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "plexogateway/connector.hpp"
#include "plexogateway/message.hpp"
#include "plexogateway/services.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace plexogateway {

// Routes every message by (sender's actor type, message key) to target
// actor types and hands it to the connector of each
// ("plexogateway::dispatcher"). The key is the message type, or the type,
// "." and the context when the context is not empty.
class dispatcher : public service {
public:
    static constexpr char const* service_name = "plexogateway::dispatcher";

    // Looks up "/testinfo/dispatcher/counter" (under the document lock, which
    // the caller holds) and, when present, counts dispatches on it.
    dispatcher(tollary::trevo::document doc, bool log_internal_messages);
    // Deletes every connector handed to install_connector, each once.
    ~dispatcher() override;

    static std::shared_ptr<dispatcher> get();

    // The first entry of a pair stays; a later one is dropped silently.
    void add_routing_entry(std::string from_actor_type, std::string message_key, std::string to_actor_types);
    // The dispatcher owns the connector from now on; the first connector of
    // a type stays. Logs "Registered new connector for to_actor_type: '..'.".
    void install_connector(std::string to_actor_type, connector* c);

    // On the caller's thread; connectors run outside the lock. What a
    // connector throws reaches the caller, after every other target of the
    // route had the message.
    void dispatch(message_ptr m);

    // The routing key of a message.
    static std::string message_key(message const& m);
    // The next target of a ","-separated list from `position`, skipping
    // empty elements; the empty text at the end.
    static std::string split_next(std::string const& list, std::size_t& position);

private:
    static void trace_no_route(std::string const& from_actor_type, std::string const& key);
    static void trace_no_connector(std::string const& to_actor_type);
    // Under the lock (shared).
    connector* find_connector_i(std::string const& to_actor_type) const;
    connector* get_connector(std::string const& to_actor_type);
    bool should_log(message const& m) const;
    void count_dispatch();

    // Every dispatch on every thread looks up under it (shared); the
    // tables change alone.
    std::shared_mutex lock_;
    std::map<std::string, std::map<std::string, std::string>> routing_;
    std::map<std::string, connector*> connectors_;
    std::set<connector*> owned_;
    bool const log_internal_messages_;
    tollary::trevo::document doc_;
    tollary::trevo::node counter_;
};

} // namespace plexogateway
