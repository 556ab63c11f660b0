#pragma once

// The working part of the queue client: the connection, the subscription,
// the removal of a backlog left from an earlier run, one dequeue per cycle
// handed to the consumer, and reconnection with a growing pause. It runs on
// the client's thread as a looping function; its constructor makes the
// first connection on the creating thread. Internal to libqueuecourier.so
// (and its tests).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dbapi/queuecourier.hpp"
#include "dbdrv/connection.hpp"
#include "kerrow/async/thread_loop.hpp"
#include "kerrow/time/reconnect_timer.hpp"

namespace tollary::storeback::queuecourier {

// Where the notifier takes the time and pauses; tests put a clock of their
// own in.
class notifier_clock {
public:
    using time_point = kerrow::reconnect_timer::time_point;
    virtual ~notifier_clock();
    virtual time_point now() = 0;
    // Waits on `cv` (with `lock` held) until `until`, or until `stopped`
    // holds; `stopped` is tested first, so a stop that came before the wait
    // is never missed.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point until,
                            std::function<bool()> const& stopped) = 0;
};

// The steady clock and a real wait.
std::shared_ptr<notifier_clock> steady_clock();

class db_event_notifier : public kerrow::thread::looping_function {
public:
    // Settings as in the library's README; the consumer may be null.
    // Throws mqerror for faults of the first connection that retrying
    // cannot mend.
    db_event_notifier(std::map<std::string, std::string> settings, std::shared_ptr<dbmessage_consumer> consumer,
                      std::shared_ptr<notifier_clock> clock = steady_clock());
    ~db_event_notifier() override;

    // One cycle: a dequeue handed to the consumer, or one step of the
    // reconnection (a pause or an attempt).
    void iterate() override;
    // After the last cycle: the subscriber is removed (unless
    // keep_subscription_on_exit is "yes"), the connection closed.
    void end() override;
    // From another thread: ends a pause at once, also one not begun yet.
    void stop() override;

    bool is_connected() const noexcept { return connected_; }
    bool is_subscribed() const noexcept { return subscribed_; }
    kerrow::reconnect_timer const& timer() const noexcept { return timer_; }
    std::string const& queue_name() const noexcept { return queue_name_; }
    std::string const& setting(std::string const& key) const;

private:
    bool connect();
    void disconnect();
    void subscribe();
    void add_subscriber();
    void remove_subscriber();
    void unsubscribe();
    void remove_old_messages();
    void discard_messages(std::int64_t n);
    std::shared_ptr<mqmessage_impl> dequeue(std::unique_lock<std::mutex>& lock);
    std::string read_clob(dbdrv::lob const& locator);

    // A failed step as mqerror (step text, the database's text and code).
    mqerror step_error(std::string const& step, dbdrv::error const& e);
    // Runs f; a dbdrv::error becomes mqerror (throwing steps).
    template <class F> auto checked(std::string const& step, F&& f) -> decltype(f());
    // Runs f; a failure is reported (standard error stream and consumer):
    // true when it failed.
    template <class F> bool reported(std::string const& step, F&& f);
    void report(std::string const& text);

    std::mutex mutex_;
    bool connected_ = false;
    bool subscribed_ = false;
    std::mutex pause_mutex_;
    std::condition_variable pause_;
    bool stop_requested_ = false;
    std::shared_ptr<notifier_clock> clock_;
    kerrow::reconnect_timer timer_;
    std::shared_ptr<dbmessage_consumer> consumer_;
    dbdrv::connection connection_;
    std::optional<dbdrv::payload_type> type_;
    std::map<std::string, std::string> settings_;
    std::string queue_name_;
    std::string identifier_;
    int last_error_code_ = 0;
};

} // namespace tollary::storeback::queuecourier
