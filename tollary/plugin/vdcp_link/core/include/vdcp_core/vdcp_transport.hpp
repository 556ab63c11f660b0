#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "device_transport/transport.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/time/clock.hpp"
#include "vdcp_core/frame.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/moment_timer.hpp"
#include "vdcp_core/vdcp_session.hpp"

namespace tollary::plugin::vdcp {

// The VDCP framing layer. It is the receiver of a byte transport: what the
// line delivers arrives in write, is cut into frames stamped with the
// engine-clock moment of their first byte, and each frame is handled on a
// strand of the engine's I/O context (checked, given to the session); the
// reply is posted onto this object's own I/O context, where the byte
// transport does all its device work. One command, one reply: a frame is
// given to the session only once the one before it has its reply (some
// answer after work off the engine thread), so replies go out in frame
// order.
//
// The own I/O context runs on a thread of its own that asks for SCHED_FIFO
// at its top priority; the first refusal among the links of one session
// (a handler's device) is logged at level 30 with its reason (the packaged
// service unit grants the priority). Destroy this object on the thread that runs the
// engine's I/O context (or while nothing runs it): frames still queued on
// the strand then find it gone and do nothing.
class vdcp_transport : public device_transport::transport {
public:
    // `monotonic` is the clock of the 100 ms rule between chunks (the
    // system clock unless a test replaces it).
    vdcp_transport(kerrow::logger_ptr logger, std::shared_ptr<vdcp_session> session,
                   std::shared_ptr<schedule::moment_timer const> clock, boost::asio::io_context& engine_io,
                   std::shared_ptr<kerrow::clock> monotonic = kerrow::get_system_clock());
    ~vdcp_transport() override;

    // Bytes read from the line (the byte transport's thread). More than
    // 100 ms after the previous chunk, pending bytes are dropped first.
    void write(std::string const& bytes) override;
    // Lets the I/O thread end and closes the byte transport.
    void close() override;

    // The transport below; set once, by the creator, before bytes flow.
    void set_byte_transport(device_transport::transport_ptr byte_transport);
    // Where the byte transport below does its I/O.
    boost::asio::io_context& io_context() noexcept { return io_; }

    // Checks one frame and answers through `done` what to send back
    // (possibly nothing), now or later. Runs on the engine strand.
    void handle_frame(std::string const& frame, schedule::moment const& received, reply_handler done);
    // Whether a frame is being answered or waits for its turn (read on the
    // engine strand).
    bool answering() const noexcept { return answering_; }

    // Bytes not yet cut into frames; read it where write is called.
    std::size_t pending_input_size() const noexcept { return input_.size(); }

    // Frames are flushed when a chunk comes more than this after the last.
    static constexpr std::int64_t flush_after_ns = 100'000'000;

private:
    void run_io();
    // A frame in its turn (engine strand).
    void take_frame(std::string frame, schedule::moment const& received);
    void answer_next();
    void send(std::string reply);
    device_transport::transport_ptr byte_transport() const;

    // Garbage on the line and broken frames are logged at most once a
    // second of each kind, with what was held back since the last line.
    void report_skipped(std::int64_t now_ns);
    void report_frame_error(kerrow::repeat_limiter& limiter, std::string line);

    std::string input_;
    // Frames waiting for the one being answered (engine strand).
    std::deque<std::pair<std::string, schedule::moment>> waiting_frames_;
    bool answering_ = false;
    skipped_bytes skipped_;         // since the last line about them (I/O thread)
    kerrow::repeat_limiter skipped_lines_{kerrow::timedelta::seconds(1)};
    kerrow::repeat_limiter checksum_lines_{kerrow::timedelta::seconds(1)}; // engine strand
    kerrow::repeat_limiter byte_count_lines_{kerrow::timedelta::seconds(1)};
    std::shared_ptr<vdcp_session> session_;
    mutable std::mutex byte_transport_mutex_;
    device_transport::transport_ptr byte_transport_;
    std::int64_t last_input_ns_ = 0;
    schedule::moment receive_moment_;
    std::shared_ptr<schedule::moment_timer const> clock_;
    std::shared_ptr<kerrow::clock> monotonic_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    boost::asio::strand<boost::asio::io_context::executor_type> engine_strand_;
    std::thread io_thread_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace tollary::plugin::vdcp
