#pragma once

// The megalane player: one engine connection per handler, the handler's
// megalane settings and, once per connection, a listener entered into the
// feedback client that all megalane handlers of one engine share. Each
// clip task is a coroutine on the engine thread: it registers the feedback
// when none is held, starts the frame-rate query, waits for the item's run
// phase and sends the one engine command of its kind.

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "coro/promise.hpp"
#include "coro/yield.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "plexo_engine/command_sender.hpp"
#include "plexo_video_core/connection_manager.hpp"
#include "plexo_video_core/video_interface.hpp"
#include "plexo_video_core/video_task.hpp"
#include "timecode/location.hpp"

#include "megalane_video/feedback_client.hpp"
#include "megalane_video/feedback_listener.hpp"
#include "megalane_video/megalane_settings.hpp"

namespace tollary::plugin::megalane_video {

// The engine link's own errors by their message; others with " [errno N]".
std::string error_code_text(boost::system::error_code const& ec);
// Logs at 20 and sets "error: " + message.
void report_error(plexo_video_util::plexo_video_settings& settings, kerrow::logger_ptr const& logger,
                  std::string const& message);
// Whole seconds and the frame within the second rounded up, as
// "HH:MM:SS:FF" at any frequency.
std::string format_hmsf(timecode::location const& location);
// A mark as hours:minutes:seconds:frames at `rate` (unchanged when the rate
// is not above 0 or the text is empty); make_location_bad_input passes.
std::string normalise_mark(std::string const& text, double rate);
std::string format_mark_arguments(plexo_video_util::plexo_video_task const& task, double rate);
// "\"clip\" \"in\" \"out\" LOOP_ON|LOOP_OFF".
std::string format_clip_arguments(plexo_video_util::plexo_video_task const& task, double rate);

class megalane_video : public plexo_video_util::plexo_video_interface,
                       public std::enable_shared_from_this<megalane_video> {
public:
    megalane_video(boost::asio::io_context& io, kerrow::weak_task_serializer serializer,
                   plexo_video_util::plexo_connection_manager::connection_factory factory,
                   std::shared_ptr<megalane_settings> settings, kerrow::logger_ptr logger);
    ~megalane_video() override;
    megalane_video(megalane_video const&) = delete;
    megalane_video& operator=(megalane_video const&) = delete;

    void run_task(plexo_video_util::plexo_video_task_ptr task, coro::future<void> run_phase,
                  coro::future<void> post_phase) override;
    std::shared_ptr<plexo_video_util::plexo_video_settings> settings() override { return settings_; }

    // std::bad_weak_ptr when no shared_ptr owns the player.
    void attach_connection_handlers();

    std::shared_ptr<feedback_client_listener_impl> const& listener() const noexcept { return listener_; }
    std::shared_ptr<feedback_client> const& client() const noexcept { return feedback_client_; }

private:
    void on_connected();
    void on_disconnected(boost::system::error_code ec);
    void run_clip_task(coro::yield_context yield, plexo_video_util::plexo_video_task_ptr const& task,
                       coro::future<void> const& run_phase,
                       std::shared_ptr<plexo_engine::plexo_engine_connection> const& connection);
    void send_commands(plexo_video_util::plexo_video_task_ptr const& task, coro::yield_context yield,
                       plexo_util::command_sender& sender);
    std::string clip_arguments(plexo_video_util::plexo_video_task const& task, coro::yield_context yield);
    void start_frame_rate_query();
    void allow_frame_rate_retry();
    void register_feedback(coro::yield_context yield, plexo_util::command_sender& sender);
    void log(int level, std::string const& text) const;

    boost::asio::io_context& io_;
    kerrow::weak_task_serializer serializer_;
    plexo_video_util::plexo_connection_manager::connection_factory factory_;
    std::shared_ptr<feedback_client> feedback_client_;
    std::shared_ptr<feedback_client_listener_impl> listener_;
    std::shared_ptr<kerrow::disposable_interface> registration_;
    std::shared_ptr<bool> registering_ = std::make_shared<bool>(false);
    plexo_util::alive_flag alive_;
    std::shared_ptr<megalane_settings> settings_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<plexo_video_util::plexo_connection_manager> connection_manager_;
    bool frame_rate_started_ = false;
    coro::promise<double> frame_rate_;
};

} // namespace tollary::plugin::megalane_video
