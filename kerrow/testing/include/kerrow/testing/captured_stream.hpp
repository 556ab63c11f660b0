#pragma once

// Test support: standard streams written to a string while other threads
// (event loops, watchdogs, log writers) may write to them as well.

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace kerrow::testing {

// A stream buffer that keeps what is written, safe for writers on several
// threads.
class captured_stream : public std::streambuf {
public:
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        std::lock_guard lock(mutex_);
        text_ += traits_type::to_char_type(c);
        return c;
    }
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Puts a captured_stream under `stream` for its lifetime. Create it before
// the threads that write to the stream start and let it go after they end:
// the exchange of the buffer itself is not guarded.
class scoped_capture {
public:
    explicit scoped_capture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(&captured_)) {}
    ~scoped_capture() { stream_.rdbuf(old_); }
    scoped_capture(scoped_capture const&) = delete;
    scoped_capture& operator=(scoped_capture const&) = delete;

    std::string text() const { return captured_.text(); }
    void clear() { captured_.clear(); }
    // The buffer the stream had before.
    std::streambuf* old_buffer() const noexcept { return old_; }

private:
    std::ostream& stream_;
    captured_stream captured_;
    std::streambuf* old_;
};

} // namespace kerrow::testing
