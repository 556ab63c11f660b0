#include "kerrow/async/run_in_pieces.hpp"

#include <boost/asio/post.hpp>

#include "kerrow/core/error_text.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kerrow {

namespace detail {

struct piece_chain : std::enable_shared_from_this<piece_chain> {
    piece_chain(boost::asio::io_context& i, pieces_of h, piece_function p, pieces_end e)
        : io(i), how(std::move(h)), work(std::move(p)), end(std::move(e)),
          on_tasks(how.tasks.owner_before(weak_task_serializer{}) || weak_task_serializer{}.owner_before(how.tasks)) {}
    piece_chain(piece_chain const&) = delete;
    piece_chain& operator=(piece_chain const&) = delete;

    // Dropped unfinished (the loop ended with a piece queued, the owner or
    // the serializer went, a wait never resumed): quietly, what the work
    // holds let go of under the hold.
    ~piece_chain() { let_go(); }

    void let_go() noexcept {
        if (!work && !end) return;
        std::shared_ptr<void> held;
        try {
            if (how.hold) held = how.hold();
        } catch (...) {
            // Without the hold rather than never (the work's own holders
            // of what needs it free it when they can).
        }
        work = nullptr;
        end = nullptr;
        held.reset();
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

    // The next piece, where it goes; the chain stays counted meanwhile.
    void post_next() {
        auto self = shared_from_this();
        if (auto const tasks = how.tasks.lock()) {
            std::string const name = how.what;
            tasks->add_task([self = std::move(self)] { self->run_piece(); }, name);
            return;
        }
        if (on_tasks) return; // its serializer is gone: the chain with it
        // Through a first hop: asio queues the completions its epoll finds
        // behind every handler posted before that epoll.
        boost::asio::post(io, [&io = io, self = std::move(self)]() mutable {
            boost::asio::post(io, [self = std::move(self)] { self->run_piece(); });
        });
    }

    // One piece; true when the work ended (its end called).
    bool run_piece() {
        // A wait resumed after its piece failed: the work is over.
        if (!work) return false;
        std::shared_ptr<void const> owner;
        if (how.owner) {
            owner = how.owner();
            if (!owner) {
                let_go();
                member = {};
                return false;
            }
        }
        if (!member) member = piece_chains::member(piece_chains::of(io));
        std::exception_ptr error;
        bool done = false;
        bool waits = false;
        {
            std::shared_ptr<void> held;
            try {
                if (how.hold) held = how.hold();
                piece_sizes const& s = sizes();
                piece p(std::chrono::steady_clock::now() + piece_chains::of(io).share(s.piece_time), &s,
                        shared_from_this());
                done = work(p);
                waits = p.waits_;
                if (!done && s.between) s.between();
            } catch (...) {
                error = std::current_exception();
            }
            // Under the hold: what the work kept goes with it.
            if (done || error) work = nullptr;
        }
        if (!done && !error) {
            if (waits) {
                // Not under way while it waits: the other chains' pieces
                // take the loop's share meanwhile.
                member = {};
                return false;
            }
            post_next();
            return false;
        }
        member = {};
        if (error) log_failure(error, "a piece");
        pieces_end finish = std::move(end);
        end = nullptr;
        if (finish) {
            try {
                finish(error);
            } catch (...) {
                log_failure(std::current_exception(), "the end");
            }
            // What the end kept goes under the hold, as the work's did.
            end = std::move(finish);
            let_go();
        }
        return true;
    }

    boost::asio::io_context& io;
    pieces_of how;
    piece_function work;
    pieces_end end;
    bool const on_tasks;
    piece_chains::member member;
    std::atomic<bool> resumed{false};
};

} // namespace detail

resume_pieces piece::wait() {
    waits_ = true;
    chain_->resumed.store(false, std::memory_order_relaxed);
    return resume_pieces(chain_);
}

void resume_pieces::operator()() const {
    if (!chain_ || chain_->resumed.exchange(true, std::memory_order_acq_rel)) return;
    chain_->post_next();
}

std::function<std::shared_ptr<void const>()> owned_by(life_guard::flag life) {
    return [life = std::move(life)]() -> std::shared_ptr<void const> {
        auto held = life.lock();
        if (!held) return nullptr;
        return std::make_shared<life_guard::holder>(std::move(held));
    };
}

void post_in_pieces(boost::asio::io_context& io, pieces_of how, piece_function piece, pieces_end end) {
    auto chain = std::make_shared<detail::piece_chain>(io, std::move(how), std::move(piece), std::move(end));
    chain->member = piece_chains::member(piece_chains::of(io));
    chain->post_next();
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
    auto chain = std::make_shared<detail::piece_chain>(io, std::move(how), std::move(piece), std::move(end));
    return chain->run_piece();
}

} // namespace kerrow
