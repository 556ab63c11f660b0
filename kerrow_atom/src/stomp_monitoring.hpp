#pragma once
// The inner pieces of the STOMP document monitor, shared by its two source
// files.

#include "kerrow_atom/content_resolver.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "stomp_client/connection.hpp"

#include <memory>
#include <string>

namespace kerrow::atom::detail {

// How the STOMP side and the poll receiver drive one subscription.
class stomp_status_observer {
public:
    virtual ~stomp_status_observer();
    virtual void stomp_connected() = 0;
    virtual void stomp_disconnected() = 0;
    virtual void stomp_connection_failed(std::string const& reason) = 0;
    virtual void monitor_uri_changed(kerrow::net::uri const& monitor_uri) = 0;
    virtual void refresh(kerrow::net::uri const& document_uri) = 0;
    virtual void switch_to_stomp(kerrow::net::uri const& monitor_uri, std::string const& atom_id) = 0;
    virtual void stomp_error(std::string const& message) = 0;
};

// The listener of one STOMP subscription, with its receivers and observers
// by atom id.
class stomp_connection_listener_interface : public kerrow::protocols::stomp::connection_listener {
public:
    virtual kerrow::disposable_ptr add_receiver(std::string const& atom_id,
                                                std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver,
                                                std::shared_ptr<stomp_status_observer> const& observer) = 0;
    virtual bool has_receivers() const = 0;
};

std::shared_ptr<stomp_connection_listener_interface> make_stomp_connection_listener(
    kerrow::net::uri monitor_uri, std::shared_ptr<atom_document_content_resolver> resolver,
    kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger);

} // namespace kerrow::atom::detail
