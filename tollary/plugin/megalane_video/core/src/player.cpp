#include "megalane_video/player.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <cmath>
#include <cstdio>

#include "coro/spawn.hpp"
#include "plexo_engine/error.hpp"
#include "plexo_engine/plexo_exception.hpp"
#include "plexo_video_core/frame_frequency.hpp"
#include "timecode/conversions.hpp"

namespace tollary::plugin::megalane_video {

namespace pv = plexo_video_util;
using plexo_engine::plexo_exception;

namespace {

// Inverts its flag when it goes, whichever way a flow ends.
class toggle_bool {
public:
    explicit toggle_bool(std::shared_ptr<bool> flag) : flag_(std::move(flag)) {}
    ~toggle_bool() { *flag_ = !*flag_; }
    toggle_bool(toggle_bool const&) = delete;
    toggle_bool& operator=(toggle_bool const&) = delete;

private:
    std::shared_ptr<bool> flag_;
};

// An optional sign and decimal digits only, within 32 bits.
std::optional<std::int32_t> read_int32(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-')
            return std::nullopt;
    }
    if (s.empty())
        return std::nullopt;
    std::int32_t v = 0;
    auto const [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

struct invalid_main_port {};
struct invalid_megalane_id {};

std::string two_digits(std::uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u", v);
    return buffer;
}

} // namespace

std::string format_hmsf(timecode::location const& l) {
    double const r = l.get_frequency();
    double const n = l.get_position();
    auto const s = static_cast<std::uint32_t>(n / r);
    auto const f = static_cast<std::uint32_t>(std::ceil(n - s * r));
    return two_digits(s / 3600) + ":" + two_digits((s / 60) % 60) + ":" + two_digits(s % 60) + ":" + two_digits(f);
}

std::string error_code_text(boost::system::error_code const& ec) {
    if (ec.category() == plexo_engine::error::connection_category())
        return ec.message();
    return ec.message() + " [errno " + std::to_string(ec.value()) + "]";
}

void report_error(pv::plexo_video_settings& settings, kerrow::logger_ptr const& logger, std::string const& message) {
    if (logger && logger->should_log(20))
        logger->log(20, message + "\n");
    settings.set_status("error: " + message);
}

std::string normalise_mark(std::string const& text, double rate) {
    if (!(rate > 0) || text.empty())
        return text;
    return format_hmsf(timecode::make_location(text, rate));
}

std::string format_mark_arguments(pv::plexo_video_task const& task, double rate) {
    std::string out;
    for (auto const* mark : {&task.mark_in, &task.mark_out}) {
        std::string const t = normalise_mark(*mark, rate);
        out += t.empty() ? std::string(" \"\"") : " \"" + t + "\"";
    }
    return out;
}

std::string format_clip_arguments(pv::plexo_video_task const& task, double rate) {
    return "\"" + task.clip + "\"" + format_mark_arguments(task, rate) + (task.loop ? " LOOP_ON" : " LOOP_OFF");
}

megalane_video::megalane_video(boost::asio::io_context& io, kerrow::weak_task_serializer serializer,
                               pv::plexo_connection_manager::connection_factory factory,
                               std::shared_ptr<megalane_settings> settings, kerrow::logger_ptr logger)
    : io_(io),
      serializer_(std::move(serializer)),
      factory_(std::move(factory)),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      settings_(std::move(settings)),
      logger_(std::move(logger)) {
    listener_ = std::make_shared<feedback_client_listener_impl>(settings_, logger_);
    connection_manager_ = std::make_shared<pv::plexo_connection_manager>(settings_->hostname(), settings_->port(),
                                                                         factory_, serializer_, logger_, io_);
    settings_->set_connected(false);
    settings_->set_status("uninitialized");
    connection_manager_->make_new_connection(connection_manager_->host(), connection_manager_->port());
}

megalane_video::~megalane_video() {
    alive_->store(false);
    if (registration_)
        registration_->dispose();
}

void megalane_video::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level))
        logger_->log(level, text);
}

