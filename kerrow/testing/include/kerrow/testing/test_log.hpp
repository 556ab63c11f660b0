#pragma once

// Test support: a logger at level 100 whose lines the test reads.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "kerrow/log/logger.hpp"

namespace kerrow::testing {

struct test_log {
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = [this] {
        auto l = std::make_shared<kerrow::line_logger>("test", 100);
        l->set_log_target(target);
        return l;
    }();

    std::string text() const { return target->text(); }
    bool contains(std::string const& s) const { return target->contains(s); }
    // How often the text stands in the log.
    std::size_t count(std::string const& s) const {
        std::string const all = text();
        std::size_t n = 0;
        for (auto p = all.find(s); p != std::string::npos; p = all.find(s, p + s.size())) ++n;
        return n;
    }
    // Waits until the text stood in the log that often; false after the limit.
    bool wait_for(std::string const& s, std::size_t times = 1,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (count(s) < times) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The level of the first line holding the text, -1 when none does.
    int level_of(std::string const& s) const {
        for (auto const& m : target->messages())
            if (m.text.find(s) != std::string::npos) return m.level;
        return -1;
    }
};

} // namespace kerrow::testing
