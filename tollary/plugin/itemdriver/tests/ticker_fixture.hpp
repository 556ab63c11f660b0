#pragma once

// The ticker clients in the plug-in test host: tests/peers/fake_scrollwire.py
// as the ticker service (its script, its log of the lines it got, its spool
// for lines it sends), a receiver that records what reaches it, and the
// settings element /settings/scrolling_ticker.
//
// The service's port is a free_port, held by this test program: stopped, it
// stays refused and comes back free, where an ephemeral port could go to
// another test program's server meanwhile.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "itemdriver/ticker_service_api.hpp"
#include "itemdriver_fixture.hpp"
#include "kerrow/testing/free_port.hpp"
#include "kerrow/testing/json_text.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::testing {

class fake_scrollwire {
public:
    struct record {
        int conn = 0;
        std::string event; // "open", "close", "bad framing"; empty for a line
        std::string raw;   // the line's bytes, its line end included
    };

    explicit fake_scrollwire(std::string const& script_json = "{}") {
        static int counter = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("fake_scrollwire_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "spool");
        set_script(script_json);
        start(std::to_string(kerrow::testing::free_port()));
    }
    ~fake_scrollwire() {
        stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    fake_scrollwire(fake_scrollwire const&) = delete;
    fake_scrollwire& operator=(fake_scrollwire const&) = delete;

    std::string const& port() const noexcept { return port_; }

    void set_script(std::string const& json) {
        auto const tmp = dir_ / "script.tmp";
        std::ofstream(tmp) << json;
        std::filesystem::rename(tmp, dir_ / "script.json");
    }
    // Bytes for every open connection, as they are.
    void send(std::string const& bytes) { drop(std::to_string(1000 + spooled_++), bytes); }
    // Closes every open connection.
    void close_connections() { drop(std::to_string(1000 + spooled_++) + ".close", ""); }

    std::vector<record> records() const {
        std::vector<record> out;
        std::ifstream in(dir_ / "log.json");
        std::string line;
        while (std::getline(in, line)) {
            record r;
            r.conn = std::atoi(line.c_str() + line.find("\"conn\": ") + 8);
            if (auto at = line.find("\"event\": \""); at != std::string::npos) {
                r.event = kerrow::testing::json_text(line, at + 10);
            } else if (auto raw = line.find("\"raw\": \""); raw != std::string::npos) {
                r.raw = from_hex(kerrow::testing::json_text(line, raw + 8));
            } else {
                continue;
            }
            out.push_back(r);
        }
        return out;
    }
    // The lines received, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (record const& r : records())
            if (r.event.empty()) out.push_back(r.raw);
        return out;
    }
    // The service goes away (its port refuses), and comes back on the
    // same port.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    void restart() {
        stop();
        start(port_);
    }

    std::size_t count(std::string const& event) const {
        std::size_t n = 0;
        for (record const& r : records()) n += r.event == event;
        return n;
    }

private:
    static std::string from_hex(std::string const& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
    void drop(std::string const& name, std::string const& bytes) {
        auto const tmp = dir_ / "spool" / ("." + name);
        std::ofstream(tmp, std::ios::binary) << bytes;
        std::filesystem::rename(tmp, dir_ / "spool" / name);
    }
    void start(std::string const& port) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        std::string const script = std::string(TOLLARY_SOURCE_DIR) + "/tests/peers/fake_scrollwire.py";
        std::vector<std::string> args = {"python3",      script, "--script", (dir_ / "script.json").string(),
                                         "--log",        (dir_ / "log.json").string(),
                                         "--spool",      (dir_ / "spool").string(),
                                         "--lifetime",   "300", "--port", port};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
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
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        ASSERT_FALSE(line.empty()) << "fake_scrollwire did not start";
        port_ = line;
    }
    std::filesystem::path dir_;
    std::string port_;
    pid_t pid_ = -1;
    int spooled_ = 0;
};

// What reaches a ticker client's receiver, in order: "kind text",
// "made", "lost".
class recording_receiver : public ticker_event_interface {
public:
    explicit recording_receiver(std::string name = "crawl", std::string channel = "DEPRECATED")
        : name_(std::move(name)), channel_(std::move(channel)) {}
    void process_feedback(std::string const& kind, std::string const& text) override {
        calls.push_back(kind + " " + text);
    }
    void connection_lost() override { calls.push_back("lost"); }
    void connection_made() override { calls.push_back("made"); }
    std::string ticker_name() override { return name_; }
    std::string output_channel() override { return channel_; }

    std::vector<std::string> calls;

private:
    std::string name_;
    std::string channel_;
};

// A host whose document holds /settings/scrolling_ticker with `settings`.
class ticker_test : public itemdriver_test {
protected:
    void begin(std::string const& settings = "", std::string const& rest = "",
               std::vector<std::string> plugins = itemdriver_plugins) {
        start(itemdriver_document(schedule_player, "",
                                  "<settings><scrolling_ticker>" + settings + "</scrolling_ticker></settings>" + rest),
              std::move(plugins));
        host->run_until(2);
    }
    trevo::node settings() {
        return host->with_document(
            [](trevo::node const& root) { return trevo::treeutil::get_entry(root, "/settings/scrolling_ticker"); });
    }
    kerrow::logger_ptr logger() {
        return host->with_document([&](trevo::node const& root) {
            return host->engine().get_logger(trevo::treeutil::get_entry(root, "/scheduler/itemdriver"));
        });
    }
    // Settles until `done` holds (false after about 30 s).
    bool until(std::function<bool()> const& done) { return host->settle_until(done, 6000); }

    std::shared_ptr<recording_receiver> receiver = std::make_shared<recording_receiver>();
};

} // namespace tollary::plugin::testing
