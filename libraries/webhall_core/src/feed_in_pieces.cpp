#include "webhall_core/feed_in_pieces.hpp"

#include "webhall_core/collection_manager.hpp"

#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/http/accept.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>
#include <string>

namespace tollary::plugin::webhall {

namespace {

class feed_pieces : public std::enable_shared_from_this<feed_pieces> {
public:
    feed_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed, kerrow::http::reply_ptr rep,
                std::shared_ptr<void const> keep, kerrow::http::mime_type type, std::chrono::microseconds budget)
        : loop_(loop), feed_(std::move(feed)), rep_(std::move(rep)), keep_(std::move(keep)), type_(std::move(type)),
          budget_(budget) {
        // What the answer will be, for the server's checks that follow
        // the resource's call (Accept); a failure sets its own later.
        rep_->status(200);
        rep_->content_type(type_);
    }

    void step() {
        try {
            if (!feed_->write_piece(budget_)) return again();
            kerrow::http::reply_start(*rep_, 200, type_);
            // Handed over whole: a copy of megabytes would be a turn of its own.
            rep_->body_text(feed_->take());
        } catch (kerrow::http::client_error const& e) {
            // As the server answers a resource's failure.
            kerrow::http::reply_start(*rep_, error_status(e), kerrow::http::mime::text_html) << e.message();
        } catch (std::exception const& e) {
            kerrow::http::reply_start(*rep_, 500, kerrow::http::mime::text_html)
                << "Exception caught: " << e.what();
        }
        // The reply goes out once the last reference to it goes.
        rep_.reset();
    }

private:
    void again() {
        boost::asio::post(loop_, [self = shared_from_this()] { self->step(); });
    }

    static int error_status(kerrow::http::client_error const& e) {
        try {
            int const code = std::stoi(e.code());
            if (code >= 100 && code <= 999) return code;
        } catch (std::exception const&) {
        }
        return 500;
    }

    boost::asio::io_context& loop_;
    std::shared_ptr<feed_in_pieces> feed_;
    kerrow::http::reply_ptr rep_;
    std::shared_ptr<void const> keep_;
    kerrow::http::mime_type type_;
    std::chrono::microseconds budget_;
};

} // namespace

void answer_feed_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                           kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep,
                           std::chrono::microseconds budget) {
    answer_in_pieces(loop, std::move(feed), std::move(rep), std::move(keep), kerrow::http::mime::atom_feed, budget);
}

void answer_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> work, kerrow::http::reply_ptr rep,
                      std::shared_ptr<void const> keep, kerrow::http::mime_type type,
                      std::chrono::microseconds budget) {
    std::make_shared<feed_pieces>(loop, std::move(work), std::move(rep), std::move(keep), std::move(type), budget)
        ->step();
}

void answer_feed(boost::asio::io_context* loop, collection_manager& manager, std::uint32_t maximum_inline_content,
                 kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep) {
    if (loop) {
        answer_feed_in_pieces(*loop, manager.start_feed(maximum_inline_content), std::move(rep), std::move(keep));
        return;
    }
    std::string const feed = manager.get_feed(maximum_inline_content);
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_feed) << feed;
}

} // namespace tollary::plugin::webhall
