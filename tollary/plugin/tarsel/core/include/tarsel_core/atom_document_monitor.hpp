#pragma once
// The Atom library's document monitor, with every result of a subscription
// brought to the engine's main task serializer: the receiver hears
// "serialized got_response from atom_document_monitor_stomp" and
// "serialized operation_failed from atom_document_monitor_stomp" tasks, on
// the engine thread. Subscribe on the engine thread.

#include "kerrow_atom/atom_document_monitor.hpp"

#include "kerrow/async/task_serializer.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class dramsey3_atom_document_monitor : public kerrow::atom::atom_document_monitor {
public:
    dramsey3_atom_document_monitor(kerrow::weak_task_serializer serializer,
                                   std::shared_ptr<kerrow::atom::atom_document_monitor> inner);
    ~dramsey3_atom_document_monitor() override;

    // Each form has the inner monitor's meaning and returns its handle
    // unchanged. With the serializer gone: a handle that does nothing, and
    // the inner monitor is not asked.
    kerrow::disposable_ptr subscribe_for_document(
        kerrow::net::uri const& monitor_uri, std::string const& atom_id, kerrow::net::uri const& document_uri,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) override;
    kerrow::disposable_ptr subscribe_for_document(
        std::string const& atom_document,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) override;
    kerrow::disposable_ptr subscribe_for_document(
        kerrow::protocols::http::request request,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) override;

private:
    kerrow::weak_task_serializer serializer_;
    std::shared_ptr<kerrow::atom::atom_document_monitor> inner_;
};

} // namespace tollary::plugin::dramsey3
