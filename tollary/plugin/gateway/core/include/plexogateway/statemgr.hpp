#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plexogateway/services.hpp"

namespace plexogateway {

// The request/response guard of one connection: after each write the
// worker waits until the peer sends something or the request timeout
// passes, then, with a rate, until the sends are spaced to that many a
// second. The listener reports every received message.
class statemachine_impl {
public:
    statemachine_impl(std::string key, int request_timeout_seconds, int messages_per_second);
    // Every field but the lock and the condition.
    statemachine_impl(statemachine_impl const& other);
    statemachine_impl& operator=(statemachine_impl const&) = delete;

    std::string str() const;
    // Blocks until the answer, the timeout or shut_down; with `disable`
    // returns at once and leaves the state alone.
    void sent_message(std::string const& type, bool disable);
    // Any message counts as the answer.
    void received_message(std::string const& type);
    // Ends the current wait and every later one.
    void shut_down();

private:
    enum : int { idle = 0, waiting = 1, early = 2 };
    bool should_throttle() const noexcept { return messages_per_second_ > 0; }
    void space(std::chrono::steady_clock::time_point start) const;

    int state_ = idle;
    std::string key_;
    std::string last_type_;
    bool shut_ = false;
    int request_timeout_;
    int messages_per_second_;
    mutable std::mutex lock_;
    std::condition_variable response_;
};

// Guard templates by key ("plexogateway::statemgr"); every connection takes
// a copy of its own.
class statemgr : public service {
public:
    static constexpr char const* service_name = "plexogateway::statemgr";

    ~statemgr() override;
    static std::shared_ptr<statemgr> get();

    // The first registration of a key stays.
    void register_statemachine(std::string const& key, int request_timeout_seconds, int messages_per_second);
    bool has_statemachine(std::string const& key) const;
    // A new copy of the template, logged "statemgr: Cloned statemachine:
    // [..]."; empty for an unknown key.
    std::shared_ptr<statemachine_impl> get_statemachine(std::string const& key) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<statemachine_impl>> templates_;
};

} // namespace plexogateway
