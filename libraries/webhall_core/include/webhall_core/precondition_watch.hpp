#pragma once

// An edit's precondition (If-Match, If-None-Match) held to the instant the
// edit changes the tree. The server checks it when the request's head is
// read, against the entity tag; the edit then waits (for its body, a parse
// on the pool, pieces of work) and changes the tree later. What the tag was
// made of is watched from the instant it is read: a snapshot of each node's
// content is kept (a change at or below a node gives it new content: trevo
// shares contents copy-on-write), and the nodes the tag's text found
// beyond its target (a master template, a reference's target) must still
// be what their paths find. At the change the edit has found its target
// again; the precondition still holds only when that target is the node
// watched and nothing watched changed. Otherwise the edit answers 412 and
// changes nothing: the tag the client sent may no longer be the tag of
// what would change.

#include "webhall_core/element_serialisation.hpp"

#include "kerrow/http/reply.hpp"
#include "kerrow/http/request.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tollary::plugin {
class generic_element;
}

namespace tollary::plugin::webhall {

// Whether `req` needs its resource's entity tag: GET and HEAD show it,
// other methods only check a precondition (If-Match, If-None-Match)
// against it. A tag made in pieces is made for these only.
bool tag_wanted(kerrow::http::request& req);

class precondition_watch {
public:
    // Under the document lock, at the instant the tag's text begins: when
    // `req` is an edit (no GET or HEAD) with a precondition, `target` (the
    // node the tag describes) is watched from now on.
    void start(kerrow::http::request& req, trevo::node const& target);
    // The same for an element: its node, and what its entry reads beyond it
    // at its own level (tell_entry_reads: a reference's target, the master
    // template).
    void start(kerrow::http::request& req, generic_element& element);
    // What the tag's text reads beyond its target as it is written (in its
    // pieces), for its writer (serialize_to_element_collection_entry_visitor
    // ::tell_reads): each node watched from then on, with the path that
    // found it. Empty when nothing is watched. Copies of the watch share
    // what it watches.
    read_hook reads() const;

    // Under the document lock, at the change, `target` being the node the
    // edit found at its path now: true when nothing is watched or the
    // precondition still holds; else false, 412 answered on `rep`.
    bool holds(kerrow::http::reply& rep, trevo::node const& target) const;
    // Whether a precondition is watched.
    bool watching() const noexcept { return state_ != nullptr; }

private:
    // A node read, its content then, and where it was found.
    struct read {
        trevo::node from;
        std::string path;
        trevo::node found;
        trevo::const_node_data_ptr content;
    };
    struct state {
        trevo::node target;
        trevo::const_node_data_ptr content;
        std::vector<read> reads;
        // (from, path) of those listed: a template many entries read is
        // watched once.
        std::set<std::pair<trevo::node_impl const*, std::string>> listed;
        void add(trevo::node const& from, std::string const& path, trevo::node const& found);
    };
    std::shared_ptr<state> state_;
};

// The 412 answer the server gives a precondition that fails.
void answer_precondition_failed(kerrow::http::reply& rep);

// An element with the path of its collection (or its parent group).
using element_at_path = std::pair<std::shared_ptr<generic_element>, std::string>;
// How a request finds the element its path names (find_element_at_path,
// find_hierarchy_element): a null element when none there may be edited;
// element_collection_not_found when the path leads nowhere.
using element_lookup = std::function<element_at_path(std::string const& path)>;

// Under the document lock, when an edit that waited changes the tree: the
// element `path` (the request's) names now, as a request arriving now finds
// it by `lookup` (`known` while it is still the node at the path: no
// search), once `precondition` holds for it; a null element once 404 or
// 412 is answered on `rep`.
element_at_path element_now(trevo::document const& doc, std::string const& path, element_at_path const& known,
                            element_lookup const& lookup, precondition_watch const& precondition,
                            kerrow::http::reply& rep);

} // namespace tollary::plugin::webhall
