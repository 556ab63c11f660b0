#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace tollary::plugin::plexo_video_util {

class plexo_video_task;

// What the player knows about one engine clip channel.
struct clip_channel_record {
    explicit clip_channel_record(std::int32_t channel) : channel(channel) {}

    std::int32_t channel;
    bool pending_loaded = false;
    std::shared_ptr<plexo_video_task> active_task;
    std::shared_ptr<plexo_video_task> awaiting_active_load;
    std::shared_ptr<plexo_video_task> pending_task;
    std::shared_ptr<plexo_video_task> awaiting_pending_load;
    std::shared_ptr<plexo_video_task> preloaded_task;
    std::shared_ptr<plexo_video_task> cued_task;
    std::string clipname;
    std::string state = "unknown";
    float framerate = 0;
    std::string end;
    std::string fallback_end;
    std::string location;
    std::set<std::weak_ptr<plexo_video_task>, std::owner_less<std::weak_ptr<plexo_video_task>>> waiting_tasks;
};

// Which clip channel the player's commands address: one channel, or an
// A/B pair where the next clip is prepared on the channel not on air.
class channel_switcher {
public:
    explicit channel_switcher(std::int32_t channel) : channel_switcher(channel, channel) {}
    channel_switcher(std::int32_t primary, std::int32_t alternate);

    void reset();
    void choose_next_channel();
    void take() { on_air_channel_ = next_channel_; }
    void follow_on_air() { next_channel_ = on_air_channel_; }

    std::int32_t next_channel() const { return next_channel_; }
    std::int32_t on_air_channel() const { return on_air_channel_; }
    std::int32_t primary_channel() const { return primary_channel_; }
    std::int32_t alternate_channel() const { return alternate_channel_; }

    // Created with its initial values when absent; stays valid until reset.
    clip_channel_record& channel(std::int32_t n);
    clip_channel_record& next_record() { return channel(next_channel_); }

private:
    std::int32_t primary_channel_;
    std::int32_t alternate_channel_;
    std::int32_t next_channel_;
    std::int32_t on_air_channel_;
    std::map<std::int32_t, clip_channel_record> channels;
};

} // namespace tollary::plugin::plexo_video_util
