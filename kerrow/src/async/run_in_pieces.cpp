#include "kerrow/async/run_in_pieces.hpp"

#include "kerrow/core/error_text.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace kerrow {

namespace {

// A hop of a chain's next piece that waited this long hops again, at most
// so many times.
constexpr std::chrono::microseconds hop_wait{100};
constexpr int most_hops_again = 3;

} // namespace

bool is_pieces_dropped(std::exception_ptr const& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (pieces_dropped const&) {
        return true;
    } catch (...) {
        return false;
    }
}

namespace detail {

struct piece_chain : std::enable_shared_from_this<piece_chain> {
    // Where the chain is, for the pieces_dropped of a chain let go of
    // unfinished.
    enum class place { queued, waits };

    piece_chain(std::shared_ptr<piece_chains::loop> l, pieces_of h, piece_function p, pieces_end e)
        : loop(std::move(l)), how(std::move(h)), work(std::move(p)), end(std::move(e)),
          on_tasks(how.tasks.owner_before(weak_task_serializer{}) || weak_task_serializer{}.owner_before(how.tasks)) {}
    piece_chain(piece_chain const&) = delete;
    piece_chain& operator=(piece_chain const&) = delete;

    // Let go of unfinished (a queued piece or end destroyed unrun, a wait
    // never resumed): the end is still owed. On the loop while it takes
    // handlers, else here.
    ~piece_chain() {
        if (!work && !end) return;
        std::exception_ptr why = pending;
        if (!why) {
            bool const gone = loop->gone();
            why = dropped(where.load() == place::waits ? "its wait was never resumed"
                          : gone                       ? "the loop ended with a piece queued"
                          : on_tasks                   ? "its serializer dropped its next piece"
                                                       : "its next piece was dropped");
            if (!gone) {
                try {
                    auto rest = std::make_shared<piece_chain>(loop, std::move(how), std::move(work), std::move(end));
                    rest->end_later(why);
                    return;
                } catch (...) {
                    // Here, then (what was moved is still here: make_shared
                    // moves only once it has the room).
                }
            }
        }
        finish(why);
    }

    std::exception_ptr dropped(char const* why) const noexcept {
        try {
            return std::make_exception_ptr(
                pieces_dropped((how.what.empty() ? std::string("work in pieces") : how.what) + " ended unfinished: " + why));
        } catch (...) {
            return std::current_exception();
        }
    }

    // What the hold keeps, or nothing when it throws: what is let go of
    // goes without it rather than never (the work's own holders of what
    // needs it free it when they can).
    std::shared_ptr<void> hold() const noexcept {
        try {
            if (how.hold) return how.hold();
        } catch (...) {
        }
        return nullptr;
    }

    static piece_sizes const& default_sizes() {
        static piece_sizes const sizes;
        return sizes;
    }
    piece_sizes const& sizes() const { return how.sizes ? *how.sizes : default_sizes(); }

    void log_failure(std::exception_ptr const& error, char const* where) const noexcept {
        try {
            logger_ptr const logger = how.logger ? how.logger : get_logger_context();
            if (!logger || !logger->should_log(20)) return;
            logger->stream(20) << "Exception in " << where << " of " << (how.what.empty() ? "work" : how.what)
                               << " in pieces: " << error_text(error) << "\n";
        } catch (...) {
        }
    }

    // The end of the chain, where it may run (on the loop, or where the
    // chain is let go of once the loop is gone): the work let go of under
    // the hold, the end called out of it, then let go of under the hold
    // too. Once.
    void finish(std::exception_ptr const& error) noexcept {
        over.store(true, std::memory_order_release);
        member = {};
        if (work) {
            std::shared_ptr<void> const held = hold();
            work = nullptr;
        }
        pieces_end done = std::move(end);
        end = nullptr;
        if (!done) return;
        try {
            done(error);
        } catch (...) {
            log_failure(std::current_exception(), "the end");
        }
        std::shared_ptr<void> const held = hold();
        done = nullptr;
    }

