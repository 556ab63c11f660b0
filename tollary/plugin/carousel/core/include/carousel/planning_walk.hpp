#pragma once

// One planning of the carousel item's pre phase (carousel_impl's
// start_planning): a copy of the planning cursor walks on from where the
// cursor stands, a child a step (child_cursor::step), asking each child
// whether it can play at the item's moment (inside its window, an entry,
// playable) and noting the next beginnings of those outside their
// windows. The walk only reads; what it chose is planned at one instant,
// in the piece that finds it (carousel_impl's finish_planning).
//
// A carousel of more children than carousel_pieces.at_once walks in
// pieces on the engine's loop (schedule::phase_in_pieces, under the
// document's piece lock), the item keeping its place in the pre queue. A
// change of what it read (the carousel node's attributes and children,
// the settings' texts, the attributes of a child asked) or of the planning
// cursor between two pieces starts it again from the cursor, so the
// choice is the one a walk at the instant of its last piece makes; after
// changes_below::restarts_in_pieces such starts it goes to its end in one
// piece. A continue that steps back (`resume` "backstep") leaves its search
// to the walk: first the next child that can play after the one that
// played, a child a step as well, then its back step recorded on the
// planning cursor, from which the walk begins. What takes the carousel item out of its queue meanwhile (a
// replan, a requeue, the deactivation) cancels it: nothing is planned,
// as that would have taken the item out of the pre queue before its pre.
// Engine thread, document lock held.

#include <cstdint>
#include <memory>
#include <optional>

#include "carousel/carousel_element.hpp"
#include "carousel/child_cursor.hpp"
#include "handler_pieces/changes_below.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/moment.hpp"

namespace tollary::plugin {

// The sizes of a planning's pieces (a step: one child asked).
extern kerrow::piece_sizes carousel_pieces;

struct planning_walk {
    // The planning cursor as it stood when the walk (re)started, and the
    // walk's own copy of it.
    child_cursor from;
    child_cursor cursor;
    child_cursor::walk walk;
    bool set_as_next_pending = false;
    // The carousel item's moment: the windows and durations are taken at it.
    schedule::moment at;
    // The back step's search (carousel_impl's seek_on) while it is under
    // way: a cursor of its own from the child that played.
    std::optional<child_cursor> seek;
    child_cursor::walk seek_walk;
    trevo::node seek_found;
    // The child chosen, once the walk stopped on it.
    std::unique_ptr<carousel_element> found;
    // The earliest next beginning of the children outside their windows.
    std::optional<std::int64_t> next_beginning;
    bool ended = false;
    // Set when what it plans for went: it ends without planning.
    bool cancelled = false;
    // Only when in pieces; made and let go of under the document lock.
    std::optional<changes_below> changes;

    explicit planning_walk(child_cursor const& c) : from(c), cursor(c) {}
    void note_next_beginning(std::int64_t t) {
        if (!next_beginning || t < *next_beginning) next_beginning = t;
    }
};

} // namespace tollary::plugin
