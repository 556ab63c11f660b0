#pragma once
// The media asset service's HTTP client: every request of the plug-in goes
// through one per handler, which adds Basic authorization for the service
// and brings each result back as a task of the engine's main task
// serializer, so receivers run on the engine thread with the document lock
// held. Also the operations that tie a request to the engine item it runs
// for.

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/client_interface.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tollary::plugin::dramsey3 {

// Results reach the receiver as tasks "serialized got_response" and
// "serialized operation_failed" (a cancellation too); with the serializer
// gone they are dropped unseen.
//
// The account goes only where the service lives: "Authorization: Basic"
// is added to requests for the origin (scheme, host, port) of the service
// document address, never to another host that a reply names. A request
// that carries its own Authorization keeps it. Called on the engine thread
// (or the I/O task serializer's).
//
// The engine's client, which runs the transfers, is held weakly: the
// receivers of requests in flight hold this client (directly or through
// what they answer to), so a strong hold would keep the engine's client,
// and with it the transfers and their receivers, alive after the engine
// has gone. A request made once it is gone sends nothing; its receiver
// hears "The engine's HTTP client is gone." as a failure (dropped, like
// any outcome, when the serializer is gone too).
class dramsey3_http_client : public kerrow::protocols::http::client_interface {
public:
    // `service_document`: the service document address (the handler's
    // `service_document` setting); when it does not parse, no request gets
    // the account. User name and password are joined with ":" unchanged;
    // only their Base64 form is kept.
    dramsey3_http_client(std::weak_ptr<kerrow::protocols::http::client_interface> inner,
                         std::string const& username, std::string const& password,
                         kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger,
                         std::string const& service_document);

    // The inner client's handle, unchanged: disposing it cancels (a handle
    // that does nothing when the inner client is gone).
    kerrow::disposable_ptr request(kerrow::protocols::http::request req,
                                   kerrow::protocols::http::http_receiver_ptr receiver) override;

private:
    std::weak_ptr<kerrow::protocols::http::client_interface> inner_;
    kerrow::weak_task_serializer serializer_;
    kerrow::logger_ptr logger_;
    std::string credentials_;
    std::optional<kerrow::net::uri> origin_;
};

// The handle of a request bound to an item, carried as the item's actor
// data: releasing the item cancels the request unless it was answered
// (disconnected) first.
class dramsey3_disconnected_relay : public kerrow::body {
public:
    explicit dramsey3_disconnected_relay(kerrow::disposable_ptr request) : request_(std::move(request)) {}
    ~dramsey3_disconnected_relay() override;
    void disconnect() noexcept { disconnected_ = true; }
    bool disconnected() const noexcept { return disconnected_; }

private:
    kerrow::disposable_ptr request_;
    bool disconnected_ = false;
};

// Sends the request through the client and makes its handle the item's
// actor data (replacing what the item carried). A null item binds
// nothing: the request runs to its answer. Returns the handle.
kerrow::disposable_ptr send_bound_request(schedule::item i,
                                          std::shared_ptr<kerrow::protocols::http::client_interface> const& client,
                                          kerrow::protocols::http::request const& req,
                                          kerrow::protocols::http::http_receiver_ptr receiver);

// The name the distribution plan entries call it by.
inline void send_bound_to_item(schedule::item i,
                               std::shared_ptr<kerrow::protocols::http::client_interface> const& client,
                               kerrow::protocols::http::request const& req,
                               kerrow::protocols::http::http_receiver_ptr receiver) {
    send_bound_request(std::move(i), client, req, std::move(receiver));
}

// The item a request made on behalf of `parent` is bound to: a child item
// of it for its element; the null item for a null parent.
schedule::item child_request_item(schedule::item const& parent);

// The request bound to the item has its answer: releasing the item no
// longer cancels it. Other actor data is left alone.
void disconnect_bound_request(schedule::item i);

// Points a request item at the handler's own actor: the one find_actor
// gives for the entry's `type` and `name` attributes.
void assign_handler_actor(schedule::sequencer const& engine, schedule::item const& i, trevo::node const& settings);

} // namespace tollary::plugin::dramsey3