    // The end of a chain met outside its piece's turn (any thread): posted
    // to the loop, or at once once the loop is gone (or the post fails).
    void end_later(std::exception_ptr error) noexcept {
        over.store(true, std::memory_order_release);
        pending = error;
        try {
            if (loop->post([self = shared_from_this(), error] { self->finish(error); })) return;
        } catch (...) {
        }
        finish(error);
    }

    // The next piece, where it goes; the chain stays counted meanwhile.
    // Null once posted, else why it cannot go (its serializer or loop
    // gone); what the post throws comes through.
    std::exception_ptr post_next() {
        where.store(place::queued);
        if (on_tasks) {
            auto const tasks = how.tasks.lock();
            if (!tasks) return dropped("its serializer is gone");
            tasks->add_task([self = shared_from_this()] { self->run_piece(); }, how.what);
            return nullptr;
        }
        // Through a hop: asio queues the completions its epoll finds behind
        // every handler posted before that epoll, and the hop posts the
        // piece behind them. A hop or piece that waited out other work (a
        // long handler, many) may have been queued ahead of the look after
        // that work, and the next post may be too (the look's place in the
        // queue is not known): it goes through two more hops, the second of
        // them behind a look made after the wait, the piece behind what
        // that look found.
        hop_posted = std::chrono::steady_clock::now();
        if (loop->post([self = shared_from_this()] { self->hop(1, 0); })) return nullptr;
        return dropped("the loop is gone");
    }

    // `left`: the hops still to go before the piece.
    void hop(int left, int again) {
        auto const now = std::chrono::steady_clock::now();
        if (now - hop_posted >= hop_wait && again < most_hops_again) {
            left = 3;
            ++again;
        }
        if (left == 0) {
            run_piece();
            return;
        }
        hop_posted = now;
        try {
            if (loop->post([self = shared_from_this(), left, again] { self->hop(left - 1, again); })) return;
            finish(dropped("the loop is gone"));
        } catch (...) {
            std::exception_ptr const error = std::current_exception();
            log_failure(error, "the post of the next piece");
            finish(error);
        }
    }

    // The next piece posted from outside a piece's turn (the first, a
    // resume): when it cannot go, the end is posted.
    void post_next_from_outside() noexcept {
        try {
            if (std::exception_ptr const why = post_next()) end_later(why);
        } catch (...) {
            std::exception_ptr const error = std::current_exception();
            log_failure(error, "the post of the next piece");
            end_later(error);
        }
    }

