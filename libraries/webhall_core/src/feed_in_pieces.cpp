#include "webhall_core/feed_in_pieces.hpp"

#include "webhall_core/collection_manager.hpp"

#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/async/asyncore.hpp"
#include "trevo/document_lock.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>
#include <string>

namespace tollary::plugin::webhall {

namespace {

class feed_pieces : public std::enable_shared_from_this<feed_pieces> {
public:
    feed_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed, std::shared_ptr<void const> keep,
                feed_done done, std::chrono::microseconds budget)
        : loop_(loop), feed_(std::move(feed)), keep_(std::move(keep)), done_(std::move(done)), budget_(budget) {}

    void step() {
        std::exception_ptr error;
        try {
            if (!feed_->write_piece(budget_)) {
                if (std::function<void()> work = feed_->take_off_loop_work()) return off_loop(std::move(work));
                return again();
            }
        } catch (...) {
            error = std::current_exception();
        }
        // What the work kept goes before the caller goes on.
        feed_done const done = std::move(done_);
        feed_.reset();
        keep_.reset();
        done(error);
    }

private:
    void again() {
        boost::asio::post(loop_, [self = shared_from_this()] { self->step(); });
    }

    // The feed is not touched on the loop meanwhile: the next piece is
    // posted once the work is done.
    void off_loop(std::function<void()> work) {
        auto const shared = std::make_shared<std::function<void()>>(std::move(work));
        auto const self = shared_from_this();
        if (kerrow::run_in_thread_pool(
                loop_,
                [self, shared] {
                    (*shared)();
                    self->again();
                },
                "entry text"))
            return;
        // No pool: on the loop, as one piece.
        (*shared)();
        again();
    }

    boost::asio::io_context& loop_;
    std::shared_ptr<feed_in_pieces> feed_;
    std::shared_ptr<void const> keep_;
    feed_done done_;
    std::chrono::microseconds budget_;
};

} // namespace

namespace {

int error_status(kerrow::http::client_error const& e) {
    try {
        int const code = std::stoi(e.code());
        if (code >= 100 && code <= 999) return code;
    } catch (std::exception const&) {
    }
    return 500;
}

} // namespace

void answer_failure(kerrow::http::reply& rep, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (kerrow::http::client_error const& e) {
        kerrow::http::reply_start(rep, error_status(e), kerrow::http::mime::text_html) << e.message();
    } catch (std::exception const& e) {
        kerrow::http::reply_start(rep, 500, kerrow::http::mime::text_html) << "Exception caught: " << e.what();
    }
}

void write_feed_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                          std::shared_ptr<void const> keep, feed_done done, std::chrono::microseconds budget) {
    std::make_shared<feed_pieces>(loop, std::move(feed), std::move(keep), std::move(done), budget)->step();
}

namespace {

// The steps as the pieces of a feed without text.
class steps_in_pieces final : public feed_in_pieces {
public:
    steps_in_pieces(trevo::document doc, piece_step step) : doc_(std::move(doc)), step_(std::move(step)) {}
    bool write_piece(std::chrono::microseconds budget) override {
        trevo::document_lock lock(doc_);
        return step_(std::chrono::steady_clock::now() + budget);
    }
    std::string take() override { return {}; }

private:
    trevo::document doc_;
    piece_step step_;
};

} // namespace

void run_in_pieces(boost::asio::io_context& loop, trevo::document doc, piece_step step, feed_done done,
                   std::chrono::microseconds budget) {
    write_feed_in_pieces(loop, std::make_shared<steps_in_pieces>(std::move(doc), std::move(step)), nullptr,
                         std::move(done), budget);
}

void answer_after_pieces(boost::asio::io_context& loop, trevo::document doc, piece_step step,
                         kerrow::http::reply_ptr rep, std::function<void(kerrow::http::reply&)> answer) {
    run_in_pieces(loop, std::move(doc), std::move(step),
                  [rep = std::move(rep), answer = std::move(answer)](std::exception_ptr error) {
                      try {
                          if (error) std::rethrow_exception(error);
                          answer(*rep);
                      } catch (...) {
                          answer_failure(*rep, std::current_exception());
                      }
                  });
}

void answer_feed_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                           kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep,
                           std::chrono::microseconds budget) {
    answer_in_pieces(loop, std::move(feed), std::move(rep), std::move(keep), kerrow::http::mime::atom_feed, budget);
}

void answer_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> work, kerrow::http::reply_ptr rep,
                      std::shared_ptr<void const> keep, kerrow::http::mime_type type,
                      std::chrono::microseconds budget, int status) {
    // What the answer will be, for the server's checks that follow the
    // resource's call (Accept); a failure sets its own later.
    rep->status(status);
    rep->content_type(type);
    write_feed_in_pieces(
        loop, work, std::move(keep),
        [work, rep = std::move(rep), type = std::move(type), status](std::exception_ptr error) {
            if (error) return answer_failure(*rep, error);
            kerrow::http::reply_start(*rep, status, type);
            // Handed over whole: a copy of megabytes would be a turn of its own.
            rep->body_text(work->take());
            // The reply goes out once the last reference to it goes: the
            // lambda's, which goes with the work.
        },
        budget);
}

void answer_feed(boost::asio::io_context* loop, collection_manager& manager, std::uint32_t maximum_inline_content,
                 kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep) {
    if (loop) {
        answer_feed_in_pieces(*loop, manager.start_feed(maximum_inline_content, loop), std::move(rep),
                              std::move(keep));
        return;
    }
    std::string const feed = manager.get_feed(maximum_inline_content);
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_feed) << feed;
}

} // namespace tollary::plugin::webhall
