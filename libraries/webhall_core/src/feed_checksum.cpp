/*
 * Computes an entity tag from a feed's text in timed pieces and keeps the text, so that the same
 * request can be answered without writing it again. The wrapped feed is written first, then its
 * text is checksummed block by block, and tag_in_pieces stores the text before it reports the tag.
 */
#include "webhall_core/feed_checksum.hpp"

#include "kerrow/http/reply_helpers.hpp"

#include <algorithm>
#include <string_view>

namespace tollary::plugin::webhall {

bool checksummed_feed::write_piece(std::chrono::microseconds budget) {
    auto const deadline = std::chrono::steady_clock::now() + budget;
    if (feed_) {
        if (!feed_->write_piece(budget)) return false;
        text_ = feed_->take();
        feed_.reset();
        if (std::chrono::steady_clock::now() >= deadline && !text_.empty()) return false;
    }
    // A block is some tens of microseconds of checksum.
    constexpr std::size_t block = 16 * 1024;
    std::string_view const text = text_;
    // The deadline is checked after a block, so even a spent budget advances by one. A text of
    // 40,000 bytes takes blocks of 16,384, 16,384 and 7,232; an empty one takes none.
    while (checked_ < text.size()) {
        std::size_t const n = std::min(block, text.size() - checked_);
        crc_.add(text.substr(checked_, n));
        checked_ += n;
        if (checked_ < text.size() && std::chrono::steady_clock::now() >= deadline) return false;
    }
    checksum_ = crc_.text();
    return true;
}

bool tagged_text::hand_over(kerrow::http::request_ptr const& req, kerrow::http::reply& rep,
                            kerrow::http::mime_type const& type) {
    // The text is moved out below, so it serves one reply, and only for the request it was made
    // for.
    if (!whole || request != req) return false;
    kerrow::http::reply_start(rep, 200, type);
    rep.body_text(std::move(text));
    whole = false;
    return true;
}

void tag_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> work,
                   std::shared_ptr<void const> keep, std::shared_ptr<tagged_text> kept,
                   kerrow::http::resource::etag_done done, kerrow::piece_sizes const& sizes,
                   std::function<std::string()> answer) {
    auto const feed = std::make_shared<checksummed_feed>(std::move(work));
    write_feed_in_pieces(
        loop, feed, std::move(keep),
        [feed, kept = std::move(kept), done = std::move(done), answer = std::move(answer)](std::exception_ptr error) {
            try {
                if (error) std::rethrow_exception(error);
                // With answer given, its text is kept instead, but the tag is still the checksum
                // of the feed's text.
                kept->text = answer ? answer() : feed->take();
            } catch (...) {
                done({}, std::current_exception());
                return;
            }
            kept->whole = true;
            // Called outside the try, so that an exception from done does not call it twice.
            done(feed->checksum(), nullptr);
        },
        sizes, "an entity tag");
}

} // namespace tollary::plugin::webhall