void megalane_video::attach_connection_handlers() {
    std::weak_ptr<megalane_video> weak = shared_from_this();
    connection_manager_->set_connected_handler([weak] {
        if (auto self = weak.lock())
            self->on_connected();
    });
    connection_manager_->set_disconnected_handler([weak](boost::system::error_code ec) {
        if (auto self = weak.lock())
            self->on_disconnected(ec);
    });
}

void megalane_video::on_connected() {
    settings_->set_connected(true);
    settings_->set_status("good: Connected to Plexo Engine.");
}

void megalane_video::on_disconnected(boost::system::error_code ec) {
    settings_->set_connected(false);
    std::string const message = "Disconnected from Plexo Engine (" + error_code_text(ec) + ").";
    // The status is always current; the log hears of a failing reconnect
    // only as often as the connection manager reports it.
    if (connection_manager_->loss_reported())
        report_error(*settings_, logger_, message);
    else
        settings_->set_status("error: " + message);
    if (registration_) {
        registration_->dispose();
        registration_.reset();
    }
    listener_ = std::make_shared<feedback_client_listener_impl>(settings_, logger_);
    feedback_client_.reset();
    frame_rate_started_ = false;
}

void megalane_video::run_task(pv::plexo_video_task_ptr task, coro::future<void> run_phase, coro::future<void>) {
    auto connection = connection_manager_->connection();
    coro::spawn(connection_manager_->handler(), [this, alive = alive_, task = std::move(task),
                                                 run_phase = std::move(run_phase),
                                                 connection](coro::yield_context yield) {
        if (*alive)
            run_clip_task(yield, task, run_phase, connection);
    });
}

