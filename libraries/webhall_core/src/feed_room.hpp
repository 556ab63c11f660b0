#pragma once

#include "text_buffer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tollary::plugin::webhall {

// The room a feed's text gets once its first entries are written: grown as
// it goes, a text of many megabytes would be copied whole within one piece.
// The entries to come are taken to be of the median size of the first ones,
// not their mean: one large entry among them (a text field of megabytes, a
// composite's feed of thousands of members) would otherwise be counted for
// every entry, gigabytes that can never be had.
class feed_room {
public:
    static constexpr std::size_t sample_entries = 16;
    // Past this the text grows as it is written: a room this large is asked
    // for only when the first entries are that large, and then as a guess.
    static constexpr std::size_t largest_room = std::size_t(1) << 30;

    // Before each entry is looked at, until sampled(): `looked` of `count`
    // entries were, `written` of them written, and `text` holds them all
    // (nothing held back). Once the first sample_entries are written the
    // text gets room for the rest, unless half of them are looked at already.
    void look(text_buffer& text, std::size_t looked, std::size_t written, std::size_t count) {
        std::size_t const size = text.text().size();
        if (written > sampled_) sizes_[sampled_++] = size - mark_;
        mark_ = size;
        if (sampled() && looked < count / 2) text.reserve(room(size, looked, count));
    }
    bool sampled() const noexcept { return sampled_ == sample_entries; }

private:
    std::size_t room(std::size_t text_size, std::size_t looked, std::size_t count) const noexcept {
        std::array<std::size_t, sample_entries> sizes = sizes_;
        auto const middle = sizes.begin() + sample_entries / 2;
        std::nth_element(sizes.begin(), middle, sizes.end());
        std::size_t const entry = *middle;
        // The entries still to be written: as many of those left to look at
        // as of those looked at, and an eighth more for the spread.
        std::size_t const rest = (count - looked) * sample_entries / std::max(looked, sample_entries);
        std::size_t const entries = rest + rest / 8;
        std::size_t const more = entry != 0 && entries > largest_room / entry ? largest_room : entry * entries;
        return std::min(text_size + more, std::max(text_size, largest_room));
    }

    std::array<std::size_t, sample_entries> sizes_{};
    std::size_t sampled_ = 0;
    std::size_t mark_ = 0;
};

} // namespace tollary::plugin::webhall
