#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/core/error_text.hpp"
#include "kerrow/core/life_guard.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "twiglet/command_pieces.hpp"

namespace tollary::plugin::parlex {

// When a piece should end: its share of command_pieces.piece_time among
// the loop's chains of pieces (kerrow::piece::until).
using piece_deadline = std::chrono::steady_clock::time_point;

// A piece of a command's work that a control protocol leaves to the loop
// (its work_later): called under the document lock, true once the command
// is over and answered; it gets the owner (the protocol or parser) to
// answer through while the owner lives, else null (the work is still
// done, unanswered), and when it should end.
template <class Owner>
using command_piece = std::function<bool(Owner* answer_to, piece_deadline until)>;

// Runs `piece` on `io` (the engine's loop) through kerrow's runner, a
// piece at a time under `doc`'s lock, sized by command_pieces, until it
// says the command is over (a failure logged to `logger`, where given). `run_for(owner, piece, until)` runs a piece for
// the owner while `life` says it lives, answering through it, and gives
// the piece's result; with the owner gone the piece runs with none to
// answer.
// `end(owner, error)` is called under the lock, for a live owner, once
// the work is over: with null after the last piece, else with what a
// piece (or command_pieces.between) threw, which it answers as the
// command's error before the owner's waiting messages go on.
//
// With `start`, the first piece runs within the call and waits: `start`
// gets what resumes the work (callable once, from any thread) and answers
// whether anything will call it; when it answers false the work goes on
// at once. Else the first piece is posted.
template <class Owner, class RunFor, class End>
void run_command_in_pieces(boost::asio::io_context& io, trevo::document const& doc, kerrow::life_guard::flag life,
                           Owner* owner, kerrow::logger_ptr logger, command_piece<Owner> piece, RunFor run_for, End end,
                           std::function<bool(kerrow::resume_pieces const& go)> start = {}) {
    kerrow::pieces_of how{.what = "a control command",
                          .sizes = &command_pieces,
                          .hold = trevo::piece_lock(doc),
                          .logger = std::move(logger)};
    bool const waits = static_cast<bool>(start);
    kerrow::piece_function work = [piece = std::move(piece), start = std::move(start), life, owner,
                                   run_for = std::move(run_for)](kerrow::piece& p) mutable {
        if (start) {
            auto const first = std::exchange(start, nullptr);
            kerrow::resume_pieces const go = p.wait();
            if (!first(go)) go();
            return false;
        }
        if (auto const alive = life.lock()) return run_for(*owner, piece, p.until());
        return piece(nullptr, p.until());
    };
    kerrow::pieces_end over = [doc, life, owner, end = std::move(end)](std::exception_ptr const& error) {
        trevo::document_lock const lock(doc);
        if (auto const alive = life.lock()) end(*owner, error);
    };
    if (waits)
        kerrow::run_in_pieces(io, std::move(how), std::move(work), std::move(over));
    else
        kerrow::post_in_pieces(io, std::move(how), std::move(work), std::move(over));
}

// The text of a piece's error, for the command's error reply (a reply
// to a failure that is no std::exception says so as the protocols do).
inline std::string error_text(std::exception_ptr const& error) { return kerrow::error_text(error, "unknown error"); }

} // namespace tollary::plugin::parlex
