#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

TEST_F(real_link, a_refused_priority_is_logged_at_level_30) {
    if (fifo_allowed())
        EXPECT_FALSE(log.contains("Could not set priority"));
    else
        EXPECT_EQ(log.level_of("Could not set priority of thread for VDCP\n"), 30);
}

} // namespace
