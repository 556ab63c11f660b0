#include "megalane_video/feedback_listener.hpp"

#include <cstdio>

#include "plexo_video_core/clip_feedback.hpp"

namespace tollary::plugin::megalane_video {

std::string subchannel_label(subchannel channel) {
    switch (channel) {
    case subchannel::A:
        return "Megalane/A";
    case subchannel::B:
        return "Megalane/B";
    default:
        return "UNKNOWN";
    }
}

std::string play_state_text(std::string const& mode) {
    if (mode == "playing")
        return "playing";
    if (mode == "pause")
        return "paused";
    if (mode == "scrubbing" || mode == "scrubbing EOF" || mode == "stopped" || mode == "none")
        return "stopped";
    return {};
}

std::string frame_rate_text(double rate) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", 9, rate);
    return buffer;
}

std::map<std::string, std::string> clip_status_fields(plexo_video_util::clip_status_message const& m) {
    std::map<std::string, std::string> fields;
    fields["clipname"] = m.file_name;
    if (m.frame_rate)
        fields["framerate"] = frame_rate_text(*m.frame_rate);
    // The clip player's readers: no text for a negative position or a
    // mark-out before the mark-in.
    if (auto end = m.duration_timecode())
        fields["end"] = *end;
    if (auto location = m.position_timecode())
        fields["location"] = *location;
    if (auto status = play_state_text(m.play_mode); !status.empty())
        fields["status"] = status;
    fields["clip_channel"] = std::to_string(m.channel_id);
    return fields;
}

feedback_client_listener_impl::feedback_client_listener_impl(std::shared_ptr<megalane_settings> settings_,
                                                             kerrow::logger_ptr logger_)
    : settings(std::move(settings_)), logger(std::move(logger_)) {}

feedback_client_listener_impl::~feedback_client_listener_impl() {
    settings->reset_clip_status(subchannel::A);
    settings->reset_clip_status(subchannel::B);
    settings->reset_active_clip_channel();
}

void feedback_client_listener_impl::log(int level, std::string const& text) const {
    if (logger && logger->should_log(level))
        logger->log(level, text);
}

void feedback_client_listener_impl::on_clip_status(subchannel const& channel,
                                                   plexo_video_util::clip_status_message const& message) {
    settings->set_clip_status(channel, clip_status_fields(message));
}

void feedback_client_listener_impl::on_event(feedback_event const& event) {
    if (event.name == "onCleared") {
        log(80, "Got onCleared event. Resetting clip status of " + subchannel_label(event.channel) + ".\n");
        settings->reset_clip_status(event.channel);
        return;
    }
    if (event.name != "onTransitionStarted")
        return;
    std::string const direction = event.param("direction");
    if (direction == "A->B")
        on_transition_started(subchannel::B);
    else if (direction == "B->A")
        on_transition_started(subchannel::A);
    else
        log(20, "Got onTransitionStarted with an unknown \"direction\" parameter: \"" + direction +
                    "\" . The clip status will be incorrect. Report this to the developer.\n");
}

void feedback_client_listener_impl::on_transition_started(subchannel channel) {
    if (!pending_task) {
        log(95, "Got onTransitionStarted before taking any element. Ignored this status message.\n");
        return;
    }
    settings->set_active_clip_channel(channel);
    if (pending_task->command == "take" || pending_task->command == "cue") {
        settings->set_description(channel, pending_task->description);
        settings->set_element_path(channel, pending_task->element_path);
    }
    log(80, "Got onTransitionStarted. Updated active subchannel: " + subchannel_label(channel) + "\n  " +
                describe_task(pending_task) + "\n");
    pending_task.reset();
}

std::string feedback_client_listener_impl::describe_task(plexo_video_util::plexo_video_task_ptr const& task) {
    if (!task)
        return "empty";
    return task->command + " " + task->element_path + "\n  description: " + task->description;
}

} // namespace tollary::plugin::megalane_video
