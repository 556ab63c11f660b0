#pragma once
// Watching an outside Atom document: subscribe, get its content and every
// later version through an HTTP receiver (on_response; on_error for
// failures), and end the watch by disposing the handle.

#include "kerrow/core/disposable.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/poller.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "kerrow/protocols/http/request.hpp"

#include <memory>
#include <string>

namespace kerrow::atom {

class atom_document_monitor {
public:
    virtual ~atom_document_monitor();
    // A document whose monitor link (may be empty) and atom id are known.
    virtual kerrow::disposable_ptr subscribe_for_document(
        kerrow::net::uri const& monitor_uri, std::string const& atom_id, kerrow::net::uri const& document_uri,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) = 0;
    // The text of an Atom entry or feed fetched already: the watch follows
    // the document its self link names.
    virtual kerrow::disposable_ptr subscribe_for_document(
        std::string const& atom_document, std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) = 0;
    virtual kerrow::disposable_ptr subscribe_for_document(
        kerrow::protocols::http::request request,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) = 0;
};

// The handle of a subscription that could not start.
class empty_disposable : public kerrow::disposable_interface {
public:
    void dispose() override;
    ~empty_disposable() override;
};

// Polls the document over HTTP. Holds the poller weakly: its creator keeps
// it alive.
class atom_document_monitor_poller : public atom_document_monitor {
public:
    explicit atom_document_monitor_poller(std::weak_ptr<kerrow::protocols::http::poller_interface> poller);
    atom_document_monitor_poller(atom_document_monitor_poller const&) = default;
    atom_document_monitor_poller& operator=(atom_document_monitor_poller const&) = default;
    atom_document_monitor_poller(atom_document_monitor_poller&&) noexcept = default;
    atom_document_monitor_poller& operator=(atom_document_monitor_poller&&) noexcept = default;
    ~atom_document_monitor_poller() override;

    // Polls only the document URI; the monitor URI and atom id are unused.
    kerrow::disposable_ptr subscribe_for_document(
        kerrow::net::uri const& monitor_uri, std::string const& atom_id, kerrow::net::uri const& document_uri,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) override;
    // Polls the href of the first Atom self link anywhere in the text.
    kerrow::disposable_ptr subscribe_for_document(
        std::string const& atom_document,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) override;
    kerrow::disposable_ptr subscribe_for_document(
        kerrow::protocols::http::request request,
        std::shared_ptr<kerrow::protocols::http::http_receiver_interface> receiver) override;

private:
    std::weak_ptr<kerrow::protocols::http::poller_interface> poller_;
};

} // namespace kerrow::atom
