/*
 * Starts a scripted server as a child process and watches it through files. Construction makes a
 * folder, writes the script and only then forks the server, whose first output line becomes the
 * port. While it runs, the script can be replaced, and its log is parsed afresh at each query.
 * Destruction kills the process before removing its folder. A polling helper serves tests that
 * wait for such results.
 */
#pragma once

// Runs tests/peers/fake_mvcp.py: its script in a JSON file of the test's
// temporary folder, the port read from its first output line, the lines it
// received read back from its log.

#include <gtest/gtest.h>

#include "kerrow/testing/json_text.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mvcp_test {

class fake_mvcp {
public:
    struct record {
        int conn = 0;
        std::string line;  // as received, with its line end
        std::string event; // "open" or "close"; empty for a line
    };

    explicit fake_mvcp(std::string const& script_json) {
        // The process id keeps test processes running at once apart, the counter several servers
        // within one process.
        dir_ = std::filesystem::temp_directory_path() /
               ("fake_mvcp_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        set_script(script_json);
        start();
    }
    ~fake_mvcp() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    fake_mvcp(fake_mvcp const&) = delete;
    fake_mvcp& operator=(fake_mvcp const&) = delete;

    std::string const& port() const { return port_; }

    // The temporary stream is closed at the end of its statement, so the rename swaps in a
    // complete file and a reader never sees half a script.
    void set_script(std::string const& json) {
        auto const tmp = dir_ / "script.tmp";
        std::ofstream(tmp) << json;
        std::filesystem::rename(tmp, dir_ / "script.json");
    }

    void stop() {
        // The guard makes a second call do nothing and keeps -1 from kill, which would signal
        // every process it may reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    std::vector<record> records() const {
        std::vector<record> out;
        std::ifstream in(dir_ / "lines.log");
        std::string l;
        while (std::getline(in, l)) {
            record r;
            auto const conn = l.find("\"conn\": ");
            // The offsets used below are the lengths of the searched keys, 8, 9 and 10 characters,
            // so reading starts just past the blank or the opening quote.
            if (conn == std::string::npos) continue;
            r.conn = std::atoi(l.c_str() + conn + 8);
            if (auto const at = l.find("\"line\": \""); at != std::string::npos)
                r.line = kerrow::testing::json_text(l, at + 9);
            else if (auto const ev = l.find("\"event\": \""); ev != std::string::npos)
                r.event = kerrow::testing::json_text(l, ev + 10);
            out.push_back(r);
        }
        return out;
    }
    // The lines received, as received.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (auto const& r : records())
            if (r.event.empty()) out.push_back(r.line);
        return out;
    }
    // Closes are not subtracted: a client that connected, dropped and came back counts as 2.
    int connections() const {
        int n = 0;
        for (auto const& r : records())
            if (r.event == "open") ++n;
        return n;
    }

private:
    void start() {
        int out[2];
        // ASSERT macros return from a void function, so they cannot stand in the constructor; a
        // failed start leaves port_ empty.
        ASSERT_EQ(::pipe(out), 0);
        std::string const script = std::string(TOLLARY_SOURCE_DIR) + "/tests/peers/fake_mvcp.py";
        std::string const file = (dir_ / "script.json").string();
        std::string const log = (dir_ / "lines.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl("/usr/bin/python3", "python3", script.c_str(), "--script", file.c_str(), "--log", log.c_str(),
                    "--lifetime", "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its write end, so a child that exits without printing, as with 127
        // after a failed exec, ends the loop with an empty line.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        ASSERT_FALSE(line.empty()) << "fake MVCP server did not start";
        port_ = line;
    }

    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
    std::string port_;
    pid_t pid_ = -1;
};

// Runs `step` until `done` holds, for at most about five seconds.
inline bool wait_for(std::function<void()> const& step, std::function<bool()> const& done) {
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last step and check after the deadline, so a condition met during the final sleep still
    // counts.
    step();
    return done();
}

} // namespace mvcp_test
