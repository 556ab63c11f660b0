/*
 * Runs an item's phase work in pieces on the engine's io_context, and reports the end, with its
 * error if there is one, through the phase_end that go_on_after supplies.
 */
#include "sequencer/phase_in_pieces.hpp"

#include <stdexcept>
#include <utility>

#include "sequencer/sequencer.hpp"

namespace tollary::schedule {

bool phase_in_pieces(item const& i, kerrow::pieces_of how, phase_piece piece, std::function<void(item const&)> then) {
    sequencer const engine = i.get_sequencer();
    if (!engine) throw std::logic_error("phase_in_pieces: the item has no engine");
    boost::asio::io_context& io = engine.asio();
    return i.go_on_after(
        [&](phase_end end) {
            kerrow::run_in_pieces(
                io, std::move(how),
                [waiting = weak_item(i), piece = std::move(piece)](kerrow::piece& p) {
                    // The weak handle is locked anew for each piece, so an item that is gone or no
                    // longer waiting in place reaches the piece as an empty one.
                    item const w = waiting.lock();
                    return piece(p, w && w.waits_in_place() ? w : item());
                },
                [end = std::move(end)](std::exception_ptr const& error) { end(error); });
        },
        std::move(then));
}

} // namespace tollary::schedule
