#include "webhall_core/feed_checksum.hpp"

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
    while (checked_ < text.size()) {
        std::size_t const n = std::min(block, text.size() - checked_);
        crc_.add(text.substr(checked_, n));
        checked_ += n;
        if (checked_ < text.size() && std::chrono::steady_clock::now() >= deadline) return false;
    }
    checksum_ = crc_.text();
    return true;
}

} // namespace tollary::plugin::webhall
