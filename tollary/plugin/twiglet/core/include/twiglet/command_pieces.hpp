#pragma once

#include <cstddef>
#include <functional>

#include "kerrow/async/run_in_pieces.hpp"

namespace tollary::plugin::parlex {

// The sizes from which the control protocols' commands (Pennork's `copy`,
// `move` and `schedule-xml`, twiglet's `move`, `schedule`, `runxml` and
// `flatten`) are done in pieces, and the pieces on the loop: about
// `piece_time` each, the clock read after every `steps_per_look` nodes
// visited or children scheduled, `between` called under the document lock
// after each piece of a command at work in pieces, of a twiglet answer in
// pieces (`list_refed`) or of a client's references let go of, that leaves
// more to do (a test changes the tree there, or throws). Tests make them
// small.
struct command_piece_sizes : kerrow::piece_sizes {
    // Nodes below the source; a larger copy is made on a thread of its own.
    std::size_t copy_at_once = 2000;
    // Nodes below the moved element; a larger one has its status values
    // emptied in pieces on the loop.
    std::size_t move_at_once = 4096;
    // Children of a scheduled `entry`; more are scheduled in pieces.
    std::size_t schedule_at_once = 256;
    // The same for the children scheduled and their items handed on: each
    // costs tens of microseconds (an item, its status, the engine's
    // listeners), so 256 of them made pieces of several milliseconds.
    std::size_t schedule_steps_per_look = 16;
    // Children of an `entry` flattened in a context; more are flattened in
    // pieces, the clock read after each (an item and its filter each, tens
    // of microseconds).
    std::size_t flatten_at_once = 64;
    // Messages of a connection that may wait for its command at work (the
    // connection is read on meanwhile); one more drops the connection.
    std::size_t waiting_at_most = 4096;
    // Called on the thread of a large copy once it is made, before the loop
    // places it: a test holds the copy there to change the tree meanwhile.
    // What it throws fails the copy (the command's error answer).
    std::function<void()> copy_made{};
    // Bytes of an XML tail parsed at once on the loop (about a millisecond's
    // parse, as one read of the connection was); a longer tail is parsed on
    // the engine's thread pool as it comes, a task of the pool each time
    // so many bytes wait.
    std::size_t xml_parse_at_once = 16 * 1024;
    // Called on the thread that parsed a tail, before the loop takes its
    // element: a test holds a long tail's parse there (the one of the
    // stream's start). What it throws fails the message, as a failure of
    // the parse itself would (the command's error answer, in its turn).
    std::function<void()> xml_parsed{};
};
inline command_piece_sizes command_pieces;

} // namespace tollary::plugin::parlex
