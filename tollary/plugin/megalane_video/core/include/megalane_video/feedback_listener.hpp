#pragma once

// Turns one megalane's clip status messages and transition events into the
// state of its sub-channels A and B, through the handler's settings (which
// post every write to the engine thread). It follows the transitions to
// know which sub-channel is active and which element each one shows.

#include <map>
#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "plexo_video_core/video_task.hpp"

#include "megalane_video/feedback_client.hpp"
#include "megalane_video/megalane_settings.hpp"

namespace tollary::plugin::megalane_video {

// "Megalane/A", "Megalane/B", and "UNKNOWN" for anything else.
std::string subchannel_label(subchannel channel);
// The engine's play mode as a clip state; empty for modes it does not know.
std::string play_state_text(std::string const& play_mode);
// The frame rate as "%.*g" at precision 9.
std::string frame_rate_text(double rate);
// The fields written for one clip status message.
std::map<std::string, std::string> clip_status_fields(plexo_video_util::clip_status_message const& message);

class feedback_client_listener_impl : public feedback_client_listener {
public:
    feedback_client_listener_impl(std::shared_ptr<megalane_settings> settings, kerrow::logger_ptr logger);
    // Resets A, B and the active reference.
    ~feedback_client_listener_impl() override;

    void on_clip_status(subchannel const& channel, plexo_video_util::clip_status_message const& message) override;
    void on_event(feedback_event const& event) override;

    // The task whose transition is awaited; empty clears it.
    void set_pending_task(plexo_video_util::plexo_video_task_ptr task) { pending_task = std::move(task); }
    void on_transition_started(subchannel channel);

    static std::string describe_task(plexo_video_util::plexo_video_task_ptr const& task);

private:
    void log(int level, std::string const& text) const;

    std::shared_ptr<megalane_settings> settings;
    kerrow::logger_ptr logger;
    plexo_video_util::plexo_video_task_ptr pending_task;
};

} // namespace tollary::plugin::megalane_video
