#pragma once
// Keeps outside Atom documents under watch by STOMP change notifications,
// polling over HTTP while the STOMP side is not up. Documents whose monitor
// links lead to the same connection and destination share one STOMP
// subscription.
//
// Not locked: subscribing, disposing and the notifications of the poller
// and the STOMP connections must not overlap (run them all on the engine
// thread). Error frames reach the subscriptions as tasks
// "notify_stomp_error" of the task serializer.

#include "kerrow_atom/atom_document_monitor.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "stomp_client/connection.hpp"

#include <memory>

namespace kerrow::atom {

class atom_subscription_manager;

class atom_document_monitor_stomp : public atom_document_monitor {
public:
    atom_document_monitor_stomp(std::shared_ptr<kerrow::protocols::stomp::endpoint_manager> endpoints,
                                std::shared_ptr<kerrow::protocols::http::poller_interface> poller,
                                kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger);
    atom_document_monitor_stomp(atom_document_monitor_stomp const&) = default;
    atom_document_monitor_stomp& operator=(atom_document_monitor_stomp const&) = default;
    atom_document_monitor_stomp(atom_document_monitor_stomp&&) noexcept = default;
    atom_document_monitor_stomp& operator=(atom_document_monitor_stomp&&) noexcept = default;
    ~atom_document_monitor_stomp() override;

    // An empty monitor URI polls the document URI; otherwise the watch
    // starts on STOMP at once, with no fetch.
    kerrow::disposable_ptr subscribe_for_document(
        kerrow::net::uri const& monitor_uri, std::string const& atom_id, kerrow::net::uri const& document_uri,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) override;
    // Starts on STOMP when the text names a monitor link, else polls its
    // self link. The receiver is not given the text itself.
    kerrow::disposable_ptr subscribe_for_document(
        std::string const& atom_document,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) override;
    // Polls a plain GET of the request's URI, and moves to STOMP as soon as
    // a polled version names a monitor link.
    kerrow::disposable_ptr subscribe_for_document(
        kerrow::protocols::http::request request,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) override;

private:
    std::shared_ptr<atom_subscription_manager> manager_;
};

} // namespace kerrow::atom
