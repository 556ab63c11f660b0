// Routing the standard streams through a logger.
//
// Only the C++ streams (std::cout, std::clog, std::cerr) are taken over, by
// giving them a stream buffer that hands every complete line to the logger
// on the writing thread. The descriptors 1 and 2 are deliberately left as
// they are: a pipe with a reader thread behind them would hold the last words
// of a dying process (abort and sanitizer reports, std::terminate's message,
// the C library's heap errors) in a buffer that nobody drains once the
// process is gone, and the console target would have to write to a copy of
// the old descriptor to avoid feeding its own output back. With the streams
// alone, output from C stdio and from the runtime still reaches the terminal
// or the journal directly, and nothing of ours waits on a pipe.
#include "kerrow/log/logger.hpp"

#include <iostream>
#include <streambuf>
#include <vector>

namespace kerrow {

namespace {

constexpr int stream_count = 3;
constexpr int stream_levels[stream_count] = {50, 50, 20}; // cout, clog, cerr

struct hijack_state {
    std::mutex mutex;
    std::weak_ptr<logger_base> logger;
    std::streambuf* original[stream_count] = {};
    bool active = false;
};

// Never destroyed: the streams may be written to during static destruction,
// after any function-local static would be gone.
hijack_state& state() {
    static hijack_state* s = new hijack_state;
    return *s;
}

// Set while this thread is inside the logger for a hijacked line: a target
// that writes to std::cerr then reaches the original buffer instead of
// looping back.
thread_local bool emitting = false;

// The lines to the logger in one write (a listing's piece written at once
// goes as one batch: one time stamp, one hold of each lock, one wake-up of
// a writer thread), each still a message of its own.
void emit(int index, std::vector<std::string> lines) {
    auto& s = state();
    std::shared_ptr<logger_base> logger;
    std::streambuf* original;
    {
        std::lock_guard lock(s.mutex);
        logger = s.logger.lock();
        original = s.original[index];
    }
    if (logger && !emitting) {
        emitting = true;
        try {
            int level = stream_levels[index];
            if (logger->should_log(level)) {
                if (lines.size() == 1)
                    logger->write(level, std::move(lines.front()));
                else
                    logger->write_lines(level, std::move(lines));
            }
        } catch (...) {
            // A failing target must not make a stream write throw.
        }
        emitting = false;
        return;
    }
    if (original) {
        for (auto const& line : lines) original->sputn(line.data(), static_cast<std::streamsize>(line.size()));
        original->pubsync();
    }
}

void emit(int index, std::string line) {
    std::vector<std::string> lines;
    lines.push_back(std::move(line));
    emit(index, std::move(lines));
}

// The text of each stream that this thread has written since its last line
// end. Held through trivially destructible thread-locals, so a write during
// the thread's (or the process's) final clean-up still finds a valid state.
struct partial_lines {
    std::string text[stream_count];
};
thread_local partial_lines* partial = nullptr;
thread_local bool partial_finished = false;

struct partial_guard {
    ~partial_guard() {
        partial_lines* p = partial;
        partial = nullptr;
        partial_finished = true;
        if (!p) return;
        for (int i = 0; i < stream_count; ++i)
            if (!p->text[i].empty()) emit(i, std::move(p->text[i]));
        delete p;
    }
};
thread_local partial_guard guard;

class logger_streambuf : public std::streambuf {
public:
    explicit logger_streambuf(int index) : index_(index) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        char c = traits_type::to_char_type(ch);
        put(&c, 1);
        return ch;
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        put(s, static_cast<std::size_t>(n));
        return n;
    }
    // std::cerr flushes after every insertion; a line is sent only when it
    // is complete, so "a" << "b" << "\n" stays one message.
    int sync() override { return 0; }

private:
    void put(char const* s, std::size_t n) {
        if (partial_finished) { // the thread is ending: no more collecting
            emit(index_, std::string(s, n));
            return;
        }
        if (!partial) {
            (void)&guard; // registers the clean-up of this thread's lines
            partial = new partial_lines;
        }
        std::string& buffer = partial->text[index_];
        // What the buffer held holds no line end: only the new bytes are
        // searched, so a long line written a byte at a time costs its length.
        std::size_t end = buffer.size();
        buffer.append(s, n);
        if ((end = buffer.find('\n', end)) == std::string::npos) return;
        std::size_t start = 0;
        std::vector<std::string> lines;
        for (; end != std::string::npos; start = end + 1, end = buffer.find('\n', start))
            lines.push_back(buffer.substr(start, end + 1 - start));
        buffer.erase(0, start);
        emit(index_, std::move(lines));
    }

    int const index_;
};

logger_streambuf* buffers() {
    static logger_streambuf* b =
        new logger_streambuf[stream_count]{logger_streambuf(0), logger_streambuf(1), logger_streambuf(2)};
    return b;
}

std::ostream* const streams[stream_count] = {&std::cout, &std::clog, &std::cerr};

} // namespace

namespace {

// Under the state's mutex.
void install_buffers(hijack_state& s) {
    if (s.active) return;
    for (int i = 0; i < stream_count; ++i) {
        streams[i]->flush();
        s.original[i] = streams[i]->rdbuf(&buffers()[i]);
    }
    s.active = true;
}

} // namespace

void line_logger::install_standard_stream_buffers() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    install_buffers(s);
}

void line_logger::hijack_standard_streams() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.logger = weak_from_this();
    install_buffers(s);
}

void line_logger::restore_standard_streams() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.active) return;
    for (int i = 0; i < stream_count; ++i) streams[i]->rdbuf(s.original[i]);
    s.active = false;
    s.logger.reset();
}

} // namespace kerrow
