/*
 * Subscribes receivers to Atom documents through an inner monitor, wrapping each receiver together
 * with the task serializer first. The three overloads differ only in how the document is named: by
 * URIs and an id, by the text of an Atom document, or by a request. When the serializer has
 * already ended, none of them reaches the inner monitor.
 */
#include "tarsel_core/atom_document_monitor.hpp"

#include "serialized_http_receiver.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

namespace http = kerrow::protocols::http;

// Stands in for a subscription that was not made, so callers get a non-null handle they can track
// like a real one.
kerrow::disposable_ptr nothing() { return std::make_shared<kerrow::generic_disposable>(nullptr); }

} // namespace

dramsey3_atom_document_monitor::dramsey3_atom_document_monitor(
    kerrow::weak_task_serializer serializer, std::shared_ptr<kerrow::atom::atom_document_monitor> inner)
    : serializer_(std::move(serializer)), inner_(std::move(inner)) {}

dramsey3_atom_document_monitor::~dramsey3_atom_document_monitor() = default;

kerrow::disposable_ptr dramsey3_atom_document_monitor::subscribe_for_document(
    kerrow::net::uri const& monitor_uri, std::string const& atom_id, kerrow::net::uri const& document_uri,
    std::shared_ptr<http::http_receiver_interface> receiver) {
    // Tested at the time of subscribing only; the wrapper receives the weak serializer and not a
    // strong one. On this early return the receiver is released without being called.
    if (serializer_.expired()) return nothing();
    return inner_->subscribe_for_document(
        monitor_uri, atom_id, document_uri,
        std::make_shared<detail::serialized_http_receiver>(serializer_, std::move(receiver),
                                                           detail::monitor_task_names));
}

kerrow::disposable_ptr dramsey3_atom_document_monitor::subscribe_for_document(
    std::string const& atom_document, std::shared_ptr<http::http_receiver_interface> receiver) {
    // Comes before the document text is handed on, so an ended serializer also means that the text
    // is not examined.
    if (serializer_.expired()) return nothing();
    return inner_->subscribe_for_document(
        atom_document, std::make_shared<detail::serialized_http_receiver>(serializer_, std::move(receiver),
                                                                          detail::monitor_task_names));
}

kerrow::disposable_ptr dramsey3_atom_document_monitor::subscribe_for_document(
    http::request request, std::shared_ptr<http::http_receiver_interface> receiver) {
    // The request is taken by value and moved on; on this path it is dropped and not sent.
    if (serializer_.expired()) return nothing();
    return inner_->subscribe_for_document(
        std::move(request), std::make_shared<detail::serialized_http_receiver>(serializer_, std::move(receiver),
                                                                               detail::monitor_task_names));
}

} // namespace tollary::plugin::dramsey3
