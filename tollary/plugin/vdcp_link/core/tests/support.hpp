#pragma once

// The framing layer on a simulated connection: the engine's I/O context is
// polled by the test thread (as the engine thread would), both clocks are
// manual, and the session answers from a table the test fills.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "device_transport/buffer_transports.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/testing/test_log.hpp"
#include "kerrow/testing/unexpected_throws.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/moment_timer.hpp"
#include "vdcp_core/frame.hpp"
#include "vdcp_core/vdcp_session.hpp"
#include "vdcp_core/vdcp_transport.hpp"

namespace vdcp_test {

namespace vdcp = tollary::plugin::vdcp;
namespace dt = tollary::device_transport;
using tollary::schedule::moment;

class manual_moment_timer : public tollary::schedule::moment_timer {
public:
    explicit manual_moment_timer(std::shared_ptr<kerrow::manual_clock> c) : clock_(std::move(c)) {}
    moment now() const override { return moment(clock_->now()); }
    std::shared_ptr<kerrow::timer> base_timer() const override { return clock_; }

private:
    std::shared_ptr<kerrow::manual_clock> clock_;
};

// What reached the session.
struct call {
    unsigned cmd1, cmd2;
    std::string data;
    moment received;
};

// A command answering from a function.
class table_command : public vdcp::vdcp_command {
public:
    using function = std::function<std::string(std::string const&, moment const&)>;
    explicit table_command(function f) : f_(std::move(f)) {}
    std::string execute(std::string const& data, moment const& received) override { return f_(data, received); }

private:
    function f_;
};

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

using kerrow::testing::test_log;

using kerrow::testing::unexpected_throws;

// A session whose command 10 01 records its calls and answers ACK, and
// whose command 20 xx (any CMD-2 given) answers a data frame.
struct simulated_link {
    test_log log;
    std::shared_ptr<kerrow::manual_clock> clock = std::make_shared<kerrow::manual_clock>();
    std::vector<call> calls;
    std::shared_ptr<vdcp::vdcp_session> session = [this] {
        auto s = std::make_shared<vdcp::vdcp_session>(log.logger);
        auto ack = std::make_shared<table_command>([this](std::string const& data, moment const& m) {
            calls.push_back({0x10, 0x01, data, m});
            return vdcp::ack_reply;
        });
        ack->add_key(0x10, 0x01);
        s->register_command(ack);
        auto echo = std::make_shared<table_command>([this](std::string const& data, moment const& m) {
            calls.push_back({0x20, 0x20, data, m});
            return vdcp::make_vdcp_frame(0x80, 0x20, data);
        });
        echo->add_key(0x20, 0x20);
        s->register_command(echo);
        return s;
    }();
    boost::asio::io_context engine_io;
    std::unique_ptr<vdcp::vdcp_transport> framing = std::make_unique<vdcp::vdcp_transport>(
        log.logger, session, std::make_shared<manual_moment_timer>(clock), engine_io, clock);
    std::shared_ptr<dt::to_buffer_transport> sink;
    std::shared_ptr<dt::simulated_communication_transport> source;

    simulated_link() {
        auto pair = dt::make_simulated_transport(*framing, log.logger);
        sink = pair.first;
        source = pair.second;
        framing->set_byte_transport(sink);
    }

    // Bytes as the line delivers them, `after_ms` after the previous chunk.
    void feed(std::string const& chunk, int after_ms = 0) {
        clock->advance(kerrow::timedelta::milliseconds(after_ms));
        source->write(chunk);
    }
    // Runs the engine strand, then waits until the replies it posted onto
    // the framing layer's own I/O context are written; answers them.
    std::string replies() {
        engine_io.restart();
        engine_io.poll();
        std::promise<void> done;
        boost::asio::post(framing->io_context(), [&] { done.set_value(); });
        done.get_future().wait();
        return sink->buffer()->take();
    }
};

} // namespace vdcp_test
