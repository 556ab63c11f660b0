#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/piece_chains.hpp"
#include "kerrow/async/post_behind_ready_io.hpp"

namespace kerrow {

// The sizes of work that is let go of, or walked, a step at a time on an
// event loop. Tests make them small and look in between.
struct piece_sizes {
    // Work of at most so many steps is done at once, not in pieces.
    std::size_t at_once = 0;
    // The clock is read after so many steps.
    std::size_t steps_per_look = 256;
    std::chrono::microseconds piece_time{1000};
    // Called on the loop, inside the piece's hold (see `steps_in_pieces`),
    // after each piece that leaves more to do: a test changes things there.
    std::function<void()> between{};
};

namespace detail {
template <class Work, class Hold, class Step>
void next_steps_piece(boost::asio::io_context& io, piece_sizes const& sizes, std::shared_ptr<Work> work, Hold hold,
                      Step step, piece_chains::member chain) {
    post_behind_ready_io(io, [&io, &sizes, work = std::move(work), hold = std::move(hold), step = std::move(step),
                              chain = std::move(chain)]() mutable {
        {
            auto const held = hold(*work);
            auto const until = std::chrono::steady_clock::now() + piece_chains::of(io).share(sizes.piece_time);
            while (!step(*work, sizes.steps_per_look)) {
                if (std::chrono::steady_clock::now() < until) continue;
                if (sizes.between) sizes.between();
                return next_steps_piece(io, sizes, std::move(work), std::move(hold), std::move(step),
                                        std::move(chain));
            }
        }
        // Let go of after the hold, whose work may go with it.
        work.reset();
    });
}
} // namespace detail

// Does `step(*work, n)` (up to n steps; true once all is done) on `io` in
// pieces of about `sizes.piece_time`, each posted behind the loop's ready
// I/O, so that a large piece of work does not hold up the other clients'
// reads and the engine. The piece is shared with the loop's other chains
// of pieces (`piece_chains`): a client waits behind one piece of each.
// `hold(*work)` is made for each piece and kept while it runs (the
// document lock, say). `sizes` is read at each piece.
template <class Work, class Hold, class Step>
void steps_in_pieces(boost::asio::io_context& io, piece_sizes const& sizes, std::shared_ptr<Work> work, Hold hold,
                     Step step) {
    detail::next_steps_piece(io, sizes, std::move(work), std::move(hold), std::move(step),
                             piece_chains::member(piece_chains::of(io)));
}

} // namespace kerrow
