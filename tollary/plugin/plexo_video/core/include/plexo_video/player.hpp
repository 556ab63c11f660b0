#pragma once

// The clip player of one plexo_video handler: one command connection to one
// render engine, its clip feedback listener, the handler's settings and the
// clip channels. Each task runs as a coroutine on the engine's main
// serializer (through the connection manager's handler); clip feedback
// datagrams are handed to the same serializer, in arrival order, so the
// channel records are only touched there.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "coro/promise.hpp"
#include "coro/yield.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo_engine/command_sender.hpp"
#include "plexo_engine/timer.hpp"
#include "plexo_video_core/channel_switcher.hpp"
#include "plexo_video_core/connection_manager.hpp"
#include "plexo_video_core/feedback_provider.hpp"
#include "plexo_video_core/settings.hpp"
#include "plexo_video_core/udp_listener.hpp"
#include "plexo_video_core/video_interface.hpp"
#include "timecode/location.hpp"

namespace tollary::plugin::plexo_video_util {

using pending_support_map = std::map<std::int32_t, bool>;

// "HH:MM:SS:FF" of `frames` at `frequency`, the frames part rounded up.
std::string frame_count_timecode(std::uint32_t frames, double frequency);
// The task's timecode (written non-drop-frame) read back at `frequency`;
// make_location_bad_input when it does not read or is missing.
timecode::location task_timecode_at(plexo_video_task const& task, double frequency);
// The engine's timecode wrappers: "TC*TC_COMMAND SET k hh mm ss ff \"-1 c\" 1"
// (c without its double quotes) and "TC*TC_COMMAND SET_TC k hh:mm:ss:ff -1 c".
plexo_util::command_transform make_tc_command(std::uint32_t index, timecode::location const& at);
plexo_util::command_transform make_tc_set_tc_command(std::uint32_t index, timecode::location const& at);

class plexo_video : public plexo_video_interface, public std::enable_shared_from_this<plexo_video> {
public:
    // Opens the connection at once; call attach_connection_handlers once a
    // shared_ptr holds the player.
    plexo_video(boost::asio::io_context& io, kerrow::weak_task_serializer serializer,
                plexo_connection_manager::connection_factory factory,
                std::unique_ptr<plexo_engine::plexo_engine_udp_listener> listener,
                std::shared_ptr<plexo_video_settings_impl> settings, kerrow::logger_ptr logger,
                std::unique_ptr<plexo_engine::abstract_timer_factory> timers = plexo_engine::make_default_timer_factory());
    ~plexo_video() override;
    plexo_video(plexo_video const&) = delete;
    plexo_video& operator=(plexo_video const&) = delete;

    void attach_connection_handlers();

    void run_task(plexo_video_task_ptr task, coro::future<void> run_phase, coro::future<void> post_phase) override;
    std::shared_ptr<plexo_video_settings> settings() override { return settings_; }

    // A datagram's text, on the serializer (the listener posts each one).
    void handle_udp_package(std::string const& text);

    // For tests.
    plexo_connection_manager const& connection_manager() const noexcept { return *connection_manager_; }
    channel_switcher& switcher() noexcept { return *switcher_; }
    bool clip_status_forwarding() const noexcept { return clip_status_forwarding_; }
    void set_feedback_provider(std::shared_ptr<plexo_video_feedback_provider> p) { feedback_provider_ = std::move(p); }

private:
    using connection_ptr = std::shared_ptr<plexo_engine::plexo_engine_connection>;
    using sender = plexo_util::command_sender;

    // Connection life.
    void on_engine_connected();
    void on_engine_lost(boost::system::error_code ec);
    void reset_channels();
    void ensure_initialized();
    void register_feedback_client(coro::yield_context yield, connection_ptr connection);
    void decide_forwarding(coro::_field_container<pending_support_map> const& support);

