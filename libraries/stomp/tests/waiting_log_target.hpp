#pragma once

// A log target whose lines tests can wait for, shared by the server's and the
// client's tests.

#include "kerrow/log/logger.hpp"

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace stomp_test {

using namespace std::chrono_literals;

// Generous bound on every wait, so that a fault shows as a failure, not a hang.
inline constexpr auto patience = 30s;

// Keeps every line and lets a test wait until a text has been logged.
class waiting_log_target : public kerrow::log_message_stream_base {
public:
    void write_message(kerrow::log_message const& message) override {
        std::lock_guard lock(mutex_);
        text_ += message.text;
        messages_.push_back(message);
        changed_.notify_all();
    }

    bool wait_for(std::string_view needle) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return text_.find(needle) != std::string::npos; });
    }

    bool contains(std::string_view needle) const {
        std::lock_guard lock(mutex_);
        return text_.find(needle) != std::string::npos;
    }

    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    // The lines that hold `needle`.
    std::size_t count(std::string_view needle) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (auto const& m : messages_)
            n += m.text.find(needle) != std::string::npos;
        return n;
    }

    // The lines of level `level` or a more urgent one (a lower number).
    std::size_t count_at_most(int level) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (auto const& m : messages_)
            n += m.level <= level;
        return n;
    }

    std::vector<kerrow::log_message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::vector<kerrow::log_message> messages_;
};

} // namespace stomp_test
