#pragma once

// Real servers on 127.0.0.1 for the HTTP client tests: the Python fixture
// (http_fixture.py) and an OpenSSL TLS server with a self-signed
// certificate made in a temporary directory.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kerrow/testing/free_port.hpp"

namespace test_support {

// A child process whose standard output is read line by line.
class child_process {
public:
    // With `with_input`, the child reads what write_line sends.
    explicit child_process(std::vector<std::string> const& argv, bool with_input = false);
    ~child_process();
    child_process(child_process const&) = delete;
    child_process& operator=(child_process const&) = delete;

    // The next line, waiting at most `limit`; throws when none came.
    std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // A line if one is ready now.
    bool try_read_line(std::string& line);
    // Sends the text and a line end to the child's standard input.
    void write_line(std::string const& text);

private:
    bool take_line(std::string& line);
    int pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffered_;
};

class http_fixture {
public:
    http_fixture();
    std::string url(std::string const& path) const;
    int port() const { return port_; }
    // True once the server has started a request whose "METHOD PATH" line
    // contains `needle` (lines seen are kept).
    bool entered(std::string const& needle);
    // Every "ENTER METHOD PATH" line so far, in arrival order.
    std::vector<std::string> const& entered_lines();

private:
    child_process process_;
    int port_ = 0;
    std::vector<std::string> lines_;
};

class tls_fixture {
public:
    tls_fixture();
    ~tls_fixture();
    std::string url(std::string const& path) const;

private:
    std::filesystem::path dir_;
    std::unique_ptr<child_process> process_;
    int port_ = 0;
};

// Runs the io_context until `done` holds; false after `limit` (a guard
// against hangs, not a speed requirement).
template <class Pred>
bool run_until(boost::asio::io_context& io, Pred done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace test_support
