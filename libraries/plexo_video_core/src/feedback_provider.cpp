/*
 * Translates clip status messages into deck states and dispatches each with the path of the
 * element it belongs to. on_clip_status() classifies the message, takes the path from the channel
 * record's tasks and remembers the report as last_report. on_signal_effective() sets the path that
 * counts as on air, which decides how later messages are attributed.
 */
#include "plexo_video_core/feedback_provider.hpp"

#include "plexo_video_core/video_task.hpp"

namespace tollary::plugin::plexo_video_util {

std::int32_t classify_clip_status(clip_status_message const& m) {
    std::string const& mode = m.play_mode;
    bool const still = mode == "pause" || mode == "scrubbing";
    // Has to come before the test for paused: "pause" at position 0 is cued, while at position 10,
    // or with no position, it is paused.
    if (still && m.current_position && *m.current_position == 0)
        return cued;
    if (mode == "pending playing" || mode == "playing")
        return playing;
    if (still)
        return paused;
    if (mode == "scrubbing EOF")
        return played;
    if (mode == "stopped" || mode == "none")
        return stopped;
    if (mode == "error")
        return error;
    return unknown;
}

plexo_video_feedback_provider_impl::plexo_video_feedback_provider_impl(
    std::shared_ptr<clip_status::deckstatus_provider_impl> provider, kerrow::logger_ptr logger)
    : provider(std::move(provider)), logger(std::move(logger)) {}

void plexo_video_feedback_provider_impl::on_clip_status(clip_channel_record const& record,
                                                        clip_status_message const& message) {
    // A message about another channel must not touch the remembered state.
    if (message.channel_id != record.channel)
        return;
    auto const is = [](std::shared_ptr<plexo_video_task> const& t, char const* c) { return t && t->command == c; };
    // Scrubbing while a take or cue still loads comes from that load.
    if (message.play_mode == "scrubbing" &&
        (is(record.awaiting_active_load, "take") || is(record.awaiting_active_load, "cue")))
        return;
    // The appended clip started: the one before it has been played.
    if (is(record.active_task, "cue_append") && message.play_mode == "pending playing" && !last_report.path.empty() &&
        last_report.state != stopped && last_report.state != played) {
        // The old path is sent as played before the new message is reported below, so listeners
        // see the end of one clip before the start of the next.
        last_report.state = played;
        provider->dispatch(last_report);
    }
    std::int32_t const state = classify_clip_status(message);
    std::string path;
    bool known = false;
    bool not_pending = true;
    // A cued clip is looked up in cued_task, the other states in active_task. With no such task
    // the path stays empty, and the report is still dispatched.
    if (state == cued) {
        if (record.cued_task) {
            path = record.cued_task->element_path;
            known = true;
        }
    } else if (record.active_task) {
        path = record.active_task->element_path;
        known = true;
        // The active task's element is not effective yet, so the state goes to the one that is.
        // With signal "a" and an active task for "b", reports name "a" until
        // on_signal_effective("b").
        if (path != signal) {
            path = signal;
            not_pending = false;
        }
    }
    if (logger) {
        // Logged on the change from known to unknown, not for each message; the pending case below
        // works the same way.
        if (!known && last_known)
            logger->log(85, "Found clip status feedback from an unknown operation.\n");
        if (!not_pending && last_not_pending)
            logger->log(85, "Found clip status feedback from a pending operation.\n");
    }
    last_known = known;
    last_not_pending = not_pending;
    last_report = clip_status::deckstatus{path, state};
    provider->dispatch(last_report);
}

void plexo_video_feedback_provider_impl::on_signal_effective(std::string const& element_path) {
    if (logger && logger->should_log(95))
        logger->log(95, "signal effective: " + signal + " -> " + element_path + "\n");
    // Dispatches nothing itself; the next status message uses the new path.
    signal = element_path;
}

} // namespace tollary::plugin::plexo_video_util
