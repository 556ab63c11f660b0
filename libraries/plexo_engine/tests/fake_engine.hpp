#pragma once

// Runs tests/peers/fake_engine.py: rules in a JSON file of the test's
// temporary folder, the port read from its first output line, the request
// log read back as (connection, id, command).
//
// Its port is a free_port, outside the kernel's ephemeral range and held by
// this test program: a stopped engine's port then stays refused for the
// program's life. An ephemeral port would go to the next engine of any test
// program, and a renderer reconnecting to the stopped one would send its
// connect queries to that other test's engine.

#include <gtest/gtest.h>

#include "kerrow/testing/free_port.hpp"
#include "kerrow/testing/json_text.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace plexo_test {

class fake_engine {
public:
    struct request {
        int conn;
        std::string id;
        std::string command;
    };

    // `bind`: the address it listens on ("::1" for IPv6), 127.0.0.1 when empty;
    // `port` "0": a free port.
    explicit fake_engine(std::string const& rules_json, std::string const& port = "0", std::string udp = "",
                         std::string bind = "")
        : udp_(std::move(udp)), bind_(std::move(bind)) {
        dir_ = std::filesystem::temp_directory_path() / ("fake_engine_" + std::to_string(::getpid()) + "_" +
                                                         std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        set_rules(rules_json);
        start(port == "0" ? std::to_string(kerrow::testing::free_port()) : port);
    }
    ~fake_engine() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    fake_engine(fake_engine const&) = delete;
    fake_engine& operator=(fake_engine const&) = delete;

    std::string const& port() const { return port_; }

    // Rewritten files are read again by the fake on its next request.
    void set_rules(std::string const& rules_json) {
        auto const tmp = dir_ / "rules.tmp";
        std::ofstream(tmp) << rules_json;
        std::filesystem::rename(tmp, dir_ / "rules.json");
    }

    // Sent as one datagram to the feedback clients registered with the fake
    // (or to its --udp target), in the order written.
    void datagram(std::string const& text) {
        auto const spool = dir_ / "spool";
        std::filesystem::create_directories(spool);
        auto const name = std::to_string(1000000 + datagrams_++);
        auto const tmp = spool / ("." + name);
        std::ofstream(tmp, std::ios::binary) << text;
        std::filesystem::rename(tmp, spool / name);
    }

    // Kills the process (the engine "dies"); start() brings it back.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    void start(std::string const& port) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        std::string const script = std::string(TOLLARY_SOURCE_DIR) + "/tests/peers/fake_engine.py";
        std::string const rules = (dir_ / "rules.json").string();
        std::string const log = (dir_ / "requests.log").string();
        std::string const spool = (dir_ / "spool").string();
        std::vector<std::string> args = {"python3", script, "--rules", rules, "--log", log, "--port", port,
                                         "--lifetime", "120", "--spool", spool};
        if (!udp_.empty()) {
            args.push_back("--udp");
            args.push_back(udp_);
        }
        if (!bind_.empty()) {
            args.push_back("--bind");
            args.push_back(bind_);
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(out[0]);
        ASSERT_FALSE(line.empty()) << "fake engine did not start";
        port_ = line;
    }

    std::vector<request> requests() const {
        std::vector<request> out;
        std::ifstream in(dir_ / "requests.log");
        std::string line;
        while (std::getline(in, line)) {
            auto const conn = line.find("\"conn\": ");
            auto const id = line.find("\"id\": \"");
            auto const command = line.find("\"command\": \"");
            if (conn == std::string::npos || id == std::string::npos || command == std::string::npos)
                continue;
            out.push_back({std::atoi(line.c_str() + conn + 8), kerrow::testing::json_text(line, id + 7),
                           kerrow::testing::json_text(line, command + 12)});
        }
        return out;
    }
    // The chunked control commands the fake joined, in order.
    std::vector<std::string> assembled() const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "requests.log");
        std::string line;
        while (std::getline(in, line)) {
            auto const at = line.find("\"assembled\": \"");
            if (at != std::string::npos)
                out.push_back(kerrow::testing::json_text(line, at + 14));
        }
        return out;
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (auto const& r : requests())
            out.push_back(r.command);
        return out;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string udp_;
    std::string bind_;
    int datagrams_ = 0;
    std::filesystem::path dir_;
    std::string port_;
    pid_t pid_ = -1;
};

} // namespace plexo_test
