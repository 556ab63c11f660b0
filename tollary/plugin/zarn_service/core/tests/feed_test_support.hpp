#pragma once
// Pieces shared by the change-feed tests: recording observers, a task
// serializer the test runs by hand, and an event loop with a thread pool
// that a test drives until a condition holds.

#include "zarn_feed/changelog_interfaces.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/log/logger.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace feed_test {

using namespace tollary::plugin::quenby;

// Every notification as one text: "entry <id>", "error <text>",
// "connected"; optionally also into a log shared with other observers.
class recording_observer : public changelog_observer {
public:
    explicit recording_observer(std::string name = "", std::shared_ptr<std::vector<std::string>> shared = nullptr)
        : name_(std::move(name)), shared_(std::move(shared)) {}

    void on_entry(changelog_entry_ptr const& entry) override {
        entries.push_back(entry);
        record("entry " + entry->id);
    }
    void on_error(std::string const& text) override { record("error " + text); }
    void on_connected() override { record("connected"); }

    std::vector<std::string> events;
    std::vector<changelog_entry_ptr> entries;

    std::size_t count(std::string const& prefix) const {
        std::size_t n = 0;
        for (auto const& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }
    // The ids of the entries heard, in order.
    std::vector<std::string> entry_ids() const {
        std::vector<std::string> ids;
        for (auto const& e : entries) ids.push_back(e->id);
        return ids;
    }

private:
    void record(std::string text) {
        if (shared_) shared_->push_back(name_ + ": " + text);
        events.push_back(std::move(text));
    }
    std::string name_;
    std::shared_ptr<std::vector<std::string>> shared_;
};

class recording_feed_observer : public changelog_feed_observer {
public:
    void on_feed(changelog_feed_ptr const& feed) override { feeds.push_back(feed); }
    void on_error(std::string const& text) override { errors.push_back(text); }
    std::vector<changelog_feed_ptr> feeds;
    std::vector<std::string> errors;
};

// Tasks wait until the test runs them; their names are kept.
class manual_serializer : public kerrow::task_serializer {
public:
    void add_task(kerrow::task_function task, std::string const& name) override {
        tasks.emplace_back(std::move(task), name);
    }
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta) override {
        tasks.emplace_back(std::move(task), name);
    }
    // Runs what is queued, also what running tasks add; answers how many.
    std::size_t run() {
        std::size_t n = 0;
        while (!tasks.empty()) {
            auto t = std::move(tasks.front());
            tasks.pop_front();
            ran.push_back(t.second);
            t.first();
            ++n;
        }
        return n;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (auto const& t : tasks) n.push_back(t.second);
        return n;
    }
    std::deque<std::pair<kerrow::task_function, std::string>> tasks;
    std::vector<std::string> ran;
};

// A logger that keeps every line (level 100) in memory.
struct captured_log {
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("", 100);
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    captured_log() { logger->set_log_target(target); }
    bool contains(std::string const& text) const { return target->contains(text); }
    std::size_t count(std::string const& text) const {
        std::size_t n = 0;
        for (auto const& m : target->messages()) n += m.text.find(text) != std::string::npos;
        return n;
    }
    // The lines written at that level.
    std::vector<std::string> at(int level) const {
        std::vector<std::string> lines;
        for (auto const& m : target->messages())
            if (m.level == level) lines.push_back(m.text);
        return lines;
    }
};

// The event loop with a thread pool of its own; the test thread drives it.
struct event_loop {
    captured_log log;
    std::shared_ptr<kerrow::asyncore> core;
    std::shared_ptr<kerrow::simple_thread_pool> pool;

    explicit event_loop(std::size_t threads = 4)
        : core(std::make_shared<kerrow::asyncore>(log.logger)),
          pool(std::make_shared<kerrow::simple_thread_pool>(threads, "feed pool", log.logger)) {
        core->set_thread_pool(pool);
    }

    // Runs the loop until `done` holds; false after `limit`, a guard against
    // hangs rather than a speed requirement.
    template <class Pred>
    bool run_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(90)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            core->process(kerrow::timedelta::milliseconds(5));
        }
        return true;
    }
    void run_for(std::chrono::milliseconds span) {
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) core->process(kerrow::timedelta::milliseconds(5));
    }
};

} // namespace feed_test
