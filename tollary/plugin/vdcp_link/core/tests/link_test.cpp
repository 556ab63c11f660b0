#include <gtest/gtest.h>

#include <pthread.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "device_transport/make_transport.hpp"
#include "kerrow/testing/command.hpp"
#include "kerrow/testing/pty_pair.hpp"
#include "support.hpp"
#include "tree_test_support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace {

using namespace vdcp_test;
using namespace std::chrono_literals;
namespace tu = tollary::trevo::treeutil;

// The framing layer over a real byte transport, the engine's I/O context
// run by a thread as the engine does; it is stopped before the layer goes.
struct real_link : testing::Test {
    test_log log;
    std::shared_ptr<vdcp::vdcp_session> session = std::make_shared<vdcp::vdcp_session>(log.logger);
    boost::asio::io_context engine_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        boost::asio::make_work_guard(engine_io)};
    std::thread engine{[this] { engine_io.run(); }};
    std::unique_ptr<vdcp::vdcp_transport> framing = std::make_unique<vdcp::vdcp_transport>(
        log.logger, session,
        std::make_shared<manual_moment_timer>(std::make_shared<kerrow::manual_clock>()), engine_io);
    trevo_test::tree tree;
    tollary::trevo::node settings = tree.element("vdcp_link", tree.root);

    real_link() {
        auto ack = std::make_shared<table_command>([](std::string const&, moment const&) { return vdcp::ack_reply; });
        ack->add_key(0x10, 0x01);
        session->register_command(ack);
    }
    ~real_link() override {
        framing->close();
        work.reset();
        engine.join();
        framing.reset();
    }
    void use(std::string const& deviation, std::string const& port) {
        tu::set_text_content(tu::acquire_child_element(settings, "transport_deviation"), deviation);
        tu::set_text_content(tu::acquire_child_element(settings, "port"), port);
        framing->set_byte_transport(dt::make_transport(*framing, settings, port, framing->io_context(), log.logger,
                                                        dt::serial_port_settings{38400, 1, "1", 8, "none"}));
    }
};

// Runs the automation peer to its end; its standard output.
std::string run_peer(std::string const& args) {
    std::string const command = "/usr/bin/python3 " + std::string(TOLLARY_SOURCE_DIR) +
                                "/tests/peers/vdcp_automation.py " + args + " 2>&1";
    auto const result = kerrow::testing::run_command(command);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

std::string received(std::string const& peer_output) {
    std::string got;
    std::size_t p = 0;
    while ((p = peer_output.find("recv ", p)) != std::string::npos) {
        std::size_t e = peer_output.find('\n', p);
        got += peer_output.substr(p + 5, e - p - 5) + " ";
        p = e;
    }
    return got;
}

char const* const script = "frame=1001 recv=1 frame=1002 recv=2 send=0202100100 recv=2 sleep=0.15 frame=1f01 recv=1";

TEST_F(real_link, automation_over_tcp_gets_its_replies) {
    use("tcp", "0");
    std::string const port = tu::simple_flatten(tu::find_child_element(settings, "port"));
    ASSERT_NE(port, "0");
    EXPECT_TRUE(log.contains("Listening to port " + port + "\n"));
    std::string const out = run_peer("--tcp 127.0.0.1:" + port + " " + script);
    EXPECT_EQ(received(out), "04 05 01 05 04 04 ") << out;
}

TEST_F(real_link, automation_over_a_serial_line_gets_its_replies) {
    kerrow::testing::pty_pair pty("vdcp-link");
    use("rs-422", pty.device);
    std::string const out = run_peer("--serial " + pty.far_end + " " + script);
    EXPECT_EQ(received(out), "04 05 01 05 04 04 ") << out;
    framing->close();
}

// A command that throws answers NAK with one line, over TCP and over a
// serial line, and the next frame is read and answered.
TEST_F(real_link, a_command_that_throws_answers_nak_and_the_next_frame_is_answered) {
    // The engine thread calls it on a frame the peer process sends: the
    // socket orders the two for the program, not for a race detector.
    std::mutex raise_mutex;
    std::function<void()> raise;
    auto failing = std::make_shared<table_command>([&](std::string const&, moment const&) -> std::string {
        std::function<void()> const r = [&] {
            std::lock_guard const hold(raise_mutex);
            return raise;
        }();
        r();
        return vdcp::ack_reply;
    });
    failing->add_key(0x20, 0x20);
    session->register_command(failing);
    use("tcp", "0");
    std::string const port = tu::simple_flatten(tu::find_child_element(settings, "port"));
    for (auto const& c : unexpected_throws()) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard const hold(raise_mutex);
            raise = c.raise;
        }
        std::string const out = run_peer("--tcp 127.0.0.1:" + port + " frame=2020 recv=2 frame=1001 recv=1");
        EXPECT_EQ(received(out), "05 01 04 ") << out;
        std::string const line = "VDCP command [CMD1=20 , CMD2=20 ] failed: " + c.text + ". Returning NAK.\n";
        EXPECT_EQ(log.level_of(line), 20) << log.text();
        EXPECT_EQ(log.count(line), 1u) << log.text();
    }
}

