#pragma once

#include <memory>
#include <string>

#include "kerrow/protocols/protocol_factory.hpp"
#include "kerrow/time/time.hpp"

namespace kerrow {

class asyncore;
class connector_base;

// What a client's factory hears of its connections besides build_protocol:
// a failed attempt and a lost connection, each with a reason text. Called
// on the event loop's thread, never after the connector was closed.
class client_factory_interface {
public:
    virtual ~client_factory_interface();
    virtual void client_connection_failed(std::shared_ptr<connector_base> const& connector,
                                          std::string const& reason) = 0;
    virtual void client_connection_lost(std::shared_ptr<connector_base> const& connector,
                                        std::string const& reason) = 0;
};

// Hears nothing: a base for factories that only build protocols.
class client_factory_base : public virtual client_factory_interface {
public:
    ~client_factory_base() override;
    void client_connection_failed(std::shared_ptr<connector_base> const&, std::string const&) override {}
    void client_connection_lost(std::shared_ptr<connector_base> const&, std::string const&) override {}
};

// One client's way to a server: an attempt at a time, each connection with
// a new protocol from the same factory.
class connector_base {
public:
    virtual ~connector_base();
    // A new attempt (after a failure or a loss); nothing while an attempt
    // runs or a connection is up, or after close.
    virtual void retry() = 0;
    // Abandons an attempt, closes the connection once its queued output is
    // written, and silences the factory's callbacks for good.
    virtual void close() = 0;
    virtual std::string const& host() const = 0;
    virtual int port() const = 0;
};

using connector_ptr = std::shared_ptr<connector_base>;

// Connects to host:port on the event loop: the name is resolved, each
// address tried in turn; on success the factory builds the protocol, which
// gets connection_made and the data (kerrow's TCP transport, callbacks on
// the loop's thread). A failed attempt calls the factory's
// client_connection_failed, the end of a connection client_connection_lost
// (when the factory is a client_factory_interface). The protocol must not
// replace itself on its transport: the connector would not hear the loss.
connector_ptr connect_tcp(asyncore const& loop, protocol_factory_ptr factory, std::string const& host, int port);

// The same attempt made on the calling thread, which waits at most `bound`
// for the name and the connection together (a host that does not answer
// costs the bound, not the system's connect time-out). Before it returns,
// either the factory's protocol is built and has had connection_made (on
// the calling thread; the data then comes on the loop's thread), or the
// factory's client_connection_failed was called. The connector is the
// connection's as connect_tcp's is: close ends it, retry tries again on
// the loop.
connector_ptr blocking_connect_tcp(asyncore const& loop, protocol_factory_ptr factory, std::string const& host,
                                   int port, timedelta bound);

} // namespace kerrow
