/*
 * Separates the clip player from the reporting of clip state: callers hold the abstract interface,
 * behind which sits either an implementation that ignores both calls or one that keeps state
 * between them.
 */
#pragma once

// Turns accepted Clip Status messages into deckstatus reports (element
// path, clip state) for other handlers. Called on the datagram thread.

#include <cstdint>
#include <memory>
#include <string>

#include "deckstatus/deckstatus.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo_video_core/channel_switcher.hpp"
#include "plexo_video_core/clip_feedback.hpp"

namespace tollary::plugin::plexo_video_util {

// Clip states in deckstatus reports.
enum clip_state : std::int32_t { cued = 0, playing = 1, paused = 2, stopped = 3, played = 4, error = 5, unknown = 6 };

std::int32_t classify_clip_status(clip_status_message const& message);

class plexo_video_feedback_provider {
public:
    // Both references are borrowed for the call; a record lives only until its switcher is reset,
    // so copy whatever must last longer.
    virtual void on_clip_status(clip_channel_record const& record, clip_status_message const& message) = 0;
    virtual void on_signal_effective(std::string const& element_path) = 0;
    virtual ~plexo_video_feedback_provider() = default;
};

// Stands in where no reports are wanted, sparing callers a null test.
class null_feedback_provider : public plexo_video_feedback_provider {
public:
    void on_clip_status(clip_channel_record const&, clip_status_message const&) override {}
    void on_signal_effective(std::string const&) override {}
};

// What it remembers belongs to the instance, so a newly made provider starts without the previous
// one's last report.
class plexo_video_feedback_provider_impl : public plexo_video_feedback_provider {
public:
    plexo_video_feedback_provider_impl(std::shared_ptr<clip_status::deckstatus_provider_impl> provider,
                                       kerrow::logger_ptr logger);
    void on_clip_status(clip_channel_record const& record, clip_status_message const& message) override;
    void on_signal_effective(std::string const& element_path) override;

private:
    // No lock is declared with these fields, so calls on one instance must not overlap.
    std::string signal;
    clip_status::deckstatus last_report;
    std::shared_ptr<clip_status::deckstatus_provider_impl> provider;
    kerrow::logger_ptr logger;
    bool last_known = true;
    bool last_not_pending = true;
};

} // namespace tollary::plugin::plexo_video_util
