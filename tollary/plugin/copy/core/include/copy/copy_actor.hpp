#pragma once

// The plug-in "copy": in the item's post phase the entry at the path of
// the child `to` (created when missing) is replaced by a deep copy of the
// entry at the path of the child `from`; the copy keeps the destination's
// entry name. Both paths are resolved from the document node, so a
// leading "/" starts at the root element.
//
// A source of more than `copy_pieces.at_once` nodes is copied on the
// engine's thread pool from its snapshot taken when the post phase began,
// the item waiting in its place in the post queue meanwhile; the copy then
// replaces the destination, found again, in one insertion, and what it
// replaced is let go of in pieces.

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin::copy {

// The copy's pieces: `at_once` is the number of nodes below the source up
// to which it is copied on the loop at once; `between` runs after the
// piece that sent the copy to the pool, before the one that places it.
inline kerrow::piece_sizes copy_pieces{.at_once = 2000};

class copy_actor : public schedule::actor_impl {
public:
    explicit copy_actor(kerrow::logger_ptr logger) : logger_(std::move(logger)) {}

    void pre(schedule::item i) override { i.move_to_post_queue(); }
    void run(schedule::item) override {}
    void post(schedule::item i) override;

private:
    void log(int level, std::string const& text) const;

    kerrow::logger_ptr logger_;
};

// The module's steps (the actor "copy", its handler entry).
plugin_definition const& copy_plugin();

} // namespace tollary::plugin::copy
