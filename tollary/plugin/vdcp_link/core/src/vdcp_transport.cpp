#include "vdcp_core/vdcp_transport.hpp"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <boost/asio/post.hpp>

#include "kerrow/async/thread_name.hpp"
#include "vdcp_core/frame.hpp"

namespace tollary::plugin::vdcp {

namespace asio = boost::asio;

namespace {

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

void report_refused_priority(kerrow::logger_ptr const& logger, int priority, int error) {
    log(logger, 30,
        "Could not set priority of thread for VDCP: SCHED_FIFO " + std::to_string(priority) + " refused (" +
            std::strerror(error) +
            "); the thread runs at normal priority. A service needs the right to it (LimitRTPRIO=, "
            "RLIMIT_RTPRIO)\n");
}

} // namespace

vdcp_transport::vdcp_transport(kerrow::logger_ptr logger, std::shared_ptr<vdcp_session> session,
                               std::shared_ptr<schedule::moment_timer const> clock, asio::io_context& engine_io,
                               std::shared_ptr<kerrow::clock> monotonic)
    : transport(std::move(logger)), session_(std::move(session)), clock_(std::move(clock)),
      monotonic_(std::move(monotonic)), work_(asio::make_work_guard(io_)), engine_strand_(asio::make_strand(engine_io)) {
    io_thread_ = std::thread([this] { run_io(); });
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    int const error = param.sched_priority < 0 ? errno
                                               : pthread_setschedparam(io_thread_.native_handle(), SCHED_FIFO, &param);
    // The first refusal of the device's links is logged.
    if (error != 0 && session_ && session_->first_priority_refusal())
        report_refused_priority(logger_, param.sched_priority, error);
}

vdcp_transport::~vdcp_transport() {
    alive_->store(false);
    close();
    if (io_thread_.joinable()) io_thread_.join();
    // The byte transport's sockets and strands live on the own I/O
    // context: they go before it.
    std::lock_guard<std::mutex> g(byte_transport_mutex_);
    byte_transport_.reset();
}

void vdcp_transport::set_byte_transport(device_transport::transport_ptr byte_transport) {
    std::lock_guard<std::mutex> g(byte_transport_mutex_);
    byte_transport_ = std::move(byte_transport);
}

device_transport::transport_ptr vdcp_transport::byte_transport() const {
    std::lock_guard<std::mutex> g(byte_transport_mutex_);
    return byte_transport_;
}

void vdcp_transport::close() {
    device_transport::transport_ptr below;
    {
        std::lock_guard<std::mutex> g(byte_transport_mutex_);
        work_.reset();
        below = byte_transport_;
    }
    if (below) below->close();
}

void vdcp_transport::run_io() {
    kerrow::thread::set_current_thread_name("vdcp io");
    for (;;) {
        try {
            io_.run();
            return;
        } catch (...) {
            // Thrown again on the engine strand, whose loop reports it; the
            // line keeps being served.
            asio::post(engine_strand_, [e = std::current_exception()] { std::rethrow_exception(e); });
            io_.restart();
        }
    }
}

void vdcp_transport::write(std::string const& bytes) {
    std::int64_t const now = monotonic_->monotonic().count();
    if (now - last_input_ns_ > flush_after_ns) {
        if (!input_.empty()) log(logger_, 100, "Flushing vdcp input\n");
        receive_moment_ = clock_->now();
        input_ = bytes;
    } else {
        if (input_.empty()) receive_moment_ = clock_->now();
        input_ += bytes;
    }
    last_input_ns_ = now;

    while (!input_.empty()) {
        std::string frame = extract_vdcp_frame(input_, skipped_);
        if (frame.empty()) break;
        asio::post(engine_strand_,
                   [this, alive = alive_, frame = std::move(frame), received = receive_moment_]() mutable {
                       if (!alive->load()) return;
                       take_frame(std::move(frame), received);
                   });
    }
    if (skipped_.count > 0) report_skipped(now);
}

void vdcp_transport::report_skipped(std::int64_t now_ns) {
    std::uint64_t held = 0;
    if (!skipped_lines_.admit("skipped", kerrow::timedelta::nanoseconds(now_ns), held)) return;
    if (logger_ && logger_->should_log(20)) {
        static char const digits[] = "0123456789abcdef";
        std::string line = "Illegal start of vdcp command found: 0x";
        line += digits[skipped_.first >> 4];
        line += digits[skipped_.first & 0x0f];
        line += "; " + std::to_string(skipped_.count) + (skipped_.count == 1 ? " byte" : " bytes") +
                " skipped. Please make sure pin configuration on cable is correct.\n";
        logger_->write(20, line);
    }
    skipped_ = {};
}

void vdcp_transport::report_frame_error(kerrow::repeat_limiter& limiter, std::string line) {
    std::uint64_t held = 0;
    if (!limiter.admit("frame", monotonic_->monotonic(), held)) return;
    if (!logger_ || !logger_->should_log(20)) return;
    if (held > 0) line += "(" + std::to_string(held) + " more since the last report)";
    logger_->write(20, line + "\n");
}

void vdcp_transport::take_frame(std::string frame, schedule::moment const& received) {
    waiting_frames_.emplace_back(std::move(frame), received);
    if (!answering_) answer_next();
}

void vdcp_transport::answer_next() {
    if (waiting_frames_.empty()) return;
    answering_ = true;
    auto [frame, received] = std::move(waiting_frames_.front());
    waiting_frames_.pop_front();
    // The reply may come from a task of the engine after this returns. It
    // goes to the line at once; the next frame's turn comes on the strand,
    // after it.
    auto answered = [this, alive = alive_, once = std::make_shared<bool>(false)](std::string reply) {
        if (std::exchange(*once, true) || !alive->load()) return;
        send(std::move(reply));
        asio::post(engine_strand_, [this, alive] {
            if (!alive->load()) return;
            answering_ = false;
            answer_next();
        });
    };
    try {
        handle_frame(frame, received, answered);
    } catch (...) {
        // The automation hears of it (unless the frame had its answer), and
        // the line goes on with the next frame.
        session_->refuse(answered, "The VDCP frame [" + hex_bytes(frame) + "]", std::current_exception());
    }
}

void vdcp_transport::send(std::string reply) {
    if (reply.empty()) return;
    asio::post(io_, [this, alive = alive_, reply = std::move(reply)] {
        if (!alive->load()) return;
        if (auto below = byte_transport()) below->write(reply);
    });
}

void vdcp_transport::handle_frame(std::string const& frame, schedule::moment const& received, reply_handler done) {
    // Logged when it is known; what was sent goes to the log before the
    // reply leaves.
    auto logged = [this, done](std::string reply) {
        log(logger_, 100, "<=== The command response sent: " + hex_bytes(reply) + "\n");
        done(std::move(reply));
    };
    if (frame.size() >= 5) {
        unsigned const bc = static_cast<unsigned char>(frame[1]);
        if (frame.size() != bc + 3u) {
            report_frame_error(byte_count_lines_, "Command BC invalid. BC=" + std::to_string(bc) +
                                                      ", but length is " + std::to_string(frame.size()) + ".");
            done(std::string());
            return;
        }
        auto const cmd1 = static_cast<unsigned char>(frame[2]);
        auto const cmd2 = static_cast<unsigned char>(frame[3]);
        auto const received_cs = static_cast<unsigned char>(frame[bc + 2]);
        auto const correct_cs = vdcp_checksum(frame, bc + 2);
        if (logger_ && logger_->should_log(100)) {
            auto byte = [](unsigned char b) { return hex_bytes(std::string(1, static_cast<char>(b))); };
            logger_->write(100, "===> The complete command received: " + hex_bytes(frame) + "\n" +
                                    " Values of command : \n" + " BC         = " + byte(static_cast<unsigned char>(bc)) +
                                    "\n" + " CMD1       = " + byte(cmd1) + "\n" + " CMD2       = " + byte(cmd2) +
                                    "\n" + " Checksum   = " + byte(received_cs) + "\n" +
                                    " Correct CS = " + byte(correct_cs) + "\n");
        }
        if (received_cs == correct_cs) {
            std::string const data = bc > 2 ? frame.substr(4, bc - 2) : std::string();
            session_->dispatch(cmd1, cmd2, data, received, std::move(logged));
            return;
        }
        std::string const c1(1, static_cast<char>(cmd1)), c2(1, static_cast<char>(cmd2));
        report_frame_error(checksum_lines_,
                           "Checksum test failed on command with CMD-1:" + hex_bytes(c1) + " CMD-2: " + hex_bytes(c2));
        logged(nak_checksum_error);
        return;
    }
    logged(std::string());
}

} // namespace tollary::plugin::vdcp
