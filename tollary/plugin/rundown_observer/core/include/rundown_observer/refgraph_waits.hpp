#pragma once

// Holds an operation on a playlist entry back until the references below
// the entry's node are all resolved (or one of them breaks), then runs it
// once. One pending operation per (path, node); later ones are dropped.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/refgraph/refgraph_service.hpp"

namespace tollary::plugin::rundown_observer {

class refgraph_waits {
public:
    using operation = std::function<void()>;

    explicit refgraph_waits(trevo::document const& doc);
    ~refgraph_waits();
    refgraph_waits(refgraph_waits const&) = delete;
    refgraph_waits& operator=(refgraph_waits const&) = delete;

    void when_complete(std::string const& path, trevo::node const& n, operation const& op);
    void when_incomplete(std::string const& path, trevo::node const& n, operation const& op);
    // True when an operation was pending; it never runs.
    bool drop_complete(std::string const& path, trevo::node const& n);
    bool drop_incomplete(std::string const& path, trevo::node const& n);

    trevo::refgraph::refgraph_service& service() { return *service_; }
    // For work that may outlive the waits (the entries' cue cards, their
    // queued updates): gone, or taken apart, once the waits end.
    std::weak_ptr<trevo::refgraph::refgraph_service> service_handle() const { return service_; }

    // The end of the waits, as destruction would (no operation runs any
    // more), but the service's graph and the operations pending, more than
    // `waits_release.at_once` of them, handed back as steps (each call lets
    // go of up to `count`, true once nothing is left; under the document
    // lock); empty when all went here. Nothing waits after.
    std::function<bool(std::size_t count)> take_apart();

private:
    using key = std::pair<std::string, trevo::node_impl*>;
    using wait_map = std::map<key, operation>;

    void add_wait(std::shared_ptr<wait_map> const& waits, bool complete, std::string const& path,
                  trevo::node const& n, operation const& op);

    trevo::document doc_;
    // Shared with the service's callbacks, which may outlive an entry.
    std::shared_ptr<wait_map> complete_ = std::make_shared<wait_map>();
    std::shared_ptr<wait_map> incomplete_ = std::make_shared<wait_map>();
    // Last member: gone first, so no callback runs on half-destroyed maps.
    // Held alone: others hold it weakly.
    std::shared_ptr<trevo::refgraph::refgraph_service> service_;
};

// Operations let go of at once up to so many; tests make it small.
struct waits_release_sizes : kerrow::piece_sizes {
    waits_release_sizes() : piece_sizes{.at_once = 1024} {}
};
inline waits_release_sizes waits_release;

// The sizes of the pieces in which a monitor that ends lets go of what its
// playlist's status, reference graph and waits held (a step is a member's,
// a vertex's or an operation's); tests make them small.
struct leftover_release_sizes : kerrow::piece_sizes {
    leftover_release_sizes() : piece_sizes{} {}
};
inline leftover_release_sizes leftover_release;

} // namespace tollary::plugin::rundown_observer
