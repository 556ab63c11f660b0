#pragma once

// The elements of a playlist visited a piece at a time, so that the work of
// a monitor on every entry of a large playlist (its activation, the
// release of the entries' state when it ends) leaves the engine's loop its
// other ready work between pieces of about a millisecond.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/child_snapshot.hpp"

namespace tollary::plugin::rundown_observer {

// The children of `elements` and of the groups a visit enters, as they were
// when their level was entered (a trevo::treeutil::child_snapshot each), in
// document order, a group's before the siblings after it. A child is
// visited once, in its place then, while it is still its parent's child
// when the walk reaches it; one that left is passed over, one that came is
// not visited (the monitor's listeners hear it). Under the document lock.
class elements_walk {
public:
    using visit_function = std::function<void(std::string const& path, trevo::node const& n)>;

    // `path`: the relative path of the children of `elements`. With `io`
    // (the engine's loop), the contents of the children a level of many
    // reached, as they were, are let go of in pieces on it when the level
    // ends (once the visits changed them, its snapshot alone holds them),
    // and so is what its snapshot's journal heard (a removed group's: every
    // child that left it, each one's identity).
    elements_walk(trevo::node const& elements, std::string path, boost::asio::io_context* io = nullptr);
    ~elements_walk();
    elements_walk(elements_walk const&) = delete;
    elements_walk& operator=(elements_walk const&) = delete;

    // Visits children until `time_up()` (asked after each visit, and after
    // every 64 passed over as gone) says so; true once every one has been
    // reached.
    bool step(std::function<bool()> const& time_up, visit_function const& visit);
    // From a visit: the children `group` has now, visited next; `left`
    // runs once they have all been reached.
    void enter(trevo::node const& group, std::string path, std::function<void()> left = {});
    bool done() const noexcept { return levels_.empty(); }

private:
    struct level;
    void end_level();

    boost::asio::io_context* io_;
    trevo::document doc_;
    std::vector<level> levels_;
};

// The sizes of the pieces in which a level's contents are let go of (a step
// is a child's); tests make them small.
struct content_release_sizes : kerrow::piece_sizes {
    content_release_sizes() : piece_sizes{.at_once = 1024} {}
};
inline content_release_sizes content_release;

// The entries a walk has handled, by their nodes.
using reached_set = std::unordered_set<trevo::node_impl const*>;

// Lets go of such a set, in pieces on `io` (a step is an entry's) when it
// holds more than `reached_release.at_once`: its nodes lie scattered among
// everything the visits made, and following them all to free a walk's
// 10,000 held the engine about 2 ms after its last piece. No lock: it
// holds only addresses.
void let_go_of(boost::asio::io_context& io, reached_set set);

// The sizes of those pieces; tests make them small.
struct reached_release_sizes : kerrow::piece_sizes {
    reached_release_sizes() : piece_sizes{.at_once = 1024} {}
};
inline reached_release_sizes reached_release;

// The sizes of the pieces of the monitor's walks of its entries (the
// activation, the release of the entries' state when it ends, a group
// inserted, removed or moved, every entry's resources worked out again)
// and of its marks of the references to a modified element, each a chain
// of kerrow's piece runner: a piece makes `steps_per_look` visits before it
// looks at the clock (about a millisecond of entries), then looks after
// each. Tests make pieces of a few visits (`most_visits`) and change the
// playlist in `between`.
struct walk_piece_sizes : kerrow::piece_sizes {
    walk_piece_sizes() : piece_sizes{.steps_per_look = 64} {}
    // Visits a piece makes at most.
    std::size_t most_visits = std::numeric_limits<std::size_t>::max();
};
inline walk_piece_sizes walk_pieces;

// A time_up for a walk in piece `p`, asked after each visit: at least
// `walk_pieces.steps_per_look` visits (a small playlist is walked in one
// piece), at most `most_visits`, until the piece's end.
std::function<bool()> visits_until(kerrow::piece const& p);

} // namespace tollary::plugin::rundown_observer
