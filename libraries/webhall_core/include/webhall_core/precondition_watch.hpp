#pragma once

// An edit's precondition (If-Match, If-None-Match) held to the instant the
// edit changes the tree. The server checks it when the request's head is
// read, against the entity tag; the edit then waits (for its body, a parse
// on the pool, pieces of work) and changes the tree later. What the tag was
// made of is watched from the tag's instant: a snapshot of each node's
// content is kept, and a change at or below a node gives it new content
// (trevo shares contents copy-on-write). At the change the edit has found
// its target again; the precondition still holds only when that target is
// the node watched and nothing watched changed. Otherwise the edit answers
// 412 and changes nothing: the tag the client sent may no longer be the
// tag of what would change.

#include "kerrow/http/reply.hpp"
#include "kerrow/http/request.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

#include <utility>
#include <vector>

namespace tollary::plugin {
class generic_element;
}

namespace tollary::plugin::webhall {

class precondition_watch {
public:
    // Under the document lock, at the instant the tag's text begins: when
    // `req` is an edit (no GET or HEAD) with a precondition, `target` (the
    // node the tag describes) and `others` (what else its text is made of)
    // are watched from now on.
    void start(kerrow::http::request& req, trevo::node const& target, std::vector<trevo::node> const& others = {});
    // The same for an element: its node, and a reference's target too.
    void start(kerrow::http::request& req, generic_element& element);

    // Under the document lock, at the change, `target` being the node the
    // edit found at its path now: true when nothing is watched or the
    // precondition still holds; else false, 412 answered on `rep`.
    bool holds(kerrow::http::reply& rep, trevo::node const& target) const;
    // Whether a precondition is watched.
    bool watching() const noexcept { return !watched_.empty(); }

private:
    // The target first.
    std::vector<std::pair<trevo::node, trevo::const_node_data_ptr>> watched_;
};

// The 412 answer the server gives a precondition that fails.
void answer_precondition_failed(kerrow::http::reply& rep);

} // namespace tollary::plugin::webhall
