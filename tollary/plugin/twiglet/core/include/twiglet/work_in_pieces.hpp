#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/post_behind_ready_io.hpp"
#include "kerrow/core/life_guard.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::plugin::parlex {

// A command's work that a control protocol leaves to pieces on the loop
// (its work_later): the piece function, called under the document lock,
// true once the command is over; it gets the owner (the protocol or
// parser) to answer through while `life` says it lives, else null.
template <class Owner> struct work_in_pieces {
    using piece_function = std::function<bool(Owner* answer_to)>;

    work_in_pieces(piece_function p, trevo::document d, kerrow::life_guard::flag l, Owner* o)
        : piece(std::move(p)), doc(std::move(d)), life(std::move(l)), owner(o) {}
    work_in_pieces(work_in_pieces const&) = delete;
    work_in_pieces& operator=(work_in_pieces const&) = delete;
    // What the pieces hold (nodes, items) goes under the lock, also when
    // the loop ends and drops the work unfinished.
    ~work_in_pieces() {
        if (!piece || !doc) return;
        try {
            trevo::document_lock lock(doc);
            piece = nullptr;
        } catch (...) {
            // Nothing may leave a destructor.
        }
    }

    piece_function piece;
    trevo::document doc;
    kerrow::life_guard::flag life;
    Owner* owner;
};

// Runs the work's next piece in a task of `io` (the engine's loop), under
// the document lock, and the one after it, until the command is over.
// Each goes behind the client reads that are ready once the handlers ahead
// have run: a piece is a millisecond, and a read found by the epoll after
// it was posted waited for it and for the loop's tasks after it.
// `run_for(owner, work)` runs a piece for a live owner, answering through
// it, and says whether the command is over; with the owner gone the piece
// runs with none to answer. `after_piece` is called after each piece that
// leaves more to do.
template <class Owner, class RunFor>
void run_next_piece(std::shared_ptr<work_in_pieces<Owner>> work, boost::asio::io_context& io, RunFor run_for,
                    std::function<void()> const& after_piece) {
    kerrow::post_behind_ready_io(io, [work = std::move(work), &io, run_for = std::move(run_for),
                                      &after_piece]() mutable {
        trevo::document const doc = work->doc; // outlives the work, let go below
        trevo::document_lock lock(doc);
        bool over = true;
        if (auto const alive = work->life.lock()) {
            over = run_for(*work->owner, *work);
        } else {
            try {
                over = work->piece(nullptr);
            } catch (std::exception const&) {
                // Nobody to answer.
            }
        }
        if (over) {
            work.reset(); // under the lock held here
            return;
        }
        if (after_piece) after_piece();
        run_next_piece(std::move(work), io, std::move(run_for), after_piece);
    });
}

} // namespace tollary::plugin::parlex
