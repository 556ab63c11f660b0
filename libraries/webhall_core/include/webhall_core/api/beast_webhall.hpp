#pragma once

// The HTTP/1.1 listener of one address family. Each accepted connection
// gets a session that serves its requests one after the other on the
// listener's I/O context, through the root lookup's resources.

#include "kerrow/http/lookup.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri_reference.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tollary::plugin::webhall::api {

struct server_settings {
    // Held weakly by the sessions: once it is gone they close.
    kerrow::http::lookup_ptr root_lookup;
    // The Server field (a trailing blank is dropped).
    std::string server_text;
    kerrow::net::URI base_uri;
    std::optional<kerrow::net::URI> rewrite_uri;
    std::uint32_t socket_timeout_seconds = 30;
    kerrow::logger_ptr logger;
};

class beast_webhall {
public:
    virtual ~beast_webhall();
    // Opens, binds and listens, then accepts; the first failing step is
    // logged (level 20) and left in `ec`. An IPv6 listener takes no IPv4.
    virtual void start(boost::system::error_code& ec) = 0;
    // Closes the acceptor and half-closes every live session.
    virtual void stop() = 0;
    // The port listened on; 0 before a successful start.
    virtual std::uint16_t local_port() const = 0;
    // Replaces the configured base URI for connections accepted later.
    virtual void set_base_uri(kerrow::net::URI uri) = 0;
};

std::shared_ptr<beast_webhall> make_beast_webhall(boost::asio::io_context& io,
                                                  boost::asio::ip::tcp::endpoint endpoint,
                                                  server_settings settings);

} // namespace tollary::plugin::webhall::api
