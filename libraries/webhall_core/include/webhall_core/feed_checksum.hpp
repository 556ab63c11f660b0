#pragma once

// A feed's CRC-32 text (crc32_text: the entity tag of a feed resource)
// taken in pieces as the feed is written: the text in pieces first, then
// its checksum, so that no piece holds the loop much past its budget.

#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/element_helpers.hpp"

#include "kerrow/http/resource.hpp"
#include "kerrow/os/memory_give_back.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tollary::plugin::webhall {

class checksummed_feed final : public feed_in_pieces {
public:
    explicit checksummed_feed(std::shared_ptr<feed_in_pieces> feed)
        : document_(feed->document()), feed_(std::move(feed)) {}

    trevo::document document() const override { return document_; }
    bool write_piece(std::chrono::microseconds budget) override;
    std::string take() override { return std::move(text_); }
    std::function<void()> take_off_loop_work() override { return feed_ ? feed_->take_off_loop_work() : nullptr; }
    // crc32_text of the whole text, once write_piece answered true.
    std::string const& checksum() const noexcept { return checksum_; }

private:
    trevo::document document_;
    std::shared_ptr<feed_in_pieces> feed_;
    std::string text_;
    std::size_t checked_ = 0;
    crc32_parts crc_;
    std::string checksum_;
};

// The text a resource's tag was made of, for the request that asked it: a
// GET then sends that text, so that it is made once and the tag is that of
// the bytes sent. Not sent (a 304, a 412, a request that ends), it goes
// with the resource, on the loop: a text of megabytes goes to the
// give-back thread.
struct tagged_text {
    kerrow::http::request_ptr request;
    std::string text;
    bool whole = false;
    ~tagged_text() { kerrow::give_back(text); }
    // The 200 answer of `type` with the text, handed over without a copy,
    // when it was made whole for `req`; answers whether it was.
    bool hand_over(kerrow::http::request_ptr const& req, kerrow::http::reply& rep, kerrow::http::mime_type const& type);
};

// The tag of what `work` writes, made in pieces of `sizes` on `loop`
// (checksummed_feed, write_feed_in_pieces) and given to `done` (with what a
// piece threw, if one did); the text goes to `kept`, or what `answer` gives
// once the work is whole (a text written beside the tagged one in the same
// pieces). `keep` lives as long as the work.
void tag_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> work,
                   std::shared_ptr<void const> keep, std::shared_ptr<tagged_text> kept,
                   kerrow::http::resource::etag_done done, kerrow::piece_sizes const& sizes,
                   std::function<std::string()> answer = {});

} // namespace tollary::plugin::webhall
