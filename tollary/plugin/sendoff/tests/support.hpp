#pragma once

// Test support of the sendoff tests: the update service of tests/peers
// (update_service.py) with its control paths driven by curl, a data model
// and the pieces of the documents the tests run.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "kerrow/testing/command.hpp"
#include "morflib/namespaces.hpp"

namespace sendoff_test {

inline std::string query_escaped(std::string const& text) {
    static char const hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

inline std::string xml_escaped(std::string const& xml) {
    std::string out;
    for (char c : xml) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

class update_service {
public:
    update_service() {
        pipe_ = popen("exec /usr/bin/python3 " TOLLARY_SOURCE_DIR "/tests/peers/update_service.py", "r");
        char line[256] = {};
        if (!pipe_ || !fgets(line, sizeof line, pipe_) || std::sscanf(line, "PORT %d PID %d", &port_, &pid_) != 2)
            throw std::runtime_error("update_service.py did not start");
    }
    ~update_service() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        if (pipe_) pclose(pipe_);
    }
    update_service(update_service const&) = delete;
    update_service& operator=(update_service const&) = delete;

    int port() const { return port_; }
    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // A script for the path; `options` is the rest of the query
    // ("status=500&type=text/plain"), `body` the answer body.
    void script(std::string const& path, std::string const& options = "", std::string const& body = "") const {
        char name[] = "/tmp/update_service_body_XXXXXX";
        int const fd = mkstemp(name);
        if (fd < 0) throw std::runtime_error("no temporary file");
        close(fd);
        std::ofstream(name, std::ios::binary) << body;
        std::string const query = "path=" + query_escaped(path) + (options.empty() ? "" : "&" + options);
        control("--data-binary @" + std::string(name) + " '" + url("/_script?" + query) + "'");
        unlink(name);
    }
    // The n-th request (from 0): "METHOD PATH\nContent-Type: ..\nExpect: ..\n\nBODY".
    std::string request(int n) const { return control("'" + url("/_request?n=" + std::to_string(n)) + "'"); }
    int count() const { return std::stoi("0" + control("'" + url("/_count") + "'")); }
    int held() const { return std::stoi("0" + control("'" + url("/_held") + "'")); }
    void release() const { control("'" + url("/_release") + "'"); }

private:
    static std::string control(std::string const& args) {
        return kerrow::testing::run_command("curl -s --max-time 10 " + args).output;
    }

    FILE* pipe_ = nullptr;
    int port_ = 0;
    int pid_ = 0;
};

// The model of the test templates: two text fields.
inline std::string model_xml() {
    return std::string("<model xmlns=\"") + morflib::MORF_NAMESPACE +
           "\"><schema><fielddef name='title' mediatype='text/plain'><value>T</value></fielddef>"
           "<fielddef name='sub' mediatype='text/plain'><value>S</value></fielddef></schema></model>";
}

// A payload document with these fields (name, value).
inline std::string payload_xml(std::initializer_list<std::pair<char const*, char const*>> fields) {
    std::string text = std::string("<payload xmlns=\"") + morflib::MORF_NAMESPACE + "\">";
    for (auto const& [name, value] : fields)
        text += std::string("<field name=\"") + name + "\"><value>" + value + "</value></field>";
    return text + "</payload>";
}

} // namespace sendoff_test
