/*
 * Turns each way of naming an Atom document into a GET repeated by a poller that is held weakly.
 * The URI overload builds its request and passes it to the request overload, while the text
 * overload looks up the self link and schedules the poll itself. Unusable text or a bad port in
 * the link reaches the receiver through on_error, and the caller gets an inert handle. A poller
 * that is already gone also gives an inert handle, but without any call to the receiver.
 */
#include "kerrow_atom/atom_document_monitor.hpp"

#include "kerrow_atom/namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"

#include <pugixml.hpp>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kerrow::atom {

namespace http = kerrow::protocols::http;

atom_document_monitor::~atom_document_monitor() = default;

void empty_disposable::dispose() {}
empty_disposable::~empty_disposable() = default;

atom_document_monitor_poller::atom_document_monitor_poller(std::weak_ptr<http::poller_interface> poller)
    : poller_(std::move(poller)) {}

atom_document_monitor_poller::~atom_document_monitor_poller() = default;

kerrow::disposable_ptr atom_document_monitor_poller::subscribe_for_document(
    http::request request, std::shared_ptr<http::http_receiver_interface> receiver) {
    // The lock keeps the poller alive until the request has been scheduled.
    auto poller = poller_.lock();
    if (!poller) return std::make_shared<empty_disposable>();
    return poller->schedule_for_polling(request, std::move(receiver));
}

namespace {
// A subscription that cannot start, with the text its receiver gets.
struct subscribe_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
} // namespace

kerrow::disposable_ptr atom_document_monitor_poller::subscribe_for_document(
    std::string const& atom_document, std::shared_ptr<http::http_receiver_interface> receiver) {
    try {
        pugi::xml_document doc;
        std::istringstream in(atom_document);
        if (!doc.load(in)) throw subscribe_failure("atom document is invalid : " + atom_document);
        // The search goes depth-first and stops at the first match, so in a feed whose first entry
        // comes before the feed's own self link, the entry's link is polled. The rel value must be
        // exactly "self"; "Self" or "self edit" does not match.
        pugi::xml_node self = kerrow::xml::find_node(doc, [](kerrow::xml::expanded_name const& n,
                                                             pugi::xml_node const& node) {
            pugi::xml_attribute rel = node.attribute("rel");
            return n.local_name == "link" && n.namespace_uri == syndication::ATOM_NAMESPACE && rel &&
                   std::strcmp(rel.value(), "self") == 0;
        });
        if (!self) throw subscribe_failure("self link not found from : " + atom_document);
        pugi::xml_attribute href = self.attribute("href");
        if (!href) throw subscribe_failure("href on self link not found : " + atom_document);
        // Parsing happens before the receiver is moved away below, so the handler for a bad port
        // still has a receiver to call.
        auto request = http::request::GET(kerrow::net::uri::parse(href.value()));
        auto poller = poller_.lock();
        if (!poller) return std::make_shared<empty_disposable>();
        return poller->schedule_for_polling(std::move(request), std::move(receiver));
    } catch (subscribe_failure const& e) {
        receiver->on_error(e.what());
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        receiver->on_error(e.what());
    }
    return std::make_shared<empty_disposable>();
}

kerrow::disposable_ptr atom_document_monitor_poller::subscribe_for_document(
    kerrow::net::uri const&, std::string const&, kerrow::net::uri const& document_uri,
    std::shared_ptr<http::http_receiver_interface> receiver) {
    http::request request;
    // Only the parse is guarded; the receiver is moved after this block, which leaves it usable in
    // the handler.
    try {
        request = http::request::GET(kerrow::net::uri::parse(document_uri.string()));
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        receiver->on_error(e.what());
        return std::make_shared<empty_disposable>();
    }
    return subscribe_for_document(std::move(request), std::move(receiver));
}

} // namespace kerrow::atom
