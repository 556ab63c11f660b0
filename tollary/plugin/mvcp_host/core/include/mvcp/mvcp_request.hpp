#pragma once

// One queued MVCP command and the receivers of its reply.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tollary::plugin::mvcp {

// The lines are the receiver's: a long reply (a clip list of thousands of
// lines) is moved on, not copied, from the connection to its requester.
using reply_function = std::function<void(std::string const& status_line, std::vector<std::string> lines)>;
using line_function = std::function<void(std::string const& line)>;

// The end mark a line-by-line requester gets after the last line of a reply.
inline constexpr char const* reply_end_mark = "\r\n";

// Status lines of replies that never came from the server: the requester
// hears of a command that was not sent, or whose connection ended first.
// The code 000 is no MVCP code, so check_reply judges them failures.
inline constexpr char const* refused_line_status = "000 Not sent: the command holds CR, LF or NUL";
inline constexpr char const* connection_ended_status = "000 The connection to the MVCP server ended before the reply";

struct mvcp_request {
    std::string command;   // without line terminator
    bool line_by_line = false;
    reply_function on_reply; // collected form
    line_function on_line;   // line-by-line form

    static mvcp_request collected(std::string command, reply_function on_reply) {
        mvcp_request r;
        r.command = std::move(command);
        r.on_reply = std::move(on_reply);
        return r;
    }
    static mvcp_request by_line(std::string command, line_function on_line) {
        mvcp_request r;
        r.command = std::move(command);
        r.line_by_line = true;
        r.on_line = std::move(on_line);
        return r;
    }

    // Hands the requester a reply made of the status line alone.
    void fail(std::string const& status_line) const;
};

// Receiver of one reply.
class multi_line_sink {
public:
    using result_type = std::pair<std::string, std::vector<std::string>>;
    virtual void head(std::string const& line) = 0;
    virtual void line(std::string const& line) = 0;
    virtual void end() = 0;
    virtual result_type result() = 0;
    virtual ~multi_line_sink();
};

class line_collector : public multi_line_sink {
public:
    void head(std::string const& line) override { status_ = line; }
    void line(std::string const& line) override { lines_.push_back(line); }
    void end() override {}
    // Once, at the reply's end: the lines are handed on.
    result_type result() override { return {std::move(status_), std::move(lines_)}; }

private:
    std::string status_;
    std::vector<std::string> lines_;
};

class line_dispatcher : public multi_line_sink {
public:
    explicit line_dispatcher(line_function on_line) : on_line_(std::move(on_line)) {}
    void head(std::string const& l) override { line(l); }
    void line(std::string const& l) override {
        if (on_line_) on_line_(l);
    }
    void end() override { line(reply_end_mark); }
    result_type result() override { return {}; }

private:
    line_function on_line_;
};

} // namespace tollary::plugin::mvcp
