// Feeds arbitrary chunks, with arbitrary gaps between them, through the
// VDCP framing layer into a session answering from a small table. Checks
// that pending input never holds more than one frame, that only frames
// with a good checksum reach the session, and that every reply is one the
// table or the framing layer makes.
#include <cstdint>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "device_transport/buffer_transports.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/moment_timer.hpp"
#include "vdcp_core/frame.hpp"
#include "vdcp_core/vdcp_session.hpp"
#include "vdcp_core/vdcp_transport.hpp"

namespace {

namespace vdcp = tollary::plugin::vdcp;
namespace dt = tollary::device_transport;
using tollary::schedule::moment;

class null_buffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return c; }
    std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
};

class null_target : public kerrow::log_message_stream_base {
public:
    void write_message(kerrow::log_message const&) override {}
};

class manual_moment_timer : public tollary::schedule::moment_timer {
public:
    explicit manual_moment_timer(std::shared_ptr<kerrow::manual_clock> c) : clock_(std::move(c)) {}
    moment now() const override { return moment(clock_->now()); }
    std::shared_ptr<kerrow::timer> base_timer() const override { return clock_; }

private:
    std::shared_ptr<kerrow::manual_clock> clock_;
};

// Answers ACK for type 1, a data frame echoing the data for type 2, and
// nothing for type 3 (keys with CMD-2 0x01).
class table_command : public vdcp::vdcp_command {
public:
    explicit table_command(int kind) : kind_(kind) {}
    std::string execute(std::string const& data, moment const&) override {
        if (data.size() > 253) std::abort();
        if (kind_ == 1) return vdcp::ack_reply;
        if (kind_ == 2) return vdcp::make_vdcp_frame(0x80, 0x01, data);
        return std::string();
    }

private:
    int kind_;
};

// Whether `replies` is a sequence of ACK, NAK 05 01, NAK 05 04 and
// well-formed data frames of CMD-1 0x80.
bool well_formed(std::string const& replies) {
    std::size_t i = 0;
    while (i < replies.size()) {
        auto const b = static_cast<unsigned char>(replies[i]);
        if (b == 0x04) {
            ++i;
        } else if (b == 0x05 && i + 1 < replies.size() && (replies[i + 1] == 0x01 || replies[i + 1] == 0x04)) {
            i += 2;
        } else if (b == 0x02 && i + 1 < replies.size()) {
            std::size_t const n = static_cast<unsigned char>(replies[i + 1]) + 3u;
            if (i + n > replies.size()) return false;
            std::string const frame = replies.substr(i, n);
            if (static_cast<unsigned char>(frame[2]) != 0x80) return false;
            if (static_cast<unsigned char>(frame.back()) != vdcp::vdcp_checksum(frame, n - 1)) return false;
            i += n;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static null_buffer sink;
    static bool const quiet = [] {
        std::cerr.rdbuf(&sink); // the illegal-start lines
        return true;
    }();
    (void)quiet;
    static auto const logger = [] {
        auto l = std::make_shared<kerrow::line_logger>("fuzz", 100);
        l->set_log_target(std::make_shared<null_target>());
        return l;
    }();
    if (size == 0) return 0;

    auto session = std::make_shared<vdcp::vdcp_session>(logger);
    for (int kind = 1; kind <= 3; ++kind) {
        auto c = std::make_shared<table_command>(kind);
        c->add_key(static_cast<unsigned char>(kind << 4), 0x01);
        session->register_command(c);
    }
    auto clock = std::make_shared<kerrow::manual_clock>();
    boost::asio::io_context engine_io;
    auto framing = std::make_unique<vdcp::vdcp_transport>(logger, session,
                                                          std::make_shared<manual_moment_timer>(clock), engine_io, clock);
    auto [to_buffer, simulated] = dt::make_simulated_transport(*framing, logger);
    framing->set_byte_transport(to_buffer);

    // First byte: flags; then chunks of [gap in ms][length][bytes].
    bool const destroy_early = data[0] & 1;
    std::size_t i = 1;
    while (i + 2 <= size) {
        clock->advance(kerrow::timedelta::milliseconds(data[i]));
        std::size_t const n = std::min<std::size_t>(data[i + 1], size - i - 2);
        simulated->write(std::string(reinterpret_cast<char const*>(data + i + 2), n));
        if (framing->pending_input_size() >= vdcp::max_frame_size) std::abort();
        i += 2 + n;
    }

    if (destroy_early) {
        framing.reset(); // queued frames must find it gone
        engine_io.poll();
        if (!to_buffer->buffer()->contents().empty()) std::abort();
        return 0;
    }
    engine_io.poll();
    std::promise<void> done;
    boost::asio::post(framing->io_context(), [&] { done.set_value(); });
    done.get_future().wait();
    if (!well_formed(to_buffer->buffer()->contents())) std::abort();
    framing.reset();
    return 0;
}
