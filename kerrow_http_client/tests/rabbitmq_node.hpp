// A private RabbitMQ node with its STOMP plug-in, started for a test as a
// plain process with its own node name, data directory, plug-ins file,
// ports and port mapper, so tests never touch a system broker.
#pragma once

#include "local_servers.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline char const* const rabbitmq_server_program = "/usr/lib/rabbitmq/bin/rabbitmq-server";
inline char const* const rabbitmq_ctl_program = "/usr/lib/rabbitmq/bin/rabbitmqctl";

class rabbitmq_node {
public:
    rabbitmq_node() {
        char tmpl[] = "/tmp/rabbitmq_test_XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        // Ports are picked free but may be taken before the node binds them
        // when tests run in parallel; a node that does not come up is
        // started again on fresh ports.
        for (int attempt = 0; attempt < 3 && !up_; ++attempt) start(std::chrono::seconds(40));
        if (!up_) report_failure();
    }

    ~rabbitmq_node() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    bool up() const { return up_; }
    // Whether the broker is installed at all (tests skip when it is not).
    static bool installed() { return ::access(rabbitmq_server_program, X_OK) == 0; }
    int stomp_port() const { return stomp_port_; }

    int ctl(std::string const& args) const {
        std::string cmd = "/usr/bin/env";
        for (auto const& e : env_) cmd += " '" + e + "'";
        cmd += std::string(" ") + rabbitmq_ctl_program + " -n " + node_ + " " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str());
    }

private:
    void start(std::chrono::seconds limit) {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_ / "mnesia", ec);
        static int count = 0;
        node_ = "tollary_test_" + std::to_string(::getpid()) + "_" + std::to_string(++count) + "@localhost";
        stomp_port_ = kerrow::testing::free_port();
        int amqp = kerrow::testing::free_port(), dist = kerrow::testing::free_port();
        epmd_port_ = kerrow::testing::free_port();
        std::ofstream(dir_ / "enabled_plugins") << "[rabbitmq_stomp].\n";
        std::ofstream(dir_ / "rabbitmq.conf") << "listeners.tcp.default = 127.0.0.1:" << amqp << "\n"
                                               << "stomp.listeners.tcp.1 = 127.0.0.1:" << stomp_port_ << "\n";
        env_ = {"HOME=" + dir_.string(),
                "RABBITMQ_NODENAME=" + node_,
                "RABBITMQ_MNESIA_BASE=" + (dir_ / "mnesia").string(),
                "RABBITMQ_LOG_BASE=" + (dir_ / "log").string(),
                "RABBITMQ_ENABLED_PLUGINS_FILE=" + (dir_ / "enabled_plugins").string(),
                "RABBITMQ_CONFIG_FILE=" + (dir_ / "rabbitmq.conf").string(),
                "RABBITMQ_ADVANCED_CONFIG_FILE=" + (dir_ / "advanced.config").string(),
                "RABBITMQ_PLUGINS_EXPAND_DIR=" + (dir_ / "plugins").string(),
                "RABBITMQ_PID_FILE=" + (dir_ / "pid").string(),
                "RABBITMQ_DIST_PORT=" + std::to_string(dist),
                "ERL_EPMD_ADDRESS=127.0.0.1",
                "ERL_EPMD_PORT=" + std::to_string(epmd_port_)};
        // The node's console goes to a file: an unread pipe would stall it.
        std::string cmd = "exec /usr/bin/env";
        for (auto const& e : env_) cmd += " '" + e + "'";
        cmd += std::string(" ") + rabbitmq_server_program + " >'" + (dir_ / "console.log").string() + "' 2>&1";
        process_ = std::make_unique<child_process>(std::vector<std::string>{"/bin/sh", "-c", cmd});
        // The node registers after a while; await_startup then waits for the
        // boot, each call bounded (its own default is five minutes, so a
        // node stuck in its boot would hold the test that long per try).
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ctl("await_startup --timeout 15") == 0) {
                up_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }

    void stop() {
        // The start script runs the VM as its child: one that never came up,
        // or does not stop when asked, is ended by its unique node name
        // (bracketed so the pattern does not match the shell that runs pkill).
        if ((up_ && ctl("stop --timeout 30") != 0) || (!up_ && process_))
            std::system(("/usr/bin/pkill -KILL -f '[" + node_.substr(0, 1) + "]" + node_.substr(1) +
                         "( |$)' >/dev/null 2>&1")
                            .c_str());
        up_ = false;
        process_.reset();
        if (epmd_port_ == 0) return;
        // The port mapper this node started answers only on our own port.
        std::system(("/usr/bin/env ERL_EPMD_PORT=" + std::to_string(epmd_port_) +
                     " /usr/bin/epmd -kill >/dev/null 2>&1")
                        .c_str());
    }

    // What the node said, so a failed start in CI explains itself.
    void report_failure() const {
        std::fprintf(stderr, "rabbitmq node %s did not start; its console:\n", node_.c_str());
        std::ifstream in(dir_ / "console.log");
        std::string line;
        while (std::getline(in, line)) std::fprintf(stderr, "  %s\n", line.c_str());
    }

    std::filesystem::path dir_;
    std::string node_;
    int stomp_port_ = 0;
    int epmd_port_ = 0;
    std::vector<std::string> env_;
    std::unique_ptr<child_process> process_;
    bool up_ = false;
};

} // namespace test_support
