#pragma once

// The settings and tree status of one megalane handler: the engine's host
// and port read once, the handler's `connected` and `status`, the clip
// state of sub-channels A and B below "/state/video_playout/<handler>/
// channels/" and the "active" reference below the handler entry. Every
// write is a task posted to the engine's serializer, held weakly: once it
// is gone, writes are dropped silently.

#include <map>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "plexo_video_core/settings.hpp"
#include "trevo/node.hpp"

#include "megalane_video/datagrams.hpp"

namespace tollary::plugin::megalane_video {

// "A", "B", and "UNKNOWN" for anything else.
std::string subchannel_name(subchannel channel);

class megalane_settings : public plexo_video_util::plexo_video_settings {
public:
    // Reads `hostname` and `port` now (no defaults); call under the
    // document lock.
    megalane_settings(kerrow::weak_task_serializer serializer, trevo::node handler, kerrow::logger_ptr logger);

    std::string hostname() const override { return hostname_; }
    std::string port() const override { return port_; }
    bool use_tc() const override { return false; }
    kerrow::timedelta preload() const override { return kerrow::timedelta::zero(); }
    void set_connected(bool connected) override;
    void set_status(std::string status) override;

    void set_description(subchannel channel, std::string text);
    void set_element_path(subchannel channel, std::string text);
    // Each field a child of the sub-channel's entry, in name order.
    void set_clip_status(subchannel channel, std::map<std::string, std::string> fields);
    void set_active_clip_channel(subchannel channel);
    // The sub-channel's entry becomes empty, in its place.
    void reset_clip_status(subchannel channel);
    void reset_active_clip_channel();

    // "/state/video_playout/<handler entry>/channels/<A|B|UNKNOWN>".
    std::string channel_path(subchannel channel) const;

private:
    plexo_video_util::status_task_poster status_poster;
    kerrow::weak_task_serializer serializer;
    trevo::node handler;
    kerrow::logger_ptr logger;
    std::string hostname_;
    std::string port_;
};

} // namespace tollary::plugin::megalane_video
