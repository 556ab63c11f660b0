#pragma once
// The scripted STOMP server of tests/peers as a child process: commands in,
// event lines out.

#include "local_servers.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace test_support {

class stomp_script_server {
public:
    stomp_script_server()
        : process_({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/stomp_script_server.py"}, true) {
        std::string line = process_.read_line();
        if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("unexpected server output: " + line);
        port_ = std::stoi(line.substr(5));
    }

    int port() const { return port_; }
    std::string uri(std::string const& rest = "/") const { return "stomp://127.0.0.1:" + std::to_string(port_) + rest; }

    void send(std::string const& command, std::map<std::string, std::string> const& headers,
              std::string const& body = {}) {
        boost::property_tree::ptree frame, h;
        frame.put("command", command);
        for (auto const& [k, v] : headers) h.put(boost::property_tree::ptree::path_type(k, '\0'), v);
        frame.add_child("headers", h);
        frame.put("body", body);
        boost::property_tree::ptree cmd;
        cmd.add_child("send", frame);
        command_line(cmd);
    }
    // Octets as they are (a frame no escaping made), to the newest connection.
    void send_raw(std::string const& text) {
        boost::property_tree::ptree cmd;
        cmd.put("raw", text);
        command_line(cmd);
    }
    void refuse_next(std::string const& message) {
        boost::property_tree::ptree cmd;
        cmd.put("refuse", message);
        command_line(cmd);
    }
    void mute_next() {
        boost::property_tree::ptree cmd;
        cmd.put("mute", true);
        command_line(cmd);
    }
    void heart_beat(std::string const& value) {
        boost::property_tree::ptree cmd;
        cmd.put("heart_beat", value);
        command_line(cmd);
    }
    void close_all() {
        boost::property_tree::ptree cmd;
        cmd.put("close", true);
        command_line(cmd);
    }

    // Event lines so far (DONE lines left out).
    std::vector<std::string> const& events() {
        std::string line;
        while (process_.try_read_line(line))
            if (line != "DONE") events_.push_back(line);
        return events_;
    }
    bool saw(std::string const& prefix) {
        for (auto const& e : events())
            if (e.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::size_t count(std::string const& prefix) {
        std::size_t n = 0;
        for (auto const& e : events()) n += e.rfind(prefix, 0) == 0;
        return n;
    }

private:
    void command_line(boost::property_tree::ptree const& cmd) {
        std::ostringstream out;
        boost::property_tree::write_json(out, cmd, false);
        std::string text = out.str();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        process_.write_line(text);
        // Wait for the answer so that the command has been carried out.
        for (;;) {
            std::string line = process_.read_line();
            if (line == "DONE") break;
            events_.push_back(line);
        }
    }

    child_process process_;
    int port_ = 0;
    std::vector<std::string> events_;
};

} // namespace test_support