void megalane_video::run_clip_task(coro::yield_context yield, pv::plexo_video_task_ptr const& task,
                                   coro::future<void> const& run_phase,
                                   std::shared_ptr<plexo_engine::plexo_engine_connection> const& connection) {
    std::string const& command = task->command;
    std::string const about = command + " Clip: " + task->clip + "\n";
    try {
        plexo_util::command_sender sender(connection, logger_, alive_);
        register_feedback(yield, sender);
        if (!*alive_)
            return;
        start_frame_rate_query();
        log(90, "Preparing for task: " + about);
        bool supported = true;
        if (command == "check connection") {
            sender << "MAIN VERSION";
            sender.send_buffered();
        } else {
            log(90, "Waiting for run-phase: " + about);
            run_phase.get(yield);
            if (!*alive_)
                return;
            log(90, "In run-phase for task: " + about);
            supported = command == "take" || command == "cue" || command == "pause" || command == "out" ||
                        command == "stop" || command == "continue";
            send_commands(task, yield, sender);
        }
        sender.check_answers(yield);
        if (!*alive_)
            return;
        // Nothing was sent for an unsupported command, so nothing is
        // reported as done.
        settings_->set_status(supported ? std::string("good: Commands processed")
                                        : "error: Unsupported command: " + command);
        log(90, "Successfully ran task: " + about);
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (plexo_exception const& e) {
        if (*alive_)
            report_error(*settings_, logger_, settings_->hostname() + ":" + settings_->port() + " " + e.what());
    } catch (coro::no_result_exception const&) {
    } catch (boost::system::system_error const& e) {
        if (*alive_ && e.code().category() == plexo_engine::error::connection_category())
            settings_->set_status("error: " + error_code_text(e.code()));
    } catch (...) {
        if (*alive_)
            report_error(*settings_, logger_, "unexpected error in plexo_video handler.");
        throw;
    }
}

void megalane_video::send_commands(pv::plexo_video_task_ptr const& task, coro::yield_context yield,
                                   plexo_util::command_sender& sender) {
    std::string const& command = task->command;
    if (command == "take" || command == "cue") {
        listener_->set_pending_task(task);
        std::string const arguments = clip_arguments(*task, yield);
        sender << (command == "take" ? "RENDERER SET VIDEO_CLIP " : "RENDERER CUE VIDEO_CLIP ") << arguments;
    } else if (command == "pause" || command == "continue") {
        listener_->set_pending_task(task);
        sender << "MEGALANE*PLAYING*CLIP*CONTROL " << (command == "pause" ? "PAUSE" : "CONTINUE");
    } else if (command == "out" || command == "stop") {
        listener_->set_pending_task(task);
        sender << "RENDERER SET_OBJECT";
    } else {
        log(30, "Received unsupported command: " + command + ". Do nothing.\n");
        return;
    }
    sender.send_buffered();
}

std::string megalane_video::clip_arguments(pv::plexo_video_task const& task, coro::yield_context yield) {
    double rate = 0;
    try {
        rate = frame_rate_.get_future().get(yield);
    } catch (plexo_exception const&) {
        allow_frame_rate_retry();
        throw;
    }
    return format_clip_arguments(task, rate);
}

void megalane_video::start_frame_rate_query() {
    if (frame_rate_started_)
        return;
    frame_rate_ = pv::query_scan_mode(*connection_manager_, alive_, logger_);
    frame_rate_started_ = true;
}

void megalane_video::allow_frame_rate_retry() {
    if (*alive_)
        frame_rate_started_ = false;
}

void megalane_video::register_feedback(coro::yield_context yield, plexo_util::command_sender& sender) {
    if (*registering_ || registration_)
        return;
    *registering_ = true;
    toggle_bool const back(registering_);
    std::string const host = settings_->hostname();
    // The flow keeps its own client: a lost connection may empty the member
    // while it waits.
    std::shared_ptr<feedback_client> client;
    try {
        sender << "MAIN*CONFIGURATION*COMMUNICATION*SERVICE GET";
        auto answer = sender.send_buffered();
        sender.check_answers(yield);
        std::string const port = answer.get(yield);
        log(40, "Main Port: " + port + "\n");
        if (!read_int32(port))
            throw invalid_main_port{};
        client = feedback_client::acquire(host, port, io_, serializer_, factory_, logger_);
        feedback_client_ = client;
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (plexo_exception const& e) {
        report_error(*settings_, logger_,
                     std::string("Failed to register feedback client because unable to retrieve the main port "
                                 "configuration. ") +
                         e.what());
        return;
    } catch (invalid_main_port const&) {
        report_error(*settings_, logger_, "Failed registering feedback client. Received invalid main port configuration.");
        return;
    } catch (std::exception const& e) {
        report_error(*settings_, logger_, std::string("Failed registering feedback client. Reason: ") + e.what());
        return;
    }
    try {
        sender << "MEGALANE*ID GET ";
        auto answer = sender.send_buffered();
        sender.check_answers(yield);
        auto const k = read_int32(answer.get(yield));
        // k + 1 must stay a 32-bit id.
        if (!k || *k == std::numeric_limits<std::int32_t>::max())
            throw invalid_megalane_id{};
        std::int32_t const id = *k + 1;
        log(40, "Megalane ID: " + std::to_string(id) + "\n");
        registration_ = client->add_listener(listener_, id);
        if (!registration_)
            log(30, "Cannot start monitoring the video clip status because " + host + ":" + settings_->port() +
                        " is already used by another instance of megalane_video actor. Please check the handler "
                        "settings.\n");
        log(40, "Waiting for the Plexo Engine to complete registering the feedback client.\n");
        client->registration().get(yield);
        log(40, "The feedback client was registered.\n");
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (plexo_exception const& e) {
        log(20, std::string("Failed registering feedback client. ") + e.what() + "\n");
    } catch (invalid_megalane_id const&) {
        report_error(*settings_, logger_,
                     "Failed registering feedback client. Received invalid Megalane ID. Please check that the "
                     "connected Plexo Engine is the supported version.");
    } catch (std::exception const&) {
        log(20, "Failed registering feedback client.\n");
    }
}

} // namespace tollary::plugin::megalane_video