    // Set-up queries.
    void release_stale_scenes(coro::yield_context yield, sender s);
    std::string resolve_fullscreen_scene(coro::yield_context yield, sender s);
    pending_support_map query_pending_support(coro::yield_context yield, sender s, coro::future<std::string> scene);
    bool query_set_tc_support(coro::yield_context yield, sender s);

    // Tasks.
    void run_clip_task(coro::yield_context yield, plexo_video_task_ptr task, coro::future<void> run_phase,
                       connection_ptr connection);
    void run_immediately(coro::yield_context yield, plexo_video_task_ptr const& task,
                         coro::future<void> const& run_phase, connection_ptr const& connection);
    void run_on_timecode(coro::yield_context yield, plexo_video_task_ptr const& task,
                         coro::future<void> const& run_phase, connection_ptr const& connection);
    std::int32_t prepare_phase_commands(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s);
    void run_phase_commands(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s, std::int32_t n);

    // Per kind.
    std::int32_t choose_channel(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s);
    void preload_pending(coro::yield_context yield, plexo_video_task_ptr const& task, std::int32_t n, sender& s);
    void play_clip(coro::yield_context yield, plexo_video_task_ptr const& task, std::int32_t n, sender& s);
    std::int32_t cue_prepare(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s);
    void cue_clip(coro::yield_context yield, plexo_video_task_ptr const& task, std::int32_t n, sender& s);
    void cue_append_clip(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s);
    void control_clip(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s, char const* control);
    void stop_clip(coro::yield_context yield, plexo_video_task_ptr const& task, sender& s);
    void shuttle_clip(coro::yield_context yield, plexo_video_task_ptr const& task,
                      coro::future<void> const& run_phase, sender& s);
    void goto_clip(coro::yield_context yield, plexo_video_task_ptr const& task, coro::future<void> const& run_phase,
                   sender& s);
    void jog_clip(coro::yield_context yield, plexo_video_task_ptr const& task, coro::future<void> const& run_phase,
                  sender& s);
    void sleep(coro::yield_context yield, std::int64_t microseconds);

    // Facts and texts.
    std::string layer_of(plexo_video_task const& task) const;
    std::string scene(coro::yield_context yield);
    std::string clip_in_path(coro::yield_context yield, std::string const& layer);
    bool uses_script_control() const;
    bool has_pending_player(coro::yield_context yield, std::int32_t n);
    double frequency(coro::yield_context yield);
    std::string engine_timecode_text(std::string const& text, double frequency);
    std::string mark_suffix(coro::yield_context yield, plexo_video_task const& task);

    // Feedback.
    void handle_clip_loaded(std::string const& text);
    void handle_clip_status(std::string const& text);
    void set_active_task(plexo_video_task_ptr const& task, clip_channel_record& r);
    void set_pending_task(plexo_video_task_ptr const& task, clip_channel_record& r);
    void unregister_udp_client();

    void log(int level, std::string const& text) const;

    coro::promise<std::string> fullscreen_scene_name_;
    coro::promise<double> frame_frequency_;
    coro::promise<pending_support_map> pending_support_;
    coro::promise<bool> set_tc_support_;
    std::shared_ptr<bool> jog_running_ = std::make_shared<bool>(false);
    std::int32_t pending_jog_frames_ = 0;
    plexo_util::alive_flag alive_ = std::make_shared<std::atomic<bool>>(true);
    bool initialized_ = false;
    std::shared_ptr<channel_switcher> switcher_;
    std::unique_ptr<plexo_engine::plexo_engine_udp_listener> udp_listener_;
    std::shared_ptr<plexo_video_settings_impl> settings_;
    boost::asio::io_context& io_;
    kerrow::weak_task_serializer task_serializer_;
    std::shared_ptr<plexo_video_feedback_provider> feedback_provider_;
    bool clip_status_forwarding_ = false;
    kerrow::logger_ptr logger_;
    std::unique_ptr<plexo_engine::abstract_timer_factory> timers_;
    std::shared_ptr<plexo_connection_manager> connection_manager_;
};

} // namespace tollary::plugin::plexo_video_util
