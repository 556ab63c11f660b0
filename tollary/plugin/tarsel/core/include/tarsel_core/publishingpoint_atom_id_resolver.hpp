#pragma once
// Fills in the Atom ids of the publishing points that availability entries
// name only by URI: each publishing point document is fetched once, at most
// one at a time, in order of need, and every id learned is kept for the
// resolver's life. Engine thread only; no locks.

#include "tarsel_core/atom_id_resolver_response.hpp"
#include "tarsel_core/availability_entry.hpp"

#include "kerrow/core/disposable.hpp"
#include "kerrow/protocols/http/client_interface.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

// Hears how the fetch of one publishing point ended.
class atom_id_resolver_listener {
public:
    virtual ~atom_id_resolver_listener();
    virtual void publishing_point_resolved(std::string const& uri, std::string const& id) = 0;
    virtual void publishing_point_failed(std::string const& uri, std::string const& message) = 0;
};

// A handle; copies share one resolver.
class dramsey3_publishingpoint_atom_id_resolver {
public:
    class impl;

    // The client is the plug-in's (its results arrive on the engine thread).
    explicit dramsey3_publishingpoint_atom_id_resolver(
        std::shared_ptr<kerrow::protocols::http::client_interface> client);

    // The response hears once, at once or later: `resolved` when every
    // derivative of the entry has an id (at once for an entry without
    // derivatives or whose ids are known), else `resolve_failed` with the
    // reason. Disposing the handle withdraws a pending resolution (its
    // response hears nothing; the fetch goes on and fills the cache);
    // letting it go leaves the resolution running.
    kerrow::disposable_ptr resolve(availability_entry_ptr entry, atom_id_resolver_response_ptr response);

private:
    std::shared_ptr<impl> impl_;
};

using publishingpoint_resolver_ptr = std::shared_ptr<dramsey3_publishingpoint_atom_id_resolver>;

} // namespace tollary::plugin::dramsey3
