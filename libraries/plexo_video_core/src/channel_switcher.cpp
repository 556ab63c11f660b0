/*
 * Alternates between a primary and an alternate channel number and keeps one record per channel,
 * created on first use.
 */
#include "plexo_video_core/channel_switcher.hpp"

namespace tollary::plugin::plexo_video_util {

channel_switcher::channel_switcher(std::int32_t primary, std::int32_t alternate)
    : primary_channel_(primary), alternate_channel_(alternate), next_channel_(primary), on_air_channel_(alternate) {
    reset();
}

// The alternate counts as on air, so choose_next_channel() leaves the primary as next; the erased
// records start afresh at the next channel() call.
void channel_switcher::reset() {
    next_channel_ = primary_channel_;
    on_air_channel_ = alternate_channel_;
    channels.erase(primary_channel_);
    channels.erase(alternate_channel_);
}

void channel_switcher::choose_next_channel() {
    if (next_channel_ == on_air_channel_)
        next_channel_ = next_channel_ == primary_channel_ ? alternate_channel_ : primary_channel_;
}

clip_channel_record& channel_switcher::channel(std::int32_t n) {
    return channels.try_emplace(n, n).first->second;
}

} // namespace tollary::plugin::plexo_video_util
