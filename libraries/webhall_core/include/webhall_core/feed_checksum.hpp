#pragma once

// A feed's CRC-32 text (crc32_text: the entity tag of a feed resource)
// taken in pieces as the feed is written: the text in pieces first, then
// its checksum, so that no piece holds the loop much past its budget.

#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/element_helpers.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tollary::plugin::webhall {

class checksummed_feed final : public feed_in_pieces {
public:
    explicit checksummed_feed(std::shared_ptr<feed_in_pieces> feed) : feed_(std::move(feed)) {}

    bool write_piece(std::chrono::microseconds budget) override;
    std::string take() override { return std::move(text_); }
    // crc32_text of the whole text, once write_piece answered true.
    std::string const& checksum() const noexcept { return checksum_; }

private:
    std::shared_ptr<feed_in_pieces> feed_;
    std::string text_;
    std::size_t checked_ = 0;
    crc32_parts crc_;
    std::string checksum_;
};

} // namespace tollary::plugin::webhall
