#pragma once
// Drives tests/peers/quenby_service.py, the stand-in for the client
// product's HTTP service: JSON commands in, answers and request lines out.
// A thread of its own reads what the peer writes, so that a peer logging
// many requests never blocks on a full pipe while the test waits on
// something else.

#include "local_servers.hpp"

#include "kerrow/core/json_text.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace feed_test {

// A JSON string literal of the text.
inline std::string json(std::string const& text) { return "\"" + kerrow::escape_json_text(text) + "\""; }

class quenby_peer {
public:
    quenby_peer()
        : process_({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/quenby_service.py"}, true) {
        std::string line = process_.read_line();
        if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("unexpected peer output: " + line);
        port_ = std::stoi(line.substr(5));
        reader_ = std::thread([this] { read(); });
    }
    ~quenby_peer() {
        try {
            process_.write_line(R"({"cmd": "quit"})");
        } catch (...) {
        }
        stop_ = true;
        reader_.join();
    }
    quenby_peer(quenby_peer const&) = delete;
    quenby_peer& operator=(quenby_peer const&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string const& path) const { return base() + path; }

    // Sends one command object (its JSON text) and returns the answer line;
    // throws when the peer refused it or did not answer.
    std::string command(std::string const& object) {
        std::unique_lock<std::mutex> lock(mutex_);
        answers_.clear();
        process_.write_line(object);
        if (!answered_.wait_for(lock, std::chrono::seconds(120), [&] { return !answers_.empty() || ended_; }))
            throw std::runtime_error("the peer did not answer " + object);
        if (answers_.empty()) throw std::runtime_error("the peer ended before answering " + object);
        std::string line = answers_.front();
        answers_.pop_front();
        if (line.find("\"event\": \"error\"") != std::string::npos)
            throw std::runtime_error("the peer refused " + object + ": " + line);
        return line;
    }

    // The request lines so far, in the order served.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // The "METHOD path status" of each request so far.
    std::vector<std::string> request_summary() {
        std::vector<std::string> out;
        for (auto const& line : requests())
            out.push_back(field(line, "method") + " " + field(line, "path") + " " + field(line, "status"));
        return out;
    }
    std::size_t count_requests(std::string const& method_and_path) {
        std::size_t n = 0;
        for (auto const& s : request_summary()) n += s.rfind(method_and_path + " ", 0) == 0;
        return n;
    }
    // The value of a top-level field of a line, as written (the peer writes
    // texts without escapes for what the tests ask).
    static std::string field(std::string const& line, std::string const& name) {
        std::string key = "\"" + name + "\": ";
        auto at = line.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        if (line[at] == '"') {
            auto end = line.find('"', at + 1);
            return line.substr(at + 1, end - at - 1);
        }
        return line.substr(at, line.find_first_of(",}", at) - at);
    }

private:
    void read() {
        while (!stop_) {
            std::string line;
            try {
                line = process_.read_line(std::chrono::milliseconds(100));
            } catch (std::runtime_error const& e) {
                if (std::string(e.what()) == "no line from the child process") continue;
                std::lock_guard<std::mutex> lock(mutex_);
                ended_ = true;
                answered_.notify_all();
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (line.find("\"event\": \"request\"") != std::string::npos) {
                requests_.push_back(std::move(line));
            } else {
                answers_.push_back(std::move(line));
                answered_.notify_all();
            }
        }
    }

    test_support::child_process process_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<std::string> answers_;
    std::vector<std::string> requests_;
    bool ended_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

} // namespace feed_test
