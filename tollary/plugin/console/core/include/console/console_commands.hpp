#pragma once

// The console's tree shell: cd, ls, pwd, rm, mv, comparetext and help over
// the document tree, the console's current node as the working folder.
// Output goes to the stream given (standard output in the console), a
// command's lines written a batch at a time.
//
// Given the engine's event loop, a command whose work grows with the tree
// does it in pieces there: `ls -r` prints a snapshot of the subtree taken
// when the line is read, `ls` one of the node's children, about a
// millisecond of lines a piece, and `rm -r`
// lets go of what it removed through trevo's `release_in_pieces`. Without
// a loop everything is done within the call.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// What a command leaves to do after its call, in pieces of the loop.
struct console_work {
    // The loop; null: everything within the call.
    boost::asio::io_context* io = nullptr;
    // Set by a command: one piece of what is left, until `until`, under
    // the document lock of `doc`; true once all is done.
    std::function<bool(std::chrono::steady_clock::time_point until)> rest{};
    trevo::document doc{};
};

// The pieces of that work (kerrow's piece runner); the clock is read
// every `steps_per_look` lines. Tests make them small and look in between.
struct console_piece_sizes : kerrow::piece_sizes {
    console_piece_sizes() : piece_sizes{.steps_per_look = 64} {}
};
inline console_piece_sizes console_pieces;

class console_command {
public:
    console_command() = default;
    console_command(console_command const&) = delete;
    console_command& operator=(console_command const&) = delete;
    virtual ~console_command();

    virtual std::string description() const = 0;
    virtual std::string help_text() const = 0;
    virtual std::string name() const = 0;
    // What is left after the call goes into `work.rest` (only when
    // `work.io` is set).
    virtual void execute(trevo::node& current, std::string const& argument, std::ostream& out, console_work& work) = 0;
};

class console_commands {
public:
    // `io`: the engine's event loop, for work in pieces; null, none.
    // `logger`: where a failed piece is logged (null: the thread's logger).
    explicit console_commands(std::ostream& out = std::cout, boost::asio::io_context* io = nullptr,
                              kerrow::logger_ptr logger = nullptr);
    ~console_commands();
    console_commands(console_commands const&) = delete;
    console_commands& operator=(console_commands const&) = delete;

    // Replaces a command of the same name.
    void add(std::shared_ptr<console_command> command);
    // True when the line's first word is "help" or a command; then done,
    // or begun when the command works on in pieces (`busy`). Call it only
    // while not busy. A piece that fails ends the command: its error is
    // printed as the command's last line ("ls: REASON").
    bool execute(std::string const& line, trevo::node& current);
    void print_help(std::string const& argument);

    // A command's pieces are still to come.
    bool busy() const noexcept { return static_cast<bool>(pending_); }
    // Runs `next` once no piece is left: at once when none is, else on the
    // loop after the last piece, under the document lock.
    void after(std::function<void()> next);

private:
    struct pending;
    // The end of a command's pieces: `error` what one threw.
    void finish(std::string const& command, trevo::document const& doc, std::exception_ptr const& error);
    // A command's lines, gathered: each flush (a listing's at every look at
    // the clock, the end of each piece) hands them to the output in one
    // write, not one a line (standard output passes a write's lines to the
    // log in one batch), within the piece's time.
    class gathered_lines : public std::stringbuf {
    public:
        explicit gathered_lines(std::ostream& out) : out_(out) {}

    protected:
        int sync() override;

    private:
        std::ostream& out_;
    };

    std::ostream& out_;
    boost::asio::io_context* io_;
    kerrow::logger_ptr logger_;
    std::map<std::string, std::shared_ptr<console_command>> commands_;
    std::shared_ptr<pending> pending_;
    gathered_lines gathered_{out_};
    std::ostream piece_{&gathered_};
};

} // namespace tollary::plugin