TEST_F(real_link, a_command_that_throws_answers_nak_over_a_serial_line) {
    auto failing = std::make_shared<table_command>(
        [](std::string const&, moment const&) -> std::string { throw std::invalid_argument("no such argument"); });
    failing->add_key(0x20, 0x20);
    session->register_command(failing);
    kerrow::testing::pty_pair pty("vdcp-link");
    use("rs-422", pty.device);
    std::string const out = run_peer("--serial " + pty.far_end + " frame=2020 recv=2 frame=1001 recv=1");
    EXPECT_EQ(received(out), "05 01 04 ") << out;
    framing->close();
}

// Whether this process may run a thread with SCHED_FIFO.
bool fifo_allowed() {
    bool ok = false;
    std::thread probe([&] {
        sched_param p{};
        p.sched_priority = sched_get_priority_max(SCHED_FIFO);
        ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    });
    probe.join();
    return ok;
}

// While it lives, the calling thread, and the threads it starts, may not
// raise a thread to a real-time priority: the process's RLIMIT_RTPRIO is 0
// and CAP_SYS_NICE (root's way around the limit) is out of this thread's
// effective set.
class no_real_time_right {
public:
    no_real_time_right() {
        ::getrlimit(RLIMIT_RTPRIO, &limit_);
        rlimit none = limit_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_RTPRIO, &none);
        ::syscall(SYS_capget, &header_, caps_);
        __user_cap_data_struct reduced[2] = {caps_[0], caps_[1]};
        reduced[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~no_real_time_right() {
        ::syscall(SYS_capset, &header_, caps_);
        ::setrlimit(RLIMIT_RTPRIO, &limit_);
    }
    no_real_time_right(no_real_time_right const&) = delete;
    no_real_time_right& operator=(no_real_time_right const&) = delete;

private:
    rlimit limit_{};
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps_[2]{};
};

// Two links of one session refused: one line at level 30, with the reason,
// whatever links of other sessions logged before.
TEST_F(real_link, a_refused_priority_is_logged_once_at_level_30_with_its_reason) {
    {
        no_real_time_right const refused;
        ASSERT_FALSE(fifo_allowed());
        for (int k = 0; k < 2; ++k) {
            auto link = std::make_unique<vdcp::vdcp_transport>(
                log.logger, session, std::make_shared<manual_moment_timer>(std::make_shared<kerrow::manual_clock>()),
                engine_io);
            link->close();
        }
    }
    std::string const line = "Could not set priority of thread for VDCP: SCHED_FIFO " +
                             std::to_string(sched_get_priority_max(SCHED_FIFO)) + " refused (" + std::strerror(EPERM) +
                             ")";
    EXPECT_EQ(log.level_of(line), 30) << log.text();
    EXPECT_EQ(log.count("Could not set priority"), 1u) << log.text();
}

// The packaged service unit lets the service user have the priority the
// link's I/O thread asks for.
TEST(service_unit, grants_the_real_time_priority_the_link_asks_for) {
    std::ifstream in(std::string(TOLLARY_SOURCE_DIR) + "/packaging/tollary.service");
    ASSERT_TRUE(in);
    bool in_service = false;
    int granted = -1;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[')
            in_service = line == "[Service]";
        else if (in_service && line.rfind("LimitRTPRIO=", 0) == 0)
            granted = std::atoi(line.c_str() + 12);
    }
    EXPECT_GE(granted, sched_get_priority_max(SCHED_FIFO));
}

} // namespace