    // One piece; true when the work ended (its end called).
    bool run_piece() {
        // A wait resumed after the work ended: nothing more.
        if (over.load(std::memory_order_acquire) || !work) return false;
        std::exception_ptr error;
        char const* failed_in = "a piece";
        std::shared_ptr<void const> owner;
        bool done = false;
        bool waits = false;
        try {
            // A serializer's task after the loop went.
            if (loop->gone()) {
                finish(dropped("the loop is gone"));
                return true;
            }
            failed_in = "the owner";
            if (how.owner) {
                owner = how.owner();
                if (!owner) {
                    finish(dropped("its owner is gone"));
                    return true;
                }
            }
            if (!member) member = piece_chains::member(loop);
            failed_in = "a piece";
            std::shared_ptr<void> held;
            try {
                if (how.hold) held = how.hold();
                piece_sizes const& s = sizes();
                piece p(std::chrono::steady_clock::now() + loop->share(s.piece_time), &s, shared_from_this());
                done = work(p);
                waits = p.waits_;
                if (!done && s.between) s.between();
            } catch (...) {
                error = std::current_exception();
            }
            // Under the hold: what the work kept goes with it.
            if (done || error) work = nullptr;
            held.reset();
            if (!done && !error) {
                if (waits) {
                    // Not under way while it waits: the other chains' pieces
                    // take the loop's share meanwhile.
                    member = {};
                    return false;
                }
                failed_in = "the post of the next piece";
                std::exception_ptr const why = post_next();
                if (!why) return false;
                finish(why);
                return true;
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) log_failure(error, failed_in);
        finish(error);
        return true;
    }

    std::shared_ptr<piece_chains::loop> const loop;
    pieces_of how;
    piece_function work;
    pieces_end end;
    bool const on_tasks;
    piece_chains::member member;
    std::atomic<bool> resumed{false};
    // Ended, or its end on its way: a late resume runs nothing.
    std::atomic<bool> over{false};
    std::atomic<place> where{place::queued};
    // When the hop under way was posted (by the thread that posted it; read
    // by the loop's, after the post).
    std::chrono::steady_clock::time_point hop_posted{};
    // The error of an end posted, should the loop destroy it unrun.
    std::exception_ptr pending;
};

} // namespace detail

resume_pieces piece::wait() {
    waits_ = true;
    chain_->where.store(detail::piece_chain::place::waits);
    chain_->resumed.store(false, std::memory_order_relaxed);
    return resume_pieces(chain_);
}

void resume_pieces::operator()() const {
    if (!chain_ || chain_->resumed.exchange(true, std::memory_order_acq_rel)) return;
    if (chain_->over.load(std::memory_order_acquire)) return;
    chain_->post_next_from_outside();
}

std::function<std::shared_ptr<void const>()> owned_by(life_guard::flag life) {
    return [life = std::move(life)]() -> std::shared_ptr<void const> {
        auto held = life.lock();
        if (!held) return nullptr;
        return std::make_shared<life_guard::holder>(std::move(held));
    };
}

namespace {

// The chain of the work, or, when even that cannot be made, its end called
// with the error here (there is nothing to post it with).
std::shared_ptr<detail::piece_chain> make_chain(boost::asio::io_context& io, pieces_of how, piece_function piece,
                                                pieces_end end) {
    try {
        // Nothing is moved from until the chain has its room.
        std::shared_ptr<piece_chains::loop> loop = piece_chains::of(io).shared();
        return std::make_shared<detail::piece_chain>(std::move(loop), std::move(how), std::move(piece), std::move(end));
    } catch (...) {
        std::exception_ptr const error = std::current_exception();
        if (end) {
            try {
                end(error);
            } catch (...) {
            }
        }
        return nullptr;
    }
}

} // namespace

void post_in_pieces(boost::asio::io_context& io, pieces_of how, piece_function piece, pieces_end end) {
    auto const chain = make_chain(io, std::move(how), std::move(piece), std::move(end));
    if (!chain) return;
    chain->member = piece_chains::member(chain->loop);
    chain->post_next_from_outside();
}

namespace {

// Steps until the piece's time is up, the clock read every steps_per_look.
piece_function pieces_of_steps(piece_steps steps) {
    return [steps = std::move(steps)](piece& p) {
        std::size_t const look = std::max<std::size_t>(p.sizes().steps_per_look, 1);
        while (!steps(look))
            if (p.time_up()) return false;
        return true;
    };
}

} // namespace

void steps_in_pieces(boost::asio::io_context& io, pieces_of how, piece_steps steps, pieces_end end) {
    post_in_pieces(io, std::move(how), pieces_of_steps(std::move(steps)), std::move(end));
}

bool run_steps_in_pieces(boost::asio::io_context& io, pieces_of how, piece_steps steps, pieces_end end) {
    return run_in_pieces(io, std::move(how), pieces_of_steps(std::move(steps)), std::move(end));
}

bool run_in_pieces(boost::asio::io_context& io, pieces_of how, piece_function piece, pieces_end end) {
    auto const chain = make_chain(io, std::move(how), std::move(piece), std::move(end));
    return !chain || chain->run_piece();
}

} // namespace kerrow
