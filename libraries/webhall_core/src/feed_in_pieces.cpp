#include "webhall_core/feed_in_pieces.hpp"

#include "webhall_core/collection_manager.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace tollary::plugin::webhall {

namespace {

int error_status(kerrow::http::client_error const& e) {
    try {
        int const code = std::stoi(e.code());
        if (code >= 100 && code <= 999) return code;
    } catch (std::exception const&) {
    }
    return 500;
}

// The piece's share of its time, for write_piece.
std::chrono::microseconds time_left(kerrow::piece const& p) {
    auto const left =
        std::chrono::duration_cast<std::chrono::microseconds>(p.until() - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::microseconds::zero());
}

// The work of `feed` on the loop's pool, the chain resumed once it is done
// (at once on the loop without a pool). What it throws fails the next
// piece. The feed is held meanwhile (the chain may end before: a failure
// between pieces) and let go of under its document's lock.
void off_loop(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed, std::function<void()> work,
              kerrow::resume_pieces resume, std::shared_ptr<std::exception_ptr> failed) {
    auto const held = std::make_shared<std::shared_ptr<feed_in_pieces>>(std::move(feed));
    kerrow::task_function const run = [held, work = std::move(work), resume = std::move(resume), failed] {
        try {
            work();
        } catch (...) {
            *failed = std::current_exception();
        }
        resume();
        trevo::document const doc = (*held)->document();
        trevo::free_under_lock(doc, *held);
    };
    if (!kerrow::run_in_thread_pool(loop, run, "entry text")) run();
}

} // namespace

kerrow::pieces_end end_once(kerrow::pieces_end end) {
    // The end stays with the state once called: what it keeps is let go of
    // where the runner lets go of the end (under the hold).
    struct pending {
        kerrow::pieces_end end;
        bool called = false;
        ~pending() {
            if (called || !end) return;
            try {
                end(std::make_exception_ptr(pieces_ended_early()));
            } catch (...) {
                // A destructor's: what the end threw goes no further.
            }
        }
    };
    auto const state = std::make_shared<pending>();
    state->end = std::move(end);
    return [state](std::exception_ptr error) {
        if (!std::exchange(state->called, true) && state->end) state->end(error);
    };
}

void answer_failure(kerrow::http::reply& rep, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (kerrow::http::client_error const& e) {
        rep.fail(error_status(e), e.message());
    } catch (std::exception const& e) {
        rep.fail(500, std::string("Exception caught: ") + e.what());
    } catch (...) {
        rep.fail(500, "Exception caught: unknown exception");
    }
}

void write_feed_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                          std::shared_ptr<void const> keep, feed_done done, kerrow::piece_sizes const& sizes,
                          std::string what) {
    kerrow::pieces_of how{.what = std::move(what), .sizes = &sizes};
    if (trevo::document const doc = feed->document()) how.hold = trevo::piece_lock(doc);
    auto const failed = std::make_shared<std::exception_ptr>();
    kerrow::run_in_pieces(
        loop, std::move(how),
        [&loop, feed = std::move(feed), keep = std::move(keep), failed](kerrow::piece& p) {
            if (*failed) std::rethrow_exception(std::exchange(*failed, nullptr));
            if (feed->write_piece(time_left(p))) return true;
            // The feed is not touched on the loop meanwhile: the next piece
            // comes once the work is done.
            if (std::function<void()> work = feed->take_off_loop_work())
                off_loop(loop, feed, std::move(work), p.wait(), failed);
            return false;
        },
        end_once(std::move(done)));
}

void answer_after_pieces(boost::asio::io_context& loop, trevo::document doc, piece_step step,
                         kerrow::http::reply_ptr rep, std::function<void(kerrow::http::reply&)> answer,
                         kerrow::piece_sizes const& sizes) {
    kerrow::run_in_pieces(
        loop, {.what = "an HTTP look-up", .sizes = &sizes, .hold = trevo::piece_lock(std::move(doc))},
        [step = std::move(step)](kerrow::piece& p) { return step(p.until()); },
        end_once([rep = std::move(rep), answer = std::move(answer)](std::exception_ptr error) mutable {
            // Let go of here, out of the lock: the reply goes out then.
            kerrow::http::reply_ptr const r = std::move(rep);
            try {
                if (error) std::rethrow_exception(error);
                answer(*r);
            } catch (...) {
                answer_failure(*r, std::current_exception());
            }
        }));
}

void answer_feed_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                           kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep,
                           kerrow::piece_sizes const& sizes) {
    answer_in_pieces(loop, std::move(feed), std::move(rep), std::move(keep), kerrow::http::mime::atom_feed, sizes);
}

void answer_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> work, kerrow::http::reply_ptr rep,
                      std::shared_ptr<void const> keep, kerrow::http::mime_type type, kerrow::piece_sizes const& sizes,
                      int status) {
    // What the answer will be, for the server's checks that follow the
    // resource's call (Accept); a failure sets its own later.
    rep->status(status);
    rep->content_type(type);
    write_feed_in_pieces(
        loop, work, std::move(keep),
        [work, rep = std::move(rep), type = std::move(type), status](std::exception_ptr error) mutable {
            // Let go of here, out of the lock: the reply goes out then.
            kerrow::http::reply_ptr const r = std::move(rep);
            try {
                if (error) std::rethrow_exception(error);
                std::string text = work->take();
                kerrow::http::reply_start(*r, status, type);
                // Handed over whole: a copy of megabytes would be a turn of its own.
                r->body_text(std::move(text));
            } catch (...) {
                answer_failure(*r, std::current_exception());
            }
        },
        sizes);
}

void answer_feed(boost::asio::io_context* loop, collection_manager& manager, std::uint32_t maximum_inline_content,
                 kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep) {
    if (loop) {
        answer_feed_in_pieces(*loop, manager.start_feed(maximum_inline_content, loop), std::move(rep), std::move(keep),
                              feed_pieces);
        return;
    }
    std::string const feed = manager.get_feed(maximum_inline_content);
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_feed) << feed;
}

} // namespace tollary::plugin::webhall
