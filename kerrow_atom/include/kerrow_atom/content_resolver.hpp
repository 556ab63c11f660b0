#pragma once
// Fetches Atom content that a STOMP notification only announces: an HTTP GET
// of the announced location (conditional on the announced entity tag),
// repeated by the poller until the fetch is cancelled, with every usable
// response handed to a listener.

#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/poller.hpp"
#include "kerrow/protocols/http/response.hpp"

#include <deque>
#include <map>
#include <memory>
#include <string>

namespace kerrow::atom {

class content_resolver_listener {
public:
    virtual ~content_resolver_listener();
    // A fetched document with usable content, and where it came from.
    virtual void content_resolved(kerrow::protocols::http::response const& response, std::string const& location) = 0;
};

// True unless the body is non-empty and the content type holds
// "application/atom+xml;" with "type=entry" at or after its 22nd character.
bool is_unknown_content(std::string const& content_type, std::string const& body);

// Not locked: its caller serializes the calls.
class atom_document_content_resolver {
public:
    atom_document_content_resolver(std::shared_ptr<kerrow::protocols::http::poller_interface> poller,
                                   kerrow::logger_ptr logger);

    // Starts a fetch (with "If-Match" when the entity tag is not empty) and
    // records it; the listener is held weakly. Callers ask is_resolving
    // first. A location with a bad port raises
    // kerrow::net::invalid_port_number_exception before anything is recorded.
    void resolve(std::shared_ptr<content_resolver_listener> const& listener, std::string const& atom_id,
                 std::string const& etag, std::string const& location, std::string const& content_type);
    // With an entity tag: a queued fetch with both that tag and location;
    // without: any plain fetch of the atom id.
    bool is_resolving(std::string const& atom_id, std::string const& etag, std::string const& location) const;
    // With an entity tag, disposes queued fetches from the front up to and
    // including the first whose tag or location matches; fetches queued
    // after it go on. Without, disposes the plain fetch.
    void cancel_resolving_item(std::string const& atom_id, std::string const& etag, std::string const& location);
    // Every fetch of the atom id.
    void try_cancelling_content_resolving(std::string const& atom_id);

private:
    struct resolving_item {
        std::string etag;
        std::string location;
        kerrow::disposable_ptr handle;
    };

    void add_resolving_item(kerrow::disposable_ptr handle, std::string const& atom_id, std::string const& etag,
                            std::string const& location);

    std::shared_ptr<kerrow::protocols::http::poller_interface> poller_;
    kerrow::logger_ptr logger_;
    std::map<std::string, kerrow::disposable_ptr> plain_resolutions_;
    std::map<std::string, std::deque<resolving_item>> tagged_resolutions_;
};

} // namespace kerrow::atom
