// The plug-in "console": an operator at the server's terminal types lines
// into the running engine. A reader thread ("console thread") waits in
// poll on standard input and an eventfd; it cuts what it reads into lines
// and hands each to the engine thread as a task. There a line is a tree
// shell command, a control word (reinitialize/init, list, exit, clear) or
// a line of the interpreter. "console_quit", end of input or a failed read
// end the reader; the engine goes on.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console/console_commands.hpp"
#include "console/console_interpreter.hpp"
#include "console/line_cutter.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/async/thread_loop.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {
namespace {

// Descriptor 0 is open for reading. The main program puts a write-only
// /dev/null on a descriptor 0 it was started without.
bool standard_input_open() {
    int const flags = ::fcntl(STDIN_FILENO, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
}

class console_reader : public kerrow::thread::looping_function,
                       public std::enable_shared_from_this<console_reader> {
public:
    console_reader(schedule::sequencer const& engine, trevo::node const& entry)
        : engine_(engine.get_weak_reference()),
          wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          terminal_(::isatty(STDIN_FILENO) == 1),
          console_item_(engine, entry, schedule::moment()),
          current_(entry),
          interpreter_(console_item_),
          commands_(std::cout, &engine.asio(), engine.get_logger(entry)),
          cutter_([this](std::string const& line) { lines_.push_back(line); },
                  [](std::size_t length) {
                      std::cerr << "console: a line of " << length << " bytes is refused; a line holds at most "
                                << line_cutter::longest << " bytes\n"
                                << std::flush;
                  }) {
        if (wake_fd_ < 0) throw std::runtime_error("console: no eventfd for the reader's wake-up");
    }

    ~console_reader() override {
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    // One read of standard input (reader thread).
    void iterate() override {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        int const ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) return;
            throw kerrow::thread::stop_iterate_exception();
        }
        if (fds[1].revents & POLLIN) {
            // A stop was asked for; the runner sees its flag next.
            std::uint64_t count = 0;
            (void)!::read(wake_fd_, &count, sizeof count);
            return;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return;
        char buffer[4096];
        ssize_t const n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        // Ctrl-D at the start of a line on a terminal reads nothing but is
        // no end: the operator may go on typing. A hung-up terminal shows
        // POLLHUP and does end the reader.
        if (n == 0 && terminal_ && !(fds[0].revents & POLLHUP)) return;
        bool const ended = n <= 0;
        if (ended)
            cutter_.finish();
        else
            cutter_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        std::vector<std::string> lines;
        lines.swap(lines_);
        for (std::string const& line : lines) {
            if (line == "console_quit") throw kerrow::thread::stop_iterate_exception();
            hand_over(line);
        }
        if (ended) throw kerrow::thread::stop_iterate_exception();
    }

    // Any thread: makes the waiting poll return.
    void stop() override {
        std::uint64_t const one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }

    // Engine thread, under the document lock. While a shell command works
    // in pieces, the lines after it wait for it, in order.
    void process_command(std::string const& line) {
        if (commands_.busy() || !waiting_.empty()) {
            waiting_.push_back(line);
            return;
        }
        run_line(line);
        if (commands_.busy()) wait_for_command();
    }

private:
    void wait_for_command() {
        commands_.after([self = weak_from_this()] {
            if (std::shared_ptr<console_reader> reader = self.lock()) reader->run_waiting();
        });
    }

    void run_waiting() {
        while (!waiting_.empty() && !commands_.busy()) {
            std::string const line = std::move(waiting_.front());
            waiting_.pop_front();
            run_line(line);
        }
        if (commands_.busy()) wait_for_command();
    }

    void run_line(std::string const& line) {
        if (line.empty()) return;
        if (commands_.execute(line, current_)) return;
        schedule::sequencer const engine = engine_.lock();
        if (!engine) return;
        if (line == "reinitialize" || line == "init") {
            engine.reinitialize_later();
        } else if (line == "list") {
            schedule::weak_sequencer const weak = engine_;
            engine.get_task_serializer()->add_task(
                [weak] {
                    if (schedule::sequencer e = weak.lock()) {
                        e.write_queue_status(std::cout);
                        std::cout << std::flush;
                    }
                },
                "console: print long queue status");
        } else if (line == "exit") {
            engine.stop();
        } else if (line == "clear") {
            interpreter_.clear_variables();
        } else {
            interpreter_.set_current_node(current_);
            interpreter_.process_text(line);
        }
    }

    void hand_over(std::string const& line) {
        schedule::sequencer const engine = engine_.lock();
        if (!engine) return;
        std::weak_ptr<console_reader> const self = weak_from_this();
        engine.get_task_serializer()->add_task(
            [self, line] {
                if (std::shared_ptr<console_reader> reader = self.lock()) reader->process_command(line);
            },
            "console_reader: process_command");
        engine.notify();
    }

    // Weak: the engine owns the handler that owns this reader.
    schedule::weak_sequencer engine_;
    int wake_fd_;
    bool terminal_;
    schedule::item console_item_;
    trevo::node current_;
    console_interpreter interpreter_;
    console_commands commands_;
    line_cutter cutter_;
    std::vector<std::string> lines_;
    // Engine thread: lines read while a command works in pieces.
    std::deque<std::string> waiting_;
};

class console : public schedule::actor_impl, public schedule::non_reinitializable {
public:
    console(schedule::sequencer const& engine, trevo::node const& entry) : logger_(engine.get_logger(entry)) {
        if (!standard_input_open()) {
            log(80, "Console not found - no console reader thread created\n");
            return;
        }
        // In a background job a read would stop the whole server; ignored,
        // the read fails instead and only the reader ends.
        std::signal(SIGTTIN, SIG_IGN);
        log(80, "Starting console reader thread\n");
        reader_ = std::make_shared<console_reader>(engine, entry);
        runner_ = std::make_unique<kerrow::thread::scoped_thread_loop_runner>(reader_, "console thread");
    }

    ~console() override {
        runner_.reset(); // stop, wake, join
        reader_.reset();
    }

private:
    void log(int level, std::string const& text) const {
        if (logger_ && logger_->should_log(level)) logger_->write(level, text);
    }

    kerrow::logger_ptr logger_;
    std::shared_ptr<console_reader> reader_;
    std::unique_ptr<kerrow::thread::scoped_thread_loop_runner> runner_;
};

plugin_definition const definition = plugin_definition()
                                         .actor("console", make_actor_handler<console>("console"))
                                         .handler("console", "console")
                                         .initialize_actor("console", "console");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
